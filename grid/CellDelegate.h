#pragma once

#include "Recordset.h"

#include <QStyledItemDelegate>

class QLineEdit;

// Edits a cell in a line edit that takes texts of any length, so a long value is never cut short
// when it is edited and written back; a value too long for a line edit to lay out at once is
// edited in a LongTextEditor, a few rows high. Keeps the editor's selection as it was opened when
// the grid re-reads the cell, and draws values that stand for something else in a style of their
// own: a missing value (NULL) as a faint "(none)", the spaces at either end of a text as faint
// dots. A cell of one line of text is drawn directly, with the style's background and margins; the
// style's own item drawing lays each cell's text out three times over, which made it most of
// the time a repaint of the grid takes.
class CellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The item role that is true for a cell whose text is not the value itself but a description
    // of it, such as a binary value shown as "(binary, N bytes)".
    static constexpr int SpecialValueRole = Recordset::SpecialValueRole;
    // The item role that is true for a missing value (NULL), drawn as a faint "(none)".
    static constexpr int MissingValueRole = Recordset::MissingValueRole;
    // Values longer than this are edited without text shaping.
    static constexpr int longValue = Recordset::shownCharacters;

    // How an editor shows its text when it opens.
    enum class Opening {
        // The whole text selected, so typing replaces it: the editor was opened by moving into
        // the cell from another editor.
        SelectAll,
        // The caret after the last character and nothing selected, so typing adds to the text:
        // the editor was opened on purpose, with F2 or a double-click.
        CaretAtEnd,
    };
    // Shows the editor's text as the opening asks, now and whenever the grid re-reads the cell.
    static void setOpening(QWidget* editor, Opening opening);
    // Gives the editor what the user had typed, as typed and all of it selected.
    static void retype(QWidget* editor, const QString& typed);

    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    static void drawLineOfText(QPainter* painter, const QStyleOptionViewItem& cell);
};
