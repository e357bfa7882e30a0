// The site list: the ordered site entries as a table model, which the main
// window's list view mirrors. The texts live in a TSiteStore; this class adds
// what a view must hear of each change. It is also the list that the list
// file format loads into (one reset for the whole load) and saves from.
#pragma once

#include "sitedb/ListItems.h"
#include "sitedb/SiteStore.h"

#include <QAbstractTableModel>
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
    int AddEntry(std::string_view caption, std::string_view url);
    void RemoveEntry(int row);
    void RemoveAll();
    // The site URL; an entry without one raises "List index out of bounds (0)".
    std::string Url(int row) const;
    void SetUrl(int row, std::string_view url);
    SiteEntry Entry(int row) const;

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

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Rename in place: only the name column, stored by TextToStore.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    void CellChanged(int row, int column);

    TSiteStore store_;
    int updateDepth_ = 0;
};
