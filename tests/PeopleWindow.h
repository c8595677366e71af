#pragma once

#include "DataError.h"
#include "StartupSettings.h"

#include <QElapsedTimer>
#include <QSize>
#include <QStringList>
#include <Qt>

#include <functional>
#include <memory>

class DBGrid;
class Form1;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;
class QAbstractItemModelTester;

// The real main window, driven as a user drives it: typing into fields, clicking buttons, clicking
// and keying in the grid. Errors the window reports are collected instead of shown as dialogs.
class PeopleWindow
{
public:
    // Opens the window in the current working directory and waits until it is active.
    PeopleWindow();
    // Opens the window on the file or server the start-up settings name.
    explicit PeopleWindow(const StartupSettings& settings);
    ~PeopleWindow();

    Form1& form() { return *m_form; }
    DBGrid& grid();
    QLineEdit& field(const char* name);
    QPushButton& button(const char* name);

    // Replaces a field's text by typing it, as the user would (select all, then type).
    void type(const char* field, const QString& text);
    void click(const char* button);
    // Waits until the window has no command, open or read of rows under way; fails the test,
    // saying what is still under way, when it is still busy after busyLimitMs.
    void waitUntilIdle();
    // Generous: a loaded machine with two cores may take its time.
    static constexpr int busyLimitMs = 60000;

    // The rows the grid shows, in order, as "Name|Age|Jop" (columns as the view has them).
    QStringList gridRows();
    QStringList gridColumns();
    // The Names the grid shows, in order.
    QStringList gridNames();
    // Presses a key in the grid, and waits for the rows it brings on screen.
    void pressInGrid(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Clicks a cell of the row, making it the current record.
    void selectRow(int row);
    // Brings the table's row (a row of the whole view, not of the grid's window of rows) into
    // sight and clicks its cell, as a user scrolls to it and clicks.
    void clickRecord(int row, int column = 0);
    int currentRow();
    // Shows the table in rowid order, or in the order by name (the Sort button), with the grid
    // focused, and waits until its rows are counted and, when asked, its position marks read.
    void showOrder(bool byName, int rows, bool marksRead);
    // The current record's Name.
    QString currentName();
    // The Name painted in the grid's top row, "<NULL>" for none.
    QString topName();
    // The Name of every row of the whole view, in order, each read as the grid reads it (a page
    // not read yet arrives from the database's thread), "<NULL>" for none.
    void readViewNames(QStringList& names);
    // Edits a cell in place: double-click, type the text, commit with the key, or by a click on
    // the Name field.
    void editCell(int row, int column, const QString& text, int commitKey);
    static constexpr int commitByClickingElsewhere = 0;

    // The errors reported since the last takeErrors(), and clears them.
    QList<DataError> takeErrors();
    // The errors reported since the last takeErrors(), without clearing them (for QTRY_*).
    const QList<DataError>& errors() const { return m_errors; }

private:
    QString whatIsUnderWay() const;
    void failAsBusy(const char* doing);

    std::unique_ptr<Form1> m_form;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    QList<DataError> m_errors;
};

// The window's size as designed, and the smallest it can be made.
inline const QSize designedSize(367, 464);
// The columns "name" and "geometry" of a _data() table, a row for every control of the window
// with its place in logical pixels at the designed size.
void controlPlaces();

// The reported errors' messages, joined, for a failed check.
QString describe(const QList<DataError>& errors);

// Fails the test, with the messages, when the window reported any error since the last check.
#define VERIFY_NO_ERRORS(window)                                                                   \
    do {                                                                                           \
        const QList<DataError> reported = (window).takeErrors();                                   \
        QVERIFY2(reported.isEmpty(), qPrintable(describe(reported)));                              \
    } while (false)

// The text of the notice the window shows while a command waits, or nothing when none is shown;
// and a click on the notice's Cancel button.
QString waitingNoticeOf(QWidget& form);
void clickCancelOnTheNotice(QWidget& form);

// Runs a step once, from the event loop, as soon as the main window shows the notice that it waits
// for another program or the server: the step running at all shows that the window handles its
// events during the wait. Nothing runs once this is gone.
class WhileItWaits
{
public:
    explicit WhileItWaits(std::function<void()> step);
    ~WhileItWaits();
    WhileItWaits(const WhileItWaits&) = delete;
    WhileItWaits& operator=(const WhileItWaits&) = delete;

    // How long after this was made the notice was first seen; -1 while it has not been.
    qint64 noticeAfterMs() const { return m_noticeAfterMs; }

private:
    void look();

    std::function<void()> m_step;
    std::unique_ptr<QTimer> m_poll;
    QElapsedTimer m_since;
    qint64 m_noticeAfterMs = -1;
};

// Types text into the widget with focus, character by character, including non-ASCII letters.
void typeText(QWidget* widget, const QString& text);
