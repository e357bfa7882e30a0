// The site list: the ordered site entries, a model of its own that the main
// window's list view mirrors. It is also the list that the list file format
// loads into and saves from.
#pragma once

#include "ListItems.h"

#include <QAbstractTableModel>
#include <cstdint>
#include <memory>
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
    int Count() const override { return static_cast<int>(rows_.size()); }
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
    // An entry's texts lie together in one block of the text store: the
    // caption's bytes, then each sub-item as a 4-byte length and its bytes.
    // Entries cost 20 bytes here plus their texts, with no allocation of
    // their own, which keeps a large list small and quick to load.
    struct Row {
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0; // all its bytes in the block
        std::uint32_t captionSize = 0;
        std::uint32_t subCount = 0;
    };
    // Memory for the rows and texts; large pieces are asked to be backed by
    // huge pages (see SiteList.cpp).
    static void* AllocateBytes(std::size_t size, std::size_t hugeFrom, std::size_t& capacity);
    static void FreeBytesAt(void* p) noexcept;
    static constexpr std::size_t kHugeRowsFrom = (std::size_t{1} << 20) + 1;
    template <typename T>
    struct StoreAllocator {
        using value_type = T;
        StoreAllocator() = default;
        template <typename U>
        StoreAllocator(const StoreAllocator<U>&) noexcept
        {
        }
        T* allocate(std::size_t n)
        {
            std::size_t capacity = 0;
            return static_cast<T*>(AllocateBytes(n * sizeof(T), kHugeRowsFrom, capacity));
        }
        void deallocate(T* p, std::size_t) noexcept { FreeBytesAt(p); }
        template <typename U>
        bool operator==(const StoreAllocator<U>&) const noexcept
        {
            return true;
        }
    };
    struct FreeBytes {
        void operator()(char* p) const;
    };
    struct Block {
        std::unique_ptr<char[], FreeBytes> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };

    Row& At(int row);
    const Row& At(int row) const;
    const char* Bytes(const Row& r) const;
    std::string_view Text(const Row& r, std::uint32_t index) const; // 0: caption, 1..: sub-items
    bool AtBlockEnd(const Row& r) const;
    // Makes room for `extra` more bytes after the row's texts, moving them
    // to fresh room when they cannot grow where they are; gives the first.
    char* Extend(Row& r, std::size_t extra);
    // Gives the row new contents, built by `write` into `size` bytes.
    template <typename Write>
    void Replace(Row& r, std::size_t size, Write write);
    void Release(Row& r);
    char* Allocate(std::size_t size, std::uint32_t& block, std::uint32_t& offset);
    void CompactIfWasteful();
    void CellChanged(int row, int column);

    std::vector<Row, StoreAllocator<Row>> rows_;
    std::vector<Block> blocks_;
    std::size_t liveBytes_ = 0;
    std::size_t deadBytes_ = 0; // left behind by changed and removed entries
    std::size_t blockHint_ = 0; // a block size that suits the entries a load announced
    int updateDepth_ = 0;
};
