#pragma once

#include "Report.h"

#include <QStringList>

// The start-up of the real program, the people executable of this build, as a process of its own
// on a prepared file, beside a bare Qt window with a one-row grid: from just before the process is
// started until the first grid row has been painted in an exposed window and can be read through
// the grid's accessible table, as a screen reader reads it, and until the event loop is first
// idle after that. A preloaded probe library reports the stages from inside the
// unchanged program. Both start on the Qt platform named (offscreen, or xcb on a display).
// Appends the medians of the runs to figures and a timeline of the stages to timeline.
void measureStartup(int rows, const QString& preparedFile, int runs, const QString& platform,
                    QList<Figure>& figures, QStringList& timeline);
