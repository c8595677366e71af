#pragma once

#include <QStyledItemDelegate>

// Edits a cell in a line edit that takes texts of any length, so a long value is never cut short
// when it is edited and written back.
class CellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
};
