#include "CellDelegate.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>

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

// Whether the cell is one line of text and nothing else, without the current cell's focus frame
// or an open editor, which the style draws as it draws every other item.
bool isLineOfText(const QStyleOptionViewItem& cell)
{
    constexpr auto otherParts = QStyleOptionViewItem::HasCheckIndicator |
                                QStyleOptionViewItem::HasDecoration |
                                QStyleOptionViewItem::WrapText;
    return !(cell.features & otherParts) &&
           !(cell.state & (QStyle::State_HasFocus | QStyle::State_Editing)) &&
           !cell.text.contains(u'\n') && !cell.text.contains(QChar::LineSeparator);
}

QStyle* styleOf(const QStyleOptionViewItem& cell)
{
    return cell.widget ? cell.widget->style() : QApplication::style();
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

void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    if (isLineOfText(cell))
        drawLineOfText(painter, cell);
    else
        styleOf(cell)->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
}

void CellDelegate::drawLineOfText(QPainter* painter, const QStyleOptionViewItem& cell)
{
    // As the style draws an item: its background (the selection's, where selected), then the
    // text inside the focus frame's margins, in the colour group of the grid's state, cut short
    // with an ellipsis where it is wider than the cell. At whole-number scales the text lands on
    // the pixels the style's drawing puts it on; at a fractional scale it may sit a device pixel
    // apart.
    QStyle* style = styleOf(cell);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, cell.widget);
    if (cell.text.isEmpty())
        return;
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
    const QRect textRect = cell.rect.adjusted(margin, 0, -margin, 0);
    QPalette::ColorGroup group =
        cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
        group = QPalette::Inactive;
    painter->save();
    painter->setClipRect(cell.rect);
    painter->setLayoutDirection(cell.direction);
    painter->setFont(cell.font);
    painter->setPen(cell.palette.color(
        group, cell.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(textRect,
                      int(QStyle::visualAlignment(cell.direction, cell.displayAlignment)) |
                          Qt::TextSingleLine,
                      cell.fontMetrics.elidedText(cell.text, cell.textElideMode, textRect.width()));
    painter->restore();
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
