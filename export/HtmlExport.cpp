/*
 * Turns the list of sites into an HTML page in memory and then puts that page on disk. The entries
 * become separate lines, the lines become one string, and the string goes out in a single write,
 * so an entry that cannot be exported raises before the file is opened. Escaping happens while the
 * lines are built; the later steps take them as they are.
 */
#include "export/HtmlExport.h"

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "listfile/ListItems.h"
#include "sitedb/SiteFile.h"

#include <memory>
#include <optional>

std::string EscapeHtmlText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::vector<std::string> BuildExportDocument(const TListItems& sites)
{
    const int count = sites.Count();
    std::vector<std::string> lines;
    // Six opening and two closing lines, plus four per site: three sites reserve 20. A negative
    // count is taken as zero, since the cast would make it huge.
    lines.reserve(8 + 4 * static_cast<std::size_t>(count > 0 ? count : 0));
    lines.emplace_back("<html>");
    lines.emplace_back("<head>");
    lines.emplace_back("<title>List of sites</title>");
    lines.emplace_back("</head>");
    lines.emplace_back("<body bgcolor=\"#99CCFF\" text=\"#006666\" link=\"#008000\">");
    lines.emplace_back("<center>");
    for (int i = 0; i < count; ++i) {
        if (sites.SubItemCount(i) < 1)
            RaiseListIndexError(0);
        const std::string name = EscapeHtmlText(sites.Caption(i));
        // The URL stands inside a quoted attribute as well as in the text, so an unescaped quote
        // would end the href early.
        const std::string url = EscapeHtmlText(sites.SubItem(i, 0));
        lines.emplace_back("<p>");
        lines.push_back(name + "<br>");
        lines.push_back("<a href=\"" + url + "\">" + url + "</a>");
        lines.emplace_back("<p>");
    }
    lines.emplace_back("</body>");
    lines.emplace_back("</html>");
    return lines;
}

std::string JoinExportDocument(const std::vector<std::string>& lines)
{
    // Two more bytes per line for CR LF: lines of 6 and 7 bytes reserve 17.
    std::size_t size = 0;
    for (const std::string& line : lines)
        size += line.size() + 2;
    std::string document;
    document.reserve(size);
    for (const std::string& line : lines) {
        document += line;
        document += "\r\n";
    }
    return document;
}

bool SaveExportDocument(const std::string& path, const std::vector<std::string>& lines)
{
    const std::string document = JoinExportDocument(lines);
    // The site list by any name: its own, a symbolic link to it, a second
    // hard link. Told by what the open reached, before anything is cut.
    const std::optional<FileIdentity> siteList = RegularFileIdentity(SiteDatabasePath());
    const std::unique_ptr<TFileStream> file = TFileStream::CreateIf(path, [&](const struct stat& opened) {
        // Without an identity for the site list there is nothing to compare, so the file is
        // accepted. A refusal needs device and inode to match, as inode numbers repeat across
        // devices.
        return !siteList || opened.st_dev != siteList->device || opened.st_ino != siteList->inode;
    });
    if (!file)
        return false;
    file->WriteBuffer(document.data(), static_cast<std::int64_t>(document.size()));
    // Checked, so that a page the disk did not take is never shown.
    file->Close();
    return true;
}

QString NotOverTheSiteListText(const QString& path)
{
    return QStringLiteral("\"%1\" is Quorvel's site list (sitedb.dat), so the page was not written over it. "
                          "Choose another file for the page.")
        .arg(path);
}
