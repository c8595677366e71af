#pragma once

#include "DataError.h"
#include "RecordSource.h"
#include "StartupSettings.h"
#include "UndoHistory.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class ChangeNotice;
class DBGrid;
class QAction;
class QIcon;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class WaitingNotice;
struct Press;

namespace Ui {
class Form1;
}

// The main window: three entry fields, two search fields, nine buttons and the grid over the
// record source. Each button runs its command; a command that fails goes to the error reporter.
// The window can grow beyond its designed size: the grid takes the new room, the other controls
// stay where they are. Return and keypad Enter press a focused button, and run a search field's
// search.
class Form1 : public QWidget
{
    Q_OBJECT

public:
    // Opens the usual ./Simple.Mdb.
    explicit Form1(QWidget* parent = nullptr);
    // Opens the file or the server the settings name, before the window is shown.
    explicit Form1(const StartupSettings& settings, QWidget* parent = nullptr);
    ~Form1() override;

    RecordSource& Data1() { return m_data1; }
    DBGrid& DBGrid1();

    // The failure to open the database at start-up, if any, shown once the window is up.
    const std::optional<DataError>& startupFailure() const { return m_startupFailure; }
    void reportStartupFailure();
    // Undoes the last change still done, or does again the last one undone, as one command in
    // its turn; Ctrl+Z and Ctrl+Shift+Z (or Ctrl+Y) outside a text field.
    void undo();
    void redo();
    // What Ctrl+Z undoes and Ctrl+Shift+Z does again, named ("Undo Delete All").
    QAction& undoAction() { return *m_undoAction; }
    QAction& redoAction() { return *m_redoAction; }
    // Whether a command, an open or a read of rows is still under way.
    bool isWorking() const;
    // The same, leaving out a look at the file in the background, which nothing on the screen
    // waits for.
    bool isWorkingForTheUser() const;
    // Whether the database is being opened, the first view's rows are still being counted, or
    // the keys that names are compared through are still to be looked at.
    bool isStarting() const;

    // How long the first open waits for another program's lock before the window appears.
    static constexpr int startupWaitMs = 100;
    // The size of the font the labels are sized for, in points.
    static constexpr qreal labelPointSize = 8.25;
    // How long after it is shown the window looks at the keys names are compared through, when
    // it has not been painted by then.
    static constexpr int checkKeysAtTheLatestMs = 500;
    // The longest pause between two tries to open a file another program holds at start.
    static constexpr int openRetryAtMostMs = 2000;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void checkKeysOnce();
    void buildIndexes();
    void showKeysProgress(int percent);
    void keysBuilt(const std::optional<DataError>& failure);
    void showWhileBusy();
    using Command = std::optional<View> (*)(const Press&, const Database&);
    static QFont labelFont();
    void shrinkTheFontUntilTheLabelsFit();
    void connectButtons();
    void connectSearchFields();
    void showWhetherTheFileCanBeWritten();
    void allowChanges(bool allowed, const QString& place);
    static QIcon programIcon();
    void connectCommand(QPushButton* button, Command command);
    void runCommand(Command command);
    Press pressNow() const;
    void commandDone(const std::optional<DataError>& failure);
    void addToTheCancelNotice(const DataError& cancelled);
    void openAgain();
    void openAgainWaiting(int busyWaitMs);
    void openDone(const std::optional<DataError>& failure);
    void openAgainByItself();
    void setUpUndo();
    void changesMade(const QList<Change>& step);
    void runUndo(bool back);
    void undoDone(bool back, const QList<Change>& step, const std::optional<DataError>& failure);
    void nameWhatUndoDoes();
    void forget(const QList<int>& kept);
    void historyGoneWithTheConnection(const QString& news);

    std::unique_ptr<Ui::Form1> m_ui;
    RecordSource m_data1;
    std::optional<DataError> m_startupFailure;
    // Where the data is, for the caption; empty for the usual ./Simple.Mdb.
    QString m_place;
    bool m_shown = false;
    bool m_openOnceShown = false;
    bool m_keysToCheck = false;
    bool m_keysBuilding = false;
    // How far the keys have come, once they take long enough to be worth telling.
    std::unique_ptr<QProgressDialog> m_keysProgress;
    QProgressBar* m_keysBar = nullptr; // owned by m_keysProgress
    bool m_closing = false;
    bool m_closeWhenIdle = false;
    // The open at start tries again by itself while another program holds the file, at growing
    // intervals; the user hears of it once.
    QTimer m_openRetryTimer;
    int m_openRetries = 0;
    bool m_openFailureReported = false;
    bool m_openQueued = false;
    WaitingNotice* m_notice = nullptr;
    QTimer m_noticeTimer;
    // What can be undone, the notice that says what the last command did, and the actions that
    // undo and redo.
    UndoHistory m_history;
    ChangeNotice* m_changeNotice = nullptr;
    QAction* m_undoAction = nullptr;
    QAction* m_redoAction = nullptr;
    // The grid's distance from the window's right and bottom edges, as designed.
    QSize m_gridMargin;
};
