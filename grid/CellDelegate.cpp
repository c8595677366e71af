#include "CellDelegate.h"

#include "LongTextEditor.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

#include <limits>

namespace {

// The editor's dynamic property that holds its CellDelegate::Opening, while it has one.
constexpr char openingProperty[] = "people_opening";

void applyOpening(QWidget* editor)
{
    const QVariant opening = editor->property(openingProperty);
    if (!opening.isValid())
        return;
    const bool selectAll = opening.toInt() == int(CellDelegate::Opening::SelectAll);
    if (auto* lineEdit = qobject_cast<QLineEdit*>(editor)) {
        if (selectAll) {
            lineEdit->selectAll();
        } else {
            lineEdit->deselect();
            lineEdit->end(false);
        }
    } else if (auto* longText = qobject_cast<LongTextEditor*>(editor)) {
        if (selectAll)
            longText->selectAllWhenComplete();
        else
            longText->caretAtEndWhenComplete();
    }
}

// Whether the cell is one line of text and nothing else, without an open editor, which the
// style draws as it draws every other item.
bool isLineOfText(const QStyleOptionViewItem& cell)
{
    constexpr auto otherParts = QStyleOptionViewItem::HasCheckIndicator |
                                QStyleOptionViewItem::HasDecoration |
                                QStyleOptionViewItem::WrapText;
    return !(cell.features & otherParts) && !(cell.state & QStyle::State_Editing) &&
           !cell.text.contains(u'\n') && !cell.text.contains(QChar::LineSeparator);
}

// The mark a space at either end of a value is drawn as, as editors show white space.
constexpr QChar spaceMark(0x00B7);

// A text with the white space at its ends drawn as marks, and how many marks each end has.
struct MarkedText
{
    QString text;
    qsizetype leading = 0;
    qsizetype trailing = 0;
};

MarkedText withVisibleEndSpaces(const QString& text)
{
    MarkedText marked{text};
    while (marked.leading < text.size() && text.at(marked.leading).isSpace())
        marked.text[marked.leading++] = spaceMark;
    while (marked.leading + marked.trailing < text.size() &&
           text.at(text.size() - 1 - marked.trailing).isSpace())
        marked.text[text.size() - 1 - marked.trailing++] = spaceMark;
    return marked;
}

// How many characters two texts have alike from their starts, or from their ends.
qsizetype alikeFromTheStart(const QString& a, const QString& b)
{
    qsizetype n = 0;
    while (n < a.size() && n < b.size() && a.at(n) == b.at(n))
        ++n;
    return n;
}

qsizetype alikeFromTheEnd(const QString& a, const QString& b)
{
    qsizetype n = 0;
    while (n < a.size() && n < b.size() && a.at(a.size() - 1 - n) == b.at(b.size() - 1 - n))
        ++n;
    return n;
}

void drawMarkedText(QPainter* painter, const QStyleOptionViewItem& cell, const QRect& textRect,
                    const QString& shown, const MarkedText& marked)
{
    // The marks are faint, so that the value's own characters stand out; where the text is cut
    // short, those of its marks that are still shown.
    QColor faint = painter->pen().color();
    faint.setAlphaF(faint.alphaF() * 0.6f);
    QTextCharFormat markFormat;
    markFormat.setForeground(faint);
    QList<QTextLayout::FormatRange> marks;
    if (const qsizetype leading = std::min(marked.leading, alikeFromTheStart(shown, marked.text)))
        marks.append({0, int(leading), markFormat});
    if (const qsizetype trailing = std::min(marked.trailing, alikeFromTheEnd(shown, marked.text)))
        marks.append({int(shown.size() - trailing), int(trailing), markFormat});
    QTextOption options(QStyle::visualAlignment(cell.direction, cell.displayAlignment));
    options.setTextDirection(cell.direction);
    options.setWrapMode(QTextOption::NoWrap);
    QTextLayout layout(shown, cell.font, painter->device());
    layout.setTextOption(options);
    layout.setFormats(marks);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(textRect.width());
    layout.endLayout();
    const Qt::Alignment vertical = cell.displayAlignment & Qt::AlignVertical_Mask;
    const QRect lineRect =
        QStyle::alignedRect(cell.direction, vertical | Qt::AlignLeft,
                            QSize(textRect.width(), qCeil(line.height())), textRect);
    layout.draw(painter, lineRect.topLeft());
}

QStyle* styleOf(const QStyleOptionViewItem& cell)
{
    return cell.widget ? cell.widget->style() : QApplication::style();
}

} // namespace

void CellDelegate::setOpening(QWidget* editor, Opening opening)
{
    editor->setProperty(openingProperty, int(opening));
    applyOpening(editor);
}

void CellDelegate::retype(QWidget* editor, const QString& typed)
{
    if (auto* lineEdit = qobject_cast<QLineEdit*>(editor)) {
        lineEdit->setText(typed);
        lineEdit->setModified(true);
        lineEdit->selectAll();
    } else if (auto* longText = qobject_cast<LongTextEditor*>(editor)) {
        longText->setValue(typed);
        longText->setModified(true);
        longText->selectAllWhenComplete(true);
    }
}

QWidget* CellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    if (index.data(Qt::EditRole).toString().size() > longValue) {
        auto* editor = new LongTextEditor(parent);
        // Return and Enter end the edit, as in a line edit. The delegate's signals are not
        // const, though handing the edit over changes nothing of the delegate's.
        auto* self = const_cast<CellDelegate*>(this);
        connect(editor, &LongTextEditor::finished, self, [self, editor] {
            emit self->commitData(editor);
            emit self->closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
        });
        return editor;
    }
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* lineEdit = qobject_cast<QLineEdit*>(editor))
        lineEdit->setMaxLength(std::numeric_limits<int>::max());
    return editor;
}

void CellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* longText = qobject_cast<LongTextEditor*>(editor)) {
        // As for a line edit below.
        const QString value = index.data(Qt::EditRole).toString();
        if (longText->isModified() || longText->value() == value)
            return;
        longText->setValue(value);
        applyOpening(longText);
        return;
    }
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
    // What the user typed is never replaced by the rows read again meanwhile; the editor writes
    // to the record it was opened on.
    if (lineEdit->isModified())
        return;
    QStyledItemDelegate::setEditorData(editor, index);
    applyOpening(lineEdit);
}

void CellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                const QModelIndex& index) const
{
    if (auto* longText = qobject_cast<LongTextEditor*>(editor)) {
        model->setData(index, longText->value(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

void CellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    // A few rows high, so that the lines of a long value can be seen and moved between.
    if (qobject_cast<LongTextEditor*>(editor))
        editor->setGeometry(option.rect.adjusted(0, 0, 0, option.rect.height() * 5));
}

void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // The grid frames its whole current row while it has the focus; a cell draws no focus of
    // its own, which the selection's colour would hide.
    cell.state &= ~QStyle::State_HasFocus;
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
    const MarkedText marked = withVisibleEndSpaces(cell.text);
    const QString shown =
        cell.fontMetrics.elidedText(marked.text, cell.textElideMode, textRect.width());
    if (marked.leading == 0 && marked.trailing == 0)
        painter->drawText(textRect,
                          int(QStyle::visualAlignment(cell.direction, cell.displayAlignment)) |
                              Qt::TextSingleLine,
                          shown);
    else
        drawMarkedText(painter, cell, textRect, shown, marked);
    painter->restore();
}

void CellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // A missing value shows as such, so that it is told apart from an empty text; the cell's
    // text, as copied, edited and read out, stays empty.
    const bool missing = index.data(MissingValueRole).toBool();
    if (missing) {
        option->text = tr("(none)");
        option->features |= QStyleOptionViewItem::HasDisplay;
    }
    if (!missing && !index.data(SpecialValueRole).toBool())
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
