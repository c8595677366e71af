#pragma once

#include "DBGrid.h"
#include "RecordSource.h"

#include <QString>

// What a command reads and calls, for the duration of one click: the fields' texts as they were
// when the button was pressed (a command may run after the one before it has finished), the
// record source and the grid.
struct FormControls
{
    QString Text1; // Name
    QString Text2; // Age
    QString Text3; // Jop
    QString Text4; // name to search for
    QString Text5; // age to search for
    RecordSource& Data1;
    DBGrid& DBGrid1;
};

// The text of a field as a bound value: always text, the empty string when nothing was typed.
inline QVariant fieldText(const QString& text)
{
    return QVariant(text.isNull() ? QStringLiteral("") : text);
}

// A command's last step: rebuild the record set from the unchanged view, then redisplay the grid.
inline void reload(const FormControls& form)
{
    form.Data1.Refresh();
    form.DBGrid1.Refresh();
}
