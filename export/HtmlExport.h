// The site list as a small HTML page: the lines of the page, their bytes, and
// the file that holds them.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

class TListItems;

// The page's lines, without line ends, built from the list alone. Names and
// URLs keep their bytes except &, <, > and ", which become &amp; &lt; &gt;
// &quot; so that no entry can add markup or script to the page. An entry
// without a URL raises EStringListError "List index out of bounds (0)".
std::vector<std::string> BuildExportDocument(const TListItems& sites);

// Every line followed by CR LF, the last one too.
std::string JoinExportDocument(const std::vector<std::string>& lines);

// Creates (or empties) the file, writes the joined lines in one piece and
// closes it: true. EFCreateError "Cannot create file "%s". %s" / EWriteError
// "Stream write error", also when the close fails; another user's link or
// file in a sticky folder that others may write is refused as TFileMode::Create
// refuses it, before anything is written. A path that reaches the
// site database (SiteDatabasePath) by any name, as a symbolic link to it or
// as a second hard link, is never written: false, and that file is left as
// it was.
bool SaveExportDocument(const std::string& path, const std::vector<std::string>& lines);

// What the user is told when the chosen file is the site database.
QString NotOverTheSiteListText(const QString& path);

// The four characters above replaced by their entities; all else unchanged.
std::string EscapeHtmlText(std::string_view text);
