/*
 * Undoes and redoes a change from the rows an engine kept of it. Both directions work in two
 * steps: requireKeptRows first checks that the table still holds what the change, or its undo,
 * left there and throws otherwise, and only then are the kept rows written, inserted or deleted.
 * With the order turned round, a refusal would come after rows had already been touched.
 */
#include "ChangeReversal.h"

#include <QObject>

void ChangeReversal::takeBack(const Change& change)
{
    // The %1 stays open here; refusalOver fills it once the row that differs is known.
    const QString changed =
        QObject::tr("%1 was changed or deleted by someone else since; nothing was undone.");
    switch (change.kind) {
    case Change::Kind::Insert:
        requireKeptRows(change.kept, Holding::After, changed);
        deleteKeptRows(change.kept);
        break;
    case Change::Kind::Update:
    case Change::Kind::Cell:
        requireKeptRows(change.kept, Holding::After, changed);
        writeKeptRows(change, Holding::Before);
        break;
    case Change::Kind::Delete:
    case Change::Kind::DeleteAll:
        // The rows' places must be empty before their old values go back in.
        requireKeptRows(change.kept, Holding::Nothing,
                        QObject::tr("Someone else has since added a row where %1 was; "
                                    "nothing was undone."));
        insertKeptRows(change.kept, Holding::Before);
        break;
    }
}

void ChangeReversal::doAgain(const Change& change)
{
    const QString changed =
        QObject::tr("%1 was changed or deleted by someone else since; nothing was redone.");
    switch (change.kind) {
    case Change::Kind::Insert:
        requireKeptRows(change.kept, Holding::Nothing,
                        QObject::tr("Someone else has since added a row where %1 was; "
                                    "nothing was redone."));
        insertKeptRows(change.kept, Holding::After);
        break;
    case Change::Kind::Update:
    case Change::Kind::Cell:
        requireKeptRows(change.kept, Holding::Before, changed);
        writeKeptRows(change, Holding::After);
        break;
    case Change::Kind::Delete:
    case Change::Kind::DeleteAll:
        requireKeptRows(change.kept, Holding::Before, changed);
        deleteKeptRows(change.kept);
        break;
    }
}

DataError ChangeReversal::refusalOver(const QString& refusal, const QVariant& nameBefore,
                                      const QVariant& nameAfter)
{
    // Only an invalid name before gives way to the name after. One that is valid but empty does
    // not, and the refusal then says "A row".
    const QVariant who = nameBefore.isValid() ? nameBefore : nameAfter;
    return DataError(0, refusal.arg(who.isValid() && !who.toString().isEmpty()
                                        ? QObject::tr("%1's row").arg(who.toString())
                                        : QObject::tr("A row")));
}
