#include "sitedb/SiteDatabase.h"

#include "import/DroppedFile.h"
#include "import/SiteReaders.h"
#include "platform/Exceptions.h"
#include "platform/LongWork.h"
#include "platform/Stream.h"
#include "sitedb/SiteText.h"
#include "listfile/TListViewExUnit.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <exception>
#include <unordered_map>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <vector>

QString CountText(int count)
{
    return QStringLiteral("Currently %1 sites in the database").arg(count);
}

TSiteDatabase::TSiteDatabase(TSiteList& sites, TMainWindowAccess& mainWindow)
    : sites_(sites), main_(mainWindow), file_(sites)
{
}

void TSiteDatabase::LoadSiteDatabase()
{
    // A copy that putting back a cut save kept is told of, as a save's is;
    // a failing load's error comes after it. The count is of what the window
    // shows, so a load that failed part-way counts the rows it read.
    std::exception_ptr failed;
    try {
        file_.Load();
    } catch (...) {
        failed = std::current_exception();
    }
    TellOfKeptCopy(KeptWhen::AtStart);
    RefreshCountLabel();
    if (failed)
        std::rethrow_exception(failed);
}

void TSiteDatabase::SaveSiteDatabase() { Save(KeptWhen::AtSave); }

void TSiteDatabase::SaveSiteDatabaseOnClose() { Save(KeptWhen::AtClose); }

void TSiteDatabase::Save(KeptWhen when)
{
    std::unique_ptr<TReadProgress> view;
    bool asked = false;
    const CopyProgress progress = [&](std::int64_t done, std::int64_t total) {
        if (!asked) {
            asked = true;
            view = main_.CopyProgress(QStringLiteral("sitedb.dat"));
        }
        return !view || view->Reached(done, total);
    };
    try {
        file_.Save(progress);
    } catch (...) {
        // The copy is there all the same; the error comes after the notice.
        view.reset();
        TellOfKeptCopy(when);
        throw;
    }
    view.reset();
    TellOfKeptCopy(when);
}

void TSiteDatabase::TellOfKeptCopy(KeptWhen when)
{
    while (const std::optional<TSiteFile::KeptCopy> kept = file_.TakeKeptCopy())
        main_.ShowNotice(KeptCopyText(*kept, when));
}

QString KeptCopyText(const TSiteFile::KeptCopy& kept, KeptWhen when)
{
    const QString file = DisplayText(kept.file);
    if (kept.tag == kForeignFileTag)
        return QStringLiteral("\"%1\" lies where Quorvel keeps the rollback journal of \"%2\", but no save of "
                              "that list can have left it: it belongs to another user, is a link, is writable "
                              "by others, or is not the journal of this list. Quorvel did not use it and left "
                              "it as it is.")
            .arg(DisplayText(kept.copy), file);
    const QString copy = DisplayText(kept.copy);
    const bool damaged = kept.tag == kDamagedCopyTag;
    QString what;
    if (when == KeptWhen::AtStart && kept.putBack) {
        // The start found a save cut short and put the list back as it was
        // before that save; the file it found there is the copy.
        what = (damaged ? QStringLiteral("\"%1\" could not be read whole: a save of Quorvel's had been cut short.")
                        : QStringLiteral("A save of Quorvel's to \"%1\" had been cut short, and another program "
                                         "then changed or replaced the file."))
                   .arg(file) +
               QStringLiteral(" Quorvel put back the list as it was before that save, and kept the file it found as "
                              "\"%1\".")
                   .arg(copy);
    } else {
        what = (damaged ? QStringLiteral("\"%1\" could not be read whole when Quorvel started.")
                        : QStringLiteral("Another program changed or replaced \"%1\" after Quorvel last read or "
                                         "wrote it."))
                   .arg(file) +
               QStringLiteral(" Before saving over it, Quorvel kept a copy of it as \"%1\".").arg(copy);
    }
    // At the start the window is not up yet; at the close it is going, and
    // the copy is dropped on the next start's.
    switch (when) {
    case KeptWhen::AtStart:
        return what + QStringLiteral("\n\nTo bring back the sites of that copy, drop the copy on Quorvel's window.");
    case KeptWhen::AtClose:
        return what + QStringLiteral("\n\nTo bring back the sites of that copy, start Quorvel again and drop the "
                                     "copy on its window.");
    case KeptWhen::AtSave:
        break;
    }
    return what + QStringLiteral("\n\nTo bring back the sites of that copy, drop the copy on this window.");
}

void TSiteDatabase::RefreshCountLabel() { main_.SetCountLabel(CountText(sites_.Count())); }

namespace {

// A URL that a site cannot hold whole would be stored cut, a broken link.
// Cut is what lost characters: the stored bytes read back as fewer than the
// text has up to a first NUL.
bool StoredCut(const QString& text, const std::string& stored)
{
    const qsizetype nul = text.indexOf(QChar(0));
    return DisplayText(stored).size() < (nul < 0 ? text.size() : nul);
}

QString UrlTooLongText()
{
    return QStringLiteral("This URL is too long for a site: a site holds at most %1 bytes of its URL. "
                          "Nothing was stored.")
        .arg(kMaxStoredText);
}

} // namespace

void TSiteDatabase::AddSite(TEntryWindowAccess& addWindow)
{
    const std::string name = StoredText(addWindow.FieldText(TEntryWindowAccess::Edit1));
    const QString urlText = addWindow.FieldText(TEntryWindowAccess::Edit2);
    const std::string url = StoredText(urlText);
    if (StoredCut(urlText, url)) {
        main_.ShowNotice(UrlTooLongText());
        return;
    }
    const int row = sites_.Add();
    sites_.SetCaption(row, name);
    sites_.AppendSubItem(row, url);
    addWindow.SetFieldText(TEntryWindowAccess::Edit1, QString());
    addWindow.SetFieldText(TEntryWindowAccess::Edit2, QString());
    RefreshCountLabel();
    SaveSiteDatabase();
    addWindow.CloseWindow();
}

void TSiteDatabase::UpdateSite(TEntryWindowAccess& editWindow)
{
    const int row = main_.SelectedRow();
    if (row >= 0) {
        // Each field on its own: what the user did not change keeps its bytes.
        const QString name = editWindow.FieldText(TEntryWindowAccess::Edit1);
        const QString urlText = editWindow.FieldText(TEntryWindowAccess::Edit2);
        // An entry without a URL takes its name, and then SetUrl fails on it.
        const std::string current = sites_.SubItemCount(row) > 0 ? sites_.Url(row) : std::string();
        const std::string url = TextToStore(urlText, editWindow.FilledWith(TEntryWindowAccess::Edit2), current);
        if (StoredCut(urlText, url)) {
            main_.ShowNotice(UrlTooLongText());
            return;
        }
        sites_.SetCaption(row, TextToStore(name, editWindow.FilledWith(TEntryWindowAccess::Edit1),
                                           sites_.Caption(row)));
        sites_.SetUrl(row, url);
    }
    SaveSiteDatabase();
    editWindow.CloseWindow();
}

void TSiteDatabase::DeleteEntry()
{
    const int row = main_.SelectedRow();
    if (row >= 0)
        sites_.RemoveEntry(row);
    RefreshCountLabel();
    SaveSiteDatabase();
}

void TSiteDatabase::DeleteAll()
{
    if (main_.Confirm(QString::fromLatin1(kDeleteAllQuestion)))
        sites_.RemoveAll();
    RefreshCountLabel();
    SaveSiteDatabase();
}

namespace {

// "", or paragraphs that say which links were left out and why, and how much
// of a damaged file could be read.
QString LeftOutText(const ImportCounts& counts)
{
    QStringList parts;
    if (counts.present > 0)
        parts.append(QStringLiteral("%1 already present").arg(counts.present));
    if (counts.tooLong > 0)
        parts.append(QStringLiteral("%1 with a URL longer than the %2 bytes a site can hold")
                         .arg(counts.tooLong)
                         .arg(kMaxStoredText));
    QString text = parts.isEmpty() ? QString()
                                   : QStringLiteral("\n\nLeft out: ") + parts.join(QStringLiteral(", ")) +
                                         QLatin1Char('.');
    if (const std::optional<std::size_t> read = counts.readBeforeDamage) {
        text += *read == 0   ? QStringLiteral("\n\nThe file is damaged: none of its entries could be read.")
                : *read == 1 ? QStringLiteral("\n\nThe file is damaged: only its first entry could be read, "
                                              "the rest of it could not.")
                             : QStringLiteral("\n\nThe file is damaged: only its first %1 entries could be read, "
                                              "the rest of it could not.")
                                   .arg(*read);
    }
    return text;
}

} // namespace

QString ImportQuestion(const QString& fileName, const ImportCounts& counts)
{
    const QString what = counts.added == 1 ? QStringLiteral("the new site") : QStringLiteral("the %1 new sites").arg(counts.added);
    return QStringLiteral("Add %1 of \"%2\" to the database?").arg(what, fileName) + LeftOutText(counts);
}

QString NothingToImportText(const QString& fileName, const ImportCounts& counts)
{
    return QStringLiteral("\"%1\" has no new sites to add.").arg(fileName) + LeftOutText(counts);
}

QString NotImportableText(const QString& fileName)
{
    return QStringLiteral("\"%1\" is not a bookmarks file, so nothing was added. Drop what your browser keeps: "
                          "the \"Bookmarks\" file of Chromium or Chrome, the \"places.sqlite\" file of Firefox or "
                          "one of its bookmark backups, or the profile folder that holds them; or bookmarks "
                          "exported as an HTML file, or a site list of this program.")
        .arg(fileName);
}

namespace {

// What an import held (the file's sites, the index of the URLs, the
// reader's buffers) is freed by the time it ends, but glibc keeps freed heap
// memory for later: an import of millions of sites would leave the program
// hundreds of megabytes larger until it ends. This gives it back to the
// system once the import's own memory is gone, however it ends.
// The trim walks the whole heap (15 ms beside a list of a million sites),
// so it runs only after an import that held enough to be worth giving back:
// a file of a megabyte or more (read whole or stopped part-way), or sites
// that cost the load's bound 16 MB or more (a small compressed store).
class GiveBackFreedMemory {
public:
    GiveBackFreedMemory() = default;
    GiveBackFreedMemory(const GiveBackFreedMemory&) = delete;
    GiveBackFreedMemory& operator=(const GiveBackFreedMemory&) = delete;
    void FileRead(std::int64_t bytes) { wanted_ = wanted_ || bytes >= kWorthAFile; }
    void SitesHeld(std::int64_t cost) { wanted_ = wanted_ || cost >= kWorthSites; }
    ~GiveBackFreedMemory()
    {
#if defined(__GLIBC__)
        if (wanted_)
            ::malloc_trim(0);
#endif
    }

private:
    static constexpr std::int64_t kWorthAFile = std::int64_t{1} << 20;
    static constexpr std::int64_t kWorthSites = std::int64_t{16} << 20;
    bool wanted_ = false;
};

// Leaves out of `found` the sites the list holds already, as the reader's
// rule has it, and gives how many. The index is of the sites found, which an
// import holds anyway, and the list is only walked: the cost in memory and
// time of an index of a list of millions is not paid for an import of a few.
std::size_t LeaveOutPresent(std::vector<ImportedSite>& found, const TSiteList& list, LeaveOut rule)
{
    using Key = std::pair<std::string_view, std::string_view>; // name (or nothing) and URL
    struct KeyHash {
        std::size_t operator()(const Key& k) const
        {
            const std::hash<std::string_view> h;
            return h(k.first) * 31 + h(k.second);
        }
    };
    const auto key = [rule](std::string_view name, std::string_view url) {
        return Key(rule == LeaveOut::SameNameAndUrl ? name : std::string_view(), url);
    };
    // Views of the found sites' texts, which stay as they are meanwhile;
    // whether the list holds each.
    std::unordered_map<Key, bool, KeyHash> wanted;
    wanted.reserve(found.size());
    // A bit for each URL found, by a hash of its length and of eight bytes
    // at each of its end, its middle and after the scheme, which costs next
    // to nothing to take: most of the list's rows are passed over on it
    // without hashing their texts.
    std::size_t bits = 4096;
    while (bits < found.size() * 64)
        bits *= 2;
    std::vector<std::uint64_t> seen(bits / 64);
    const auto quick = [bits](std::string_view url) {
        const auto eight = [&url](std::size_t at) {
            std::uint64_t v = 0;
            if (at < url.size())
                std::memcpy(&v, url.data() + at, std::min<std::size_t>(8, url.size() - at));
            return v;
        };
        const std::size_t n = url.size();
        std::uint64_t h = n * 0x9E3779B97F4A7C15ull;
        for (const std::size_t at : {n > 8 ? n - 8 : 0, n / 2, std::size_t{8}})
            h = (h ^ eight(at)) * 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(h >> 32) & (bits - 1);
    };
    for (const ImportedSite& site : found) {
        wanted.emplace(key(site.name, site.url), false);
        const std::size_t b = quick(site.url);
        seen[b / 64] |= std::uint64_t{1} << (b % 64);
    }
    for (int row = 0; row < list.Count(); ++row) {
        if (list.SubItemCount(row) == 0)
            continue;
        const std::string_view url = list.SubItem(row, 0);
        const std::size_t b = quick(url);
        if ((seen[b / 64] >> (b % 64) & 1) == 0)
            continue;
        if (const auto it = wanted.find(key(list.Caption(row), url)); it != wanted.end())
            it->second = true;
    }
    // Settled for every site before any moves: the keys view their texts.
    std::vector<char> present(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        present[i] = wanted.at(key(found[i].name, found[i].url)) ? 1 : 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!present[i]) {
            if (kept != i)
                found[kept] = std::move(found[i]);
            ++kept;
        }
    const std::size_t n = found.size() - kept;
    found.resize(kept);
    return n;
}

} // namespace

void TSiteDatabase::ImportFile(const std::string& path)
{
    GiveBackFreedMemory giveBack; // first made, last gone
    const QString fileName = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
    ImportCounts counts;
    std::vector<ImportedSite> fresh;
    const SiteReader* reader = nullptr;
    {
        TLongWork work;
        const DroppedFile file = OpenDroppedFile(path);
        reader = ReaderFor(*file.stream);
        if (reader) {
            try {
                giveBack.FileRead(file.stream->Size());
            } catch (const Exception&) {
                // the read says what fails
            }
            // The list as it will be must still load: the file gets what the
            // load's bound leaves.
            const std::int64_t budget = kDefaultLoadMemoryLimit - ListLoadCost(sites_);
            const std::unique_ptr<TReadProgress> view = main_.ReadProgress(fileName);
            const ImportProgress progress = [&view](std::int64_t done, std::int64_t total) {
                return !view || view->Reached(done, total);
            };
            ImportedSites read = reader->read(
                {*file.stream, file.path}, {static_cast<std::size_t>(kMaxStoredText), budget, &LoadCost}, progress);
            fresh = std::move(read.sites);
            std::int64_t held = 0;
            for (const ImportedSite& site : fresh)
                held += LoadCost(site.name.size()) + LoadCost(site.url.size());
            giveBack.SitesHeld(held);
            counts.present = read.duplicates + LeaveOutPresent(fresh, sites_, reader->leaveOut);
            counts.tooLong = read.tooLong;
            if (read.damaged)
                counts.readBeforeDamage = read.read;
            counts.added = fresh.size();
        }
    }
    if (!reader) {
        main_.ShowNotice(NotImportableText(fileName));
        return;
    }
    if (fresh.empty()) {
        main_.ShowNotice(NothingToImportText(fileName, counts));
        return;
    }
    if (!main_.Confirm(ImportQuestion(fileName, counts)))
        return;
    {
        TLongWork work;
        sites_.AppendEntries(fresh);
    }
    // The list holds its own copies now; the save need not find these too.
    std::vector<ImportedSite>().swap(fresh);
    RefreshCountLabel();
    // Work of its own, so that a notice of the save's comes without the busy
    // pointer.
    SaveSiteDatabase();
}
