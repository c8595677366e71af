// A press is a value: what the user does while a command waits never changes what it does.
// Another program holds the file, so that each command waits; meanwhile the test clicks, keys and
// edits as a user would, then lets the file go and looks at what the command did to the file.

#include "DBGrid.h"
#include "Form1.h"
#include "OtherProgram.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

Form1* theWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<Form1*>(widget))
            return form;
    }
    return nullptr;
}

QPoint centreOf(DBGrid& grid, int row, int column)
{
    return grid.visualRect(grid.model()->index(row, column)).center();
}

// Opens the cell's editor and types into it, as a user does, without ending the edit.
QLineEdit* typeIntoCell(DBGrid& grid, int row, int column, const QString& text)
{
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, centreOf(grid, row, column));
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, centreOf(grid, row, column));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!editor)
        return nullptr;
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    typeText(editor, text);
    return editor;
}

// Moves one file over another, as `mv` does: the name then stands for another file.
bool moveOver(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

const QStringList threePeople = rowsOf({"Ann|30|Cook", "Bob|25|Baker", "Carl|30|Smith"});

} // namespace

class PressesTest : public QObject
{
    Q_OBJECT

private slots:
    void aPressActsOnWhatWasCurrentAtIt_data();
    void aPressActsOnWhatWasCurrentAtIt();
    void anEditorOpenedDuringACommandKeepsItsText();
    void noEventLoopIsNestedWhileACommandRuns();
    void theOpenAtStartCanBeEnded_data();
    void theOpenAtStartCanBeEnded();
    void theOpenAtStartTriesAgainByItself();
    void aMoveUnderALockIsKeptAndCommandsWaitForIt();
    void escapeInACellEditorEndsTheEditNotTheWait();
    void aCancelBetweenTwoOfEditsChangesKeepsTheFirst_data();
    void aCancelBetweenTwoOfEditsChangesKeepsTheFirst();
    void aFileReplacedUnderTheWindowIsOpenedAgain();
    void aReplacementThatIsNoDatabaseIsRefused();
    void closingDuringTheFirstKeyBuildIsNoFailure();
    void noEventLoopIsNestedWhileTheFirstKeysAreMade();
};

void PressesTest::aPressActsOnWhatWasCurrentAtIt_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QStringList>("expected");
    // As the file lists them: sorted.
    const QStringList edited = rowsOf({"Bob|25|Baker", "Carl|99|Smith", "Xena|99|Zoo"});
    const QStringList editedMore = rowsOf({"Bob|25|Baker", "Carl|30|Smith", "Xena|99|Zoo"});
    const QStringList deleted = rowsOf({"Bob|25|Baker", "Carl|30|Smith"});
    for (const QString& meanwhile : {QStringLiteral("click on Bob"), QStringLiteral("Down key"),
                                     QStringLiteral("Ann's Age edited")}) {
        QTest::addRow("Edit, %s", qPrintable(meanwhile))
            << QByteArray("Command2") << meanwhile << edited;
        QTest::addRow("Edit More, %s", qPrintable(meanwhile))
            << QByteArray("Command3") << meanwhile << editedMore;
        QTest::addRow("Delete, %s", qPrintable(meanwhile))
            << QByteArray("Command4") << meanwhile << deleted;
    }
}

void PressesTest::aPressActsOnWhatWasCurrentAtIt()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, meanwhile);
    QFETCH(QStringList, expected);
    PeopleFile file;
    file.create(threePeople);
    PeopleWindow window;
    window.form().Data1().setLive(false);
    window.selectRow(0);
    window.type("Text1", QStringLiteral("Xena"));
    window.type("Text2", QStringLiteral("99"));
    window.type("Text3", QStringLiteral("Zoo"));
    auto lock = std::make_unique<ExclusiveLock>(file.path());
    QVERIFY(lock->ok());
    bool editorOpened = true;
    const WhileItWaits duringTheWait([&] {
        DBGrid& grid = window.grid();
        if (meanwhile == u"click on Bob") {
            QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, centreOf(grid, 1, 0));
        } else if (meanwhile == u"Down key") {
            QTest::keyClick(&grid, Qt::Key_Down);
        } else {
            QLineEdit* editor = typeIntoCell(grid, 0, 1, QStringLiteral("31"));
            editorOpened = editor != nullptr;
            if (editor)
                QTest::keyClick(editor, Qt::Key_Return);
        }
        lock->release();
    });
    QTest::mouseClick(&window.button(button.constData()), Qt::LeftButton);
    window.waitUntilIdle();
    QVERIFY(editorOpened);
    QCOMPARE(file.rows(), expected);
    if (meanwhile == u"Ann's Age edited") {
        // The edit was made on Ann's row as it was shown, which the command has changed or
        // deleted since: it is refused, and what was typed is offered again in the cell's editor
        // where the row is still there.
        const QList<DataError> errors = window.takeErrors();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().number(), 0);
        if (button == "Command4")
            return;
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("31"));
        QTest::keyClick(editor, Qt::Key_Escape);
        window.waitUntilIdle();
        QCOMPARE(file.rows(), expected);
    }
    VERIFY_NO_ERRORS(window);
}

void PressesTest::anEditorOpenedDuringACommandKeepsItsText()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window;
    window.form().Data1().setLive(false);
    window.type("Text1", QStringLiteral("Cid"));
    auto lock = std::make_unique<ExclusiveLock>(file.path());
    QVERIFY(lock->ok());
    QLineEdit* editor = nullptr;
    const WhileItWaits duringTheWait([&] {
        editor = typeIntoCell(window.grid(), 1, 2, QStringLiteral("Chef"));
        lock->release();
    });
    QTest::mouseClick(&window.button("Command1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window.form().Data1().isBusy(), 30000);
    QVERIFY(editor);
    // The Add is done and its row is in the file; the editor is still open with its text.
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid||"}));
    QCOMPARE(QApplication::focusWidget(), editor);
    QCOMPARE(editor->text(), QStringLiteral("Chef"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor hands its text over at its next turn.
    QTest::qWait(0);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook", "Bob|41|Chef", "Cid||"}));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Chef", "Cid||"}));
}

void PressesTest::noEventLoopIsNestedWhileACommandRuns()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window;
    window.form().Data1().setLive(false);
    auto lock = std::make_unique<ExclusiveLock>(file.path());
    QVERIFY(lock->ok());
    const int ownLevel = QThread::currentThread()->loopLevel();
    int levelDuringTheCommand = -1;
    const WhileItWaits duringTheWait([&] {
        // An event posted now is handled by the loop that handles every other event.
        QTimer::singleShot(0, &window.form(), [&] {
            levelDuringTheCommand = QThread::currentThread()->loopLevel();
            lock->release();
        });
    });
    QTest::mouseClick(&window.button("Command1"), Qt::LeftButton);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(levelDuringTheCommand, ownLevel);
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook", "||"}));
}

void PressesTest::theOpenAtStartCanBeEnded_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << QStringLiteral("Cancel");
    QTest::newRow("Escape") << QStringLiteral("Escape");
    QTest::newRow("closing the window") << QStringLiteral("close");
}

void PressesTest::theOpenAtStartCanBeEnded()
{
    QFETCH(QString, how);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    // Held for the whole test: an open that waited it out would fail with the lock.
    ExclusiveLock lock(file.path());
    QVERIFY(lock.ok());
    QString notice;
    const WhileItWaits duringTheWait([&] {
        Form1* form = theWindow();
        notice = waitingNoticeOf(*form);
        if (how == u"Cancel")
            clickCancelOnTheNotice(*form);
        else if (how == u"Escape")
            QTest::keyClick(form, Qt::Key_Escape);
        else
            form->close();
    });
    PeopleWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(!window.form().isWorking(), 30000);
    QCOMPARE(notice, QStringLiteral("Waiting for another program to release Simple.Mdb\u2026"));
    // Ended by the user, not by the lock: no error box, nothing opened.
    VERIFY_NO_ERRORS(window);
    QVERIFY(!window.form().Data1().isOpen());
    if (how == u"close")
        QTRY_VERIFY_WITH_TIMEOUT(!window.form().isVisible(), 30000);
    else
        QVERIFY(waitingNoticeOf(window.form()).startsWith(QStringLiteral("Cancelled")));
}

void PressesTest::theOpenAtStartTriesAgainByItself()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    auto lock = std::make_unique<ExclusiveLock>(file.path());
    QVERIFY(lock->ok());
    // The lock outlasts the open's wait: the window says so, once.
    PeopleWindow window;
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().number() & 0xff, 5);
    QVERIFY(!window.form().Data1().isOpen());
    lock.reset();
    // Without a click: the window opens the file once the other program has let it go.
    QTRY_VERIFY_WITH_TIMEOUT(window.form().Data1().isOpen(), 30000);
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    VERIFY_NO_ERRORS(window);
}

void PressesTest::aMoveUnderALockIsKeptAndCommandsWaitForIt()
{
    QStringList people;
    for (int i = 0; i < 1000; ++i)
        people.append(QStringLiteral("p%1|%2|job").arg(i, 4, 10, QLatin1Char('0')).arg(i));
    PeopleFile file;
    file.create(people);
    PeopleWindow window;
    window.form().Data1().setLive(false);
    {
        ExclusiveLock lock(file.path());
        QVERIFY(lock.ok());
        // The last rows can't be read while the file is held: the grid stays where the user
        // put it, and a Delete pressed meanwhile waits for that row.
        window.pressInGrid(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(window.currentRow(), 999);
        QTest::mouseClick(&window.button("Command4"), Qt::LeftButton);
        QTest::qWait(200);
        QCOMPARE(window.currentRow(), 999);
    }
    window.waitUntilIdle();
    for (const DataError& error : window.takeErrors())
        QCOMPARE(error.number() & 0xff, 5);
    people.removeLast();
    QCOMPARE(file.rows(), people);
    QCOMPARE(window.form().Data1().model().AbsolutePosition(), 998);
}

void PressesTest::escapeInACellEditorEndsTheEditNotTheWait()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window;
    window.form().Data1().setLive(false);
    window.type("Text1", QStringLiteral("Cid"));
    auto lock = std::make_unique<ExclusiveLock>(file.path());
    QVERIFY(lock->ok());
    bool editorClosed = false;
    bool stillWaiting = false;
    const WhileItWaits duringTheWait([&] {
        QLineEdit* editor = typeIntoCell(window.grid(), 1, 2, QStringLiteral("Chef"));
        if (editor)
            QTest::keyClick(editor, Qt::Key_Escape);
        editorClosed = editor && !window.form().Data1().model().editorOpen();
        stillWaiting = window.form().Data1().isBusy();
        lock->release();
    });
    QTest::mouseClick(&window.button("Command1"), Qt::LeftButton);
    window.waitUntilIdle();
    QVERIFY(editorClosed);
    QVERIFY(stillWaiting);
    VERIFY_NO_ERRORS(window);
    // The Add went on; the abandoned edit wrote nothing.
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid||"}));
}

void PressesTest::aCancelBetweenTwoOfEditsChangesKeepsTheFirst_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << QStringLiteral("Cancel");
    QTest::newRow("Escape") << QStringLiteral("Escape");
}

void PressesTest::aCancelBetweenTwoOfEditsChangesKeepsTheFirst()
{
    // Edit commits its three changes one after another; another program takes the file right
    // after the first, the user stops the wait for the second.
    QFETCH(QString, how);
    PeopleFile file;
    file.create(threePeople);
    ExclusiveLockAfterCommit lock(file.path());
    PeopleWindow window;
    window.form().Data1().setLive(false);
    window.selectRow(0);
    window.type("Text1", QStringLiteral("Xena"));
    window.type("Text2", QStringLiteral("99"));
    window.type("Text3", QStringLiteral("Zoo"));
    window.waitUntilIdle();
    bool lockedBetweenChanges = false;
    const WhileItWaits duringTheWait([&] {
        lockedBetweenChanges = lock.taken();
        if (how == u"Cancel")
            clickCancelOnTheNotice(window.form());
        else
            QTest::keyClick(&window.form(), Qt::Key_Escape);
    });
    lock.arm();
    QTest::mouseClick(&window.button("Command2"), Qt::LeftButton);
    // Asked for by the user: the notice, not an error box, says what the Edit had changed.
    QTRY_COMPARE_WITH_TIMEOUT(waitingNoticeOf(window.form()),
                              QStringLiteral("Cancelled 1 command; what was saved before stays. "
                                             "The Names were changed, the Ages and the Jops were "
                                             "not."),
                              30000);
    QVERIFY2(lockedBetweenChanges, qPrintable(lock.failure()));
    lock.release();
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Bob|25|Baker", "Carl|30|Smith", "Xena|30|Cook"}));
    // The next command runs as usual, on the file as the first change left it.
    window.click("Command9");
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Xena|30|Cook", "Bob|25|Baker", "Carl|30|Smith"}));
}

void PressesTest::aFileReplacedUnderTheWindowIsOpenedAgain()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window;
    window.type("Text1", QStringLiteral("Cid"));
    // A restore from a backup: another database moved over the one the window has open.
    const QString restored = file.folder() + QStringLiteral("/restored.db");
    QVERIFY(QFile::copy(file.path(), restored));
    sqlite3* backup = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(restored).constData(), &backup), SQLITE_OK);
    QCOMPARE(sqlite3_exec(backup, "INSERT INTO Table1 VALUES ('Bob', '41', 'Baker')", nullptr,
                          nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(backup);
    QVERIFY(moveOver(restored, file.path()));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    // Opened by its name again and said so; the press itself acted on nothing unseen.
    QVERIFY(waitingNoticeOf(window.form()).contains(QStringLiteral("replaced")));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid||"}));
}

void PressesTest::aReplacementThatIsNoDatabaseIsRefused()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window;
    const QString other = file.folder() + QStringLiteral("/notes.txt");
    const QByteArray notes("These are notes, not a database.\n");
    {
        QFile text(other);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(notes);
    }
    QVERIFY(moveOver(other, file.path()));
    window.click("Command5");
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().number() & 0xff, 26); // not a database
    QVERIFY(!window.form().Data1().isOpen());
    QFile text(file.path());
    QVERIFY(text.open(QIODevice::ReadOnly));
    QCOMPARE(text.readAll(), notes);
}

void PressesTest::closingDuringTheFirstKeyBuildIsNoFailure()
{
    PeopleFile file;
    file.create();
    // Made elsewhere: the window makes the keys names are compared through, with a progress bar.
    file.appendGenerated(500000);
    bool closedDuringTheBuild = false;
    // Stops with the test, whether the dialog showed or not.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&poll, &closedDuringTheBuild] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QProgressDialog*>(widget) && widget->isVisible()) {
                poll.stop();
                closedDuringTheBuild = true;
                theWindow()->close();
                return;
            }
        }
    });
    poll.start();
    PeopleWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(closedDuringTheBuild, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.form().isVisible(), 60000);
    VERIFY_NO_ERRORS(window);
}

void PressesTest::noEventLoopIsNestedWhileTheFirstKeysAreMade()
{
    PeopleFile file;
    file.create();
    // Made elsewhere: the window makes the keys names are compared through, with a progress bar.
    file.appendGenerated(500000);
    const int ownLevel = QThread::currentThread()->loopLevel();
    int levelDuringTheBuild = -1;
    bool handledDuringTheBuild = false;
    int progressShown = -1;
    // Once the progress shows, the keys are surely being made; an event posted then is handled
    // by the loop that handles every other event, while they are still being made.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QProgressDialog*>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            poll.stop();
            QTimer::singleShot(0, theWindow(), [&, dialog = QPointer<QProgressDialog>(dialog)] {
                levelDuringTheBuild = QThread::currentThread()->loopLevel();
                handledDuringTheBuild = dialog && dialog->isVisible() && theWindow()->isStarting();
                progressShown = dialog ? dialog->value() : -1;
            });
            return;
        }
    });
    poll.start();
    PeopleWindow window;
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QVERIFY2(levelDuringTheBuild >= 0, "no progress was shown");
    QVERIFY2(handledDuringTheBuild, "the event waited for the end of the build");
    QCOMPARE(levelDuringTheBuild, ownLevel);
    QVERIFY(progressShown >= 0 && progressShown <= 100);
    // The keys are made, and the search compares through them, letter case ignored.
    QVERIFY(!QApplication::activeModalWidget());
    window.type("Text4", QStringLiteral("ANN250000"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Ann250000|48|Cook"}));
}

QTEST_MAIN(PressesTest)
#include "tst_presses.moc"
