#include "DBGrid.h"

#include "CellDelegate.h"
#include "GridAccessible.h"
#include "RecordSelectorHeader.h"
#include "RecordSource.h"
#include "RowWindow.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleOptionFocusRect>

DBGrid::DBGrid(QWidget* parent) : QTableView(parent), m_window(new RowWindow(this))
{
    // Assistive technology reads the grid as a table of all the record set's rows.
    static const bool accessibleAsAWholeTable = [] {
        QAccessible::installFactory(&GridAccessible::create);
        return true;
    }();
    Q_UNUSED(accessibleAsAWholeTable);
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
    connect(verticalHeader(), &QHeaderView::sectionResized, this,
            [this](int, int, int height) { makeEveryRowAsHighAs(height); });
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
    m_window->setSourceModel(&recordset);
    setModel(m_window);
    connect(&recordset, &Recordset::currentRowChanged, this, &DBGrid::showCurrentRecord);
    connect(&recordset, &Recordset::cellEditRefused, this, &DBGrid::editAgain);
    // The record at the top stays at the top when the rows are read again.
    connect(&recordset, &Recordset::anchorMoved, this,
            [this](int row) { scrollToRow(row, PositionAtTop); });
    connect(&recordset, &QAbstractItemModel::modelReset, this,
            [&recordset] { recordset.setEditorOpen(false); });
    // Rows added beyond the window still lengthen the scroll bar.
    connect(&recordset, &QAbstractItemModel::rowsInserted, this, [this] { updateGeometries(); });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &DBGrid::takeCurrentRecordFromGrid);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    m_currentColumn = current.column();
            });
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
    // On the screen first: the window of rows then holds it, wherever the grid was scrolled to.
    scrollToRow(row);
    const int column = currentIndex().isValid() ? currentIndex().column() : m_currentColumn;
    const QModelIndex index = indexOfRecord(row, column);
    if (!index.isValid())
        return;
    if (index != currentIndex())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
    else if (!selectionModel()->isRowSelected(index.row(), {}))
        selectionModel()->select(index,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void DBGrid::takeCurrentRecordFromGrid(const QModelIndex& current)
{
    if (current.isValid() && m_source && !m_takingBackTheCurrentRecord)
        m_source->model().setCurrentRow(recordRow(current));
}

void DBGrid::takeBackTheCurrentRecord()
{
    // The current record's row left the window when the user scrolled far away, and its index
    // with it; back in the window, it is marked again where it is, without scrolling to it.
    if (!m_source || currentIndex().isValid())
        return;
    const Recordset& rows = m_source->model();
    const int picked = rows.pendingPick().row;
    const QModelIndex index =
        indexOfRecord(picked >= 0 ? picked : rows.AbsolutePosition(), m_currentColumn);
    if (!index.isValid())
        return;
    const QScopedValueRollback taking(m_takingBackTheCurrentRecord, true);
    const bool autoScrolling = hasAutoScroll();
    setAutoScroll(false);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    setAutoScroll(autoScrolling);
}

int DBGrid::recordRow(const QModelIndex& index) const
{
    if (!index.isValid())
        return -1;
    if (index.model() != m_window)
        return index.row();
    return m_window->first() + index.row();
}

QModelIndex DBGrid::indexOfRecord(int row, int column) const
{
    if (model() != m_window)
        return model() ? model()->index(row, column) : QModelIndex();
    if (!m_window->holds(row))
        return {};
    return m_window->index(row - m_window->first(), column);
}

const QAbstractItemModel* DBGrid::records() const
{
    if (model() == m_window)
        return m_window->sourceModel();
    return model();
}

int DBGrid::recordCount() const
{
    const QAbstractItemModel* rows = records();
    return rows ? rows->rowCount() : 0;
}

int DBGrid::currentRecordRow() const
{
    if (currentIndex().isValid())
        return recordRow(currentIndex());
    // Scrolled away from the window of rows, the current record is the record set's.
    if (!m_source || model() != m_window)
        return -1;
    const Recordset& rows = m_source->model();
    const int picked = rows.pendingPick().row;
    return picked >= 0 ? picked : rows.AbsolutePosition();
}

int DBGrid::currentColumn() const
{
    return currentIndex().isValid() ? currentIndex().column() : m_currentColumn;
}

bool DBGrid::isRecordSelected(int row) const
{
    if (row < 0 || !selectionModel())
        return false;
    const QModelIndex index = indexOfRecord(row, 0);
    if (index.isValid())
        return selectionModel()->isRowSelected(index.row(), {});
    // A row outside the window of rows has no selection of the view's; the grid selects only
    // the current record.
    return row == currentRecordRow();
}

void DBGrid::makeCurrentRecord(int row)
{
    if (row < 0 || row >= recordCount() || !selectionModel())
        return;
    scrollToRow(row);
    const QModelIndex index = indexOfRecord(row, currentColumn());
    if (index.isValid())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // Not the table view's own: it would tell assistive technology the cell's place in the
    // window of rows, where the grid's accessible table counts the rows of the whole table.
    if (current.isValid())
        tellAssistiveTechnology(QAccessible::Focus, current);
    QAbstractItemView::currentChanged(current, previous);
}

void DBGrid::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    const QModelIndex added = selected.indexes().value(0);
    if (added.isValid())
        tellAssistiveTechnology(QAccessible::SelectionAdd, added);
    const QModelIndex removed = deselected.indexes().value(0);
    if (removed.isValid())
        tellAssistiveTechnology(QAccessible::SelectionRemove, removed);
    QAbstractItemView::selectionChanged(selected, deselected);
}

void DBGrid::tellAssistiveTechnology(QAccessible::Event type, const QModelIndex& index)
{
    if (!QAccessible::isActive() || !records())
        return;
    QAccessibleEvent event(this, type);
    event.setChild(
        GridAccessible::childIndex(recordRow(index), index.column(), records()->columnCount()));
    QAccessible::updateAccessibility(&event);
}

int DBGrid::rowsInPageStep() const
{
    // The rows wholly on the screen, as the table view counts them for its page step.
    const int height = std::max(1, verticalHeader()->defaultSectionSize());
    return std::max(1, viewport()->height() / height);
}

int DBGrid::rowsOnScreen() const
{
    const int height = std::max(1, verticalHeader()->defaultSectionSize());
    return std::max(1, (viewport()->height() + height - 1) / height);
}

int DBGrid::lastTopRow() const
{
    return std::max(0, m_window->sourceRows() - rowsInPageStep());
}

void DBGrid::scrollToRow(int row, ScrollHint hint)
{
    const int page = rowsInPageStep();
    int top = m_topRow;
    switch (hint) {
    case EnsureVisible:
        if (row < top)
            top = row;
        else if (row >= top + page)
            top = row - page + 1;
        break;
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        top = row - page + 1;
        break;
    case PositionAtCenter:
        top = row - page / 2;
        break;
    }
    showFromRow(top);
}

void DBGrid::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const int row = recordRow(index);
    scrollToRow(row, hint);
    // The column as the table view brings it into sight; the row is on the screen by now.
    const QModelIndex cell = indexOfRecord(row, index.column());
    if (!cell.isValid())
        return;
    {
        const QScopedValueRollback placing(m_placingRows, true);
        QTableView::scrollTo(cell, EnsureVisible);
    }
    placeTheRowsOnScreen();
}

void DBGrid::showFromRow(int top)
{
    top = std::clamp(top, 0, lastTopRow());
    const bool moved = top != m_topRow;
    m_topRow = top;
    const int firstBefore = m_window->first();
    const int screen = rowsOnScreen();
    int from = top - screen;
    int to = top + 2 * screen;
    // An open editor's row stays among the rows the view holds, as far as they reach.
    if (m_editorRow >= 0 && state() == EditingState) {
        if (std::max(to, m_editorRow) - std::min(from, m_editorRow) < m_window->capacity()) {
            from = std::min(from, m_editorRow);
            to = std::max(to, m_editorRow);
        } else if (!m_window->holds(from) || !m_window->holds(to)) {
            finishTheFarEdit();
        }
    }
    m_window->hold(from, to);
    if (m_window->first() != firstBefore) {
        // The view lays its rows out anew at once, rather than at its next turn, so that the
        // rows scrolled to are painted, and asked for, with the next paint.
        executeDelayedItemsLayout();
        viewport()->update();
        verticalHeader()->viewport()->update();
    }
    placeTheRowsOnScreen();
    if (m_window->first() != firstBefore)
        takeBackTheCurrentRecord();
    if (moved && m_source)
        m_source->model().setAnchorRow(top);
}

void DBGrid::placeTheRowsOnScreen()
{
    // The scroll bar spans the whole record set, and the table view shows its window from the
    // row at the top.
    const QScopedValueRollback placing(m_placingRows, true);
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, lastTopRow());
    bar->setPageStep(rowsInPageStep());
    bar->setSingleStep(1);
    bar->setValue(m_topRow);
    QHeaderView* rows = verticalHeader();
    const int offset =
        m_window->holds(m_topRow) ? rows->sectionPosition(m_topRow - m_window->first()) : 0;
    if (rows->offset() != offset) {
        rows->setOffset(offset);
        viewport()->update();
    }
    updateEditorGeometries();
}

void DBGrid::updateGeometries()
{
    {
        const QScopedValueRollback placing(m_placingRows, true);
        QTableView::updateGeometries();
    }
    showFromRow(m_topRow);
}

void DBGrid::scrollContentsBy(int dx, int dy)
{
    if (dy != 0 && !m_placingRows)
        showFromRow(verticalScrollBar()->value());
    if (dx != 0)
        QTableView::scrollContentsBy(dx, 0);
}

QModelIndex DBGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const int rows = m_window->sourceRows();
    if (!m_source || rows == 0)
        return QTableView::moveCursor(cursorAction, modifiers);
    const Recordset& recordset = m_source->model();
    int row = recordRow(currentIndex());
    if (row < 0)
        row = recordset.pendingPick().row >= 0 ? recordset.pendingPick().row
                                               : recordset.AbsolutePosition();
    if (row < 0)
        return QTableView::moveCursor(cursorAction, modifiers);
    const int column = currentIndex().isValid() ? currentIndex().column() : m_currentColumn;
    const bool control = modifiers & Qt::ControlModifier;
    // A page is as many rows as the screen is high, as the table view moves by.
    const int height = std::max(1, verticalHeader()->defaultSectionSize());
    const int page = std::max(1, (viewport()->height() + height - 1) / height);
    const auto to = [this, rows](int target, int toColumn) {
        target = std::clamp(target, 0, rows - 1);
        scrollToRow(target);
        return indexOfRecord(target, toColumn);
    };
    switch (cursorAction) {
    case MovePageUp:
        return to(row - page, column);
    case MovePageDown:
        return to(row + page, column);
    case MoveHome:
        if (control)
            return to(0, firstShownColumn());
        break;
    case MoveEnd:
        if (control)
            return to(rows - 1, lastShownColumn());
        break;
    default:
        break;
    }
    // Every other move goes at most one row from the current one: with that on the screen, the
    // window holds the rows either side of it, as the table view finds them. A current record
    // scrolled far away is brought back first, as the table view does when a key moves on.
    scrollToRow(row);
    takeBackTheCurrentRecord();
    return QTableView::moveCursor(cursorAction, modifiers);
}

int DBGrid::firstShownColumn() const
{
    const QHeaderView* header = horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        if (!header->isSectionHidden(header->logicalIndex(visual)))
            return header->logicalIndex(visual);
    }
    return 0;
}

int DBGrid::lastShownColumn() const
{
    const QHeaderView* header = horizontalHeader();
    for (int visual = header->count() - 1; visual >= 0; --visual) {
        if (!header->isSectionHidden(header->logicalIndex(visual)))
            return header->logicalIndex(visual);
    }
    return 0;
}

void DBGrid::makeEveryRowAsHighAs(int height)
{
    // All rows are as high as each other, so that a row's place is its number times the height,
    // at any size of the table: sizing one row sizes them all.
    if (m_sizingRows || height <= 0)
        return;
    const QScopedValueRollback sizing(m_sizingRows, true);
    verticalHeader()->setDefaultSectionSize(height);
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
            m_source->model().editorOpenedAt(m_window->mapToSource(index));
    }
    if (newEditor && indexWidget(index)) {
        m_editorIndex = index;
        m_editorRow = recordRow(index);
    }
    QWidget* editor = indexWidget(index);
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
    scrollToRow(cell.row());
    const QModelIndex index = indexOfRecord(cell.row(), cell.column());
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    if (!edit(index, AllEditTriggers, nullptr))
        return;
    if (QWidget* editor = indexWidget(index))
        CellDelegate::retype(editor, typed);
}

void DBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    const bool moving = hint == QAbstractItemDelegate::EditNextItem ||
                        hint == QAbstractItemDelegate::EditPreviousItem;
    m_movingToNextEditor = moving;
    QTableView::closeEditor(editor, hint);
    m_movingToNextEditor = false;
    if (state() != EditingState)
        m_editorRow = -1;
    if (m_source)
        m_source->model().setEditorOpen(state() == EditingState);
}

void DBGrid::finishTheFarEdit()
{
    // The editor's row would leave the rows the view holds, and the view would drop the editor
    // with what was typed: the edit ends as when the user leaves the cell, written.
    QWidget* editor = m_editorIndex.isValid() ? indexWidget(m_editorIndex) : nullptr;
    m_editorRow = -1;
    if (!editor)
        return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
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
