#include "CellDelegate.h"

#include <QLineEdit>

#include <limits>

QWidget* CellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* lineEdit = qobject_cast<QLineEdit*>(editor))
        lineEdit->setMaxLength(std::numeric_limits<int>::max());
    return editor;
}
