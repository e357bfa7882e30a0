/*
 * Prepares the benchmarks' input under one bench folder and keeps it in static maps by size, so
 * that asking again for a size gives the same object without new work. A list is generated, saved
 * in plain and in compressed form, written to disk, and accepted only if the compressed body
 * inflates to the plain records. The folder has to be set before data is asked for. Beside this
 * stand a median and a runner that turns a companion program's output into named figures.
 */
#include "bench/BenchData.h"

#include "platform/Stream.h"
#include "listfile/TListViewExUnit.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <cstdio>
#include <cmath>
#include <map>
#include <stdexcept>

namespace {

std::string& Folder()
{
    static std::string folder;
    return folder;
}

} // namespace

void SetBenchFolder(const std::string& folder) { Folder() = folder; }

const std::string& BenchFolder()
{
    if (Folder().empty())
        throw std::runtime_error("no bench folder set");
    return Folder();
}

std::string ScratchFolder(const std::string& name)
{
    // Asking again for the same name deletes what the earlier call's folder held, so benchmarks
    // that need their files at the same time need different names.
    const std::filesystem::path dir = std::filesystem::path(BenchFolder()) / "scratch" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

const std::string& NewSitesBookmarks(int count)
{
    static std::map<int, std::string> files;
    // A new count gets an empty string here, which means "not written yet". The path is stored
    // only after the flush succeeded, so after a throw the next call writes the file again.
    std::string& path = files[count];
    if (!path.empty())
        return path;
    const std::string file = (std::filesystem::path(BenchFolder()) / ("new-sites-" + std::to_string(count) + ".html")).string();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
    const std::vector<GeneratedSite> fresh = GenerateSites(count, 77);
    for (std::size_t i = 0; i < fresh.size(); ++i)
        out << "<DT><A HREF=\"https://new" << i << ".example.org/" << fresh[i].url.substr(fresh[i].url.find("//") + 2)
            << "\">" << fresh[i].name << "</A>\n";
    out << "</DL><p>\n";
    if (!out.flush())
        throw std::runtime_error("cannot write " + file);
    path = file;
    return path;
}

const BenchList& BenchListOf(int count)
{
    static std::map<int, std::unique_ptr<BenchList>> lists;
    // Filled as the last step, so a list that failed on the way is never handed out. Map elements
    // do not move, so references given out stay valid as other sizes are added.
    std::unique_ptr<BenchList>& slot = lists[count];
    if (slot)
        return *slot;
    auto data = std::make_unique<BenchList>();
    data->count = count;
    data->sites = GenerateSites(count);
    data->textBytes = TextBytes(data->sites);
    data->list = std::make_unique<TSiteList>();
    std::vector<ImportedSite> sites;
    for (const GeneratedSite& s : data->sites)
        sites.push_back({s.name, s.url});
    data->list->AppendEntries(sites);

    TMemoryStream plain;
    ListViewSaveToStream(data->list.get(), &plain, false);
    data->records.assign(plain.Bytes().begin() + kHeaderSize, plain.Bytes().end());
    TMemoryStream packed;
    ListViewSaveToStream(data->list.get(), &packed, true);
    data->compressed = packed.Bytes();

    const std::filesystem::path dir = std::filesystem::path(BenchFolder()) / std::to_string(count);
    std::filesystem::create_directories(dir);
    data->path = (dir / "sitedb.dat").string();
    std::ofstream(data->path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data->compressed.data()),
               static_cast<std::streamsize>(data->compressed.size()));

    // The file must be what the format says: its body inflates to the records.
    std::vector<Bytef> out(data->records.size() + 1);
    // Goes in as the buffer's capacity and comes back as the inflated length. The spare byte lets
    // a body one byte too long show as a wrong size.
    uLongf outSize = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &outSize, data->compressed.data() + kHeaderSize,
                   static_cast<uLong>(data->compressed.size() - kHeaderSize)) != Z_OK ||
        outSize != data->records.size() || !std::equal(data->records.begin(), data->records.end(), out.begin()))
        throw std::runtime_error("generated database does not inflate to its records");
    slot = std::move(data);
    return *slot;
}

std::string SelfFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

double Median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // Sorted 1 3 4 gives 3; sorted 1 2 3 4 gives (2 + 3) / 2 = 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::map<std::string, double> RunProbe(const std::string& mode, const std::string& folder, const std::string& extra)
{
    const std::string command = "'" + SelfFolder() + "/quorvel_startup_probe' " + mode + " '" + folder + "'" +
                                (extra.empty() ? "" : " '" + extra + "'");
    std::map<std::string, double> figures;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return figures;
    std::string text;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe))
        text += line;
    const int status = ::pclose(pipe);
    std::istringstream words(text);
    std::string word;
    // "load=12.5" becomes figures["load"] = 12.5; words without "=" are skipped, and a repeated
    // key keeps its last value.
    while (words >> word)
        if (const std::size_t eq = word.find('='); eq != std::string::npos)
            figures[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
    // Figures printed before a failure are dropped too, so a caller never takes a partial run for
    // a result.
    if (status != 0)
        figures.clear();
    return figures;
}
