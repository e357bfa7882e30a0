// The site list: the ordered site entries as a table model, which the main
// window's list view mirrors. The texts live in a TSiteStore; this class adds
// what a view must hear of each change. It is also the list that the list
// file format loads into (one reset for the whole load) and saves from.
#pragma once

#include "import/ImportTypes.h"
#include "listfile/ListItems.h"
#include "sitedb/SiteStore.h"

#include <QAbstractTableModel>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A copy of one entry's texts.
struct SiteEntry {
    std::string caption;               // the site name
    std::vector<std::string> subItems; // [0] is the site URL; a file may hold more or none
};

class TSiteList : public QAbstractTableModel, public TListItems {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, UrlColumn = 1 };

    explicit TSiteList(QObject* parent = nullptr);
    ~TSiteList() override;

    // The site list's own operations.
    // Appends the sites at the end, in order, each with its URL as its one
    // sub-item; a view hears of them as one insertion. If one cannot be
    // stored (memory), none is added and the error goes on.
    void AppendEntries(const std::vector<ImportedSite>& sites);
    void RemoveEntry(int row);
    void RemoveAll();
    // The site URL; an entry without one raises "List index out of bounds (0)".
    std::string Url(int row) const;
    void SetUrl(int row, std::string_view url);
    SiteEntry Entry(int row) const;

    // What the changes of the list have touched since the last call: the
    // first row, kNoChange for none, and how many rows at the end no change
    // has touched (a removal or an insertion moves the rows after it, but
    // they stay the same rows). Every change counts, whatever made it (a
    // command, a load, a rename in place).
    TListChange TakeChange();
    // How many changes the list has had, counted as TakeFirstChange sees
    // them; only compared, to tell whether the list changed since a moment.
    std::uint64_t ChangeCount() const { return changes_; }

    // TListItems. The texts given out stay valid until the list next changes.
    void Clear() override;
    int Add() override;
    void SetCaption(int item, std::string_view text) override;
    void AppendSubItem(int item, std::string_view text) override;
    int Count() const override { return store_.Count(); }
    std::string_view Caption(int item) const override;
    int SubItemCount(int item) const override;
    std::string_view SubItem(int item, int index) const override;
    void BeginUpdate() override;
    void EndUpdate() override;
    void Reserve(int count) override;
    std::int64_t KnownLoadCost() const override { return store_.KnownLoadCost(); }

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Rename in place: only the name column, stored by TextToStore.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // A row dragged out of the list carries its site as a link, as a copy.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    void CellChanged(int row, int column);
    // Row `row` is about to change; the `after` rows after it stay as they are.
    void Touched(int row, int after)
    {
        change_.Add({row, std::max(after, 0)});
        ++changes_;
    }
    // The same for a change of row alone.
    void Touched(int row) { Touched(row, Count() - row - 1); }

    TSiteStore store_;
    int updateDepth_ = 0;
    // Rows of the store that a view has not been told of yet: an append
    // stores its rows first, so that a failure can take them back unseen.
    int unannounced_ = 0;
    TListChange change_;
    std::uint64_t changes_ = 0;
};
