#pragma once

#include "DBGrid.h"
#include "RecordSource.h"

#include <QLineEdit>

// The controls of the window that a command reads and calls, for the duration of one click.
struct FormControls
{
    const QLineEdit& Text1; // Name
    const QLineEdit& Text2; // Age
    const QLineEdit& Text3; // Jop
    const QLineEdit& Text4; // name to search for
    const QLineEdit& Text5; // age to search for
    RecordSource& Data1;
    DBGrid& DBGrid1;
};

// The text of a field as a bound value: always text, the empty string when nothing was typed.
inline QVariant fieldText(const QLineEdit& field)
{
    const QString text = field.text();
    return QVariant(text.isNull() ? QStringLiteral("") : text);
}

// A command's last step: rebuild the record set from the unchanged view, then redisplay the grid.
inline void reload(const FormControls& form)
{
    form.Data1.Refresh();
    form.DBGrid1.Refresh();
}
