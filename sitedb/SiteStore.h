// The texts of the site list, packed for a large list: entries in order, each
// with a caption and an ordered list of sub-item texts, kept as bytes. No
// window and no Qt: the site list model shows it, the list file format loads
// into and saves from it.
#pragma once

#include "listfile/ListItems.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// Entries cost 20 bytes each plus their texts, with no allocation of their
// own: an entry's texts lie together in one block of text memory (the
// caption's bytes, then each sub-item as a 4-byte length and its bytes).
// Changed and removed entries leave their old bytes behind until these
// outweigh the live ones; then the blocks are rebuilt.
//
// A row that does not exist raises EListError "List index out of bounds (%d)",
// as does a sub-item index past an entry's last. A text given out stays valid
// until the store next changes; a text handed in may itself lie in the store.
class TSiteStore : public TListItems {
public:
    TSiteStore() = default;
    ~TSiteStore() override;
    TSiteStore(const TSiteStore&) = delete;
    TSiteStore& operator=(const TSiteStore&) = delete;

    // TListItems
    void Clear() override;
    int Add() override;
    void SetCaption(int item, std::string_view text) override;
    void AppendSubItem(int item, std::string_view text) override;
    int Count() const override { return static_cast<int>(rows_.size()); }
    std::string_view Caption(int item) const override;
    int SubItemCount(int item) const override;
    std::string_view SubItem(int item, int index) const override;
    void Reserve(int count) override;
    std::int64_t KnownLoadCost() const override { return loadCost_; }

    // Replaces the text of one existing sub-item.
    void SetSubItem(int item, int index, std::string_view text);
    void Remove(int item);

private:
    struct Row {
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0; // all its bytes in the block
        std::uint32_t captionSize = 0;
        std::uint32_t subCount = 0;
    };
    // Memory for the rows and texts; large pieces are asked to be backed by
    // huge pages (see SiteStore.cpp).
    static void* AllocateBytes(std::size_t size, std::size_t hugeFrom, std::size_t& capacity);
    static void FreeBytesAt(void* p) noexcept;
    // What the texts of a row cost the load's bound.
    std::int64_t RowLoadCost(const Row& r) const;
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
    char* Bytes(const Row& r);
    // Where text `index` starts among the row's bytes (0: the caption,
    // 1..: the sub-items' lengths), and the text itself.
    std::size_t TextOffset(const Row& r, std::uint32_t index) const;
    std::string_view Text(const Row& r, std::uint32_t index) const;
    bool AtBlockEnd(const Row& r) const;
    // Makes room for `extra` more bytes after the row's texts, moving them
    // to fresh room when they cannot grow where they are; gives the first.
    char* Extend(Row& r, std::size_t extra);
    // Gives the row's bytes [from, from + length) the new text `text`.
    void ReplaceRange(Row& r, std::size_t from, std::size_t length, std::string_view text);
    void Release(Row& r);
    char* Allocate(std::size_t size, std::uint32_t& block, std::uint32_t& offset);
    void CompactIfWasteful();

    std::vector<Row, StoreAllocator<Row>> rows_;
    std::vector<Block> blocks_;
    std::size_t liveBytes_ = 0;
    std::size_t deadBytes_ = 0; // left behind by changed and removed entries
    std::size_t blockHint_ = 0; // a block size that suits the entries a load announced
    std::int64_t loadCost_ = 0; // ListLoadCost of the rows, kept as they change
};
