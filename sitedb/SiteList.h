// The site list: the ordered site entries, a model of its own that the main
// window's list view mirrors. It is also the list that the list file format
// loads into and saves from.
#pragma once

#include "ListItems.h"

#include <QAbstractTableModel>
#include <string>
#include <vector>

struct SiteEntry {
    std::string caption;               // the site name
    std::vector<std::string> subItems; // [0] is the site URL; a file may hold more or none
};

class TSiteList : public QAbstractTableModel, public TListItems {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, UrlColumn = 1 };

    explicit TSiteList(QObject* parent = nullptr);

    // The site list's own operations.
    int AddEntry(std::string caption, std::string url);
    void RemoveEntry(int row);
    void RemoveAll();
    // The site URL; an entry without one raises "List index out of bounds (0)".
    const std::string& Url(int row) const;
    void SetUrl(int row, std::string url);
    const SiteEntry& Entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }

    // TListItems
    void Clear() override;
    int Add() override;
    void SetCaption(int item, std::string_view text) override;
    void AppendSubItem(int item, std::string_view text) override;
    int Count() const override { return static_cast<int>(entries_.size()); }
    const std::string& Caption(int item) const override;
    int SubItemCount(int item) const override;
    const std::string& SubItem(int item, int index) const override;
    void BeginUpdate() override;
    void EndUpdate() override;

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Rename in place: only the name column, stored as typed text.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    SiteEntry& At(int row);
    const SiteEntry& At(int row) const;
    void CellChanged(int row, int column);

    std::vector<SiteEntry> entries_;
    int updateDepth_ = 0;
};
