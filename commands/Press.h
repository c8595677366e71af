#pragma once

#include "CurrentRecord.h"
#include "View.h"

#include <QString>
#include <QVariant>

// A button press as a value: everything its command reads, taken at the moment of the press.
// The command runs from this alone, so nothing the user does afterwards (a click in the grid, a
// cell edit, more typing, another press) changes what it does.
struct Press
{
    QString Text1; // Name
    QString Text2; // Age
    QString Text3; // Jop
    QString Text4; // name to search for
    QString Text5; // age to search for
    View view;     // the record source's view
    CurrentRecord current;
};

// The text of a field as a bound value: always text, the empty string when nothing was typed.
inline QVariant fieldText(const QString& text)
{
    return QVariant(text.isNull() ? QStringLiteral("") : text);
}
