// The grid draws a cell of one line of text itself, without the style's item drawing: on the
// screen such cells must look exactly as the style draws them. Each case shows the window over a
// file, pictures the grid's rows, then pictures them again drawn by the style, and compares.
// ctest runs it at scale 1 and, as tst_celldrawing_scale2, at scale 2.
#include "CellDelegate.h"
#include "DBGrid.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"

#include <QImage>
#include <QLineEdit>
#include <QTest>

namespace {

// The grid's own cell options (a described value in italics and grey), drawn by the style.
class StyleDrawnCells : public CellDelegate
{
public:
    using CellDelegate::CellDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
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

} // namespace

class CellDrawingTest : public QObject
{
    Q_OBJECT

private slots:
    void cellsLookAsTheStyleDrawsThem_data();
    void cellsLookAsTheStyleDrawsThem();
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

QTEST_MAIN(CellDrawingTest)
#include "tst_celldrawing.moc"
