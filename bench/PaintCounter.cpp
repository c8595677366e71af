#include "PaintCounter.h"

#include <QAbstractItemView>
#include <QEvent>

bool PaintCounter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        ++paints;
        if (view && view->model())
            paintedRows = view->model()->rowCount();
    }
    return QObject::eventFilter(watched, event);
}
