#pragma once

#include "Change.h"

#include <QList>
#include <QString>

#include <optional>

// The changes of one window that can be undone, most recent first, and those undone that can be
// done again. A step is what one command or one in-place edit changed: Edit's three changes are
// one step. The rows' old values are kept by the database under each change's number; the
// history only says which, and which of them the database may forget.
class UndoHistory
{
public:
    // Adds what was done last. The steps undone before it can no longer be done again: the
    // numbers their rows were kept under are given back, to be forgotten.
    QList<int> add(const QList<Change>& step);
    // The step an undo puts back, or a redo makes again; nothing when there is none.
    std::optional<QList<Change>> toUndo() const;
    std::optional<QList<Change>> toRedo() const;
    // The step given by toUndo() was put back, or the one given by toRedo() made again.
    void undone();
    void redone();
    bool isEmpty() const { return m_steps.isEmpty(); }
    // Forgets every step; the numbers their rows were kept under.
    QList<int> clear();
    // The number one of the steps kept its rows under, to ask whether they are still there.
    int anyKept() const;

    // What a step did, as a command's name ("Delete All"), and in a sentence ("Deleted 3 rows
    // named Ann.").
    static QString nameOf(const QList<Change>& step);
    static QString sentenceOf(const QList<Change>& step);
    // How many rows a step touched.
    static qint64 rowsOf(const QList<Change>& step);

private:
    QList<QList<Change>> m_steps;
    qsizetype m_done = 0; // the steps before this are done, those from it on undone
};
