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
#include <exception>
#include <unordered_set>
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
class GiveBackFreedMemory {
public:
    GiveBackFreedMemory() = default;
    GiveBackFreedMemory(const GiveBackFreedMemory&) = delete;
    GiveBackFreedMemory& operator=(const GiveBackFreedMemory&) = delete;
    ~GiveBackFreedMemory()
    {
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
    }
};

// Leaves out of `found` the sites the list holds already, as the reader's
// rule has it, and gives how many.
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
    // Views of the list's own texts, which stay as they are meanwhile.
    std::unordered_set<Key, KeyHash> known;
    known.reserve(static_cast<std::size_t>(list.Count()));
    for (int row = 0; row < list.Count(); ++row)
        if (list.SubItemCount(row) > 0)
            known.insert(key(list.Caption(row), list.SubItem(row, 0)));
    const auto present = std::remove_if(found.begin(), found.end(), [&](const ImportedSite& site) {
        return known.count(key(site.name, site.url)) > 0;
    });
    const auto n = static_cast<std::size_t>(found.end() - present);
    found.erase(present, found.end());
    return n;
}

} // namespace

void TSiteDatabase::ImportFile(const std::string& path)
{
    const GiveBackFreedMemory giveBack; // first made, last gone
    const QString fileName = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
    ImportCounts counts;
    std::vector<ImportedSite> fresh;
    const SiteReader* reader = nullptr;
    {
        TLongWork work;
        const DroppedFile file = OpenDroppedFile(path);
        reader = ReaderFor(*file.stream);
        if (reader) {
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
