/*
 * Puts several windows and one libpq client to work on the same table at random, then checks that
 * nothing was lost or doubled. The windows share the calling thread and its event loop, while the
 * other client writes from a thread of its own. Each writer marks its texts and keeps a log of the
 * rows it should have in the table. ServerLoad::run() presses whatever window is idle, has the
 * table and the logs emptied from time to time, and at the end pauses the client. Then it compares
 * the grids with the table and the table with the logs.
 */
#include "ServerLoad.h"

#include "DBGrid.h"
#include "DataError.h"
#include "ErrorReporter.h"
#include "Form1.h"
#include "PostgresServer.h"
#include "ServerLibrary.h"
#include "StartupSettings.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

struct Person
{
    QString name;
    QString age;
    QString jop;

    QString joined() const { return name + u'|' + age + u'|' + jop; }
};

QStringList joined(const QList<Person>& people)
{
    QStringList rows;
    for (const Person& person : people)
        rows.append(person.joined());
    return rows;
}

// Equal rows stay, so two sorted lists compare by what they hold and how often, whatever order
// they came in.
QStringList sorted(QStringList rows)
{
    rows.sort();
    return rows;
}

// A client of its own beside the windows, through libpq: it adds, changes and deletes rows of
// its own texts, and now and then locks some of the windows' rows one by one from the newest
// back, without changing them, so that a window changing several rows at once, oldest first,
// meets it in a deadlock.
class OtherWriter
{
public:
    // Opens and sets up the connection in the calling thread, before start() hands it to the
    // writer's own. A failure does not throw; it is kept in m_problems for the end of the run.
    OtherWriter(const QString& connectionString, quint32 seed)
        : m_connection(PQconnectdb(connectionString.toUtf8().constData()), &PQfinish),
          m_random(seed)
    {
        PQsetNoticeProcessor(
            m_connection.get(), [](void*, const char*) {}, nullptr);
        if (PQstatus(m_connection.get()) != CONNECTION_OK)
            m_problems.append(QStringLiteral("the other client could not connect: ") +
                              QString::fromUtf8(PQerrorMessage(m_connection.get())));
        // It waits longer than the windows before it looks for a deadlock: the window that
        // looks first is the one the server ends.
        run("SET deadlock_timeout = '1s'", {});
    }
    // Clears m_paused as well as setting m_stop, since a paused thread looks at m_stop only after
    // leaving the pause. The join has to come before the members go: the thread uses the
    // connection, and destroying a std::thread that is still joinable ends the program.
    ~OtherWriter()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
            m_paused = false;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;

    void start()
    {
        m_thread = std::thread([this] { writeUntilStopped(); });
    }
    // Returns once the client is between two of its transactions, where it stays until resumed.
    void pause()
    {
        // Returns at once if the thread was not started. After a quick resume() and pause(),
        // m_waiting may still be true from before; the thread is then still inside its wait and
        // finds m_paused set again, so it stays there.
        std::unique_lock lock(m_mutex);
        m_paused = true;
        m_changed.wait(lock, [this] { return m_waiting || !m_thread.joinable(); });
    }
    void resume()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_paused = false;
        }
        m_changed.notify_all();
    }
    // While paused: one row more, committed when this returns.
    void addOne() { add(); }
    // While paused.
    QStringList rows() const { return joined(m_rows); }
    void forgetRows() { m_rows.clear(); }
    QStringList problems() const
    {
        const std::lock_guard lock(m_mutex);
        return m_problems;
    }

private:
    // Pausing and stopping are looked at between two statements, so neither cuts a transaction
    // short. The lock is given up before writeOnce(), because run() takes the same mutex to record
    // a problem and would block on itself. The sleep is 10 to 29 ms.
    void writeUntilStopped()
    {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                if (m_paused) {
                    m_waiting = true;
                    m_changed.notify_all();
                    m_changed.wait(lock, [this] { return !m_paused; });
                    m_waiting = false;
                }
                if (m_stop)
                    return;
            }
            writeOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + m_random.bounded(20)));
        }
    }

    // Out of a hundred picks about 35 add a row, 15 change ages, 10 delete a name and 40 take
    // locks: 52, for instance, is past 50 but below 60 and deletes.
    void writeOnce()
    {
        const int pick = int(m_random.bounded(100));
        if (pick < 35)
            add();
        else if (pick < 50)
            changeAges();
        else if (pick < 60)
            deleteName();
        else
            lockWindowsRowsNewestFirst();
    }

    // The x keeps these texts apart from the windows' own, which begin with w. own("n", 6) gives
    // xn0 to xn5; with so few names one UPDATE or DELETE can meet several rows.
    QString own(const char* kind, int count)
    {
        return u'x' + QLatin1String(kind) + QString::number(m_random.bounded(count));
    }

    void add()
    {
        const Person person{own("n", 6), own("a", 4), own("j", 3)};
        if (run("INSERT INTO table1 (name, age, jop) VALUES ($1, $2, $3)",
                {person.name, person.age, person.jop}))
            m_rows.append(person);
    }

    void changeAges()
    {
        const QString name = own("n", 6);
        const QString age = own("a", 4);
        if (!run("UPDATE table1 SET age = $1 WHERE name = $2", {age, name}))
            return;
        for (Person& person : m_rows) {
            if (person.name == name)
                person.age = age;
        }
    }

    void deleteName()
    {
        const QString name = own("n", 6);
        if (run("DELETE FROM table1 WHERE name = $1", {name}))
            m_rows.removeIf([&name](const Person& person) { return person.name == name; });
    }

    // The DO block is one transaction, so each row it updates stays locked until the block ends.
    // With 3 ms after each, twenty rows take 60 ms or more, beyond the 20 ms the windows' sessions
    // wait before looking for a deadlock. jop is set to itself, so no log has to change.
    void lockWindowsRowsNewestFirst()
    {
        run("DO $$DECLARE r record; BEGIN FOR r IN SELECT people_id FROM table1 WHERE name LIKE "
            "'w%' AND random() < 0.7 ORDER BY people_id DESC LIMIT 20 LOOP UPDATE table1 SET jop "
            "= jop WHERE people_id = r.people_id; PERFORM pg_sleep(0.003); END LOOP; END$$",
            {});
    }

    // The statement as a transaction of its own, run again when the server ends it for a
    // deadlock; false, with the reason kept, when it fails otherwise.
    bool run(const char* statement, const QStringList& values)
    {
        std::vector<QByteArray> bytes;
        std::vector<const char*> data;
        for (const QString& value : values)
            bytes.push_back(value.toUtf8());
        for (const QByteArray& value : bytes)
            data.push_back(value.constData());
        for (int attempt = 0; attempt < 50; ++attempt) {
            const std::unique_ptr<PGresult, decltype(&PQclear)> result(
                PQexecParams(m_connection.get(), statement, int(data.size()), nullptr, data.data(),
                             nullptr, nullptr, 0),
                &PQclear);
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
                return true;
            // These are PostgreSQL's codes for a deadlock and a serialization failure. Both roll
            // the whole statement back, so sending it again cannot apply it twice. A failure
            // without a code, such as a lost connection, matches neither and is reported.
            const QByteArray code(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE));
            if (code == "40P01" || code == "40001")
                continue;
            const std::lock_guard lock(m_mutex);
            m_problems.append(QStringLiteral("the other client's statement failed: ") +
                              QString::fromUtf8(PQerrorMessage(m_connection.get())).trimmed());
            return false;
        }
        const std::lock_guard lock(m_mutex);
        m_problems.append(QStringLiteral("the other client met a deadlock 50 times in a row"));
        return false;
    }

    std::unique_ptr<PGconn, decltype(&PQfinish)> m_connection;
    QRandomGenerator m_random;
    // Changed by the writer's thread without a lock. Another thread may touch it, or the
    // connection, only before start() or while the writer is paused.
    QList<Person> m_rows;
    std::thread m_thread;
    // Guards m_paused, m_waiting, m_stop and m_problems, which both threads use.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_paused = false;
    bool m_waiting = false;
    bool m_stop = false;
    QStringList m_problems;
};

// One window, its random presses, and the log of its own rows: those whose texts start with
// its mark, which no one else writes.
class LoadedWindow
{
public:
    LoadedWindow(const StartupSettings& settings, int number, quint32 seed)
        : m_form(std::make_unique<Form1>(settings)), m_number(number), m_random(seed)
    {
        m_form->setWindowTitle(QStringLiteral("window %1").arg(number));
        m_form->show();
    }

    Form1& form() { return *m_form; }
    bool isIdle() const { return !m_form->isWorking(); }
    const QList<Person>& rows() const { return m_rows; }
    void forgetRows() { m_rows.clear(); }
    qint64 commands() const { return m_commands; }
    qint64 worstCommandMs() const { return m_worstMs; }

    // Called while the window is idle: ends what it did last, then presses the next.
    void step(QStringList& problems)
    {
        finish(problems);
        pressSomething();
    }
    // Closes the last press: its time, the count and the check it left. An invalid m_pressed means
    // that nothing is outstanding, so a second call counts nothing twice. The check is taken out
    // of m_check before it runs and so runs once.
    void finish(QStringList& problems)
    {
        if (!m_pressed.isValid())
            return;
        m_worstMs = std::max(m_worstMs, m_pressed.elapsed());
        m_pressed.invalidate();
        ++m_commands;
        if (m_check)
            std::exchange(m_check, {})(problems);
    }
    void press(const char* button)
    {
        m_pressed.start();
        QTest::mouseClick(this->button(button), Qt::LeftButton);
    }

    // The grid's rows as "Name|Age|Jop", or nothing while some are still to be read.
    std::optional<QStringList> shownRows()
    {
        const QAbstractItemModel* model = m_form->DBGrid1().model();
        const Columns columns = columnsShown();
        QStringList rows;
        // An unread row does not end the loop; every row is asked for its data before the answer
        // is given up. An empty list thus means a grid without rows, and nullopt one where some
        // row could not be read.
        bool complete = true;
        for (int row = 0; row < model->rowCount(); ++row) {
            const std::optional<Person> person = personAt(row, columns);
            complete = complete && person;
            if (person)
                rows.append(person->joined());
        }
        if (!complete)
            return std::nullopt;
        return rows;
    }

private:
    struct Columns
    {
        int name = -1;
        int age = -1;
        int jop = -1;
    };

    QString mark() const { return QStringLiteral("w%1").arg(m_number); }
    // For window 2, own("n", 5) gives w2n0 to w2n4. Five names, four ages and three jops make 60
    // different rows, so equal ones can turn up and an edit can reach several.
    QString own(const char* kind, int count)
    {
        return mark() + QLatin1String(kind) + QString::number(m_random.bounded(count));
    }
    Person newPerson() { return {own("n", 5), own("a", 4), own("j", 3)}; }

    QPushButton* button(const char* name)
    {
        return m_form->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    void type(const char* field, const QString& text)
    {
        auto* edit = m_form->findChild<QLineEdit*>(QString::fromLatin1(field));
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    void typePerson(const Person& person)
    {
        type("Text1", person.name);
        type("Text2", person.age);
        type("Text3", person.jop);
    }

    // Goes by the headings, so the order of the grid's columns does not matter. A missing heading
    // leaves -1, which personAt() answers with nullopt.
    Columns columnsShown() const
    {
        const QAbstractItemModel* model = m_form->DBGrid1().model();
        Columns columns;
        for (int column = 0; column < model->columnCount(); ++column) {
            const QString header = model->headerData(column, Qt::Horizontal).toString();
            if (header == u"Name")
                columns.name = column;
            else if (header == u"Age")
                columns.age = column;
            else if (header == u"Jop")
                columns.jop = column;
        }
        return columns;
    }
    std::optional<Person> personAt(int row, const Columns& columns) const
    {
        const QAbstractItemModel* model = m_form->DBGrid1().model();
        if (columns.name < 0 || columns.age < 0 || columns.jop < 0)
            return std::nullopt;
        const auto text = [&](int column) -> std::optional<QString> {
            const QVariant value = model->index(row, column).data(Qt::EditRole);
            if (!value.isValid())
                return std::nullopt;
            return value.toString();
        };
        const auto name = text(columns.name);
        const auto age = text(columns.age);
        const auto jop = text(columns.jop);
        if (!name || !age || !jop)
            return std::nullopt;
        return Person{*name, *age, *jop};
    }

    // One of its own rows the grid has read, made the current record by a click on it.
    std::optional<std::pair<int, Person>> pickOwnRow()
    {
        DBGrid& grid = m_form->DBGrid1();
        const QAbstractItemModel* model = grid.model();
        const Columns columns = columnsShown();
        QList<std::pair<int, Person>> own;
        for (int row = 0; row < model->rowCount(); ++row) {
            const std::optional<Person> person = personAt(row, columns);
            // The n after the mark matters from ten windows on: w1n does not match w10n3, while w1
            // alone would.
            if (person && person->name.startsWith(mark() + u'n'))
                own.append({row, *person});
        }
        if (own.isEmpty())
            return std::nullopt;
        const auto picked = own.at(m_random.bounded(int(own.size())));
        const QModelIndex index = model->index(picked.first, columns.name);
        // Scrolling comes first because visualRect() is in viewport coordinates and the click
        // needs the row in view. Should the click leave another row current, nothing is returned,
        // so the caller does not log a change to a row it did not select.
        grid.scrollTo(index);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(index).center());
        if (grid.currentIndex().row() != picked.first)
            return std::nullopt;
        return picked;
    }

    // The limits are running totals: out of a hundred, add has 25, edit and editMore 10 each,
    // deleteName 7, editCell 12, Command6 5, Command9 7 and the two searches 12 each. An empty log
    // leads to add whatever the pick, as the edits need a row of the window's own.
    void pressSomething()
    {
        const int pick = int(m_random.bounded(100));
        if (pick < 25 || m_rows.isEmpty())
            return add();
        if (pick < 35)
            return edit();
        if (pick < 45)
            return editMore();
        if (pick < 52)
            return deleteName();
        if (pick < 64)
            return editCell();
        if (pick < 69)
            return press("Command6");
        if (pick < 76)
            return press("Command9");
        if (pick < 88)
            return search();
        return searchMore();
    }

    // The log changes right at the press, without waiting for the window to finish, and so runs
    // ahead of the table until the window is idle.
    void add()
    {
        const Person person = newPerson();
        typePerson(person);
        press("Command1");
        m_rows.append(person);
    }

    // Edit: the rows with the current record's Name get the typed Name, those with its Age the
    // typed Age, those with its Jop the typed Jop.
    void edit()
    {
        const auto current = pickOwnRow();
        if (!current)
            return search();
        const Person typed = newPerson();
        typePerson(typed);
        press("Command2");
        const Person& was = current->second;
        // Each column is compared by itself with its value before the edit. Going from w0n1, w0a2,
        // w0j0 to w0n3, w0a1, w0j2, a logged row w0n1, w0a0, w0j0 becomes w0n3, w0a0, w0j2. Ages
        // and jops carry the mark too, so other writers' rows do not match.
        for (Person& person : m_rows) {
            if (person.name == was.name)
                person.name = typed.name;
            if (person.age == was.age)
                person.age = typed.age;
            if (person.jop == was.jop)
                person.jop = typed.jop;
        }
    }

    void editMore()
    {
        const auto current = pickOwnRow();
        if (!current)
            return search();
        const Person typed = newPerson();
        typePerson(typed);
        press("Command3");
        for (Person& person : m_rows) {
            if (person.name == current->second.name)
                person = typed;
        }
    }

    void deleteName()
    {
        const auto current = pickOwnRow();
        if (!current)
            return search();
        press("Command4");
        const QString name = current->second.name;
        m_rows.removeIf([&name](const Person& person) { return person.name == name; });
    }

    void editCell()
    {
        const auto current = pickOwnRow();
        if (!current)
            return search();
        DBGrid& grid = m_form->DBGrid1();
        const Columns columns = columnsShown();
        const int which = int(m_random.bounded(3));
        const int column = which == 0 ? columns.name : which == 1 ? columns.age : columns.jop;
        const QString text = which == 0 ? own("n", 5) : which == 1 ? own("a", 4) : own("j", 3);
        const QModelIndex index = grid.model()->index(current->first, column);
        const QPoint centre = grid.visualRect(index).center();
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, centre);
        // The double click is to open an editor inside the grid. Without a visible one nothing is
        // typed or logged, and as m_pressed is not started, finish() counts no command.
        QLineEdit* editor = nullptr;
        for (QLineEdit* child : grid.viewport()->findChildren<QLineEdit*>()) {
            if (child->isVisible())
                editor = child;
        }
        if (!editor)
            return;
        m_pressed.start();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        const Person& was = current->second;
        // One row changes here, not every row like it. Among equal logged rows the first will do,
        // because logs are compared without regard to order.
        const auto row = std::find_if(m_rows.begin(), m_rows.end(), [&was](const Person& person) {
            return person.joined() == was.joined();
        });
        if (row == m_rows.end())
            return;
        (which == 0 ? row->name : which == 1 ? row->age : row->jop) = text;
    }

    // Search and Search More show its own rows only: the grid must show what the log holds.
    void search()
    {
        const QString name = own("n", 5);
        type("Text4", name);
        press("Command8");
        expectShown([name](const Person& person) { return person.name == name; },
                    QStringLiteral("Search for ") + name);
    }
    void searchMore()
    {
        const QString name = own("n", 5);
        const QString age = own("a", 4);
        type("Text4", name);
        type("Text5", age);
        press("Command7");
        expectShown(
            [name, age](const Person& person) { return person.name == name && person.age == age; },
            QStringLiteral("Search More for %1 and %2").arg(name, age));
    }
    // Leaves a check for finish(), which runs it once the window is idle and before the next press
    // can change the log. The captures are copies because the check outlives this call. A grid
    // with rows still unread is not judged.
    void expectShown(const std::function<bool(const Person&)>& matches, const QString& what)
    {
        m_check = [this, matches, what](QStringList& problems) {
            QList<Person> logged;
            for (const Person& person : m_rows) {
                if (matches(person))
                    logged.append(person);
            }
            const std::optional<QStringList> shown = shownRows();
            if (!shown)
                return;
            if (sorted(*shown) != sorted(joined(logged)))
                problems.append(QStringLiteral("window %1: %2 shows %3, its log holds %4")
                                    .arg(m_number)
                                    .arg(what, shown->join(u','), joined(logged).join(u',')));
        };
    }

    std::unique_ptr<Form1> m_form;
    int m_number;
    QRandomGenerator m_random;
    QList<Person> m_rows;
    QElapsedTimer m_pressed;
    std::function<void(QStringList&)> m_check;
    qint64 m_commands = 0;
    qint64 m_worstMs = 0;
};

constexpr int idleLimitMs = 120000;
constexpr int emptiedEveryMs = 5000;

// qWaitFor() keeps the event loop going, which the windows need to get on with their work.
// finish() is called even after a timeout, so that no press stays open.
bool waitUntilIdle(std::vector<std::unique_ptr<LoadedWindow>>& windows, QStringList& problems)
{
    const bool idle = QTest::qWaitFor(
        [&windows] {
            return std::all_of(windows.begin(), windows.end(),
                               [](const auto& window) { return window->isIdle(); });
        },
        idleLimitMs);
    if (!idle)
        problems.append(
            QStringLiteral("a window was still busy after %1 s").arg(idleLimitMs / 1000));
    for (auto& window : windows)
        window->finish(problems);
    return idle;
}

} // namespace

ServerLoad::ServerLoad(const PostgresServer& server, const QString& database, int windows,
                       quint32 seed)
    : m_server(server), m_database(database), m_windows(windows), m_seed(seed)
{
}

ServerLoad::Outcome ServerLoad::run(int milliseconds, qint64 runAgainAtLeast)
{
    Outcome outcome;
    QStringList& problems = outcome.problems;
    ErrorReporter::setInterceptor([&problems](const DataError& error) {
        problems.append(
            QStringLiteral("a window reported: %1 %2").arg(error.message(), error.explanation()));
    });
    const auto noInterceptor = qScopeGuard([] { ErrorReporter::setInterceptor({}); });
    QString error;
    // Deadlocks are found at once rather than after a second, so that a short run meets many.
    if (!m_server.psql(
            QStringLiteral("postgres"),
            QStringLiteral("ALTER DATABASE %1 SET deadlock_timeout = '20ms'").arg(m_database),
            nullptr, &error)) {
        problems.append(error);
        return outcome;
    }

    // The windows are made after the ALTER DATABASE because its setting reaches sessions begun
    // later, not open ones.
    StartupSettings settings;
    settings.connect = m_server.connectionString(m_database);
    settings.place = m_database;
    std::vector<std::unique_ptr<LoadedWindow>> windows;
    for (int i = 0; i < m_windows; ++i)
        windows.push_back(std::make_unique<LoadedWindow>(settings, i, m_seed + quint32(i)));
    if (!QTest::qWaitFor(
            [&windows] {
                return std::all_of(windows.begin(), windows.end(),
                                   [](const auto& window) { return !window->form().isStarting(); });
            },
            idleLimitMs)) {
        problems.append(QStringLiteral("the windows did not open"));
        return outcome;
    }
    const qint64 runAgainBefore = ServerLibrary::module().changesRunAgain();
    OtherWriter writer(m_server.connectionString(m_database), m_seed + 1000);
    writer.start();

    QElapsedTimer clock;
    clock.start();
    qint64 nextEmptying = emptiedEveryMs;
    int emptier = 0;
    // Goes on for the given time, then until enough changes have been run again, but no longer
    // than four times that time. With 10000 ms the loop ends after 10 s if the count is reached by
    // then, and otherwise after 40 s at the latest, give or take a pass.
    const auto goesOn = [&] {
        if (clock.elapsed() < milliseconds)
            return true;
        return ServerLibrary::module().changesRunAgain() - runAgainBefore < runAgainAtLeast &&
               clock.elapsed() < 4 * qint64(milliseconds);
    };
    while (goesOn()) {
        if (clock.elapsed() >= nextEmptying) {
            // Delete All while nobody else writes: every log is empty after it.
            waitUntilIdle(windows, problems);
            // With the windows idle and the writer between transactions, nothing under way can add
            // a row after the delete. The logs are cleared before resume(), or rows the writer
            // adds next would be forgotten too.
            writer.pause();
            LoadedWindow& window = *windows.at(std::size_t(emptier++ % m_windows));
            window.press("Command5");
            waitUntilIdle(windows, problems);
            for (auto& each : windows)
                each->forgetRows();
            writer.forgetRows();
            writer.resume();
            nextEmptying += emptiedEveryMs;
        }
        for (auto& window : windows) {
            if (window->isIdle())
                window->step(problems);
        }
        // The windows share this thread; the wait lets their events run.
        QTest::qWait(2);
    }
    waitUntilIdle(windows, problems);
    outcome.seconds = double(clock.elapsed()) / 1000;
    // From here the writer stays between transactions until the comparisons are done, so that
    // table and logs hold still apart from the one row of addOne().
    writer.pause();
    for (auto& window : windows) {
        outcome.commands += window->commands();
        outcome.worstCommandMs = std::max(outcome.worstCommandMs, window->worstCommandMs());
    }

    // Each window on the whole table; then one commit more, which every one must follow.
    for (auto& window : windows)
        window->press("Command9");
    waitUntilIdle(windows, problems);
    // Uses the writer's connection from this thread, which the pause allows. The clock starts
    // after the commit, so the psql read below counts towards the time to follow.
    writer.addOne();
    QElapsedTimer sinceCommit;
    sinceCommit.start();
    QStringList tableRows;
    if (!m_server.psql(m_database,
                       QStringLiteral("SELECT name, age, jop FROM table1 ORDER BY people_id"),
                       &tableRows, &error))
        problems.append(error);
    // Here -1 stands for not yet. Each window's time is taken once, at the first look that finds
    // it equal to the table. Order counts in this comparison: the grid has to show the rows by
    // people_id, as psql returned them.
    std::vector<qint64> followedAfter(windows.size(), -1);
    const bool allFollowed = QTest::qWaitFor(
        [&] {
            bool all = true;
            for (std::size_t i = 0; i < windows.size(); ++i) {
                if (followedAfter[i] >= 0)
                    continue;
                if (windows[i]->isIdle() && windows[i]->shownRows() == tableRows)
                    followedAfter[i] = sinceCommit.elapsed();
                else
                    all = false;
            }
            return all;
        },
        idleLimitMs);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (followedAfter[i] < 0)
            problems.append(
                QStringLiteral("window %1 never showed the table as psql reads it").arg(i));
        outcome.followedAfterMs = std::max(outcome.followedAfterMs, followedAfter[i]);
    }
    if (!allFollowed)
        outcome.followedAfterMs = -1;

    // The table is what the logs say: nothing lost, nothing twice.
    QStringList logged = writer.rows();
    for (auto& window : windows)
        logged += joined(window->rows());
    if (sorted(tableRows) != sorted(logged)) {
        // removeOne() takes off a single occurrence, so duplicates are counted. Logs of A, A, B
        // against a table of A, B, C leave A missing and C not logged.
        QStringList missing = sorted(logged);
        QStringList extra;
        for (const QString& row : sorted(tableRows)) {
            if (!missing.removeOne(row))
                extra.append(row);
        }
        problems.append(QStringLiteral("table1 differs from the logs: missing %1; not logged %2")
                            .arg(missing.join(u','), extra.join(u',')));
    }
    // The server's count covers the whole database since its statistics began, not this run alone.
    QStringList deadlocks;
    if (m_server.psql(m_database,
                      QStringLiteral("SELECT deadlocks FROM pg_stat_database WHERE datname = "
                                     "current_database()"),
                      &deadlocks, &error) &&
        !deadlocks.isEmpty())
        outcome.deadlocks = deadlocks.first().toLongLong();
    outcome.runAgain = ServerLibrary::module().changesRunAgain() - runAgainBefore;
    problems += writer.problems();
    writer.resume();
    return outcome;
}
