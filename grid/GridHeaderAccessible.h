#pragma once

#include <QAccessibleInterface>
#include <QPointer>

class DBGrid;

// A header of the grid for assistive technology: a column's caption, a row's record selector (by
// its row of the whole record set), or the corner where the two meet.
class GridHeaderAccessible : public QAccessibleInterface
{
public:
    enum class Kind { Corner, Column, Row };

    GridHeaderAccessible(DBGrid* grid, Kind kind, int section);

    Kind kind() const { return m_kind; }
    int section() const { return m_section; }

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

private:
    QPointer<DBGrid> m_grid;
    Kind m_kind;
    int m_section;
};
