#include "SiteList.h"

#include "Exceptions.h"
#include "SiteText.h"

TSiteList::TSiteList(QObject* parent) : QAbstractTableModel(parent) {}

SiteEntry& TSiteList::At(int row)
{
    if (row < 0 || row >= Count())
        RaiseListIndexError(row);
    return entries_[static_cast<std::size_t>(row)];
}

const SiteEntry& TSiteList::At(int row) const
{
    if (row < 0 || row >= Count())
        RaiseListIndexError(row);
    return entries_[static_cast<std::size_t>(row)];
}

void TSiteList::CellChanged(int row, int column)
{
    if (updateDepth_ == 0) {
        const QModelIndex cell = index(row, column);
        emit dataChanged(cell, cell);
    }
}

int TSiteList::AddEntry(std::string caption, std::string url)
{
    const int row = Add();
    At(row).caption = std::move(caption);
    At(row).subItems.push_back(std::move(url));
    CellChanged(row, NameColumn);
    CellChanged(row, UrlColumn);
    return row;
}

void TSiteList::RemoveEntry(int row)
{
    At(row);
    beginRemoveRows({}, row, row);
    entries_.erase(entries_.begin() + row);
    endRemoveRows();
}

void TSiteList::RemoveAll() { Clear(); }

const std::string& TSiteList::Url(int row) const { return SubItem(row, 0); }

void TSiteList::SetUrl(int row, std::string url)
{
    SiteEntry& entry = At(row);
    if (entry.subItems.empty())
        RaiseListIndexError(0);
    entry.subItems[0] = std::move(url);
    CellChanged(row, UrlColumn);
}

void TSiteList::Clear()
{
    if (updateDepth_ > 0) {
        entries_.clear();
        return;
    }
    beginResetModel();
    entries_.clear();
    entries_.shrink_to_fit();
    endResetModel();
}

int TSiteList::Add()
{
    const int row = Count();
    if (updateDepth_ > 0) {
        entries_.emplace_back();
        return row;
    }
    beginInsertRows({}, row, row);
    entries_.emplace_back();
    endInsertRows();
    return row;
}

void TSiteList::SetCaption(int item, std::string_view text)
{
    At(item).caption.assign(text);
    CellChanged(item, NameColumn);
}

void TSiteList::AppendSubItem(int item, std::string_view text)
{
    SiteEntry& entry = At(item);
    entry.subItems.emplace_back(text);
    if (entry.subItems.size() == 1)
        CellChanged(item, UrlColumn);
}

const std::string& TSiteList::Caption(int item) const { return At(item).caption; }

int TSiteList::SubItemCount(int item) const { return static_cast<int>(At(item).subItems.size()); }

const std::string& TSiteList::SubItem(int item, int index) const
{
    const SiteEntry& entry = At(item);
    if (index < 0 || index >= static_cast<int>(entry.subItems.size()))
        RaiseListIndexError(index);
    return entry.subItems[static_cast<std::size_t>(index)];
}

void TSiteList::BeginUpdate()
{
    if (updateDepth_++ == 0)
        beginResetModel();
}

void TSiteList::EndUpdate()
{
    if (--updateDepth_ == 0) {
        // Growth while loading leaves spare room; give it back.
        entries_.shrink_to_fit();
        endResetModel();
    }
}

int TSiteList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

int TSiteList::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TSiteList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const SiteEntry& entry = entries_[static_cast<std::size_t>(index.row())];
    if (index.column() == NameColumn)
        return DisplayText(entry.caption);
    return entry.subItems.empty() ? QString() : DisplayText(entry.subItems.front());
}

QVariant TSiteList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == NameColumn ? QStringLiteral("Site Name") : QStringLiteral("Site URL");
}

Qt::ItemFlags TSiteList::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == NameColumn)
        f |= Qt::ItemIsEditable;
    return f;
}

bool TSiteList::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != NameColumn || role != Qt::EditRole ||
        index.row() >= Count())
        return false;
    std::string text = StoredText(value.toString());
    SiteEntry& entry = entries_[static_cast<std::size_t>(index.row())];
    // An edit that changes nothing keeps a foreign file's bytes as they were.
    if (DisplayText(entry.caption) == value.toString())
        return true;
    entry.caption = std::move(text);
    emit dataChanged(index, index);
    return true;
}
