// The window on a high-density screen (Qt scale factor 2): every control keeps its place and size
// in logical pixels, so the layout is the same as at scale 1, only drawn with twice the pixels;
// and no caption is cut off. The window resized to twice its size keeps them there too, the grid
// taking the new room.
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

namespace {

} // namespace

class HighDpiTest : public QObject
{
    Q_OBJECT

private slots:
    void drawsWithTwoDevicePixelsPerPixel();
    void keepsEveryControlInPlace_data();
    void keepsEveryControlInPlace();
    void controlsNeitherOverlapNorLeaveTheWindow();
    void labelCaptionsFit_data();
    void labelCaptionsFit();
    void buttonCaptionsFit_data();
    void buttonCaptionsFit();
    void gridHeadersAndCellsFit();
    void resizedWindowKeepsEveryControlInPlace_data();
    void resizedWindowKeepsEveryControlInPlace();
    void resizedWindowDrawsWithTwoDevicePixelsPerPixel();
};

void HighDpiTest::drawsWithTwoDevicePixelsPerPixel()
{
    PeopleFile file;
    PeopleWindow window;
    QCOMPARE(window.form().devicePixelRatioF(), 2.0);
    QCOMPARE(window.form().windowHandle()->devicePixelRatio(), 2.0);
    QCOMPARE(window.form().size(), QSize(367, 464));
    // A picture of the window has twice the pixels each way.
    const QPixmap picture = window.form().grab();
    QCOMPARE(picture.devicePixelRatio(), 2.0);
    QCOMPARE(picture.size(), QSize(734, 928));
}

void HighDpiTest::keepsEveryControlInPlace_data()
{
    controlPlaces();
}

void HighDpiTest::keepsEveryControlInPlace()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    PeopleFile file;
    PeopleWindow window;
    auto* control = window.form().findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isVisible());
    // It is drawn with two device pixels per logical pixel, like the window.
    QCOMPARE(control->devicePixelRatioF(), 2.0);
}

namespace {

// The controls the window shows: its direct children that are visible, without notices that
// come and go.
QList<QWidget*> shownControls(QWidget& form)
{
    QList<QWidget*> shown;
    for (QWidget* child : form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisibleTo(&form))
            shown.append(child);
    }
    return shown;
}

} // namespace

void HighDpiTest::controlsNeitherOverlapNorLeaveTheWindow()
{
    PeopleFile file;
    PeopleWindow window;
    const QList<QWidget*> controls = shownControls(window.form());
    QCOMPARE(controls.size(), 20);
    const QRect inside = window.form().rect();
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QVERIFY2(inside.contains(controls.at(i)->geometry()),
                 qPrintable(controls.at(i)->objectName()));
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            QVERIFY2(!controls.at(i)->geometry().intersects(controls.at(j)->geometry()),
                     qPrintable(controls.at(i)->objectName() + QStringLiteral(" and ") +
                                controls.at(j)->objectName()));
        }
    }
}

void HighDpiTest::labelCaptionsFit_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Label5"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void HighDpiTest::labelCaptionsFit()
{
    QFETCH(QString, name);
    PeopleFile file;
    PeopleWindow window;
    auto* label = window.form().findChild<QLabel*>(name);
    QVERIFY(label);
    QVERIFY(!label->text().isEmpty());
    const QFontMetrics metrics = label->fontMetrics();
    const QString size = QStringLiteral("%1 of %2 px wide, %3 of %4 px high")
                             .arg(metrics.horizontalAdvance(label->text()))
                             .arg(label->contentsRect().width())
                             .arg(metrics.height())
                             .arg(label->height());
    QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width(),
             qPrintable(size));
    // The glyphs themselves, without the line's leading, stay inside the label.
    QVERIFY2(metrics.ascent() + metrics.descent() <= label->height() + 2, qPrintable(size));
    QVERIFY(!label->wordWrap());
}

void HighDpiTest::buttonCaptionsFit_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"Command1", "Command2", "Command3", "Command4", "Command5", "Command6",
                             "Command7", "Command8", "Command9"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void HighDpiTest::buttonCaptionsFit()
{
    QFETCH(QString, name);
    PeopleFile file;
    PeopleWindow window;
    auto* button = window.form().findChild<QPushButton*>(name);
    QVERIFY(button);
    // The caption must fit the part of the button the style leaves for it, inside the bevel.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.features = QStyleOptionButton::None;
    const QRect contents =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const QFontMetrics metrics = button->fontMetrics();
    const QString caption = button->text().trimmed();
    QVERIFY(!caption.isEmpty());
    const QString size = QStringLiteral("\"%1\": %2 of %3 px wide, %4 of %5 px high")
                             .arg(caption)
                             .arg(metrics.horizontalAdvance(caption))
                             .arg(contents.width())
                             .arg(metrics.height())
                             .arg(contents.height());
    QVERIFY2(metrics.horizontalAdvance(caption) <= contents.width(), qPrintable(size));
    QVERIFY2(metrics.height() <= contents.height(), qPrintable(size));
    // And the button asks for no more room than it has.
    QVERIFY2(button->sizeHint().width() <= button->width(),
             qPrintable(QStringLiteral("wants %1 px").arg(button->sizeHint().width())));
}

void HighDpiTest::gridHeadersAndCellsFit()
{
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker")});
    PeopleWindow window;
    DBGrid& grid = window.grid();
    const QHeaderView* header = grid.horizontalHeader();
    const QFontMetrics headerMetrics = header->fontMetrics();
    for (int column = 0; column < grid.model()->columnCount(); ++column) {
        const QString caption = grid.model()->headerData(column, Qt::Horizontal).toString();
        QVERIFY2(headerMetrics.horizontalAdvance(caption) < header->sectionSize(column),
                 qPrintable(caption));
    }
    QVERIFY(headerMetrics.height() <= header->height());
    // A row is high enough for its text, and the rows shown start below the header.
    QVERIFY(grid.fontMetrics().height() <= grid.rowHeight(0));
    const QRect firstCell = grid.visualRect(grid.model()->index(0, 0));
    QVERIFY(firstCell.isValid());
    QVERIFY(grid.viewport()->rect().contains(firstCell));
    QVERIFY(grid.fontMetrics().horizontalAdvance(QStringLiteral("Baker")) < grid.columnWidth(2));
}

void HighDpiTest::resizedWindowKeepsEveryControlInPlace_data()
{
    controlPlaces();
}

void HighDpiTest::resizedWindowKeepsEveryControlInPlace()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker")});
    PeopleWindow window;
    window.form().resize(designedSize * 2);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().size(), designedSize * 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().windowHandle()->size(), designedSize * 2, 10000);
    auto* control = window.form().findChild<QWidget*>(name);
    QVERIFY(control);
    // Only the grid grows, by what the window grew, to the right and down.
    const QRect expected = name == u"DBGrid1" ? QRect(8, 240, 353 + 367, 217 + 464) : geometry;
    QCOMPARE(control->geometry(), expected);
    QVERIFY(control->isVisible());
    QCOMPARE(control->devicePixelRatioF(), 2.0);
    const QList<QWidget*> others = shownControls(window.form());
    for (const QWidget* other : others) {
        if (other != control)
            QVERIFY2(!other->geometry().intersects(control->geometry()),
                     qPrintable(other->objectName()));
    }
}

void HighDpiTest::resizedWindowDrawsWithTwoDevicePixelsPerPixel()
{
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker")});
    PeopleWindow window;
    window.form().resize(designedSize * 2);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().size(), designedSize * 2, 10000);
    const QPixmap picture = window.form().grab();
    QCOMPARE(picture.devicePixelRatio(), 2.0);
    QCOMPARE(picture.size(), designedSize * 4);
    // The grid's columns reach its right edge at the new width, and its cells are where they
    // are drawn.
    DBGrid& grid = window.grid();
    QTRY_COMPARE_WITH_TIMEOUT(grid.horizontalHeader()->length(), grid.viewport()->width(), 10000);
    QCOMPARE(grid.columnViewportPosition(2) + grid.columnWidth(2), grid.viewport()->width());
    const QRect lastCell = grid.visualRect(grid.model()->index(1, 2));
    QVERIFY(grid.viewport()->rect().contains(lastCell));
    QVERIFY(grid.fontMetrics().horizontalAdvance(QStringLiteral("Baker")) < lastCell.width());
    const QPixmap gridPicture = grid.grab();
    QCOMPARE(gridPicture.size(), QSize(720, 681) * 2);
    // The window cannot be made smaller than its designed size.
    window.form().resize(designedSize / 2);
    QCOMPARE(window.form().size(), designedSize);
    QCOMPARE(grid.geometry(), QRect(8, 240, 353, 217));
}

int main(int argc, char* argv[])
{
    // The scale factor must be set before the application starts.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    HighDpiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"
