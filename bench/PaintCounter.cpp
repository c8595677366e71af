/*
 * Notes each paint event and passes it on, so the watched object still paints; without a view or
 * model the last row count stands.
 */
#include "PaintCounter.h"

#include "DBGrid.h"
#include "RowWindow.h"

#include <QEvent>

bool PaintCounter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        ++paints;
        if (view && view->model())
            paintedRows = view->rowWindow().sourceRows();
    }
    return QObject::eventFilter(watched, event);
}
