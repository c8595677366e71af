#pragma once

#include "Change.h"
#include "DataError.h"

#include <QString>
#include <QVariant>

// What undo and redo do to the rows an engine kept of one change: which rows must still hold
// what, and what is then written. The steps are the same for every engine; each engine writes
// them in its own SQL, on its own store of kept rows.
class ChangeReversal
{
public:
    // What a change's rows are to hold before its way back or forth is taken.
    enum class Holding { Before, After, Nothing };

    virtual ~ChangeReversal() = default;
    ChangeReversal() = default;
    ChangeReversal(const ChangeReversal&) = delete;
    ChangeReversal& operator=(const ChangeReversal&) = delete;

    // Takes the change back, or does it again, in the caller's transaction. Throws DataError
    // with the refusal in words when a row is not as the change, or its undo, left it.
    void takeBack(const Change& change);
    void doAgain(const Change& change);

protected:
    // The refusal, naming the row by the name it had before the change, else after it.
    static DataError refusalOver(const QString& refusal, const QVariant& nameBefore,
                                 const QVariant& nameAfter);
    // Throws the refusal, with the first such row's name, unless the kept rows hold what the
    // holding says.
    virtual void requireKeptRows(int kept, Holding holding, const QString& refusal) = 0;
    virtual void writeKeptRows(const Change& change, Holding holding) = 0;
    virtual void insertKeptRows(int kept, Holding holding) = 0;
    virtual void deleteKeptRows(int kept) = 0;
};
