#include "Form1.h"

#include "ChangeNotice.h"
#include "ErrorReporter.h"
#include "GridMenu.h"
#include "MaintenanceCommands.h"
#include "Press.h"
#include "ViewCommands.h"
#include "WaitingNotice.h"
#include "ui_Form1.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

Form1::Form1(QWidget* parent) : Form1(StartupSettings{}, parent) {}

Form1::Form1(const StartupSettings& settings, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::Form1>()), m_data1(this), m_place(settings.place)
{
    // The database is opened on its own thread while the window builds itself.
    m_data1.DatabaseName = settings.databaseName;
    m_data1.Connect = settings.connect;
    m_data1.keepHistory(true);
    m_data1.startOpening(startupWaitMs);
    // Every control is made in the font the labels are sized for, rather than laid out once
    // more in it.
    setFont(labelFont());
    m_ui->setupUi(this);
    // The grid's distance from the right and bottom edges at the designed size (which the form
    // also makes the smallest), kept when the window grows.
    m_gridMargin = size() - QSize(m_ui->DBGrid1->geometry().right() + 1,
                                  m_ui->DBGrid1->geometry().bottom() + 1);
    shrinkTheFontUntilTheLabelsFit();
    m_openRetryTimer.setSingleShot(true);
    // Each try by itself waits only briefly, so that a command pressed meanwhile does not wait
    // behind it.
    connect(&m_openRetryTimer, &QTimer::timeout, this,
            [this] { openAgainWaiting(RecordSource::backgroundWaitMs); });
    QWidget::setTabOrder(m_ui->Text5, m_ui->Text1);
    try {
        // A file another program holds at this moment does not keep the window from appearing:
        // it is opened once the window is up, while the window says what it waits for.
        m_data1.open(startupWaitMs);
    } catch (const DataError& error) {
        if (m_data1.openFailedOnLock())
            m_openOnceShown = true;
        else
            m_startupFailure = error;
    }
    m_ui->DBGrid1->setDataSource(&m_data1);
    showWhileBusy();
    // The grid's context menu: the view out to the clipboard, a file or a printer, and a CSV
    // file's rows in.
    auto* menu = new GridMenu(*m_ui->DBGrid1, m_data1, *m_notice, *this);
    setUpUndo();
    menu->offerFirst({m_undoAction, m_redoAction});
    // A read that stopped because the user cancelled is read again; it needs no word.
    connect(&m_data1.model(), &Recordset::failed, this, [this](const DataError& error) {
        if (error.number() != Database::cancelledCode)
            ErrorReporter::report(this, error);
    });
    connectButtons();
    connectSearchFields();
    showWhetherTheFileCanBeWritten();
    setWindowIcon(programIcon());
}

Form1::~Form1()
{
    // The database is closed while the window is still whole, since what its thread sends back
    // meanwhile is delivered here; nothing new is started then.
    m_closing = true;
    m_keysToCheck = false;
    m_data1.close();
}

DBGrid& Form1::DBGrid1()
{
    return *m_ui->DBGrid1;
}

void Form1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        if (m_openOnceShown) {
            openAgain();
        } else {
            // The keys are looked at once the first rows are on the screen, so that the first
            // paint does not wait behind the database; a window that is never painted looks
            // at them soon all the same.
            m_keysToCheck = true;
            m_ui->DBGrid1->viewport()->installEventFilter(this);
            QTimer::singleShot(checkKeysAtTheLatestMs, this, &Form1::checkKeysOnce);
        }
    }
}

void Form1::closeEvent(QCloseEvent* event)
{
    // The window closes once the operation running now has stopped: it is cancelled, and what
    // was pressed after it is not run.
    m_openRetryTimer.stop();
    if (m_data1.isBusy()) {
        m_closeWhenIdle = true;
        m_data1.cancel();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void Form1::showWhileBusy()
{
    // While an operation runs the cursor says so; once the database has kept it waiting for a
    // while, a notice says what for, with a way to stop waiting.
    m_notice = new WaitingNotice(this);
    connect(m_notice, &WaitingNotice::cancelRequested, this, [this] { m_data1.cancel(); });
    connect(&m_data1, &RecordSource::busyChanged, this, [this](bool busy) {
        if (busy) {
            QGuiApplication::setOverrideCursor(Qt::BusyCursor);
            return;
        }
        QGuiApplication::restoreOverrideCursor();
        if (m_closeWhenIdle)
            QTimer::singleShot(0, this, &QWidget::close);
    });
    m_noticeTimer.setInterval(250);
    connect(&m_noticeTimer, &QTimer::timeout, this,
            [this] { m_notice->showText(m_data1.waitingFor()); });
    connect(&m_data1, &RecordSource::longWaitStarted, this, [this] {
        m_notice->showText(m_data1.waitingFor());
        m_noticeTimer.start();
    });
    connect(&m_data1, &RecordSource::longWaitEnded, this, [this] {
        m_noticeTimer.stop();
        if (!m_notice->showsMessage())
            m_notice->hide();
    });
    // A server's connection lost and made again while the window is idle is said quietly.
    connect(&m_data1, &RecordSource::connectionNews, this, &Form1::historyGoneWithTheConnection);
    // A cancel is what the user asked for: the notice says what it stopped, and no box follows.
    connect(&m_data1, &RecordSource::commandsCancelled, this, [this](int count) {
        m_noticeTimer.stop();
        m_notice->showMessage(
            count == 1 ? tr("Cancelled 1 command; what was saved before stays.")
                       : tr("Cancelled %1 commands; what was saved before stays.").arg(count));
    });
}

void Form1::addToTheCancelNotice(const DataError& cancelled)
{
    // What a command adds to the cancel's own words (Edit: which of its columns it had changed
    // before it stopped) is said after the notice's.
    const QString plain = DatabaseEngine::cancelledError().explanation();
    const QString said = cancelled.explanation();
    if (m_notice->showsMessage() && said.startsWith(plain) && said.size() > plain.size())
        m_notice->showMessage(m_notice->text() + said.mid(plain.size()));
}

void Form1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The grid keeps its top left corner and its distance from the right and bottom edges.
    QRect grid = m_ui->DBGrid1->geometry();
    grid.setRight(width() - m_gridMargin.width() - 1);
    grid.setBottom(height() - m_gridMargin.height() - 1);
    m_ui->DBGrid1->setGeometry(grid);
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && watched == m_ui->DBGrid1->viewport()) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, &Form1::checkKeysOnce);
        return false;
    }
    // Return and keypad Enter press a focused button, as Space does. The buttons are not
    // auto-default, so they would not take these keys by themselves.
    if (event->type() == QEvent::KeyPress) {
        auto* button = qobject_cast<QPushButton*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (!key->isAutoRepeat() && button->isEnabled())
                button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::showWhetherTheFileCanBeWritten()
{
    // A file that can only be read shows its rows, but every change would fail: the caption says
    // so before the user tries, naming the file. It names where the data is when that is not the
    // usual file. The caption ends with the program's name, since the desktop adds the display
    // name to a caption that does not end with it, and would say "People" twice.
    const bool readOnly = m_data1.isReadOnly();
    const QString place = m_place.isEmpty() ? QFileInfo(m_data1.DatabaseName).fileName() : m_place;
    if (readOnly)
        setWindowTitle(tr("%1 (read-only) \u2014 People").arg(place));
    else if (m_place.isEmpty())
        setWindowTitle(tr("People"));
    else
        setWindowTitle(tr("%1 \u2014 People").arg(m_place));
    allowChanges(!readOnly, place);
}

void Form1::allowChanges(bool allowed, const QString& place)
{
    // Where nothing can be changed, the five changing buttons and the grid's in-place edits are
    // off, with a tooltip that says why, rather than each failing when used; the views still
    // work.
    QString why;
    if (!allowed)
        why = m_data1.Connect.isEmpty()
                  ? tr("%1 can only be read: the file or its folder is read-only.").arg(place)
                  : tr("The server lets you only read %1.").arg(place);
    for (QPushButton* button :
         {m_ui->Command1, m_ui->Command2, m_ui->Command3, m_ui->Command4, m_ui->Command5}) {
        button->setEnabled(allowed);
        button->setToolTip(why);
    }
    m_ui->DBGrid1->setAllowUpdate(allowed);
}

void Form1::checkKeysOnce()
{
    if (!std::exchange(m_keysToCheck, false))
        return;
    m_ui->DBGrid1->viewport()->removeEventFilter(this);
    // The first rows are on the screen: now the keys are looked at and the rows counted.
    buildIndexes();
}

void Form1::buildIndexes()
{
    // On a large file made elsewhere the keys that compare and order names take a few seconds,
    // once: the window is already up, and goes on while they are made, as during a command.
    if (!m_data1.isOpen())
        return;
    m_keysBuilding = true;
    m_data1.performTextKeys(
        [this](int percent) { showKeysProgress(percent); },
        [this](const std::optional<DataError>& failure) { keysBuilt(failure); });
}

void Form1::showKeysProgress(int percent)
{
    // Keys that are already current report nothing, and need no dialog at all. On a server the
    // work is there only for a large table made elsewhere, and takes seconds: it shows at once,
    // and may be cancelled.
    if (!m_keysProgress) {
        const bool onServer = !m_data1.Connect.isEmpty();
        m_keysProgress = std::make_unique<QProgressDialog>(
            tr("Preparing the names for sorting and searching\u2026"),
            onServer ? tr("Cancel") : QString(), 0, 100, this);
        // The bar is set directly: a window-modal QProgressDialog handles the window's events
        // inside its setValue(), in the middle of the event that brought the news.
        m_keysBar = new QProgressBar;
        m_keysBar->setRange(0, 100);
        m_keysProgress->setBar(m_keysBar);
        m_keysProgress->setWindowTitle(QGuiApplication::applicationDisplayName());
        m_keysProgress->setWindowModality(Qt::WindowModal);
        // Shown once this has passed, unless the keys are ready before and the dialog is gone.
        const int showAfterMs = onServer ? 0 : 300;
        m_keysProgress->setMinimumDuration(showAfterMs);
        QTimer::singleShot(showAfterMs, m_keysProgress.get(), &QWidget::show);
        connect(m_keysProgress.get(), &QProgressDialog::canceled, this,
                [this] { m_data1.cancel(); });
    }
    m_keysBar->setValue(percent);
}

void Form1::keysBuilt(const std::optional<DataError>& failure)
{
    m_keysBuilding = false;
    m_keysBar = nullptr;
    m_keysProgress.reset();
    m_data1.model().countRowsNow();
    // A build the user ended by closing the window is no failure to tell of, and a cancel is
    // what the user asked for: the notice says what it left.
    if (!failure || m_closeWhenIdle || m_closing)
        return;
    if (failure->number() == Database::cancelledCode)
        m_notice->showMessage(failure->explanation());
    else
        ErrorReporter::report(this, *failure);
}

void Form1::reportStartupFailure()
{
    if (m_startupFailure)
        ErrorReporter::report(this, *m_startupFailure);
}

bool Form1::isStarting() const
{
    return m_data1.model().isCounting() || m_keysToCheck || m_keysBuilding || m_openQueued;
}

bool Form1::isWorking() const
{
    return isWorkingForTheUser() || m_data1.isLookingAtTheFile();
}

bool Form1::isWorkingForTheUser() const
{
    const Recordset& rows = m_data1.model();
    return m_data1.isBusy() || rows.isReading() || rows.isCounting() || m_keysToCheck ||
           (rows.isReloadPending() && !rows.editorOpen()) || (m_openOnceShown && !m_shown) ||
           m_openQueued;
}

QIcon Form1::programIcon()
{
    // The desktop entry's icon, drawn at the sizes window lists, task bars and switchers ask for.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/io.github.people.People-%1.png").arg(size));
    return icon;
}

QFont Form1::labelFont()
{
    // The labels are sized to their captions in a narrow 8-point sans-serif font. Take such a
    // font where the desktop has one.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    for (const QString& family : {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                  QStringLiteral("Helvetica")}) {
        if (QFontDatabase::hasFamily(family)) {
            font.setFamily(family);
            break;
        }
    }
    font.setPointSizeF(labelPointSize);
    return font;
}

void Form1::shrinkTheFontUntilTheLabelsFit()
{
    // The largest size up to the usual one at which every caption fits, so that none is cut off
    // whatever fonts are installed. Mostly the usual size fits, and nothing changes.
    const QList<QLabel*> labels = findChildren<QLabel*>();
    const auto fits = [&labels](const QFont& candidate) {
        const QFontMetrics metrics(candidate);
        for (const QLabel* label : labels) {
            if (metrics.horizontalAdvance(label->text()) > label->width() ||
                metrics.height() > label->height() + 2)
                return false;
        }
        return true;
    };
    QFont font = this->font();
    for (qreal size = labelPointSize; size > 6; size -= 0.25) {
        font.setPointSizeF(size);
        if (fits(font))
            break;
    }
    if (font != this->font())
        setFont(font);
    // The grid keeps its own font.
}

void Form1::connectButtons()
{
    connectCommand(m_ui->Command1, &MaintenanceCommands::addClick);
    connectCommand(m_ui->Command2, &MaintenanceCommands::editClick);
    connectCommand(m_ui->Command3, &MaintenanceCommands::editMoreClick);
    connectCommand(m_ui->Command4, &MaintenanceCommands::deleteClick);
    connectCommand(m_ui->Command5, &MaintenanceCommands::deleteAllClick);
    connectCommand(m_ui->Command6, &ViewCommands::sortByNameClick);
    connectCommand(m_ui->Command7, &ViewCommands::searchMoreClick);
    connectCommand(m_ui->Command8, &ViewCommands::searchClick);
    connectCommand(m_ui->Command9, &ViewCommands::showAllClick);
}

void Form1::connectSearchFields()
{
    // Enter in a search field runs its search, as if its button were clicked: the name search
    // for the first field, the name and age search for the second. The other fields ignore Enter.
    connect(m_ui->Text4, &QLineEdit::returnPressed, m_ui->Command8, &QPushButton::click);
    connect(m_ui->Text5, &QLineEdit::returnPressed, m_ui->Command7, &QPushButton::click);
}

void Form1::connectCommand(QPushButton* button, Command command)
{
    connect(button, &QPushButton::clicked, this, [this, command] { runCommand(command); });
    button->installEventFilter(this);
}

void Form1::openAgain()
{
    openAgainWaiting(RecordSource::busyTimeoutMs);
}

void Form1::openAgainWaiting(int busyWaitMs)
{
    // A file that was busy, locked, missing or unreadable at start is tried again at the next
    // command, so that nobody has to restart the program once the fault is gone; one another
    // program holds at start is tried again by itself.
    if (m_closing || m_closeWhenIdle || m_openQueued)
        return;
    m_openOnceShown = false;
    m_openRetryTimer.stop();
    m_openQueued = true;
    m_data1.performOpen([this](const std::optional<DataError>& failure) { openDone(failure); },
                        busyWaitMs);
}

void Form1::openDone(const std::optional<DataError>& failure)
{
    m_openQueued = false;
    if (!failure) {
        // A file opened again is another connection: what could be undone stayed with the old
        // one.
        m_history.clear();
        nameWhatUndoDoes();
        m_startupFailure.reset();
        m_openRetries = 0;
        m_openFailureReported = false;
        showWhetherTheFileCanBeWritten();
        buildIndexes();
        return;
    }
    // A cancelled open stays cancelled until the next command.
    if (failure->number() == Database::cancelledCode || m_closeWhenIdle) {
        if (!m_closeWhenIdle)
            m_notice->showMessage(
                tr("Cancelled: the data was not opened. The next command opens it."));
        return;
    }
    if (!m_openFailureReported)
        ErrorReporter::report(this, *failure);
    if (m_data1.openFailedOnLock()) {
        m_openFailureReported = true;
        openAgainByItself();
    }
}

void Form1::openAgainByItself()
{
    // At growing intervals, so that a file held for long is not tried in a tight loop.
    const int pause = std::min(openRetryAtMostMs, 250 << std::min(m_openRetries, 3));
    ++m_openRetries;
    m_openRetryTimer.start(pause);
}

Press Form1::pressNow() const
{
    return Press{m_ui->Text1->text(),
                 m_ui->Text2->text(),
                 m_ui->Text3->text(),
                 m_ui->Text4->text(),
                 m_ui->Text5->text(),
                 m_data1.recordSource(),
                 m_data1.model().currentRecord()};
}

void Form1::runCommand(Command command)
{
    // Everything the command reads is taken at the press; it runs once those pressed before it
    // are done. A row picked just before the press, whose values were still on their way, is
    // what it acts on once they are there.
    // Once the window is closing, nothing pressed after it runs.
    if (m_closeWhenIdle || m_closing)
        return;
    // A file replaced under the window, as a restore from a backup does, is opened again by its
    // name; the command is not run on rows the user has not seen yet.
    if (m_data1.fileWasReplaced()) {
        m_notice->showMessage(tr("%1 was replaced by another file. It is open now; press the "
                                 "button again to act on it.")
                                  .arg(QFileInfo(m_data1.DatabaseName).fileName()));
        openAgain();
        return;
    }
    // What the last command did is said until the next one.
    m_changeNotice->hide();
    const Press press = pressNow();
    const Recordset::Pick pick = m_data1.model().pendingPick();
    if (!m_data1.isOpen())
        openAgain();
    m_data1.performCommand(
        [this, press, pick, command]() -> RecordSource::Statements {
            Press taken = press;
            if (const std::optional<CurrentRecord> picked = m_data1.model().recordAt(pick))
                taken.current = *picked;
            return [taken, command](const Database& database) {
                return command(taken, database);
            };
        },
        [this](const std::optional<DataError>& failure, bool reloaded) {
            if (!failure) {
                if (reloaded)
                    m_ui->DBGrid1->Refresh();
                return;
            }
            // A cancelled command was said in the notice; one stopped because the window is
            // closing needs no word.
            if (failure->number() != Database::cancelledCode)
                ErrorReporter::report(this, *failure);
            else
                addToTheCancelNotice(*failure);
        });
}

void Form1::setUpUndo()
{
    m_changeNotice = new ChangeNotice(this);
    connect(m_changeNotice, &ChangeNotice::undoRequested, this, &Form1::undo);
    connect(m_changeNotice, &ChangeNotice::redoRequested, this, &Form1::redo);
    // The waiting notice takes the place when a command waits.
    connect(&m_data1, &RecordSource::longWaitStarted, m_changeNotice, &QWidget::hide);
    connect(&m_data1, &RecordSource::changesMade, this, &Form1::changesMade);
    // The keys are the window's, but a text field or a cell's editor keeps them for its own
    // typing: it takes them before any shortcut of the window does.
    m_undoAction = new QAction(this);
    m_undoAction->setObjectName(QStringLiteral("undoAction"));
    m_undoAction->setShortcuts(QKeySequence::Undo);
    m_undoAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_undoAction, &QAction::triggered, this, &Form1::undo);
    m_redoAction = new QAction(this);
    m_redoAction->setObjectName(QStringLiteral("redoAction"));
    m_redoAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    m_redoAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_redoAction, &QAction::triggered, this, &Form1::redo);
    addAction(m_undoAction);
    addAction(m_redoAction);
    nameWhatUndoDoes();
}

void Form1::changesMade(const QList<Change>& step)
{
    // A step that touched no row has nothing to undo.
    if (UndoHistory::rowsOf(step) == 0) {
        QList<int> kept;
        for (const Change& change : step)
            kept.append(change.kept);
        forget(kept);
        return;
    }
    forget(m_history.add(step));
    nameWhatUndoDoes();
    // An in-place edit shows itself in its cell; a command says what it did.
    // One notice at a time in the place at the bottom: what a wait or a cancel says goes first.
    if (step.first().kind != Change::Kind::Cell && !m_notice->isVisible())
        m_changeNotice->showChange(UndoHistory::sentenceOf(step));
}

void Form1::undo()
{
    runUndo(true);
}

void Form1::redo()
{
    runUndo(false);
}

void Form1::runUndo(bool back)
{
    if (m_closeWhenIdle || m_closing || !m_data1.isOpen())
        return;
    m_changeNotice->hide();
    // The step is taken when its turn comes, after the commands and undos pressed before it.
    auto step = std::make_shared<std::optional<QList<Change>>>();
    m_data1.performCommand(
        [this, back, step]() -> RecordSource::Statements {
            *step = back ? m_history.toUndo() : m_history.toRedo();
            if (!*step)
                return [](const Database&) {
                    return std::optional<View>();
                };
            return
                [changes = **step, back, view = m_data1.recordSource()](const Database& database) {
                    if (back)
                        database.revert(changes);
                    else
                        database.reapply(changes);
                    return std::optional<View>(view);
                };
        },
        [this, back, step](const std::optional<DataError>& failure, bool reloaded) {
            if (!*step) {
                m_notice->showMessage(back ? tr("There is nothing to undo.")
                                           : tr("There is nothing to redo."));
                return;
            }
            if (reloaded)
                m_ui->DBGrid1->Refresh();
            undoDone(back, **step, failure);
        });
}

void Form1::undoDone(bool back, const QList<Change>& step, const std::optional<DataError>& failure)
{
    // A refused or failed undo changed nothing: the history stays as it was.
    if (failure) {
        if (failure->number() != Database::cancelledCode)
            ErrorReporter::report(this, *failure);
        return;
    }
    if (back)
        m_history.undone();
    else
        m_history.redone();
    nameWhatUndoDoes();
    const QString name = UndoHistory::nameOf(step);
    if (m_notice->isVisible())
        return;
    if (back)
        m_changeNotice->showChange(tr("Undone: %1.").arg(name), ChangeNotice::Offer::Redo);
    else
        m_changeNotice->showChange(tr("Redone: %1.").arg(name));
}

void Form1::nameWhatUndoDoes()
{
    const std::optional<QList<Change>> undo = m_history.toUndo();
    const std::optional<QList<Change>> redo = m_history.toRedo();
    m_undoAction->setText(undo ? tr("Undo %1").arg(UndoHistory::nameOf(*undo)) : tr("Undo"));
    m_redoAction->setText(redo ? tr("Redo %1").arg(UndoHistory::nameOf(*redo)) : tr("Redo"));
    m_undoAction->setEnabled(undo.has_value());
    m_redoAction->setEnabled(redo.has_value());
}

void Form1::forget(const QList<int>& kept)
{
    QList<int> numbers;
    for (const int number : kept) {
        if (number > 0)
            numbers.append(number);
    }
    if (numbers.isEmpty())
        return;
    m_data1.performTask(
        [numbers](const Database& database) {
            for (const int number : numbers)
                database.forget(number);
        },
        [this](const std::optional<DataError>& failure) {
            if (failure)
                ErrorReporter::report(this, *failure);
        });
}

void Form1::historyGoneWithTheConnection(const QString& news)
{
    // A server's session keeps the old values in its temporary tables: a connection made again
    // has none of them. Said once, with the news of the connection.
    if (m_history.isEmpty()) {
        m_notice->showMessage(news);
        return;
    }
    m_history.clear();
    nameWhatUndoDoes();
    m_notice->showMessage(news + u' ' + tr("What could be undone was lost with the connection."));
}
