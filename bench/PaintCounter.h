#pragma once

#include <QObject>

class DBGrid;

// Counts the paint events of the grid's viewport, to know when the grid has repainted, and
// keeps the row count the grid's model had at the last one.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    int paintedRows = -1;
    const DBGrid* view = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
