#include "CellDelegate.h"

#include <QLineEdit>

#include <limits>

namespace {

// The editor's dynamic property that holds its CellDelegate::Opening, while it has one.
constexpr char openingProperty[] = "people_opening";

void applyOpening(QLineEdit* editor)
{
    const QVariant opening = editor->property(openingProperty);
    if (!opening.isValid())
        return;
    if (opening.toInt() == int(CellDelegate::Opening::SelectAll)) {
        editor->selectAll();
    } else {
        editor->deselect();
        editor->end(false);
    }
}

} // namespace

void CellDelegate::setOpening(QLineEdit* editor, Opening opening)
{
    editor->setProperty(openingProperty, int(opening));
    applyOpening(editor);
}

QWidget* CellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* lineEdit = qobject_cast<QLineEdit*>(editor)) {
        lineEdit->setMaxLength(std::numeric_limits<int>::max());
        // A very long value is laid out again at every move of the caret: without shaping,
        // which plain text does not need, that takes a fraction of the time.
        if (index.data(Qt::EditRole).toString().size() > longValue) {
            QFont font = lineEdit->font();
            font.setStyleStrategy(QFont::PreferNoShaping);
            lineEdit->setFont(font);
        }
    }
    return editor;
}

void CellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* lineEdit = qobject_cast<QLineEdit*>(editor);
    if (!lineEdit) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    // The grid re-reads every cell after each write, also the one whose editor just opened.
    // Setting the same text again would drop the selection and move the caret, so that what the
    // user types next lands somewhere else than the opening promised.
    if (lineEdit->text() == index.data(Qt::EditRole).toString())
        return;
    QStyledItemDelegate::setEditorData(editor, index);
    applyOpening(lineEdit);
}

void CellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (!index.data(SpecialValueRole).toBool())
        return;
    // Italic and greyed, like a placeholder, so that nobody takes the description for the value.
    // A selected cell keeps the selection's text colour, which stays readable on its background.
    option->font.setItalic(true);
    option->fontMetrics = QFontMetrics(option->font);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        option->palette.setColor(group, QPalette::Text,
                                 option->palette.color(group, QPalette::PlaceholderText));
    option->palette.setColor(QPalette::Disabled, QPalette::Text,
                             option->palette.color(QPalette::Disabled, QPalette::PlaceholderText));
}
