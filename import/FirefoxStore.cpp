/*
 * Turns Firefox's two kinds of bookmark store into sites, each with a cheap test of a file's first
 * bytes and a reader. The backup reader unpacks an LZ4 block in memory and hands the JSON on, as a
 * stream, to ReadFirefoxBackupJson. The places reader copies the database and its log into a
 * PrivateFolder, queries the copy with SQLite and feeds the rows to a SiteSink. Both readers count
 * their phases towards one progress total, and a hook that returns false ends the read with
 * EAbort.
 */
#include "import/FirefoxStore.h"

#include "import/ByteViewStream.h"
#include "import/JsonBookmarks.h"
#include "import/SiteSink.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/LongWork.h"
#include "platform/Stream.h"

#include <lz4.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The length is spelled out because the magic ends in a NUL, which a view made from the bare
// literal would leave off.
constexpr std::string_view kLz4Magic{"mozLz40\0", 8};
// The 8 bytes of the magic and the 4 of the JSON's size.
constexpr std::int64_t kLz4HeaderSize = 12;
constexpr std::int64_t kReadBlock = 65536;

} // namespace

bool LooksLikeFirefoxBackup(std::string_view start, std::int64_t size)
{
    return size >= kLz4HeaderSize && start.starts_with(kLz4Magic);
}

ImportedSites ReadFirefoxBackup(TStream& stream, const BookmarkLimits& limits, const ImportProgress& progress)
{
    const std::int64_t size = stream.Size();
    unsigned char header[kLz4HeaderSize];
    if (size < kLz4HeaderSize || stream.Seek(0) != 0)
        throw EReadError(SReadError);
    stream.ReadBuffer(header, kLz4HeaderSize);
    // Little-endian: the bytes 00 00 01 00 give 65536. The top byte is made unsigned first, since
    // shifting it as an int could reach the sign bit.
    const std::uint32_t jsonSize = header[8] | header[9] << 8 | header[10] << 16 | std::uint32_t(header[11]) << 24;
    const std::int64_t compressed = size - kLz4HeaderSize;
    // What is held: the block and the JSON it gives. Neither is allocated
    // before both are known to fit.
    if (jsonSize > INT_MAX || compressed > INT_MAX || std::int64_t(jsonSize) + compressed > limits.budget)
        throw EOutOfMemory(SBookmarksTooLarge);
    // The reading of the block and of the JSON, as one.
    const std::int64_t total = size + jsonSize;
    std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(std::max<std::int64_t>(compressed, 1))]);
    for (std::int64_t done = 0; done < compressed;) {
        const std::int64_t n = std::min(kReadBlock, compressed - done);
        stream.ReadBuffer(block.get() + done, n);
        done += n;
        // This loop brings the count up to size; what remains up to total is the JSON's share.
        if (progress && !progress(kLz4HeaderSize + done, total))
            throw EAbort("Operation aborted");
    }
    std::unique_ptr<char[]> json(new char[std::max<std::size_t>(jsonSize, 1)]);
    // A block longer than LZ4 would make of jsonSize bytes is not tried: for 2550 bytes the bound
    // is 2550 + 10 + 16 = 2576, so one past 2640 counts as unreadable. LZ4_decompress_safe writes
    // at most jsonSize bytes and returns a negative number for a malformed block.
    const int got = compressed > LZ4_compressBound(static_cast<int>(jsonSize)) + 64
                        ? -1
                        : LZ4_decompress_safe(block.get(), json.get(), static_cast<int>(compressed),
                                              static_cast<int>(jsonSize));
    // Frees the compressed bytes before the JSON is parsed, so the two are not held through that
    // step.
    block.reset();
    if (got < 0) { // nothing readable
        if (progress && !progress(total, total))
            throw EAbort("Operation aborted");
        ImportedSites none;
        none.damaged = true;
        return none;
    }
    // The stream only views json, which therefore has to outlive the parsing below.
    ByteViewStream text(std::string_view(json.get(), static_cast<std::size_t>(got)));
    ImportedSites result = ReadFirefoxBackupJson(text, limits, progress, size, total);
    // The block can unpack to fewer bytes than the header says; the sites read from them are kept,
    // but the result is marked damaged.
    result.damaged = result.damaged || static_cast<std::uint32_t>(got) != jsonSize;
    return result;
}

namespace {

constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

// A folder of our own for the copy, and all that SQLite puts beside it,
// removed when done, however it ends.
class PrivateFolder {
public:
    PrivateFolder()
    {
        // An unset and an empty TMPDIR both fall back to /tmp.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-places-XXXXXX";
        if (!::mkdtemp(pattern.data())) // mode 0700
            throw MakeFCreateError(pattern, errno);
        // mkdtemp has written the real name over the X's in pattern. Had it failed, the
        // constructor would have thrown and the destructor would not run.
        path_ = pattern;
    }
    ~PrivateFolder()
    {
        // rmdir removes only an empty folder, so a further file put there needs its name in this
        // list. Names that do not exist merely make unlink fail, which is ignored.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink(File(std::string("places.sqlite") + suffix).c_str());
        ::rmdir(path_.c_str());
    }
    // A second object with the same path would delete the folder while the first still uses it.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Copies the stream, from its start, to a new file at `to`, telling the
// hook of the bytes done of all the copies' `total`.
void CopyTo(TStream& from, const std::string& to, std::int64_t& done, std::int64_t total,
            const ImportProgress& progress)
{
    if (from.Seek(0) != 0)
        throw EReadError(SReadError);
    TFileStream out(to, TFileMode::Create);
    std::vector<char> block(kReadBlock);
    for (std::int64_t left = from.Size(); left > 0;) {
        const std::int64_t n = std::min<std::int64_t>(left, kReadBlock);
        from.ReadBuffer(block.data(), n);
        out.WriteBuffer(block.data(), n);
        left -= n;
        // The caller's counter runs on from one copy to the next, so the second does not start
        // again from 0.
        done += n;
        TLongWork::Tick(static_cast<int>(n / 1024));
        if (progress && !progress(done, total))
            throw EAbort("Operation aborted");
    }
    out.Close();
}

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// With a connection the text is its last error, and code is not looked at; only without one does
// code choose the text. The message is built before unwinding closes the connection.
[[noreturn]] void RaiseUnreadable(const std::string& path, sqlite3* db, int code)
{
    throw EReadError("\"" + BaseName(path) + "\" could not be read as Firefox's bookmarks: " +
                     (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)) + ". Nothing was added.");
}

// The roots in the order Firefox shows them; the tags root is none of them.
constexpr const char* kBookmarksQuery = R"(
WITH RECURSIVE
  roots(id, slot) AS (
    SELECT id, CASE guid WHEN 'toolbar_____' THEN 0 WHEN 'menu________' THEN 1
                         WHEN 'unfiled_____' THEN 2 ELSE 3 END
    FROM moz_bookmarks WHERE guid IN ('toolbar_____', 'menu________', 'unfiled_____', 'mobile______')),
  tree(id, type, fk, title, path) AS (
    SELECT b.id, b.type, b.fk, b.title, printf('%d', r.slot) FROM moz_bookmarks b JOIN roots r ON b.id = r.id
    UNION ALL
    SELECT b.id, b.type, b.fk, b.title, tree.path || printf('.%010d', b.position)
    FROM tree JOIN moz_bookmarks b ON b.parent = tree.id WHERE tree.type = 2)
SELECT t.title, p.url FROM tree t JOIN moz_places p ON p.id = t.fk WHERE t.type = 1 ORDER BY t.path, t.id
)";

} // namespace

bool LooksLikeFirefoxPlaces(std::string_view start, std::int64_t size)
{
    // A file under 100 bytes is turned down even when it starts with the magic.
    return size >= 100 && start.starts_with(kSqliteMagic);
}

ImportedSites ReadFirefoxPlaces(TStream& stream, const std::string& path, const BookmarkLimits& limits,
                                const ImportProgress& progress)
{
    // Declared first so that it is destroyed last: the statements are finalized and the database
    // closed before its files are deleted.
    const PrivateFolder folder;
    const std::string copy = folder.File("places.sqlite");
    std::unique_ptr<TStream> wal;
    struct stat st;
    // Without a regular file of that name, the database is copied alone.
    if (::stat((path + "-wal").c_str(), &st) == 0 && S_ISREG(st.st_mode))
        wal = std::make_unique<TFileStream>(path + "-wal", TFileMode::OpenReadShareDenyWrite);
    const std::int64_t bytes = stream.Size() + (wal ? wal->Size() : 0);
    std::int64_t done = 0;
    // The log first: what Firefox wrote into the file meanwhile is then in
    // the log too, and its frames win over the file's pages.
    if (wal)
        CopyTo(*wal, copy + "-wal", done, bytes, progress);
    CopyTo(stream, copy, done, bytes, progress);

    sqlite3* opened = nullptr;
    // SQLite finds the copied log by its name beside the copy. Write access lets it recover that
    // log and create its own side files there.
    const int rc = sqlite3_open_v2(copy.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before rc is checked, because a failed open usually still returns a handle that must
    // be closed.
    const std::unique_ptr<sqlite3, CloseDatabase> db(opened);
    if (rc != SQLITE_OK)
        RaiseUnreadable(path, db.get(), rc);
    std::int64_t entries = 0;
    {
        sqlite3_stmt* counting = nullptr;
        // Opening does not yet read the file, so one that is no database, or lacks moz_bookmarks,
        // is first noticed here.
        if (sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM moz_bookmarks WHERE type = 1", -1, &counting,
                               nullptr) != SQLITE_OK)
            RaiseUnreadable(path, db.get(), 0);
        const std::unique_ptr<sqlite3_stmt, FinalizeStatement> count(counting);
        if (sqlite3_step(count.get()) != SQLITE_ROW)
            RaiseUnreadable(path, db.get(), 0);
        // Counts bookmarks outside the four roots too, so the query may give fewer rows; this
        // figure serves the progress total only.
        entries = sqlite3_column_int64(count.get(), 0);
    }
    sqlite3_stmt* prepared = nullptr;
    // Rows are sorted by path as text, so positions are padded to ten digits: .0000000002 comes
    // before .0000000010, where a bare 10 would sort ahead of 2. A folder's path is the prefix of
    // its children's, which keeps them together.
    if (sqlite3_prepare_v2(db.get(), kBookmarksQuery, -1, &prepared, nullptr) != SQLITE_OK)
        RaiseUnreadable(path, db.get(), 0);
    const std::unique_ptr<sqlite3_stmt, FinalizeStatement> query(prepared);
    SiteSink sink(limits);
    const std::int64_t total = bytes + entries;
    std::int64_t rows = 0;
    int step;
    while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
        const auto text = [&](int column) {
            // The text is asked for before its length, as the call may convert the value to UTF-8.
            // A NULL title becomes an empty view. The views hold only until the next step.
            const char* t = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), column));
            return t ? std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(query.get(), column)))
                     : std::string_view();
        };
        sink.AddStored(text(0), text(1));
        // With 5000000 bytes copied and 3000 entries, the hook hears 5001024, 5002048 and, after
        // the loop, 5003000.
        if (++rows % 1024 == 0 && progress && !progress(bytes + std::min(rows, entries), total))
            throw EAbort("Operation aborted");
    }
    // An error halfway through raises, and the sites gathered so far are dropped.
    if (step != SQLITE_DONE)
        RaiseUnreadable(path, db.get(), 0);
    if (progress && !progress(total, total))
        throw EAbort("Operation aborted");
    return sink.Finish();
}
