#include "ui/SiteListView.h"

#include "sitedb/DragDropFormats.h"
#include "ui/X11DragData.h"

#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

TSiteListDelegate::TSiteListDelegate(TSiteListView* view) : QStyledItemDelegate(view), view_(view) {}

void TSiteListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    // The view has already laid the style's selected-row panel under the
    // cell; without the focus the cell must look unselected, so cover it.
    if ((option.state & QStyle::State_Selected) && !view_->hasFocus())
        painter->fillRect(option.rect, option.palette.brush(QPalette::Base));
    QStyledItemDelegate::paint(painter, option, index);
}

void TSiteListDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Hover is ours to draw, not the style's.
    option->state &= ~QStyle::State_MouseOver;
    if (!view_->hasFocus())
        option->state &= ~QStyle::State_Selected;
    if (index.row() == view_->HotRow()) {
        option->palette.setColor(QPalette::Text, option->palette.color(QPalette::Link));
        option->font.setUnderline(false);
    } else {
        option->font.setUnderline(true);
    }
}

TSiteListView::TSiteListView(QWidget* parent) : QTableView(parent)
{
    setItemDelegate(new TSiteListDelegate(this));
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    // The list is the only control that takes the focus; Tab must not wander
    // from cell to cell inside it.
    setTabKeyNavigation(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setShowGrid(true);
    setGridStyle(Qt::SolidLine);
    setWordWrap(false);
    setSortingEnabled(false);
    setCornerButtonEnabled(false);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);

    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);

    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    ApplyRowHeight();
    EnableDragOut();
}

void TSiteListView::setModel(QAbstractItemModel* model)
{
    // The base ignores the same model again; so must we, or the disconnect
    // below would cut the view's own links to it.
    if (model == this->model())
        return;
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    SetHotRow(-1);
    if (model) {
        // A reset rebuilds the header's sections at their default size; the
        // header hears of it first (it connected first), then we restore.
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            SetHotRow(-1);
            ApplyColumnWidths();
        });
        connect(model, &QAbstractItemModel::columnsInserted, this, &TSiteListView::ApplyColumnWidths);
    }
    ApplyColumnWidths();
}

void TSiteListView::ApplyColumnWidths()
{
    QHeaderView* header = horizontalHeader();
    if (header->count() > 0)
        header->resizeSection(0, NameColumnWidth);
    if (header->count() > 1)
        header->resizeSection(1, UrlColumnWidth);
}

void TSiteListView::ApplyRowHeight()
{
    // A report list's row: the text height and a few pixels, far tighter than
    // the item view's own default.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
}

bool TSiteListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // F2 renames the entry whichever of its cells is current.
    if (trigger == EditKeyPressed && index.isValid() && index.column() != 0)
        return QTableView::edit(index.siblingAtColumn(0), trigger, event);
    return QTableView::edit(index, trigger, event);
}

void TSiteListView::keyPressEvent(QKeyEvent* e)
{
    // Not the base's copy, which takes the text of the current cell alone:
    // the name, from the name column.
    if (e->matches(QKeySequence::Copy)) {
        CopySelectedRow();
        e->accept();
        return;
    }
    if (e->matches(QKeySequence::Paste)) {
        e->accept();
        emit PasteRequested();
        return;
    }
    // Ctrl+Home and Ctrl+End go to the first and last row; Qt would make
    // the last cell of the row current too and scroll sideways to show it,
    // cutting off the start of the names.
    if ((e->key() == Qt::Key_Home || e->key() == Qt::Key_End) && (e->modifiers() & Qt::ControlModifier)) {
        const int x = horizontalScrollBar()->value();
        // With no current row Qt takes any move to the first row, Ctrl+End
        // too: it starts from the first row, not chosen, and goes on to the
        // last.
        if (e->key() == Qt::Key_End && !currentIndex().isValid() && model() &&
            model()->rowCount(rootIndex()) > 0 && selectionModel())
            selectionModel()->setCurrentIndex(model()->index(0, 0, rootIndex()), QItemSelectionModel::NoUpdate);
        QTableView::keyPressEvent(e);
        horizontalScrollBar()->setValue(x);
        return;
    }
    QTableView::keyPressEvent(e);
}

void TSiteListView::mousePressEvent(QMouseEvent* e)
{
    // A click below the last row (or right of the last column) selects
    // nothing, as in a report list.
    if (!indexAt(e->position().toPoint()).isValid() && e->button() == Qt::LeftButton) {
        clearSelection();
        setFocus(Qt::MouseFocusReason);
        return;
    }
    QTableView::mousePressEvent(e);
}

void TSiteListView::mouseMoveEvent(QMouseEvent* e)
{
    TrackPointer(e->position().toPoint());
    QTableView::mouseMoveEvent(e);
}

bool TSiteListView::viewportEvent(QEvent* e)
{
    if (e->type() == QEvent::Leave)
        SetHotRow(-1);
    return QTableView::viewportEvent(e);
}

void TSiteListView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // The wheel moves the rows under a pointer that stays where it is.
    if (hotRow_ >= 0)
        TrackPointer(viewport()->mapFromGlobal(QCursor::pos()));
}

void TSiteListView::TrackPointer(const QPoint& viewportPos)
{
    SetHotRow(viewport()->rect().contains(viewportPos) ? indexAt(viewportPos).row() : -1);
}

void TSiteListView::SetHotRow(int row)
{
    if (row == hotRow_)
        return;
    hotRow_ = row;
    if (row >= 0)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
    viewport()->update();
}

void TSiteListView::focusInEvent(QFocusEvent* e)
{
    // Qt makes the first cell current when a list without a current cell
    // gets the focus: it is drawn framed as if selected, F2 would rename it
    // and Down would skip to the second row. Only the user chooses a row.
    const bool hadCurrent = currentIndex().isValid();
    QTableView::focusInEvent(e);
    if (!hadCurrent && selectionModel())
        selectionModel()->clearCurrentIndex();
    viewport()->update(); // the selection shows again
}

void TSiteListView::focusOutEvent(QFocusEvent* e)
{
    QTableView::focusOutEvent(e);
    viewport()->update(); // the selection is hidden, not cleared
}

void TSiteListView::changeEvent(QEvent* e)
{
    QTableView::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        ApplyRowHeight();
}

void TSiteListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    bool selectedGoes = false;
    if (selectionModel())
        for (const QModelIndex& row : selectionModel()->selectedRows())
            selectedGoes |= row.row() >= start && row.row() <= end;
    QTableView::rowsAboutToBeRemoved(parent, start, end);
    if (selectedGoes) {
        // Nor does a neighbour become current: the next Down selects the
        // first row, and F2 renames nothing.
        clearSelection();
        selectionModel()->clearCurrentIndex();
    }
}

void TSiteListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QTableView::rowsInserted(parent, start, end);
    // The headers have the new rows already (they hear of them first).
    if (!parent.isValid())
        ScrollRowIntoView(start);
}

void TSiteListView::ScrollRowIntoView(int row)
{
    // The scroll bars may not have the new rows' room yet.
    updateGeometries();
    const int x = horizontalScrollBar()->value();
    scrollTo(model()->index(row, 0), EnsureVisible);
    horizontalScrollBar()->setValue(x);
}

void TSiteListView::EnableDragOut()
{
    // Rows go out, nothing comes in: drops fall through to the window. Qt's
    // own press and move handling starts the drag, so that a plain click
    // keeps its meaning (a click on the selected row still renames).
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
}

void TSiteListView::startDrag(Qt::DropActions)
{
    // Not the base's startDrag: it removes the rows when a target answers
    // with a move, and the list must never change by a drag.
    const QModelIndex row = SelectedRow();
    QMimeData* data = row.isValid() ? model()->mimeData({row}) : nullptr;
    if (!data)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // The row itself under the pointer, as a report list shows what it drags.
    QRect rowRect = visualRect(row);
    for (int column = 1; column < model()->columnCount(); ++column)
        rowRect |= visualRect(row.siblingAtColumn(column));
    rowRect &= viewport()->rect();
    if (!rowRect.isEmpty()) {
        drag->setPixmap(viewport()->grab(rowRect));
        // The drag starts a little away from the press: the row stays under
        // the pointer all the same.
        const QPoint at = viewport()->mapFromGlobal(QCursor::pos()) - rowRect.topLeft();
        drag->setHotSpot(QPoint(qBound(0, at.x(), rowRect.width() - 1), qBound(0, at.y(), rowRect.height() - 1)));
    }
    // Qt's X11 code would give the name-less form of the browsers' format.
    if (data->hasFormat(QString::fromLatin1(kMozUrlMime)))
        OfferDragFormatBytes(kMozUrlMime, data->data(QString::fromLatin1(kMozUrlMime)));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

QModelIndex TSiteListView::SelectedRow() const
{
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? QModelIndex() : rows.first();
}

void TSiteListView::CopySelectedRow()
{
    // What a drag of the row carries; an entry without a URL has no link, so
    // the clipboard keeps what it holds.
    const QModelIndex row = SelectedRow();
    QMimeData* data = row.isValid() ? model()->mimeData({row}) : nullptr;
    if (!data)
        return;
    const QByteArray mozUrl = data->data(QString::fromLatin1(kMozUrlMime));
    QGuiApplication::clipboard()->setMimeData(data);
    // As for the drag: Qt's X11 code would give the URL without the name.
    if (!mozUrl.isEmpty())
        OfferClipboardFormatBytes(kMozUrlMime, mozUrl);
}
