// The window stays alive while the file is held by another program: it repaints and takes input
// while a command waits, says what it waits for, lets the user cancel the wait, runs presses made
// meanwhile after it in order, and gets going again by itself once the other program lets go.
#include "DBGrid.h"
#include "Database.h"
#include "Form1.h"
#include "OtherProgram.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sqlite3.h>

#include <memory>

namespace {

const QString waitingText =
    QStringLiteral("Waiting for another program to release Simple.Mdb\u2026");

Form1* theWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<Form1*>(widget))
            return form;
    }
    return nullptr;
}

// What the grid paints in one cell, taken each time its rows are painted, and only then: nothing
// else asks the grid's model for the cell, as a look at the model would, since asking for a row
// not read yet reads it.
class PaintedCell : public QObject
{
public:
    PaintedCell(QAbstractItemView& grid, int row, int column)
        : m_grid(grid), m_row(row), m_column(column)
    {
        m_grid.viewport()->installEventFilter(this);
    }
    const QString& text() const { return m_text; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The painting that follows asks for the same cell at the same moment.
        if (event->type() == QEvent::Paint)
            m_text = m_grid.model()->index(m_row, m_column).data().toString();
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractItemView& m_grid;
    int m_row;
    int m_column;
    QString m_text;
};

} // namespace

class ResponsiveTest : public QObject
{
    Q_OBJECT

private slots:
    void opensByItselfOnceALockHeldAtStartIsGone();
    void eachCommandWaitsForALockWithTheWindowAlive_data();
    void eachCommandWaitsForALockWithTheWindowAlive();
    void aCancelledCommandChangesNothing_data();
    void aCancelledCommandChangesNothing();
    void pressesDuringAWaitRunAfterItInOrder();
    void rowsThatFailedToReadAreShownOnceTheFaultIsGone();
    void closingDuringAWaitStopsTheWaitAndCloses();
    void aWindowGoneWhileRowsAreReadLeavesNothingBehind();
};

void ResponsiveTest::opensByItselfOnceALockHeldAtStartIsGone()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    auto lock = std::make_unique<ExclusiveLock>(file.path());
    QVERIFY(lock->ok());
    bool shownWhileWaiting = false;
    bool openWhileWaiting = true;
    QString notice;
    const WhileItWaits step([&] {
        Form1* form = theWindow();
        shownWhileWaiting = form && form->isVisible();
        openWhileWaiting = form && form->Data1().isOpen();
        notice = form ? waitingNoticeOf(*form) : QString();
        lock->release();
    });
    PeopleWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(window.form().Data1().isOpen(), 30000);
    VERIFY_NO_ERRORS(window);
    QVERIFY(shownWhileWaiting);
    QVERIFY(!openWhileWaiting);
    QCOMPARE(notice, waitingText);
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    QVERIFY(waitingNoticeOf(window.form()).isEmpty());
    window.type("Text1", QStringLiteral("Cid"));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid||"}));
}

void ResponsiveTest::eachCommandWaitsForALockWithTheWindowAlive_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QStringList>("fileAfter");
    QTest::addColumn<QStringList>("gridAfter");
    const QStringList before = rowsOf({"Ann|30|Cook", "Bob|41|Baker"});
    QTest::newRow("Add") << QByteArray("Command1")
                         << rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid|50|Vet"})
                         << rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid|50|Vet"});
    // The file's rows sorted, the grid's in its order.
    QTest::newRow("Edit") << QByteArray("Command2") << rowsOf({"Bob|41|Baker", "Cid|50|Vet"})
                          << rowsOf({"Cid|50|Vet", "Bob|41|Baker"});
    QTest::newRow("Edit More") << QByteArray("Command3") << rowsOf({"Bob|41|Baker", "Cid|50|Vet"})
                               << rowsOf({"Cid|50|Vet", "Bob|41|Baker"});
    QTest::newRow("Delete") << QByteArray("Command4") << rowsOf({"Bob|41|Baker"})
                            << rowsOf({"Bob|41|Baker"});
    QTest::newRow("Delete All") << QByteArray("Command5") << QStringList() << QStringList();
    QTest::newRow("Sort by name") << QByteArray("Command6") << before << before;
    QTest::newRow("Search") << QByteArray("Command8") << before << rowsOf({"Bob|41|Baker"});
    QTest::newRow("Search More") << QByteArray("Command7") << before << rowsOf({"Bob|41|Baker"});
    QTest::newRow("Show all") << QByteArray("Command9") << before << before;
}

void ResponsiveTest::eachCommandWaitsForALockWithTheWindowAlive()
{
    QFETCH(QByteArray, button);
    QFETCH(QStringList, fileAfter);
    QFETCH(QStringList, gridAfter);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window;
    window.form().Data1().setLive(false);
    window.type("Text1", QStringLiteral("Cid"));
    window.type("Text2", QStringLiteral("50"));
    window.type("Text3", QStringLiteral("Vet"));
    window.type("Text4", QStringLiteral("bob"));
    window.type("Text5", QStringLiteral("41"));
    ExclusiveLock lock(file.path());
    QVERIFY(lock.ok());
    QString notice;
    bool repainted = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    const WhileItWaits step([&] {
        notice = waitingNoticeOf(window.form());
        // The window paints while the command waits, under the busy cursor.
        window.form().repaint();
        repainted = true;
        if (const QCursor* shown = QGuiApplication::overrideCursor())
            cursor = shown->shape();
        lock.release();
    });
    window.click(button.constData());
    VERIFY_NO_ERRORS(window);
    QVERIFY(repainted);
    QCOMPARE(notice, waitingText);
    QCOMPARE(cursor, Qt::BusyCursor);
    QVERIFY(waitingNoticeOf(window.form()).isEmpty());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QCOMPARE(file.rows(), fileAfter);
    QCOMPARE(window.gridRows(), gridAfter);
}

void ResponsiveTest::aCancelledCommandChangesNothing_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<bool>("withEscape");
    // What the file holds once the same press runs uncancelled, Ann current and Cid typed.
    QTest::addColumn<QStringList>("fileAfter");
    const QStringList added = rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid||"});
    // Edit's three changes: Ann's Name, her Age and her Jop, each over the whole table.
    const QStringList edited = rowsOf({"Bob|41|Baker", "Cid||"});
    QTest::newRow("Add, Cancel button") << QByteArray("Command1") << false << added;
    QTest::newRow("Add, Escape") << QByteArray("Command1") << true << added;
    QTest::newRow("Edit, Cancel button") << QByteArray("Command2") << false << edited;
    QTest::newRow("Edit, Escape") << QByteArray("Command2") << true << edited;
}

void ResponsiveTest::aCancelledCommandChangesNothing()
{
    QFETCH(QByteArray, button);
    QFETCH(bool, withEscape);
    QFETCH(QStringList, fileAfter);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window;
    window.form().Data1().setLive(false);
    window.type("Text1", QStringLiteral("Cid"));
    auto lock = std::make_unique<ExclusiveLock>(file.path());
    QVERIFY(lock->ok());
    QString notice;
    const WhileItWaits step([&] {
        notice = waitingNoticeOf(window.form());
        if (withEscape)
            QTest::keyClick(&window.field("Text1"), Qt::Key_Escape);
        else
            clickCancelOnTheNotice(window.form());
    });
    window.click(button.constData());
    QCOMPARE(notice, waitingText);
    // The user asked for it: the notice says what stopped, and no error box follows.
    VERIFY_NO_ERRORS(window);
    QCOMPARE(waitingNoticeOf(window.form()),
             QStringLiteral("Cancelled 1 command; what was saved before stays."));
    QTRY_VERIFY_WITH_TIMEOUT(waitingNoticeOf(window.form()).isEmpty(), 30000);
    lock.reset();
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    // The next press is not cancelled.
    window.click(button.constData());
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), fileAfter);
}

void ResponsiveTest::pressesDuringAWaitRunAfterItInOrder()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window;
    window.form().Data1().setLive(false);
    window.type("Text1", QStringLiteral("Bob"));
    ExclusiveLock lock(file.path());
    QVERIFY(lock.ok());
    bool pressedWhileWaiting = false;
    const WhileItWaits step([&] {
        // Each press takes the texts of its moment, though it runs later.
        window.type("Text1", QStringLiteral("Cid"));
        QTest::mouseClick(&window.button("Command1"), Qt::LeftButton);
        window.type("Text1", QStringLiteral("Dan"));
        QTest::mouseClick(&window.button("Command1"), Qt::LeftButton);
        window.type("Text1", QStringLiteral("bob"));
        window.type("Text4", QStringLiteral("bob"));
        QTest::mouseClick(&window.button("Command8"), Qt::LeftButton);
        pressedWhileWaiting = window.form().Data1().isBusy();
        lock.release();
    });
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QVERIFY(pressedWhileWaiting);
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook", "Bob||", "Cid||", "Dan||"}));
    QCOMPARE(window.gridRows(), rowsOf({"Bob||"}));
}

void ResponsiveTest::rowsThatFailedToReadAreShownOnceTheFaultIsGone()
{
    PeopleFile file;
    file.create();
    file.appendGenerated(2000);
    PeopleWindow window;
    window.form().Data1().setLive(false);
    // A short wait, so that the read fails while the lock is held.
    window.form().Data1().Database().setBusyTimeout(100);
    const QAbstractItemModel& model = *window.grid().model();
    PaintedCell painted(window.grid(), 1500, 0);
    {
        ExclusiveLock lock(file.path());
        QVERIFY(lock.ok());
        window.grid().scrollTo(model.index(1500, 0), QAbstractItemView::PositionAtTop);
        QTRY_VERIFY_WITH_TIMEOUT(!window.errors().isEmpty(), 30000);
        const QList<DataError> errors = window.takeErrors();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().number() & 0xff, SQLITE_BUSY);
        QCOMPARE(painted.text(), QString());
    }
    // Without a click or a key: the rows are read again after a short pause and shown.
    QTRY_COMPARE_WITH_TIMEOUT(
        painted.text(),
        file.query(QStringLiteral("SELECT Name FROM Table1 WHERE rowid = 1501")).value(0), 30000);
    VERIFY_NO_ERRORS(window);
}

void ResponsiveTest::closingDuringAWaitStopsTheWaitAndCloses()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window;
    window.form().Data1().setLive(false);
    window.type("Text1", QStringLiteral("Bob"));
    auto lock = std::make_unique<ExclusiveLock>(file.path());
    QVERIFY(lock->ok());
    const WhileItWaits step([&] {
        window.form().close();
        // What is pressed after the close is not run.
        QTest::mouseClick(&window.button("Command5"), Qt::LeftButton);
    });
    window.click("Command1");
    QTRY_VERIFY_WITH_TIMEOUT(!window.form().isVisible(), 30000);
    VERIFY_NO_ERRORS(window);
    lock.reset();
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook"}));
}

void ResponsiveTest::aWindowGoneWhileRowsAreReadLeavesNothingBehind()
{
    PeopleFile file;
    file.create();
    file.appendGenerated(20000);
    for (int round = 0; round < 5; ++round) {
        auto window = std::make_unique<PeopleWindow>();
        // Pages far apart are asked for, and the window goes before they arrive.
        QAbstractItemView& grid = window->grid();
        for (const int row : {19990, 10000, 5000, 15000})
            grid.scrollTo(grid.model()->index(row, 0), QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
        window.reset();
    }
    // Rows that arrive now find nobody to show them to. The file is let go of with the window:
    // no read is left holding it, and another program has it to itself at once.
    QTest::qWait(200);
    ExclusiveLock alone(file.path());
    QVERIFY(alone.ok());
}

QTEST_MAIN(ResponsiveTest)
#include "tst_responsive.moc"
