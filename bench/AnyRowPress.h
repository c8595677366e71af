#pragma once

#include "Press.h"

// A press with a current record, for asking the commands which change they make: the typed
// texts and the current record's values stand for those the benchmark binds itself.
inline Press anyRowPress()
{
    Press press;
    const QString any = QStringLiteral("x");
    press.Text1 = press.Text2 = press.Text3 = any;
    press.current = CurrentRecord(
        0, QVariant(), {QStringLiteral("Name"), QStringLiteral("Age"), QStringLiteral("Jop")},
        {any, any, any});
    return press;
}
