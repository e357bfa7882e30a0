#include "sitedb/SiteFile.h"

#include "platform/ApplicationState.h"
#include "platform/Exceptions.h"
#include "platform/ExecutablePath.h"
#include "platform/FileCopy.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/LongWork.h"
#include "platform/RollbackJournal.h"
#include "listfile/TListViewExUnit.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string SiteDatabaseFolder()
{
    std::string path = ExecutablePath();
    const std::size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash + 1);
    return path;
}

std::string SiteDatabasePathIn(const std::string& folder)
{
    // The folder already ends in its separator: a second one before the name
    // would name the same file, but every message would show it doubled.
    if (folder.empty() || folder.back() != '/')
        return folder + "/sitedb.dat";
    return folder + "sitedb.dat";
}

std::string SiteDatabasePath() { return SiteDatabasePathIn(SiteDatabaseFolder()); }

namespace {

// A list that lies whole in the file at path: it loads to its end without an
// error (a file of fewer than 5 bytes reads as none and counts as whole only
// where `emptyIsWhole`). Nothing is kept of what it reads.
bool LoadsWhole(const std::string& path, bool emptyIsWhole)
{
    class Counted : public TListItems {
    public:
        void Clear() override { count_ = 0; }
        int Add() override { return count_++; }
        void SetCaption(int, std::string_view) override {}
        void AppendSubItem(int, std::string_view) override {}
        int Count() const override { return count_; }
        std::string_view Caption(int) const override { return {}; }
        int SubItemCount(int) const override { return 0; }
        std::string_view SubItem(int, int) const override { return {}; }

    private:
        int count_ = 0;
    } items;
    try {
        return ListViewLoadFromFile(&items, path) || emptyIsWhole;
    } catch (const Exception&) {
        return false;
    }
}

// A file that is not the one the journal was taken of was put there whole,
// by a rename, since the cut save: it is kept before the journal's bytes go
// over it, and kept names that copy. True when they went back.
bool PutJournalBackKeeping(const std::string& path, const std::string& target, const TJournalFile& journal,
                           std::optional<TSiteFile::KeptCopy>& kept)
{
    const std::optional<FileIdentity> now = RegularFileIdentity(target);
    if (now && journal.inode && now->inode != *journal.inode)
        kept = TSiteFile::KeptCopy{kChangedCopyTag, path, KeepFileCopy(path, kChangedCopyTag)};
    return PutJournalBack(target, journal, path);
}

} // namespace

void TSiteFile::Load()
{
    // However the load ends, the list then holds nothing that the file lacks.
    struct InStepAtEnd {
        TSiteFile& file;
        ~InStepAtEnd() { file.MarkInStep(); }
    } inStep{*this};
    const std::string path = SiteDatabasePath();
    std::exception_ptr notRecovered;
    try {
        TLongWork work;
        kept_ = RecoverInterruptedSave(path);
    } catch (const Exception&) {
        notRecovered = std::current_exception();
    }
    // Where the journal's bytes could not go back, the file stays as the cut
    // save left it (each save tries again first), and the list shown is the
    // whole one the journal holds: a journal is a list file too.
    std::string from = path;
    if (notRecovered)
        if (const std::optional<std::string> target = ResolveLinks(path))
            if (const std::optional<TJournalFile> journal = FindWholeJournal(*target))
                from = journal->path;
    std::optional<FileIdentity> opened = known_;
    // The zlib stream read, with the index of its blocks, serves every save
    // from now on: the first change splices it as any later one does.
    TKeptStream& kept = body_.ForLoad();
    kept.Clear();
    if (FileExists(from)) {
        TLongWork work;
        try {
            ListViewLoadFromFile(&sites_, from, kDefaultLoadMemoryLimit, &opened, &kept);
        } catch (...) {
            known_ = opened;
            damagedPending_ = true;
            sites_.TakeChange();
            throw;
        }
        known_ = from == path ? opened : RegularFileIdentity(path);
    }
    sites_.TakeChange(); // the stream is the list as loaded
    if (notRecovered)
        std::rethrow_exception(notRecovered);
}

void TSiteFile::Save(const CopyProgress& progress)
{
    const std::string path = SiteDatabasePath();
    TLongWork work;
    PutBackWhatACutSaveLeft(path);
    KeepWhatTheSaveReplaces(path, progress);
    body_.Changed(sites_.TakeChange());
    WriteFromKeptBody(path);
    MarkInStep();
}

// The header from the format, then the compressed records from the kept
// body (the stream held, spliced for the changes since the last save), as
// one crash-safe save: a file the load reads back as the list.
void TSiteFile::WriteFromKeptBody(const std::string& path)
{
    const int count = sites_.Count();
    const std::vector<std::uint8_t>& bytes = body_.ForSave(sites_);
    SaveFileAtomically(path, &known_, [&](TStream& file) {
        WriteListFileHeader(file, true, count);
        // In pieces of the size the writes have always had.
        for (std::size_t at = 0; at < bytes.size(); at += kZBufferSize) {
            const std::size_t n = std::min(kZBufferSize, bytes.size() - at);
            if (file.Write(bytes.data() + at, static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n))
                throw EWriteError(SWriteError);
        }
        return true;
    });
}

void TSiteFile::MarkInStep() noexcept
{
    inStepAt_ = sites_.ChangeCount();
    inStepFile_ = known_;
}

bool TSiteFile::NothingUnsaved() const noexcept
{
    if (sites_.ChangeCount() != inStepAt_)
        return false;
    if (sites_.Count() == 0)
        return true;
    try {
        return RegularFileIdentity(SiteDatabasePath()) == inStepFile_;
    } catch (...) {
        return false; // the file cannot even be named
    }
}

// A whole journal here was left by a save in place that could not put the old
// bytes back, or by a start that could not: they go back before this save
// looks at the file, so that what it keeps and what it writes start from the
// last whole list. Put back over the file as this copy left it, they are this
// copy's own doing; over a file that another program put there, that file is
// kept first.
void TSiteFile::PutBackWhatACutSaveLeft(const std::string& path)
{
    const std::optional<std::string> target = ResolveLinks(path);
    if (!target)
        return;
    const std::optional<TJournalFile> journal = FindWholeJournal(*target);
    const std::optional<FileIdentity> now = RegularFileIdentity(path);
    if (!journal || !now)
        return;
    // Over a file that another program cut, the list it goes back to is
    // theirs: KeepWhatTheSaveReplaces then keeps it as the changed copy.
    const bool ours = known_ && *known_ == *now;
    if (PutJournalBackKeeping(path, *target, *journal, kept_) && ours)
        known_ = RegularFileIdentity(path);
}

// A file that did not load is kept as the damaged copy. One that another
// program changed, replaced or made since this copy last read or wrote it is
// kept as the changed copy: a sync tool, an editor or a second copy of the
// program may have put there what the user wants. A damaged file that was
// replaced meanwhile is no longer the damaged one, so it too counts as
// changed. A file that has gone needs no keeping.
void TSiteFile::KeepWhatTheSaveReplaces(const std::string& path, const CopyProgress& progress)
{
    const std::optional<FileIdentity> now = RegularFileIdentity(path);
    if (!now) {
        damagedPending_ = false;
        return;
    }
    const bool unchanged = known_ && *known_ == *now;
    const char* tag = nullptr;
    if (damagedPending_ && (unchanged || !known_))
        tag = kDamagedCopyTag; // not known: the load could not even open it
    else if (!unchanged)
        tag = kChangedCopyTag;
    if (tag) {
        try {
            kept_ = KeptCopy{tag, path, KeepFileCopy(path, tag, &known_, progress)};
        } catch (const EAbort&) {
            // The user's Cancel: this save fails, and the next one copies
            // again. The end of the session stays silent.
            if (SessionEnding())
                throw;
            throw EFCreateError(CopyCancelledText(path));
        }
    }
    damagedPending_ = false;
}

std::string CopyCancelledText(const std::string& path)
{
    return "The copy of \"" + path + "\" that is kept before saving over it was cancelled, so the list was not " +
           "saved and the file is as it was. The next save tries again";
}

namespace {

// "<folder as a name>_<file name><tag>.<UTC time>", with room for ".NNNNN"
// after it.
std::string KeptCopyName(const std::string& path, const std::string& tag)
{
    char time[32];
    const std::time_t now = std::time(nullptr);
    struct tm utc;
    ::gmtime_r(&now, &utc);
    std::strftime(time, sizeof time, "%Y%m%dT%H%M%SZ", &utc);
    return KeptNameFor(path, tag + "." + time, 6);
}

// "<first>", then "<first>.2", "<first>.3" ...
std::function<std::string(int)> NumberedFrom(const std::string& first)
{
    return [first](int n) { return n == 1 ? first : first + "." + std::to_string(n); };
}

} // namespace

std::optional<TSiteFile::KeptCopy> RecoverInterruptedSave(const std::string& path)
{
    std::optional<TSiteFile::KeptCopy> kept;
    const std::optional<std::string> resolved = ResolveLinks(path);
    if (!resolved)
        return kept; // the load says why it does not follow the link
    const std::string& target = *resolved;
    if (const std::optional<TJournalFile> journal = FindWholeJournal(target)) {
        PutJournalBackKeeping(path, target, *journal, kept);
        return kept;
    }
    PutJournalBack(target, std::nullopt, path);

    // Copies of the earlier form carry no mark of being whole, and nothing
    // says which save left them: one is taken only where the file is
    // plainly cut and the copy plainly whole.
    const std::vector<std::string> copies = EarlierOldCopies(target);
    if (copies.empty() || !FileExists(target) || LoadsWhole(target, true))
        return kept;
    for (const std::string& copy : copies) {
        if (!LoadsWhole(copy, false))
            continue;
        const std::optional<FileIdentity> whole = RegularFileIdentity(copy);
        if (!whole)
            continue;
        kept = TSiteFile::KeptCopy{kDamagedCopyTag, path, KeepFileCopy(path, kDamagedCopyTag)};
        PutJournalBack(target, TJournalFile{copy, whole->size, std::nullopt, std::nullopt, {}}, path);
        return kept;
    }
    return kept;
}

std::string KeepFileCopy(const std::string& path, const std::string& tag, std::optional<FileIdentity>* copied,
                         const CopyProgress& progress)
{
    TFileCopySource in(path);
    const std::optional<struct stat> st = in.Status();
    if (!st)
        throw EReadError(SReadError);
    const mode_t bits = st->st_mode & 07777;
    std::string copy;
    try {
        copy = in.CopyToNewName(NumberedFrom(path + tag), bits, progress);
    } catch (const EFCreateError& beside) {
        // The folder refuses the copy (not writable, full, read-only): the
        // save must not fail for it while the user's own folder can take it.
        try {
            const std::string folder = KeptCopiesFolder();
            const std::string kept = folder + "/" + KeptCopyName(path, tag);
            const int checked = OpenKeptCopiesFolder(true);
            if (checked < 0)
                throw MakeFCreateError(kept, errno);
            CurrentFileSystem().Close(checked);
            copy = in.CopyToNewName(NumberedFrom(kept), bits, progress);
        } catch (const EAbort&) {
            throw;
        } catch (const Exception& elsewhere) {
            throw EFCreateError("Cannot keep a copy of \"" + path + "\" before saving over it. " +
                                beside.Message() + ". " + elsewhere.Message());
        }
    }
    if (copied)
        *copied = IdentityOf(*st);
    return copy;
}
