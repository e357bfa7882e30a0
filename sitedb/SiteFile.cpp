#include "sitedb/SiteFile.h"

#include "platform/ApplicationState.h"
#include "platform/Exceptions.h"
#include "platform/FileAccess.h"
#include "platform/ExecutablePath.h"
#include "platform/FileCopy.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/LongWork.h"
#include "platform/RollbackJournal.h"
#include "listfile/TListViewExUnit.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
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

std::string SiteDatabasePathIn(const std::string& folder) { return folder + "/sitedb.dat"; }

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
                           std::vector<TSiteFile::KeptCopy>& kept)
{
    const std::optional<FileIdentity> now = RegularFileIdentity(target);
    const bool keeping = now && journal.inode && now->inode != *journal.inode;
    if (keeping)
        kept.push_back({kChangedCopyTag, path, KeepFileCopy(path, kChangedCopyTag)});
    const bool back = PutJournalBack(target, journal, path);
    if (keeping)
        kept.back().putBack = back;
    return back;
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
        RecoverInterruptedSave(path, kept_);
    } catch (const Exception&) {
        notRecovered = std::current_exception();
    }
    TellOfForeignFiles(path);
    TellOfCopyNotToldOf(path);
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
    loadRead_.reset();
    if (FileExists(from)) {
        TLongWork work;
        try {
            ListViewLoadFromFile(&sites_, from, kDefaultLoadMemoryLimit, &opened, &kept,
                                 from == path ? &loadRead_ : nullptr);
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
    RemoveKeptCopyLeftovers(path);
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

std::optional<TSiteFile::KeptCopy> TSiteFile::TakeKeptCopy()
{
    if (kept_.empty())
        return std::nullopt;
    KeptCopy first = std::move(kept_.front());
    kept_.erase(kept_.begin());
    return first;
}

// What lies at a place of the journal and is none of a save's is left as it
// is; the user hears of it once, since only they can say what it is.
void TSiteFile::TellOfForeignFiles(const std::string& path)
{
    try {
        const std::optional<std::string> target = ResolveLinks(path);
        if (!target)
            return;
        for (const std::string& file : ForeignJournalFiles(*target))
            if (toldOfForeign_.insert(file).second)
                kept_.push_back({kForeignFileTag, path, file});
    } catch (const Exception&) {
        // Only a look: the save or the load says what fails.
    }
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
    TellOfForeignFiles(path);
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
    if (!PutJournalBackKeeping(path, *target, *journal, kept_))
        return;
    loadRead_.reset(); // the file holds the journal's bytes now, not those the load read
    if (ours)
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
    // Another program's write into the file within one tick of its time
    // stamp keeps its size and time: only the bytes read again see it. The
    // first save after the load reads the file once and compares it with
    // what the load read; later ones find the file as their own save left it.
    bool unchanged = known_ && *known_ == *now;
    if (unchanged && loadRead_) {
        TLongWork work;
        const std::optional<TReadCheck> read = ReadCheckOfFile(path, *known_);
        unchanged = !read || *read == *loadRead_;
    }
    const char* tag = nullptr;
    if (damagedPending_ && (unchanged || !known_))
        tag = kDamagedCopyTag; // not known: the load could not even open it
    else if (!unchanged)
        tag = kChangedCopyTag;
    if (tag) {
        try {
            kept_.push_back({tag, path, KeepFileCopy(path, tag, &known_, progress)});
        } catch (const EAbort&) {
            // The user's Cancel: this save fails, and the next one copies
            // again. The end of the session stays silent.
            if (SessionEnding())
                throw;
            throw EFCreateError(CopyCancelledText(path));
        }
    }
    loadRead_.reset(); // kept or not in need of keeping: the next save compares no more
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

// Whether name is one that KeptCopyName gives the file at path for tag, at
// any time (then, where `numbered`, with ".N" after it or not), cut to its
// first `cut` characters.
bool IsKeptCopyName(const std::string& name, const std::string& path, const std::string& tag, bool numbered,
                    std::size_t cut = std::string::npos)
{
    // The time's 16 characters as a wildcard: no path holds a NUL.
    const std::string pattern = KeptNameFor(path, tag + "." + std::string(16, '\0'), 6).substr(0, cut);
    if (name.size() < pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == '\0' ? !std::isalnum(static_cast<unsigned char>(name[i])) : name[i] != pattern[i])
            return false;
    const std::string rest = name.substr(pattern.size());
    if (rest.empty())
        return true;
    return numbered && rest.size() > 1 && rest[0] == '.' &&
           rest.find_first_not_of("0123456789", 1) == std::string::npos;
}

// The copies with tag of the file at path that lie beside it or in the
// user's data folder, there or not whole: their paths, in no order.
std::vector<std::string> CopiesOf(const std::string& path, const std::string& tag)
{
    std::vector<std::string> copies;
    struct stat st;
    for (int n = 1; n < 100000; ++n) {
        const std::string name = NumberedFrom(path + tag)(n);
        if (CurrentFileSystem().Lstat(name.c_str(), &st) != 0)
            break;
        copies.push_back(name);
    }
    try {
        const std::string kept = KeptCopiesFolder();
        if (CurrentFileSystem().Lstat(kept.c_str(), &st) != 0)
            return copies; // the usual case: no walk down the data folder
        const HeldDescriptor checked(OpenKeptCopiesFolder(false));
        if (checked.Get() < 0)
            return copies;
        FileSystem& fs = CurrentFileSystem();
        DIR* listing = fs.Fdopendir(fs.Dup(checked.Get()));
        if (!listing)
            return copies;
        while (const dirent* entry = fs.Readdir(listing))
            if (IsKeptCopyName(entry->d_name, path, tag, true))
                copies.push_back(kept + "/" + entry->d_name);
        fs.Closedir(listing);
    } catch (const Exception&) {
    }
    return copies;
}

} // namespace

void RecoverInterruptedSave(const std::string& path, std::vector<TSiteFile::KeptCopy>& kept)
{
    const std::optional<std::string> resolved = ResolveLinks(path);
    if (!resolved)
        return; // the load says why it does not follow the link
    const std::string& target = *resolved;
    if (const std::optional<TJournalFile> journal = FindWholeJournal(target)) {
        PutJournalBackKeeping(path, target, *journal, kept);
        return;
    }
    PutJournalBack(target, std::nullopt, path);

    // Copies of the earlier form carry no mark of being whole, and nothing
    // says which save left them: one is taken only where the file is
    // plainly cut and the copy plainly whole.
    const std::vector<std::string> copies = EarlierOldCopies(target);
    if (copies.empty() || !FileExists(target) || LoadsWhole(target, true))
        return;
    for (const std::string& copy : copies) {
        if (!LoadsWhole(copy, false))
            continue;
        const std::optional<FileIdentity> whole = RegularFileIdentity(copy);
        if (!whole)
            continue;
        kept.push_back({kDamagedCopyTag, path, KeepFileCopy(path, kDamagedCopyTag)});
        kept.back().putBack =
            PutJournalBack(target, TJournalFile{copy, whole->size, std::nullopt, std::nullopt, {}}, path);
        return;
    }
}

std::string KeepFileCopy(const std::string& path, const std::string& tag, std::optional<FileIdentity>* copied,
                         const CopyProgress& progress)
{
    TFileCopySource in(path);
    const std::optional<struct stat> st = in.Status();
    if (!st)
        throw EReadError(SReadError);
    const mode_t bits = st->st_mode & 07777;
    // A copy of these very bytes that a save or a start cut short already
    // made whole is the copy: it is not made twice.
    for (const std::string& existing : CopiesOf(path, tag))
        if (struct stat there; CurrentFileSystem().Lstat(existing.c_str(), &there) == 0 &&
                               there.st_size == st->st_size && in.IsWholeCopyAt(existing)) {
            if (copied)
                *copied = IdentityOf(*st);
            return existing;
        }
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

// A save that kept another program's file and was cut short before it wrote
// (a crash, a kill) leaves that copy whole with no word of it, and the file
// as the copy holds it: a copy of the file's very bytes, named after the
// file last changed, is one that no notice told of yet.
void TSiteFile::TellOfCopyNotToldOf(const std::string& path)
{
    try {
        FileSystem& fs = CurrentFileSystem();
        struct stat file;
        if (fs.Stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
            return;
        const std::vector<std::string> copies = CopiesOf(path, kChangedCopyTag);
        if (copies.empty())
            return;
        TFileCopySource in(path);
        for (const std::string& copy : copies) {
            struct stat st;
            const bool named = fs.Lstat(copy.c_str(), &st) == 0;
            const bool later = named && (st.st_ctim.tv_sec > file.st_mtim.tv_sec ||
                                         (st.st_ctim.tv_sec == file.st_mtim.tv_sec &&
                                          st.st_ctim.tv_nsec >= file.st_mtim.tv_nsec));
            if (later && st.st_size == file.st_size && in.IsWholeCopyAt(copy)) {
                kept_.push_back({kChangedCopyTag, path, copy});
                return;
            }
        }
    } catch (const Exception&) {
        // Only a look: the load says what fails.
    }
}

// The temporary files of copies that a crash or a kill cut short, beside
// the file and in the user's data folder, by the rules of the save's own
// leftovers.
void TSiteFile::RemoveKeptCopyLeftovers(const std::string& path)
{
    const SplitPath parts = Split(path);
    RemoveCopyLeftovers(parts.folder, [&](const std::string& stem) {
        return stem == CopyTemporaryStem(parts.name + kDamagedCopyTag) ||
               stem == CopyTemporaryStem(parts.name + kChangedCopyTag);
    });
    try {
        const std::string kept = KeptCopiesFolder();
        struct stat st;
        if (CurrentFileSystem().Lstat(kept.c_str(), &st) != 0)
            return;
        const HeldDescriptor checked(OpenKeptCopiesFolder(false));
        if (checked.Get() < 0)
            return;
        const std::size_t room = CopyTemporaryStem(std::string(kMaxNameLength, 'x')).size();
        RemoveCopyLeftovers(kept, [&](const std::string& stem) {
            return IsKeptCopyName(stem, path, kDamagedCopyTag, false, room) ||
                   IsKeptCopyName(stem, path, kChangedCopyTag, false, room);
        });
    } catch (const Exception&) {
    }
}
