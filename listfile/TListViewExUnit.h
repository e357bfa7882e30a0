// The list file: a 5-byte header (compressed flag, item count) and fixed-size
// records, plain or as one zlib stream. Texts go in 256-byte zero-padded fields.
#pragma once

#include "platform/FileSystem.h"
#include "listfile/ListItems.h"
#include "platform/Stream.h"
#include "platform/TextBytes.h"
#include "platform/KeptStream.h"
#include "platform/ZStreams.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr int kTextFieldSize = 256;
constexpr int kMaxStoredText = 255;
constexpr int kItemRecordSize = 260;
constexpr int kSubItemRecordSize = 256;
constexpr int kHeaderSize = 5;
// What one byte of deflate data can inflate to, at most.
constexpr std::int64_t kMaxDeflateExpansion = 1032;

// The header's fields, from its kHeaderSize bytes: whether the records are
// compressed, and how many items it declares (a broken file may declare a
// negative count).
struct ListFileHeader {
    bool compressed = false;
    std::int32_t itemCount = 0;
};
ListFileHeader ReadListFileHeader(const std::uint8_t* header);
// The sub-item count that an item record holds after its caption's field.
std::int32_t ItemRecordSubItemCount(const std::uint8_t* record);

// The part of a UTF-8 text that a field stores: up to a first NUL, at most
// 255 bytes, cut before a character that would not fit whole.
inline std::string_view CutStoredText(std::string_view utf8) { return CutUtf8(utf8, kMaxStoredText); }

// A hostile file can inflate to far more records than it holds bytes. A load
// stops with EOutOfMemory once the texts and entries it has read would take
// more memory than this.
constexpr std::int64_t kDefaultLoadMemoryLimit = std::int64_t(1) << 30;
extern const char* const SDatabaseTooLarge;

bool ListViewSaveToStream(const TListItems* items, TStream* stream, bool compressed);

// What tells a file's bytes when it is read again: how many there are and
// their CRC-32.
struct TReadCheck {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool operator==(const TReadCheck&) const = default;
};

// kept, when given, gets the zlib stream as read, with the index of its
// blocks from the load's own inflate pass, whenever a save of the loaded list
// may continue it: the compressed form as the format has it, with at least
// one entry: the stream starts with 78 DA, holds no flush marker, its records
// are those the writer makes of the entries it declares (no bytes after a
// text's zero byte, no negative sub-item count), and it ends with their check
// value right after them, with nothing after it. Its deflate bytes may be
// those of any zlib release. Otherwise kept is left holding nothing.
bool ListViewLoadFromStream(TListItems* items, TStream* stream,
                            std::int64_t memoryLimit = kDefaultLoadMemoryLimit, TKeptStream* kept = nullptr);
// The save is crash-safe (SaveFileAtomically); left as there.
bool ListViewSaveToFile(const TListItems* items, const std::string& path, bool compressed,
                        std::optional<FileIdentity>* left = nullptr);
// opened, when given, gets the identity of the file that the load opened (from
// its descriptor), as soon as it is open: also when the load then fails.
// kept as for ListViewLoadFromStream. read, when given, gets what tells the
// file's bytes, all of them up to its end, as the load read them, where the
// load returned true (the bytes after the list read on to the end for it).
bool ListViewLoadFromFile(TListItems* items, const std::string& path,
                          std::int64_t memoryLimit = kDefaultLoadMemoryLimit,
                          std::optional<FileIdentity>* opened = nullptr, TKeptStream* kept = nullptr,
                          std::optional<TReadCheck>* read = nullptr);
// What the file at path holds now, as a load would read it: only where it is
// still the file with identity `expected` (judged on the descriptor read) and
// its bytes could be read to the end; otherwise, errors too, nothing, and
// nothing is raised.
std::optional<TReadCheck> ReadCheckOfFile(const std::string& path, const FileIdentity& expected) noexcept;

// The header of a file of count items, written to the stream at its position.
void WriteListFileHeader(TStream& stream, bool compressed, int count);
// The records of one item as the file holds them, appended to bytes.
void AppendItemRecords(const TListItems& items, int item, std::vector<std::uint8_t>& bytes);

// What one item costs the load's memory bound: its texts plus a fixed share.
std::int64_t LoadCost(std::size_t textBytes);
// What a whole list costs that bound: the sum over its texts.
std::int64_t ListLoadCost(const TListItems& items);
