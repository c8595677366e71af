/*
 * Keeps the steps in one list, oldest first, with m_done as the line between those done and those
 * undone. toUndo() and toRedo() only look at the step on either side of that line; undone() and
 * redone() move it, so the caller calls them once the change has really been made. add() cuts off
 * what lies beyond the line, and clear() empties the list; both hand back the numbers the caller
 * can then let the database forget. The remaining functions put a step into words, chosen by the
 * kind of its first change.
 */
#include "UndoHistory.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("UndoHistory", text);
}

// A count as people read it, with its thousands grouped: "1,000,000".
QString counted(qint64 count)
{
    QLocale locale;
    // Grouping is switched on even if the default locale leaves it out; its other number options
    // stay as they are.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(count);
}

QString rows(qint64 count)
{
    return count == 1 ? tr("1 row") : tr("%1 rows").arg(counted(count));
}

// Only the first change is looked at: an update that sets a single column marks the whole step as
// an Edit.
bool isEdit(const QList<Change>& step)
{
    // Edit changes one column at a time, Edit More all three at once.
    return !step.isEmpty() && step.first().kind == Change::Kind::Update &&
           step.first().columns.size() == 1;
}

// What the value that matched was, in words: a missing Name is no name.
QString named(const QVariant& name)
{
    // This test has to come first: an invalid value also converts to an empty text and would be
    // reported as an empty name.
    if (!name.isValid())
        return tr("with no name");
    if (name.toString().isEmpty())
        return tr("with an empty name");
    return tr("named %1").arg(name.toString());
}

QString editSentence(const QList<Change>& step)
{
    // What changed in each column, so that an Edit with an empty field shows how far it reached.
    QStringList parts;
    // For 3 rows given a new Age and 1 row whose Jop was set to nothing, this gives "3 Ages
    // changed, 1 Jop emptied."
    for (const Change& change : step) {
        // A column in which no row changed is left out; when that holds for all of them, the
        // sentence says so below.
        if (change.rows == 0)
            continue;
        const QString column = change.columns.value(0);
        const bool emptied = change.values.value(0).toString().isEmpty();
        const QString what =
            change.rows == 1 ? column : QStringLiteral("%1 %2s").arg(counted(change.rows), column);
        if (change.rows == 1)
            parts.append(emptied ? tr("1 %1 emptied").arg(what) : tr("1 %1 changed").arg(what));
        else
            parts.append(emptied ? tr("%1 emptied").arg(what) : tr("%1 changed").arg(what));
    }
    if (parts.isEmpty())
        return tr("Changed no row.");
    return parts.join(QStringLiteral(", ")) + u'.';
}

QString cellSentence(const Change& change)
{
    // The view need not show the Name column, and the name may be empty; either way the sentence
    // speaks of "a row" instead.
    const qsizetype name = change.shownColumns.indexOf(QStringLiteral("Name"));
    const QString who = name >= 0 ? change.shownValues.value(name).toString() : QString();
    const QString column = change.columns.value(0);
    // Both texts go into one arg() call, which fills them in together, so a "%2" inside a name is
    // not taken for a placeholder.
    return who.isEmpty() ? tr("Changed a row's %1.").arg(column)
                         : tr("Changed %1's %2.").arg(who, column);
}

} // namespace

QList<int> UndoHistory::add(const QList<Change>& step)
{
    QList<int> dropped;
    // With 3 steps of which 1 is done, the numbers of the second and third are collected here,
    // before resize() discards them; the new step then becomes the second and m_done 2.
    for (qsizetype i = m_done; i < m_steps.size(); ++i) {
        for (const Change& change : m_steps.at(i))
            dropped.append(change.kept);
    }
    m_steps.resize(m_done);
    m_steps.append(step);
    m_done = m_steps.size();
    return dropped;
}

std::optional<QList<Change>> UndoHistory::toUndo() const
{
    if (m_done == 0)
        return std::nullopt;
    // A copy, so it stays usable when the history changes afterwards.
    return m_steps.at(m_done - 1);
}

std::optional<QList<Change>> UndoHistory::toRedo() const
{
    if (m_done >= m_steps.size())
        return std::nullopt;
    return m_steps.at(m_done);
}

void UndoHistory::undone()
{
    // The check here and the one in redone() keep m_done between 0 and the number of steps, which
    // the indexing above relies on.
    if (m_done > 0)
        --m_done;
}

void UndoHistory::redone()
{
    if (m_done < m_steps.size())
        ++m_done;
}

QList<int> UndoHistory::clear()
{
    QList<int> kept;
    for (const QList<Change>& step : std::as_const(m_steps)) {
        for (const Change& change : step)
            kept.append(change.kept);
    }
    m_steps.clear();
    m_done = 0;
    return kept;
}

int UndoHistory::anyKept() const
{
    // Returns at the first change found, whether its step is done or undone; 0 when there is none.
    for (const QList<Change>& step : m_steps) {
        for (const Change& change : step)
            return change.kept;
    }
    return 0;
}

qint64 UndoHistory::rowsOf(const QList<Change>& step)
{
    qint64 count = 0;
    for (const Change& change : step)
        count += change.rows;
    return count;
}

QString UndoHistory::nameOf(const QList<Change>& step)
{
    if (step.isEmpty())
        return {};
    // There is no default label, so a compiler that checks switches over enums can point out a
    // kind that is not handled here.
    switch (step.first().kind) {
    case Change::Kind::Insert:
        return step.first().imported ? tr("Import") : tr("Add");
    case Change::Kind::Update:
        return isEdit(step) ? tr("Edit") : tr("Edit More");
    case Change::Kind::Delete:
        return tr("Delete");
    case Change::Kind::DeleteAll:
        return tr("Delete All");
    case Change::Kind::Cell:
        return tr("Cell Edit");
    }
    return {};
}

QString UndoHistory::sentenceOf(const QList<Change>& step)
{
    if (step.isEmpty())
        return {};
    const Change& first = step.first();
    switch (first.kind) {
    case Change::Kind::Insert: {
        if (first.imported)
            return first.rows == 1 ? tr("Imported 1 row.")
                                   : tr("Imported %1 rows.").arg(counted(first.rows));
        // An insert's first value is taken as the name; value(0) of an empty list is an invalid
        // value, which ends in "Added a row."
        const QString name = first.values.value(0).toString();
        return name.isEmpty() ? tr("Added a row.") : tr("Added %1.").arg(name);
    }
    case Change::Kind::Update:
        if (isEdit(step))
            return editSentence(step);
        // Edit More sets its columns in a single change, so the first change's count is the
        // step's.
        return tr("Changed %1.").arg(rows(first.rows));
    case Change::Kind::Delete:
        return tr("Deleted %1 %2.").arg(rows(first.rows), named(first.matchValue));
    case Change::Kind::DeleteAll:
        return first.rows == 1 ? tr("Deleted the only row.")
                               : tr("Deleted all %1 rows.").arg(counted(first.rows));
    case Change::Kind::Cell:
        return cellSentence(first);
    }
    return {};
}
