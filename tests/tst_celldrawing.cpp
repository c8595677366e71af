// The grid draws a cell of one line of text itself, without the style's item drawing: on the
// screen such cells must look exactly as the style draws them. Each case shows the window over a
// file, pictures the grid's rows, then pictures them again drawn by the style, and compares.
// What the grid draws of its own is pictured too: the spaces at either end of a value and a
// missing value, told apart from what looks alike, and the focus around the current row.
// ctest runs it at scale 1 and, as tst_celldrawing_scale2, at scale 2.
#include "CellDelegate.h"
#include "DBGrid.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QTest>

namespace {

// The grid's own cell options (a described value in italics and grey), drawn by the style. The
// focus is the grid's, around the whole row, and no cell's.
class StyleDrawnCells : public CellDelegate
{
public:
    using CellDelegate::CellDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem cell = option;
        cell.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, cell, index);
    }
};

QImage pictureOfTheRows(DBGrid& grid)
{
    grid.viewport()->repaint();
    return grid.viewport()->grab().toImage();
}

// Where two pictures of the grid differ first, as the cell there, for a readable failure.
QString firstDifference(const DBGrid& grid, const QImage& drawn, const QImage& styled)
{
    if (drawn.size() != styled.size())
        return QStringLiteral("the pictures differ in size");
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (drawn.pixel(x, y) == styled.pixel(x, y))
                continue;
            const QModelIndex cell = grid.indexAt(QPoint(x, y) / drawn.devicePixelRatio());
            return QStringLiteral("first difference at (%1, %2), cell row %3 column %4: \"%5\"")
                .arg(x)
                .arg(y)
                .arg(cell.row())
                .arg(cell.column())
                .arg(cell.data().toString().left(40));
        }
    }
    return {};
}

// The inside of the cell's part of a picture of the grid's rows, without the grid lines.
QImage pictureOfTheCell(const DBGrid& grid, const QImage& rows, int row, int column)
{
    const QRect cell = grid.visualRect(grid.model()->index(row, column)).adjusted(1, 1, -1, -1);
    const qreal scale = rows.devicePixelRatio();
    return rows.copy(
        QRect((QPointF(cell.topLeft()) * scale).toPoint(), (QSizeF(cell.size()) * scale).toSize()));
}

// The darkest grey of a picture, 0 for black; 255 for one that is all white or empty.
int darkestGrey(const QImage& picture)
{
    int darkest = 255;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            darkest = std::min(darkest, qGray(picture.pixel(x, y)));
    return darkest;
}

// The darkest grey of what is drawn first from the start or from the end of a cell's picture:
// of the first run of columns, from that side, that hold anything but the background.
int darkestGreyAtTheEdge(const QImage& picture, bool fromTheEnd)
{
    const QRgb background = picture.pixel(1, 1);
    const auto darkestIn = [&](int x) {
        int darkest = 256;
        for (int y = 0; y < picture.height(); ++y)
            if (picture.pixel(x, y) != background)
                darkest = std::min(darkest, qGray(picture.pixel(x, y)));
        return darkest;
    };
    int darkest = 256;
    bool inRun = false;
    for (int i = 0; i < picture.width(); ++i) {
        const int column = darkestIn(fromTheEnd ? picture.width() - 1 - i : i);
        if (column == 256 && inRun)
            break;
        inRun = inRun || column < 256;
        darkest = std::min(darkest, column);
    }
    return darkest;
}

// The smallest rectangle around the pixels in which two pictures of the same size differ.
QRect whereTheyDiffer(const QImage& picture, const QImage& other)
{
    QRect differing;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != other.pixel(x, y))
                differing = differing.united(QRect(x, y, 1, 1));
    return differing;
}

// The text a screen reader is given for a cell.
QString accessibleText(DBGrid& grid, int row, int column)
{
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&grid);
    return table->tableInterface()->cellAt(row, column)->text(QAccessible::Name);
}

} // namespace

class CellDrawingTest : public QObject
{
    Q_OBJECT

private slots:
    void cellsLookAsTheStyleDrawsThem_data();
    void cellsLookAsTheStyleDrawsThem();
    void spacesAtTheEndsAndMissingValuesAreDrawnApart();
    void theCurrentRowIsFramedWhileTheGridHasTheFocus_data();
    void theCurrentRowIsFramedWhileTheGridHasTheFocus();
};

void CellDrawingTest::cellsLookAsTheStyleDrawsThem_data()
{
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<bool>("gridHasFocus");
    QTest::addColumn<bool>("rightToLeft");
    QTest::newRow("first row current, focus in a field") << 0 << false << false;
    QTest::newRow("long name current, focus in the grid") << 1 << true << false;
    QTest::newRow("described value current, focus in the grid") << 3 << true << false;
    QTest::newRow("nothing special current, focus in a field") << 5 << false << false;
    QTest::newRow("right to left, focus in the grid") << 2 << true << true;
    QTest::newRow("right to left, focus in a field") << 4 << false << true;
}

void CellDrawingTest::cellsLookAsTheStyleDrawsThem()
{
    QFETCH(int, currentRow);
    QFETCH(bool, gridHasFocus);
    QFETCH(bool, rightToLeft);
    PeopleFile file;
    // Plain texts, one far wider than its column (cut short with an ellipsis), right-to-left
    // script, a binary value (described, in italics), a NULL and an empty text.
    file.create(
        rowsOf({"Ann Baker|34|Cook",
                "Bartholomew Alexander Fitzgerald-Montgomery the Third of Ashby|41|"
                "Chief Executive Officer and Chairman of the Board",
                "\u0634\u0631\u064a\u0641 \u0627\u0644\u0639\u0644\u064a|52|"
                "\u0637\u0628\u064a\u0628",
                "Chlo\u00e9 Martin|29|Pilot", "Dev Patel|<NULL>|", "Eve O'Neil|23|Student"}));
    file.execute(QStringLiteral("UPDATE Table1 SET Age = X'010203' WHERE rowid = 4"));
    PeopleWindow window;
    DBGrid& grid = window.grid();
    if (rightToLeft)
        grid.setLayoutDirection(Qt::RightToLeft);
    window.selectRow(currentRow);
    if (gridHasFocus)
        grid.setFocus();
    else
        window.field("Text1").setFocus();
    QTRY_COMPARE(grid.hasFocus(), gridHasFocus);
    QCOMPARE(window.currentRow(), currentRow);
    QCOMPARE(window.gridRows().size(), 6);

    const QImage drawn = pictureOfTheRows(grid);
    grid.setItemDelegate(new StyleDrawnCells(&grid));
    const QImage styled = pictureOfTheRows(grid);
    QVERIFY2(drawn == styled, qPrintable(firstDifference(grid, drawn, styled)));
}

void CellDrawingTest::spacesAtTheEndsAndMissingValuesAreDrawnApart()
{
    PeopleFile file;
    file.create(rowsOf({"Trail |30|Cook", "Trail|30|Cook", " Lead|30|Cook", "Lead|30|Cook",
                        "<NULL>|30|Cook", "|30|Cook", "Zed|40|Baker"}));
    PeopleWindow window;
    DBGrid& grid = window.grid();
    window.selectRow(6);
    const QByteArray bytes = file.bytes();
    window.field("Text1").setFocus();
    QTRY_VERIFY(!grid.hasFocus());
    const QImage rows = pictureOfTheRows(grid);
    const auto cell = [&](int row) {
        return pictureOfTheCell(grid, rows, row, 0);
    };
    const int textGrey = darkestGrey(cell(1));
    QVERIFY2(textGrey < 100, qPrintable(QString::number(textGrey)));
    // A space at the end or at the start shows, faintly: fainter than the text beside it, which
    // starts and ends dark where no space is.
    for (const auto& [spaced, atTheEnd] : {std::pair{0, true}, std::pair{2, false}}) {
        QVERIFY2(cell(spaced) != cell(spaced + 1), qPrintable(QString::number(spaced)));
        const int markGrey = darkestGreyAtTheEdge(cell(spaced), atTheEnd);
        QVERIFY2(
            markGrey > textGrey + 60 && markGrey < 250,
            qPrintable(
                QStringLiteral("row %1: %2 against %3").arg(spaced).arg(markGrey).arg(textGrey)));
        QVERIFY(darkestGreyAtTheEdge(cell(spaced + 1), atTheEnd) < markGrey - 40);
    }
    // A missing value shows a faint word; an empty text shows nothing.
    const QImage empty = cell(5);
    QCOMPARE(darkestGrey(empty), qGray(empty.pixel(0, 0)));
    QVERIFY(cell(4) != empty);
    const int noneGrey = darkestGrey(cell(4));
    QVERIFY2(noneGrey > textGrey + 40 && noneGrey < 250, qPrintable(QString::number(noneGrey)));

    // The values themselves are what the cell holds, copies, reads out and edits.
    const QAbstractItemModel& model = *grid.model();
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("Trail "));
    QCOMPARE(model.index(2, 0).data().toString(), QStringLiteral(" Lead"));
    QVERIFY(!model.index(4, 0).data().isValid());
    QCOMPARE(model.index(5, 0).data(), QVariant(QString()));
    QCOMPARE(accessibleText(grid, 0, 0), QStringLiteral("Trail "));
    QCOMPARE(accessibleText(grid, 4, 0), QString());
    window.selectRow(0);
    window.pressInGrid(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Trail \t30\tCook"));
    window.selectRow(4);
    window.pressInGrid(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("\t30\tCook"));
    for (const auto& [row, text] :
         {std::pair{0, QStringLiteral("Trail ")}, std::pair{4, QString()}}) {
        window.selectRow(row);
        window.pressInGrid(Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QCOMPARE(editor->text(), text);
        QTest::keyClick(editor, Qt::Key_Escape);
        window.waitUntilIdle();
    }
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.bytes(), bytes);
}

void CellDrawingTest::theCurrentRowIsFramedWhileTheGridHasTheFocus_data()
{
    QTest::addColumn<bool>("rightToLeft");
    QTest::newRow("left to right") << false;
    QTest::newRow("right to left") << true;
}

void CellDrawingTest::theCurrentRowIsFramedWhileTheGridHasTheFocus()
{
    QFETCH(bool, rightToLeft);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid|52|Pilot"}));
    PeopleWindow window;
    DBGrid& grid = window.grid();
    if (rightToLeft)
        grid.setLayoutDirection(Qt::RightToLeft);
    // The same colours with and without the focus, so that the focus frame is all that differs.
    QPalette palette = grid.palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role)
        palette.setBrush(QPalette::Inactive, QPalette::ColorRole(role),
                         palette.brush(QPalette::Active, QPalette::ColorRole(role)));
    grid.setPalette(palette);
    window.selectRow(1);
    window.field("Text1").setFocus();
    QTRY_VERIFY(!grid.hasFocus());
    const QImage unfocused = pictureOfTheRows(grid);
    grid.setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(grid.hasFocus());
    const QImage focused = pictureOfTheRows(grid);

    // The frame goes around the whole current row, from its first column to its last, and
    // nowhere else.
    const qreal scale = focused.devicePixelRatio();
    QRect row;
    for (int column = 0; column < 3; ++column)
        row = row.united(grid.visualRect(grid.model()->index(1, column)));
    const QRect rowPixels((QPointF(row.topLeft()) * scale).toPoint(),
                          (QSizeF(row.size()) * scale).toSize());
    const QRect frame = whereTheyDiffer(focused, unfocused);
    const auto describe = [&] {
        return QStringLiteral("frame (%1, %2, %3 x %4) in row (%5, %6, %7 x %8)")
            .arg(frame.x())
            .arg(frame.y())
            .arg(frame.width())
            .arg(frame.height())
            .arg(rowPixels.x())
            .arg(rowPixels.y())
            .arg(rowPixels.width())
            .arg(rowPixels.height());
    };
    QVERIFY2(!frame.isEmpty(), "the focus is not drawn");
    QVERIFY2(rowPixels.contains(frame), qPrintable(describe()));
    const int slack = qCeil(2 * scale);
    QVERIFY2(frame.left() - rowPixels.left() <= slack && rowPixels.right() - frame.right() <= slack,
             qPrintable(describe()));

    // The frame goes with the focus.
    window.field("Text1").setFocus();
    QTRY_VERIFY(!grid.hasFocus());
    QCOMPARE(pictureOfTheRows(grid), unfocused);
}

QTEST_MAIN(CellDrawingTest)
#include "tst_celldrawing.moc"
