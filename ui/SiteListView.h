// The site list control: a two-column report list ("Site Name", "Site URL")
// with grid lines, hot tracking, single selection and rename in place of the
// name column. Which cells can be edited is the model's business (its flags);
// the view only says when editing may start: F2, or a click on the row that
// is already selected. A row pressed and moved past the drag distance is
// dragged out as the model's MIME data, always as a copy; the copy key puts
// the same data on the clipboard, and the paste key is the window's to read.
#pragma once

#include <QStyledItemDelegate>
#include <QTableView>

class TSiteListView;

// Draws the rows: the row under the pointer in the hot-track (link) colour,
// every other row underlined, and the selection only while the list has the
// keyboard focus.
class TSiteListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit TSiteListDelegate(TSiteListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Public so that the look of a cell can be checked without a screen.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    TSiteListView* view_;
};

class TSiteListView : public QTableView {
    Q_OBJECT

public:
    static constexpr int NameColumnWidth = 150;
    static constexpr int UrlColumnWidth = 390;

    explicit TSiteListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // The row under the mouse pointer, or -1.
    int HotRow() const { return hotRow_; }
    // A name is being renamed in place.
    bool IsEditing() const { return state() == EditingState; }

signals:
    // The paste key (Ctrl+V) was pressed on the list.
    void PasteRequested();

protected slots:
    // Qt moves the selection to a neighbour of a removed selected row; the
    // list never selects an entry by itself, so then none stays selected,
    // and none is current.
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    // New sites (an Add, an import, a paste) come into view: the first of
    // them is scrolled to, neither selected nor made current.
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    // The selected row's first cell; invalid when none is selected.
    QModelIndex SelectedRow() const;
    void CopySelectedRow();
    // Scrolls up or down until the row is in view, never sideways.
    void ScrollRowIntoView(int row);
    void EnableDragOut();
    void ApplyColumnWidths();
    void ApplyRowHeight();
    void TrackPointer(const QPoint& viewportPos);
    void SetHotRow(int row);

    int hotRow_ = -1;
};
