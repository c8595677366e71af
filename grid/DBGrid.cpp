#include "DBGrid.h"

#include "CellDelegate.h"
#include "RecordSelectorHeader.h"
#include "RecordSource.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>

DBGrid::DBGrid(QWidget* parent) : QTableView(parent)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    setFont(font);
    setItemDelegate(new CellDelegate(this));
    setVerticalHeader(new RecordSelectorHeader(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllowUpdate(true);
    // Tab leaves the grid for the next control, as everywhere else in the window.
    setTabKeyNavigation(false);
    setWordWrap(false);
    horizontalHeader()->setVisible(true);
    horizontalHeader()->setHighlightSections(false);
    // No grey strip right of the last column: it takes what the others leave, until the user
    // sizes a column, from when on the widths are the user's.
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->viewport()->installEventFilter(this);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column) { noteColumnResized(column); });
    verticalHeader()->setVisible(true);
    setAllowRowSizing(true);
    verticalHeader()->setHighlightSections(false);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Rows as high as their text needs, so a screenful shows as many people as it can.
    verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 2);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("\u25B6")) +
                                      12);
}

void DBGrid::setAllowUpdate(bool allow)
{
    setEditTriggers(allow ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed
                          : QAbstractItemView::NoEditTriggers);
}

bool DBGrid::ColumnHeaders() const
{
    return horizontalHeader()->isVisible();
}

bool DBGrid::RecordSelectors() const
{
    return verticalHeader()->isVisible();
}

void DBGrid::setAllowRowSizing(bool allow)
{
    m_allowRowSizing = allow;
    verticalHeader()->setSectionResizeMode(allow ? QHeaderView::Interactive : QHeaderView::Fixed);
}

void DBGrid::setDataSource(RecordSource* source)
{
    m_source = source;
    Recordset& recordset = source->model();
    setModel(&recordset);
    connect(&recordset, &Recordset::currentRowChanged, this, &DBGrid::showCurrentRecord);
    connect(&recordset, &Recordset::cellEditRefused, this, &DBGrid::editAgain);
    // The record at the top stays at the top when the rows are read again.
    connect(&recordset, &Recordset::anchorMoved, this, [this](int row) {
        scrollTo(model()->index(row, std::max(0, currentIndex().column())), PositionAtTop);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this, &recordset] { recordset.setAnchorRow(rowAt(0)); });
    connect(&recordset, &QAbstractItemModel::modelReset, this,
            [&recordset] { recordset.setEditorOpen(false); });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &DBGrid::takeCurrentRecordFromGrid);
    showCurrentRecord(recordset.AbsolutePosition());
}

void DBGrid::Refresh()
{
    if (m_source)
        showCurrentRecord(m_source->model().AbsolutePosition());
    viewport()->update();
}

void DBGrid::showCurrentRecord(int row)
{
    if (row < 0 || !model()) {
        if (selectionModel())
            selectionModel()->clear();
        return;
    }
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    const QModelIndex index = model()->index(row, column);
    if (index != currentIndex())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
    else if (!selectionModel()->isRowSelected(row, {}))
        selectionModel()->select(index,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void DBGrid::takeCurrentRecordFromGrid(const QModelIndex& current)
{
    if (current.isValid() && m_source)
        m_source->model().setCurrentRow(current.row());
}

bool DBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    const bool wasEditing = state() == EditingState;
    // An editor already open on the cell stays bound to the record it was opened on.
    const bool newEditor = indexWidget(index) == nullptr;
    if (!QTableView::edit(index, trigger, event))
        return false;
    if (m_source) {
        m_source->model().setEditorOpen(true);
        if (newEditor && indexWidget(index))
            m_source->model().editorOpenedAt(index);
    }
    auto* editor = qobject_cast<QLineEdit*>(indexWidget(index));
    if (!editor || wasEditing)
        return true;
    // Moving on from one editor to the next cell selects its text, so that typing replaces it as
    // it did in the cell before; opening an editor on purpose lets the user add to the text.
    // An editor opened by typing has its first key already and is left as it is.
    if (m_movingToNextEditor)
        CellDelegate::setOpening(editor, CellDelegate::Opening::SelectAll);
    else if (trigger == DoubleClicked || trigger == EditKeyPressed)
        CellDelegate::setOpening(editor, CellDelegate::Opening::CaretAtEnd);
    return true;
}

void DBGrid::editAgain(const QModelIndex& cell, const QString& typed)
{
    // Not while the user is editing another cell already: that editor keeps its own text.
    if (state() == EditingState || !cell.isValid())
        return;
    setCurrentIndex(cell);
    if (!edit(cell, AllEditTriggers, nullptr))
        return;
    if (auto* editor = qobject_cast<QLineEdit*>(indexWidget(cell))) {
        editor->setText(typed);
        editor->setModified(true);
        editor->selectAll();
    }
}

void DBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    const bool moving = hint == QAbstractItemDelegate::EditNextItem ||
                        hint == QAbstractItemDelegate::EditPreviousItem;
    m_movingToNextEditor = moving;
    QTableView::closeEditor(editor, hint);
    m_movingToNextEditor = false;
    if (m_source)
        m_source->model().setEditorOpen(state() == EditingState);
}

void DBGrid::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copyCurrentRow();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void DBGrid::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    drawTheFocusAroundTheCurrentRow();
}

void DBGrid::drawTheFocusAroundTheCurrentRow()
{
    // The style's focus frame, as it draws it around a focused table's current item, here around
    // the whole current row: the grid picks rows, and the selection's colour over the row would
    // hide a frame around one of its cells.
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !current.isValid())
        return;
    const QHeaderView* header = horizontalHeader();
    QRect row;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (!header->isSectionHidden(column))
            row = row.united(visualRect(model()->index(current.row(), column)));
    }
    if (row.isEmpty())
        return;
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.rect = row;
    frame.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
    const QPalette::ColorGroup group =
        isEnabled() ? (isActiveWindow() ? QPalette::Active : QPalette::Inactive)
                    : QPalette::Disabled;
    frame.backgroundColor =
        palette().color(group, selectionModel()->isRowSelected(current.row(), current.parent())
                                   ? QPalette::Highlight
                                   : QPalette::Base);
    QPainter painter(viewport());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
}

void DBGrid::focusInEvent(QFocusEvent* event)
{
    QTableView::focusInEvent(event);
    viewport()->update();
}

void DBGrid::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void DBGrid::copyCurrentRow() const
{
    // The current row as one line of tab-separated values, in the columns' order on the screen,
    // the way spreadsheets and text editors take a pasted row; a NULL is an empty value.
    const QModelIndex current = currentIndex();
    if (!model() || !current.isValid())
        return;
    const QHeaderView* header = horizontalHeader();
    QStringList values;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (header->isSectionHidden(column))
            continue;
        values.append(model()->index(current.row(), column).data(Qt::DisplayRole).toString());
    }
    QGuiApplication::clipboard()->setText(values.join(u'\t'));
}

bool DBGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == horizontalHeader()->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            m_mouseOnColumnHeaders = true;
            break;
        case QEvent::MouseButtonRelease:
            m_mouseOnColumnHeaders = false;
            break;
        default:
            break;
        }
    }
    return QTableView::eventFilter(watched, event);
}

void DBGrid::noteColumnResized(int column)
{
    if (m_userSizedColumns || !m_mouseOnColumnHeaders)
        return;
    // The user drags a column's edge (or double-clicks it): from now on the widths are the
    // user's. The last column keeps the width it was stretched to, so nothing else jumps.
    QHeaderView* header = horizontalHeader();
    const int last = header->logicalIndex(header->count() - 1);
    if (column == last)
        return;
    m_userSizedColumns = true;
    const int lastWidth = header->sectionSize(last);
    header->setStretchLastSection(false);
    header->resizeSection(last, lastWidth);
}
