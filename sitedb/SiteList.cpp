/*
 * Puts a flat two-column Qt model over the text store. Every changing method first records the
 * touched rows, then alters the store and lets the view know. Between BeginUpdate and EndUpdate
 * one model reset stands in for the signals of adds, appended entries, cleared lists and changed
 * cells. Reads go straight to the store, and texts become QStrings only when a view asks for them.
 */
#include "sitedb/SiteList.h"

#include "platform/Exceptions.h"
#include "sitedb/DragDropFormats.h"
#include "sitedb/SiteText.h"

#include <QMimeData>
#include <utility>

TSiteList::TSiteList(QObject* parent) : QAbstractTableModel(parent) {}

TSiteList::~TSiteList() = default;

void TSiteList::CellChanged(int row, int column)
{
    // Inside an update the open reset already makes the view read everything again.
    if (updateDepth_ == 0) {
        const QModelIndex cell = index(row, column);
        emit dataChanged(cell, cell);
    }
}

void TSiteList::AppendEntries(const std::vector<ImportedSite>& sites)
{
    // With no sites the last row would come before the first, a range beginInsertRows must not
    // get.
    if (sites.empty())
        return;
    const int first = Count();
    Touched(first, 0);
    try {
        for (const ImportedSite& site : sites) {
            const int row = store_.Add();
            store_.SetCaption(row, site.name);
            store_.AppendSubItem(row, site.url);
        }
    } catch (...) {
        // Taken straight from the store, last row first: the view never heard of these rows, so no
        // removal is signalled, and the older rows keep their places.
        while (store_.Count() > first)
            store_.Remove(store_.Count() - 1);
        throw;
    }
    if (updateDepth_ > 0)
        return; // the reset at the end of the update tells the view
    // The view counts the rows as they were before the insertion, as Qt asks.
    unannounced_ = static_cast<int>(sites.size());
    // With 3 rows and 2 new sites the store already counts 5, rowCount still gives 3, and rows 3
    // to 4 are announced.
    beginInsertRows({}, first, Count() - 1);
    unannounced_ = 0;
    endInsertRows();
}

void TSiteList::RemoveEntry(int row)
{
    if (row < 0 || row >= Count())
        RaiseListIndexError(row);
    // Must come before the removal, since it works out the rows behind from the current count:
    // removing row 1 of 5 records 5 - 1 - 1 = 3 untouched rows.
    Touched(row);
    beginRemoveRows({}, row, row);
    store_.Remove(row);
    endRemoveRows();
}

void TSiteList::RemoveAll() { Clear(); }

std::string TSiteList::Url(int row) const { return std::string(SubItem(row, 0)); }

void TSiteList::SetUrl(int row, std::string_view url)
{
    // A row that does not exist raises here too, before any change is recorded.
    if (store_.SubItemCount(row) == 0)
        RaiseListIndexError(0);
    Touched(row); // before: a failure part-way may have changed it
    store_.SetSubItem(row, 0, url);
    CellChanged(row, UrlColumn);
}

SiteEntry TSiteList::Entry(int row) const
{
    SiteEntry entry;
    entry.caption = store_.Caption(row);
    const int count = store_.SubItemCount(row);
    entry.subItems.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        entry.subItems.emplace_back(store_.SubItem(row, i));
    return entry;
}

void TSiteList::Clear()
{
    // Zero rows stay untouched at the end, so the whole list counts as changed.
    Touched(0, 0);
    // Within an update BeginUpdate has already opened the reset, and a second must not be nested
    // in it.
    if (updateDepth_ == 0)
        beginResetModel();
    store_.Clear();
    if (updateDepth_ == 0)
        endResetModel();
}

int TSiteList::Add()
{
    const int row = Count();
    Touched(row, 0);
    if (updateDepth_ > 0)
        return store_.Add();
    beginInsertRows({}, row, row);
    store_.Add();
    endInsertRows();
    return row;
}

void TSiteList::SetCaption(int item, std::string_view text)
{
    Touched(item); // before: a failure part-way may have changed it
    store_.SetCaption(item, text);
    CellChanged(item, NameColumn);
}

void TSiteList::AppendSubItem(int item, std::string_view text)
{
    Touched(item); // before: a failure part-way may have changed it
    store_.AppendSubItem(item, text);
    // Only the first sub-item is shown, so later ones change no visible cell.
    if (store_.SubItemCount(item) == 1)
        CellChanged(item, UrlColumn);
}

// Leaves an empty record behind, so the next call reports only later changes; the running change
// count is not reset.
TListChange TSiteList::TakeChange() { return std::exchange(change_, TListChange{}); }

std::string_view TSiteList::Caption(int item) const { return store_.Caption(item); }

int TSiteList::SubItemCount(int item) const { return store_.SubItemCount(item); }

std::string_view TSiteList::SubItem(int item, int index) const { return store_.SubItem(item, index); }

void TSiteList::BeginUpdate()
{
    // Updates may nest: only the outermost pair resets the model, so each call needs its
    // EndUpdate.
    if (updateDepth_++ == 0)
        beginResetModel();
}

void TSiteList::Reserve(int count) { store_.Reserve(count); }

void TSiteList::EndUpdate()
{
    if (--updateDepth_ == 0)
        endResetModel();
}

int TSiteList::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : Count() - unannounced_;
}

int TSiteList::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TSiteList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    if (index.column() == NameColumn)
        return DisplayText(store_.Caption(index.row()));
    // An entry without a URL shows an empty cell; asking the store for sub-item 0 would raise.
    return store_.SubItemCount(index.row()) == 0 ? QString() : DisplayText(store_.SubItem(index.row(), 0));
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
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == NameColumn)
        f |= Qt::ItemIsEditable;
    return f;
}

bool TSiteList::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != NameColumn || role != Qt::EditRole ||
        index.row() >= Count())
        return false;
    // The editor was filled with the name as shown: an edit that changes
    // nothing keeps a foreign file's bytes as they were.
    const std::string_view current = Caption(index.row());
    const FilledText filled{std::string(current), DisplayText(current)};
    const std::string bytes = TextToStore(value.toString(), &filled, current);
    // Equal bytes skip SetCaption, so an edit that alters nothing is not counted as a change, yet
    // still succeeds.
    if (bytes != current)
        SetCaption(index.row(), bytes);
    return true;
}

QStringList TSiteList::mimeTypes() const
{
    return {QString::fromLatin1(kUriListMime), QString::fromLatin1(kMozUrlMime),
            QString::fromLatin1(kPlainTextMime), QString::fromLatin1(kChromiumBookmarkMime)};
}

QMimeData* TSiteList::mimeData(const QModelIndexList& indexes) const
{
    // The cells of one row, whichever were given: the first one's site. An
    // entry read from a file may have no URL, and then there is no link.
    for (const QModelIndex& index : indexes) {
        if (!index.isValid() || index.row() >= Count())
            continue;
        // The first valid index decides alone; later rows are not tried.
        if (SubItemCount(index.row()) == 0)
            return nullptr;
        // Ownership passes to the caller, as Qt expects of mimeData.
        return SiteDragData(Caption(index.row()), SubItem(index.row(), 0)).release();
    }
    return nullptr;
}
