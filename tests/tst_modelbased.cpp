// Random, reproducible sequences of typing, row selection, in-place edits and button clicks,
// driven through the real window over a real file, each step compared with a small reference
// model of the people list: the whole table (as a multiset), the rows the grid shows (in the
// view's order) and the current record.
//
// The same sequences run on both engines: a fresh local file each, and a database on a throwaway
// PostgreSQL server, emptied for each (the server's rows run only when it starts; they fail, never
// skip, when it cannot).
//
// PEOPLE_SEQUENCES sets how many sequences run (default 300), PEOPLE_SEED the first seed (default
// 1); sequence i uses seed PEOPLE_SEED + i. A divergence prints its seed and the shortest sequence
// found that still reproduces it.
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleStore.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QApplication>
#include <QCollator>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// The reference model
// ---------------------------------------------------------------------------------------------

// Texts compared as people read them, by Qt's own collator: English has no tailoring, so its order
// is the root order the tests run under (LC_ALL=C.UTF-8), and ignoring case means comparing at
// secondary strength, where accents still count.
const QCollator& peopleCollator()
{
    static const QCollator collator = [] {
        QCollator english{QLocale(QLocale::English, QLocale::UnitedStates)};
        english.setCaseSensitivity(Qt::CaseInsensitive);
        return english;
    }();
    return collator;
}

bool sameNoCase(const QString& a, const QString& b)
{
    return peopleCollator().compare(a, b) == 0;
}

bool lessNoCase(const QString& a, const QString& b)
{
    return peopleCollator().compare(a, b) < 0;
}

struct Person
{
    int id; // the row's identity: insertion order
    QString name;
    QString age;
    QString jop;

    QString joined() const { return joinRow({name, age, jop}); }
};

enum class ViewKind { All, SortedByName, Search, SearchMore };

class PeopleModel
{
public:
    explicit PeopleModel(const QStringList& initialRows)
    {
        for (const QString& row : initialRows) {
            const QStringList values = row.split(u'|');
            m_table.push_back({m_nextId++, values.value(0), values.value(1), values.value(2)});
        }
        reload();
    }

    void type(int field, const QString& text) { m_fields[field] = text; }

    // Buttons, by their number in the window (Command1 .. Command9).
    void click(int command)
    {
        switch (command) {
        case 1: // Add
            m_table.push_back({m_nextId++, m_fields[0], m_fields[1], m_fields[2]});
            break;
        case 2: { // Edit: three updates over the whole table, by the current values as loaded
            const std::optional<Person> current = currentRecord();
            if (!current)
                return;
            for (Person& person : m_table) {
                if (sameNoCase(person.name, current->name))
                    person.name = m_fields[0];
            }
            for (Person& person : m_table) {
                if (sameNoCase(person.age, current->age))
                    person.age = m_fields[1];
            }
            for (Person& person : m_table) {
                if (sameNoCase(person.jop, current->jop))
                    person.jop = m_fields[2];
            }
            break;
        }
        case 3: { // Edit More
            const std::optional<Person> current = currentRecord();
            if (!current)
                return;
            for (Person& person : m_table) {
                if (sameNoCase(person.name, current->name)) {
                    person.name = m_fields[0];
                    person.age = m_fields[1];
                    person.jop = m_fields[2];
                }
            }
            break;
        }
        case 4: { // Delete
            const std::optional<Person> current = currentRecord();
            if (!current)
                return;
            std::erase_if(m_table, [&](const Person& person) {
                return sameNoCase(person.name, current->name);
            });
            break;
        }
        case 5: // Delete All
            m_table.clear();
            break;
        case 6: // Sort by name
            setView(ViewKind::SortedByName, QStringLiteral("sorted"));
            break;
        case 7: // Search More: the texts as they are at the click
            m_searchName = m_fields[3];
            m_searchAge = m_fields[4];
            setView(ViewKind::SearchMore,
                    QStringLiteral("search more\n") + m_searchName + u'\n' + m_searchAge);
            break;
        case 8: // Search
            m_searchName = m_fields[3];
            setView(ViewKind::Search, QStringLiteral("search\n") + m_searchName);
            break;
        case 9: // Show all
            setView(ViewKind::All, QStringLiteral("all"));
            break;
        }
        reload();
    }

    // A click on a row of the grid makes it the current record.
    void select(int row) { select(row, view()); }

    // As select, with the rows the grid shows (they may be older than the table).
    void select(int row, const std::vector<Person>& shown)
    {
        if (row < 0 || row >= int(shown.size()))
            return;
        m_currentRow = row;
        m_currentId = shown[row].id;
    }

    // An in-place edit: the row becomes current, exactly its cell changes, then a reload. Tab
    // commits and moves on to the next cell, which after the last column is the first cell of
    // the next row (of the first row after the last one): that row's record becomes current.
    void editCell(int row, int column, const QString& text, bool tab)
    {
        const std::vector<Person> shown = view();
        if (row < 0 || row >= int(shown.size()))
            return;
        select(row);
        for (Person& person : m_table) {
            if (person.id != shown[row].id)
                continue;
            QString& cell = column == 0 ? person.name : column == 1 ? person.age : person.jop;
            cell = text;
        }
        if (tab && column == 2)
            select((row + 1) % int(shown.size()), shown);
        reload();
    }

    // The rows of the current view, in its order.
    std::vector<Person> view() const
    {
        std::vector<Person> rows;
        for (const Person& person : m_table) {
            switch (m_view) {
            case ViewKind::All:
            case ViewKind::SortedByName:
                rows.push_back(person);
                break;
            case ViewKind::Search:
                if (sameNoCase(person.name, m_searchName))
                    rows.push_back(person);
                break;
            case ViewKind::SearchMore:
                if (sameNoCase(person.name, m_searchName) && sameNoCase(person.age, m_searchAge))
                    rows.push_back(person);
                break;
            }
        }
        // Ties keep insertion order: the table is kept in that order and the sort is stable.
        if (m_view == ViewKind::SortedByName)
            std::stable_sort(rows.begin(), rows.end(), [](const Person& a, const Person& b) {
                return lessNoCase(a.name, b.name);
            });
        return rows;
    }

    QStringList viewRows() const
    {
        QStringList rows;
        for (const Person& person : view())
            rows.append(person.joined());
        return rows;
    }

    QStringList tableRows() const
    {
        QStringList rows;
        for (const Person& person : m_table)
            rows.append(person.joined());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    int currentRow() const { return m_currentRow; }

private:
    void setView(ViewKind kind, const QString& key)
    {
        // A view command that changes the view (its statement or its search texts) starts the
        // new view at its first row; the same view again keeps the current record.
        if (key != m_viewKey)
            m_currentRow = -1;
        m_view = kind;
        m_viewKey = key;
    }

    std::optional<Person> currentRecord() const
    {
        for (const Person& person : m_table) {
            if (person.id == m_currentId)
                return person;
        }
        return std::nullopt;
    }

    // The same record stays current while it is in the view, otherwise the row at the same
    // position, or the last; none in an empty view; the first row when there was none before.
    void reload()
    {
        const std::vector<Person> shown = view();
        if (shown.empty()) {
            m_currentRow = -1;
            m_currentId = -1;
            return;
        }
        if (m_currentRow < 0) {
            m_currentRow = 0;
        } else {
            const auto same = std::find_if(shown.begin(), shown.end(), [&](const Person& person) {
                return person.id == m_currentId;
            });
            m_currentRow = same != shown.end() ? int(same - shown.begin())
                                               : std::min(m_currentRow, int(shown.size()) - 1);
        }
        m_currentId = shown[m_currentRow].id;
    }

    std::vector<Person> m_table; // in insertion (rowid) order
    int m_nextId = 1;
    QString m_fields[5];
    ViewKind m_view = ViewKind::All;
    QString m_viewKey = QStringLiteral("Table1"); // the view as the program compares views
    QString m_searchName;
    QString m_searchAge;
    int m_currentRow = -1;
    int m_currentId = -1;
};

// ---------------------------------------------------------------------------------------------
// Sequences
// ---------------------------------------------------------------------------------------------

const QString longText = QString(10000, u'x');
const QString longMixed = QString(QStringLiteral("O'Neil \"\\ Zoë שלום 😀 ")).repeated(500);

// Texts that are hard on a program that splices values into statements or mishandles text.
const QStringList corpus{
    QString(),
    QStringLiteral(" "),
    QStringLiteral("   "),
    QStringLiteral("O'Neil"),
    QStringLiteral("o'neil"),
    QStringLiteral("\"quoted\""),
    QStringLiteral("''"),
    QStringLiteral("back\\slash\\"),
    QStringLiteral("'); DROP TABLE Table1; --"),
    QStringLiteral("\" OR 1=1 --"),
    QStringLiteral("x' OR '1'='1"),
    QStringLiteral("%"),
    QStringLiteral("_"),
    QStringLiteral("NULL"),
    QStringLiteral("Zoë"),
    QStringLiteral("ZOË"),
    QStringLiteral("Ærø Ψ"),
    QStringLiteral("שלום"),
    QStringLiteral("مرحبا بالعالم"),
    QStringLiteral("abc שלום def"),
    QStringLiteral("😀"),
    QStringLiteral("👨‍👩‍👧 family"),
    longText,
    longMixed,
};

// Small pools, so that searches, edits and deletes find rows.
const QStringList namePool{
    QStringLiteral("Ann"),   QStringLiteral("ann"),       QStringLiteral("ANN"),
    QStringLiteral("Bob"),   QStringLiteral("bob "),      QStringLiteral("O'Neil"),
    QStringLiteral("Zoë"),   QStringLiteral("zoë"),       QStringLiteral("ZOË"),
    QStringLiteral("שלום"),  QStringLiteral("😀"),         QString(),
    QStringLiteral("a"),     QStringLiteral("B"),         longText,
    QStringLiteral("Zoe"),   QStringLiteral("ZOE\u0308"), QStringLiteral("Émile"),
    QStringLiteral("EMILE"), QStringLiteral("Ödön"),      QStringLiteral("ЁЛКА"),
    QStringLiteral("ёлка"),  QStringLiteral("елка")};
const QStringList agePool{QStringLiteral("30"),  QStringLiteral("31"),  QString(),
                          QStringLiteral("030"), QStringLiteral(" 30"), QStringLiteral("XL")};
const QStringList jopPool{QStringLiteral("Cook"),
                          QStringLiteral("cook"),
                          QStringLiteral("COOK"),
                          QStringLiteral("Pilot"),
                          QString(),
                          QStringLiteral("Ærø Ψ")};

const char* const fieldNames[] = {"Text1", "Text2", "Text3", "Text4", "Text5"};
const char* const buttonNames[] = {"",         "Command1", "Command2", "Command3", "Command4",
                                   "Command5", "Command6", "Command7", "Command8", "Command9"};
const char* const buttonCaptions[] = {"",       "Add",        "Edit",         "Edit More",
                                      "Delete", "Delete All", "Sort by name", "Search More",
                                      "Search", "Show all"};

struct Step
{
    enum Kind { Type, Click, Select, EditCell } kind;
    int a = 0;    // field, button number, or a row chosen modulo the rows shown
    int b = 0;    // column of an in-place edit
    QString text; // typed text
    int key = Qt::Key_Return;
};

struct Sequence
{
    QStringList initialRows;
    bool createFile = false;
    std::vector<Step> steps;
};

QString shortText(const QString& text)
{
    QString shown = text.left(24);
    shown.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    if (text.size() > 24)
        shown += QStringLiteral("…(%1 chars)").arg(text.size());
    return u'"' + shown + u'"';
}

QString describe(const Step& step)
{
    switch (step.kind) {
    case Step::Type:
        return QStringLiteral("type %1 %2")
            .arg(QString::fromLatin1(fieldNames[step.a]), shortText(step.text));
    case Step::Click:
        return QStringLiteral("click %1 \"%2\"")
            .arg(QString::fromLatin1(buttonNames[step.a]),
                 QString::fromLatin1(buttonCaptions[step.a]));
    case Step::Select:
        return QStringLiteral("select row #%1 (modulo the rows shown)").arg(step.a);
    case Step::EditCell:
        return QStringLiteral("edit cell row #%1 (modulo the rows shown), column %2 to %3, commit "
                              "with %4")
            .arg(step.a)
            .arg(step.b)
            .arg(shortText(step.text))
            .arg(step.key == Qt::Key_Tab     ? QStringLiteral("Tab")
                 : step.key == Qt::Key_Enter ? QStringLiteral("Enter")
                                             : QStringLiteral("Return"));
    }
    return {};
}

QString describe(const Sequence& sequence)
{
    QStringList lines;
    if (!sequence.initialRows.isEmpty()) {
        lines.append(QStringLiteral("file with %1 rows:").arg(sequence.initialRows.size()));
        for (qsizetype i = 0; i < std::min<qsizetype>(sequence.initialRows.size(), 8); ++i)
            lines.append(QStringLiteral("    %1").arg(shortText(sequence.initialRows.at(i))));
        if (sequence.initialRows.size() > 8)
            lines.append(QStringLiteral("    ..."));
    } else {
        lines.append(sequence.createFile ? QStringLiteral("empty people file")
                                         : QStringLiteral("no file"));
    }
    for (std::size_t i = 0; i < sequence.steps.size(); ++i)
        lines.append(QStringLiteral("%1. %2").arg(i + 1).arg(describe(sequence.steps[i])));
    return lines.join(u'\n');
}

template <typename T> const T& pick(std::mt19937& rng, const QList<T>& list)
{
    return list.at(std::uniform_int_distribution<qsizetype>(0, list.size() - 1)(rng));
}

int uniform(std::mt19937& rng, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(rng);
}

QString fieldTextFor(std::mt19937& rng, int field)
{
    if (uniform(rng, 0, 9) < 3)
        return pick(rng, corpus);
    switch (field) {
    case 1:
    case 4:
        return pick(rng, agePool);
    case 2:
        return pick(rng, jopPool);
    default:
        return pick(rng, namePool);
    }
}

Sequence generate(unsigned seed)
{
    std::mt19937 rng(seed);
    Sequence sequence;
    const int start = uniform(rng, 0, 9);
    if (start < 6) {
        sequence.createFile = false; // the program creates the file
    } else if (start < 9) {
        sequence.createFile = true;
        const int count = uniform(rng, 0, 6);
        for (int i = 0; i < count; ++i)
            sequence.initialRows.append(
                joinRow({pick(rng, namePool).left(40), pick(rng, agePool), pick(rng, jopPool)}));
    } else {
        // More rows than one page of the record set, so reloads read from either end.
        sequence.createFile = true;
        const int count = uniform(rng, 130, 300);
        for (int i = 0; i < count; ++i)
            sequence.initialRows.append(
                joinRow({pick(rng, namePool).left(40), pick(rng, agePool), pick(rng, jopPool)}));
    }
    const int length = uniform(rng, 10, 30);
    for (int i = 0; i < length; ++i) {
        Step step;
        const int what = uniform(rng, 0, 99);
        if (what < 40) {
            step.kind = Step::Type;
            step.a = uniform(rng, 0, 4);
            step.text = fieldTextFor(rng, step.a);
        } else if (what < 80) {
            step.kind = Step::Click;
            // Add comes up more often, so that the table fills.
            const int button = uniform(rng, 0, 11);
            step.a = button <= 8 ? button + 1 : 1;
        } else if (what < 90) {
            step.kind = Step::Select;
            step.a = uniform(rng, 0, 1000);
        } else {
            step.kind = Step::EditCell;
            step.a = uniform(rng, 0, 1000);
            step.b = uniform(rng, 0, 2);
            step.text = fieldTextFor(rng, step.b);
            static const int keys[] = {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Tab};
            step.key = keys[uniform(rng, 0, 2)];
        }
        sequence.steps.push_back(step);
    }
    return sequence;
}

QString differences(const QString& what, const QStringList& actual, const QStringList& expected)
{
    if (actual == expected)
        return {};
    QStringList lines{QStringLiteral("%1 differ: %2 rows, model %3 rows")
                          .arg(what)
                          .arg(actual.size())
                          .arg(expected.size())};
    for (qsizetype i = 0; i < std::max(actual.size(), expected.size()) && lines.size() < 12; ++i) {
        const QString a = actual.value(i, QStringLiteral("(none)"));
        const QString e = expected.value(i, QStringLiteral("(none)"));
        if (a != e)
            lines.append(QStringLiteral("  row %1: program %2, model %3")
                             .arg(i)
                             .arg(shortText(a), shortText(e)));
    }
    return lines.join(u'\n');
}

// The engine the sequences run on.
Engine theEngine = Engine::File;

// Runs the sequence on a fresh file or emptied database and a new window. Returns the 0-based
// step after which the program and the model first differ (steps.size() for the start-up), with
// what differed; nullopt when they agree throughout.
std::optional<std::pair<std::size_t, QString>> run(const Sequence& sequence)
{
    PeopleStore file(theEngine, PeopleStore::Database::Emptied);
    if (sequence.createFile)
        file.create(sequence.initialRows);
    PeopleWindow window(file.settings());
    PeopleModel model(sequence.initialRows);

    const auto compare = [&]() -> QString {
        const QList<DataError> errors = window.takeErrors();
        if (!errors.isEmpty())
            return QStringLiteral("the window reported: %1").arg(errors.first().message());
        QString found =
            differences(QStringLiteral("the table's rows"), file.rows(), model.tableRows());
        if (!found.isEmpty())
            return found;
        found = differences(QStringLiteral("the grid's rows"), window.gridRows(), model.viewRows());
        if (!found.isEmpty())
            return found;
        const int position = window.form().Data1().Recordset().AbsolutePosition();
        if (position != model.currentRow())
            return QStringLiteral("the current record is row %1, model row %2")
                .arg(position)
                .arg(model.currentRow());
        if (position >= 0 && window.currentRow() != position)
            return QStringLiteral("the grid marks row %1, the current record is row %2")
                .arg(window.currentRow())
                .arg(position);
        return {};
    };

    QString found = compare();
    if (!found.isEmpty())
        return std::make_pair(sequence.steps.size(), found);
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
        const Step& step = sequence.steps[i];
        const int shownRows = int(model.viewRows().size());
        switch (step.kind) {
        case Step::Type:
            window.type(fieldNames[step.a], step.text);
            model.type(step.a, step.text);
            if (window.field(fieldNames[step.a]).text() != step.text)
                return std::make_pair(i,
                                      QStringLiteral("the field holds %1 after typing")
                                          .arg(shortText(window.field(fieldNames[step.a]).text())));
            break;
        case Step::Click:
            window.click(buttonNames[step.a]);
            model.click(step.a);
            break;
        case Step::Select:
            if (shownRows == 0)
                continue;
            window.selectRow(step.a % shownRows);
            model.select(step.a % shownRows);
            break;
        case Step::EditCell:
            if (shownRows == 0)
                continue;
            window.editCell(step.a % shownRows, step.b, step.text, step.key);
            // Tab opened the next cell's editor, which keeps the rows as they were until it is
            // ended; it is ended untouched, as a user leaves a cell.
            if (window.form().Data1().model().editorOpen()) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                window.waitUntilIdle();
            }
            model.editCell(step.a % shownRows, step.b, step.text, step.key == Qt::Key_Tab);
            break;
        }
        found = compare();
        if (!found.isEmpty())
            return std::make_pair(i, found);
    }
    return std::nullopt;
}

// How long the sequences run and shrink once one engine's first divergence is found, so that the
// report is made well inside the test program's time limit, however slow each run is.
constexpr int timeAfterADivergenceMs = 90000;

// Drops steps one at a time while the sequence still fails, on a fresh file and window each time,
// until nothing more can be dropped or the time for shrinking is up.
Sequence shrink(Sequence sequence, std::size_t failingStep, const QDeadlineTimer& deadline)
{
    if (failingStep < sequence.steps.size())
        sequence.steps.resize(failingStep + 1);
    int budget = 400;
    const auto mayGoOn = [&budget, &deadline] {
        return budget > 0 && !deadline.hasExpired() && !QTest::currentTestFailed();
    };
    bool changed = true;
    while (changed && mayGoOn()) {
        changed = false;
        for (std::size_t i = 0; i < sequence.steps.size() && mayGoOn();) {
            Sequence shorter = sequence;
            shorter.steps.erase(shorter.steps.begin() + std::ptrdiff_t(i));
            --budget;
            if (const auto failure = run(shorter)) {
                if (failure->first < shorter.steps.size())
                    shorter.steps.resize(failure->first + 1);
                sequence = std::move(shorter);
                changed = true;
            } else {
                ++i;
            }
        }
        if (!sequence.initialRows.isEmpty() && mayGoOn()) {
            // A smaller starting file: the first rows only.
            Sequence fewer = sequence;
            fewer.initialRows = fewer.initialRows.mid(0, fewer.initialRows.size() / 2);
            --budget;
            if (run(fewer)) {
                sequence = std::move(fewer);
                changed = true;
            }
        }
    }
    return sequence;
}

} // namespace

class ModelBasedTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PeopleStore::startServer(); }
    void cleanupTestCase() { PeopleStore::stopServer(); }

    void theModelFollowsTheBehaviour();
    void randomSequencesMatchTheModel_data();
    void randomSequencesMatchTheModel();
    void cleanup();
};

void ModelBasedTest::randomSequencesMatchTheModel_data()
{
    PeopleStore::engineRows();
}

void ModelBasedTest::cleanup()
{
    theEngine = Engine::File;
}

// A few hand-worked cases for the model itself, so that a fault in it does not hide one in the
// program.
void ModelBasedTest::theModelFollowsTheBehaviour()
{
    PeopleModel model({QStringLiteral("Ann|30|Cook"), QStringLiteral("bob|30|cook"),
                       QStringLiteral("ANN|41|Pilot"), QStringLiteral("Zoë|30|Cook")});
    QCOMPARE(model.currentRow(), 0);
    model.click(6);
    QCOMPARE(model.viewRows(),
             QStringList({QStringLiteral("Ann|30|Cook"), QStringLiteral("ANN|41|Pilot"),
                          QStringLiteral("bob|30|cook"), QStringLiteral("Zoë|30|Cook")}));
    // Edit by the current record's values over the whole table, one column after the other.
    model.select(1); // ANN|41|Pilot
    model.type(0, QStringLiteral("Eve"));
    model.type(1, QStringLiteral("30"));
    model.type(2, QStringLiteral("Cook"));
    model.click(2);
    QCOMPARE(model.tableRows(),
             QStringList({QStringLiteral("Eve|30|Cook"), QStringLiteral("Eve|30|Cook"),
                          QStringLiteral("Zoë|30|Cook"), QStringLiteral("bob|30|cook")}));
    // The edited record stays current though it moved in the sorted view.
    QCOMPARE(model.viewRows(),
             QStringList({QStringLiteral("bob|30|cook"), QStringLiteral("Eve|30|Cook"),
                          QStringLiteral("Eve|30|Cook"), QStringLiteral("Zoë|30|Cook")}));
    QCOMPARE(model.currentRow(), 2);
    // Letter case is ignored in every script, accents are not.
    model.type(3, QStringLiteral("ZOË"));
    model.click(8);
    QCOMPARE(model.viewRows(), QStringList{QStringLiteral("Zoë|30|Cook")});
    model.type(3, QStringLiteral("ZOE"));
    model.click(8);
    QCOMPARE(model.viewRows(), QStringList());
    QCOMPARE(model.currentRow(), -1);
    model.click(2); // nothing to edit
    QCOMPARE(model.tableRows().size(), 4);
    model.type(3, QStringLiteral("BOB"));
    model.click(8);
    QCOMPARE(model.viewRows(), QStringList{QStringLiteral("bob|30|cook")});
    QCOMPARE(model.currentRow(), 0);
    model.click(4);
    QCOMPARE(model.currentRow(), -1);
    QCOMPARE(model.tableRows().size(), 3);
}

void ModelBasedTest::randomSequencesMatchTheModel()
{
    QFETCH(Engine, engine);
    if (engine == Engine::Server)
        QVERIFY2(PeopleStore::serverProblem().isEmpty(), qPrintable(PeopleStore::serverProblem()));
    theEngine = engine;
    const int count = environmentNumber("PEOPLE_SEQUENCES", 300);
    const unsigned firstSeed = unsigned(environmentNumber("PEOPLE_SEED", 1));
    int divergences = 0;
    int steps = 0;
    QStringList reports;
    QDeadlineTimer deadline(QDeadlineTimer::Forever);
    int ran = 0;
    for (; ran < count && !deadline.hasExpired(); ++ran) {
        const unsigned seed = firstSeed + unsigned(ran);
        const Sequence sequence = generate(seed);
        steps += int(sequence.steps.size());
        const auto failure = run(sequence);
        if (QTest::currentTestFailed()) {
            reports.prepend(QStringLiteral("seed %1 failed a check of the test support").arg(seed));
            QFAIL(qPrintable(reports.join(QStringLiteral("\n\n"))));
        }
        if (!failure)
            continue;
        if (++divergences == 1)
            deadline.setRemainingTime(timeAfterADivergenceMs);
        // Shrinking costs many runs: only the first few divergences are shrunk.
        if (divergences > 5) {
            reports.append(QStringLiteral("seed %1: after step %2: %3")
                               .arg(seed)
                               .arg(failure->first + 1)
                               .arg(failure->second));
            continue;
        }
        const Sequence shortest = shrink(sequence, failure->first, deadline);
        if (QTest::currentTestFailed()) {
            reports.prepend(
                QStringLiteral("shrinking seed %1 failed a check of the test support").arg(seed));
            QFAIL(qPrintable(reports.join(QStringLiteral("\n\n"))));
        }
        const auto again = run(shortest);
        reports.append(QStringLiteral("seed %1: %2\n%3 sequence that reproduces it:\n%4")
                           .arg(seed)
                           .arg(again ? again->second : failure->second)
                           .arg(deadline.hasExpired()
                                    ? QStringLiteral("the shortest found in time,")
                                    : QStringLiteral("shortest"))
                           .arg(describe(shortest)));
        qWarning().noquote() << reports.last();
    }
    qInfo("%d of %d sequences (%d steps) from seed %u: %d divergences", ran, count, steps,
          firstSeed, divergences);
    if (divergences > 0)
        QFAIL(qPrintable(reports.join(QStringLiteral("\n\n"))));
}

QTEST_MAIN(ModelBasedTest)
#include "tst_modelbased.moc"
