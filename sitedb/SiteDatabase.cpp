#include "sitedb/SiteDatabase.h"

#include "import/BookmarkFile.h"
#include "import/DroppedFile.h"
#include "platform/Exceptions.h"
#include "platform/LongWork.h"
#include "platform/Stream.h"
#include "listfile/ListFileSites.h"
#include "sitedb/SiteText.h"
#include "listfile/TListViewExUnit.h"

#include <QFile>
#include <QFileInfo>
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
    // a failing load's error comes after it.
    try {
        file_.Load();
    } catch (...) {
        TellOfKeptCopy();
        throw;
    }
    TellOfKeptCopy();
    RefreshCountLabel();
}

void TSiteDatabase::SaveSiteDatabase()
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
        TellOfKeptCopy();
        throw;
    }
    view.reset();
    TellOfKeptCopy();
}

void TSiteDatabase::TellOfKeptCopy()
{
    while (const std::optional<TSiteFile::KeptCopy> kept = file_.TakeKeptCopy())
        main_.ShowNotice(KeptCopyText(*kept));
}

QString KeptCopyText(const TSiteFile::KeptCopy& kept)
{
    const QString file = DisplayText(kept.file);
    if (kept.tag == kForeignFileTag)
        return QStringLiteral("\"%1\" lies where Quorvel keeps the rollback journal of \"%2\", but no save of "
                              "that list can have left it: it belongs to another user, is a link, is writable "
                              "by others, or is not the journal of this list. Quorvel did not use it and left "
                              "it as it is.")
            .arg(DisplayText(kept.copy), file);
    const QString why = kept.tag == kDamagedCopyTag
                            ? QStringLiteral("\"%1\" could not be read whole when Quorvel started.").arg(file)
                            : QStringLiteral("Another program changed or replaced \"%1\" after Quorvel last read "
                                             "or wrote it.")
                                  .arg(file);
    return why + QStringLiteral(" Before saving over it, Quorvel kept a copy of it as \"%1\".\n\n"
                                "To bring back the sites of that copy, drop the copy on this window.")
                     .arg(DisplayText(kept.copy));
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
    return QStringLiteral("\"%1\" is not a bookmarks file, so nothing was added. Export your bookmarks from "
                          "your browser as an HTML file and drop that, or drop a site list of this program.")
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

} // namespace

void TSiteDatabase::ImportFile(const std::string& path)
{
    const GiveBackFreedMemory giveBack; // first made, last gone
    const QString fileName = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
    ImportCounts counts;
    // One of the two holds what the file gives.
    std::vector<ImportedSite> bookmarked;
    std::vector<ListedSite> listed;
    std::vector<NewSite> fresh;
    bool importable = true;
    {
        TLongWork work;
        const std::unique_ptr<TStream> file = OpenDroppedFile(path);
        // The list as it will be must still load: the file gets what the
        // load's bound leaves.
        const std::int64_t budget = kDefaultLoadMemoryLimit - ListLoadCost(sites_);
        const std::unique_ptr<TReadProgress> view = main_.ReadProgress(fileName);
        const BookmarkProgress progress = [&view](std::int64_t done, std::int64_t total) {
            return !view || view->Reached(done, total);
        };
        if (IsListFile(*file)) {
            ListFileSites list = ReadListFileSites(*file, budget, progress);
            listed = std::move(list.sites);
            if (list.damaged)
                counts.readBeforeDamage = list.entries;
        } else if (CanBeBookmarks(*file)) {
            BookmarkImport bookmarks =
                ReadBookmarksStream(*file, {static_cast<std::size_t>(kMaxStoredText), budget, &LoadCost}, progress);
            bookmarked = std::move(bookmarks.sites);
            counts.present = bookmarks.duplicates;
            counts.tooLong = bookmarks.tooLong;
        } else {
            importable = false;
        }
        // New: neither in the list nor earlier in the file.
        std::unordered_set<std::string_view> known;
        known.reserve(static_cast<std::size_t>(sites_.Count()) + bookmarked.size() + listed.size());
        for (int row = 0; row < sites_.Count(); ++row)
            if (sites_.SubItemCount(row) > 0)
                known.insert(sites_.SubItem(row, 0));
        const auto takeNew = [&](const auto& found) {
            for (const auto& site : found) {
                if (known.insert(site.url).second)
                    fresh.push_back({site.name, site.url});
                else
                    ++counts.present;
            }
        };
        takeNew(bookmarked);
        takeNew(listed);
        counts.added = fresh.size();
    }
    if (!importable) {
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
    std::vector<NewSite>().swap(fresh);
    std::vector<ImportedSite>().swap(bookmarked);
    std::vector<ListedSite>().swap(listed);
    RefreshCountLabel();
    // Work of its own, so that a notice of the save's comes without the busy
    // pointer.
    SaveSiteDatabase();
}
