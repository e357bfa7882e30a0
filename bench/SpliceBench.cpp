// What a command's save costs the kept stream at 1,000 to 1,000,000 sites,
// against one whole deflate (level 9, window 15, memory level 8) of the same
// records in the same run: the splice of Delete Entry (first, middle, last
// row), Add, Update of the first row, the first Add right after the load, the
// load with the index of the blocks against the load alone, and the size
// after random commands against one deflate of the final records, and the
// first save's read of the file that tells another program's change in
// place (its CRC-32 against the load's) with the load from the file that
// notes it. The
// commands run on the real site list (its change notes) and the kept body;
// the file's crash-safe write, the same for every save, is not in these
// figures. Processor time of this one thread, fastest of the repetitions.
//
//   quorvel_splice_bench [--sizes=1000,10000,...] [--commands=N] [--repetitions=N]
#include "bench/SiteGenerator.h"
#include "listfile/KeptBody.h"
#include "listfile/TListViewExUnit.h"
#include "platform/FileSystem.h"
#include "platform/KeptStream.h"
#include "platform/Stream.h"
#include "sitedb/SiteList.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double CpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Timed(const std::function<void()>& run)
{
    const double start = CpuSeconds();
    run();
    return CpuSeconds() - start;
}

std::vector<std::uint8_t> Records(const TListItems& items)
{
    TMemoryStream plain;
    ListViewSaveToStream(&items, &plain, false);
    return std::vector<std::uint8_t>(plain.Bytes().begin() + kHeaderSize, plain.Bytes().end());
}

std::vector<std::uint8_t> DeflateWhole(const std::vector<std::uint8_t>& data)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The file of the list: the header, then the stream.
TMemoryStream FileOf(int count, const std::vector<std::uint8_t>& stream)
{
    TMemoryStream file;
    WriteListFileHeader(file, true, count);
    file.WriteBuffer(stream.data(), static_cast<std::int64_t>(stream.size()));
    file.Seek(0);
    return file;
}

struct Args {
    std::vector<int> sizes{1000, 10000, 100000, 1000000};
    int commands = 10000;
    int repetitions = 5;
};

Args Parse(int argc, char** argv)
{
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--sizes=", 0) == 0) {
            args.sizes.clear();
            std::size_t at = 8;
            while (at < a.size()) {
                const std::size_t comma = a.find(',', at);
                args.sizes.push_back(std::stoi(a.substr(at, comma - at)));
                at = comma == std::string::npos ? a.size() : comma + 1;
            }
        } else if (a.rfind("--commands=", 0) == 0) {
            args.commands = std::stoi(a.substr(11));
        } else if (a.rfind("--repetitions=", 0) == 0) {
            args.repetitions = std::stoi(a.substr(14));
        }
    }
    return args;
}

} // namespace

int main(int argc, char** argv)
{
    const Args args = Parse(argc, argv);
    TKeptStream::CheckEachSplice() = false;
    std::printf("| sites | one whole deflate (s) | row | time (s) | ratio to the deflate |\n|---|---|---|---|---|\n");
    for (const int n : args.sizes) {
        const std::vector<GeneratedSite> generated = GenerateSites(n);
        std::vector<ImportedSite> sites;
        for (const GeneratedSite& g : generated)
            sites.push_back({g.name, g.url});
        TSiteList list;
        list.AppendEntries(sites);
        const std::vector<std::uint8_t> records = Records(list);
        std::vector<std::uint8_t> stream;
        double deflate = 1e9;
        for (int r = 0; r < std::max(1, n >= 1000000 ? 1 : args.repetitions); ++r)
            deflate = std::min(deflate, Timed([&] { stream = DeflateWhole(records); }));
        const auto row = [&](const char* what, double seconds) {
            std::printf("| %d | %.4f | %s | %.6f | %.5fx |\n", n, deflate, what, seconds, seconds / deflate);
            std::fflush(stdout);
        };
        // The load: with the index of the blocks, and alone.
        double loadAlone = 1e9, loadIndexed = 1e9;
        TKeptBody body;
        for (int r = 0; r < args.repetitions; ++r) {
            TSiteList plain;
            TMemoryStream file = FileOf(n, stream);
            loadAlone = std::min(loadAlone, Timed([&] { ListViewLoadFromStream(&plain, &file); }));
            TMemoryStream again = FileOf(n, stream);
            loadIndexed = std::min(loadIndexed, Timed([&] {
                ListViewLoadFromStream(&list, &again, kDefaultLoadMemoryLimit, &body.ForLoad());
            }));
            list.TakeChange();
        }
        row("load with the index of the blocks", loadIndexed);
        std::printf("| %d | | load with the index / the load alone | | %.3fx |\n", n, loadIndexed / loadAlone);
        // The same from a file: the load that notes the CRC-32 of the bytes
        // it reads against the load alone, and the first save's read of the
        // file again (in the page cache, as right after the load).
        {
            char name[] = "/tmp/quorvel-splice-bench-XXXXXX";
            const int fd = ::mkstemp(name);
            if (fd < 0)
                return 1;
            ::close(fd);
            TMemoryStream bytes = FileOf(n, stream);
            {
                FILE* out = std::fopen(name, "wb");
                std::fwrite(bytes.Bytes().data(), 1, bytes.Bytes().size(), out);
                std::fclose(out);
            }
            const FileIdentity identity = *RegularFileIdentity(name);
            double fileAlone = 1e9, fileChecked = 1e9, readAgain = 1e9;
            bool same = true;
            for (int r = 0; r < args.repetitions; ++r) {
                TSiteList plain;
                fileAlone = std::min(fileAlone, Timed([&] { ListViewLoadFromFile(&plain, name); }));
                std::optional<TReadCheck> loaded;
                fileChecked = std::min(fileChecked, Timed([&] {
                    ListViewLoadFromFile(&plain, name, kDefaultLoadMemoryLimit, nullptr, nullptr, &loaded);
                }));
                std::optional<TReadCheck> again;
                readAgain = std::min(readAgain, Timed([&] { again = ReadCheckOfFile(name, identity); }));
                same = same && loaded && again && *loaded == *again;
            }
            ::unlink(name);
            std::printf("| %d | | load from the file noting its CRC-32 / the load from the file alone | | %.3fx |\n", n,
                        fileChecked / fileAlone);
            row(same ? "first save's read of the file against the load's CRC-32"
                     : "first save's read of the file (CHECK VALUES DIFFER)",
                readAgain);
        }
        // Each command, then its save's splice, on the stream as loaded.
        const auto command = [&](const char* what, const std::function<void()>& change) {
            double best = 1e9;
            for (int r = 0; r < args.repetitions; ++r) {
                TMemoryStream file = FileOf(n, stream);
                ListViewLoadFromStream(&list, &file, kDefaultLoadMemoryLimit, &body.ForLoad());
                list.TakeChange();
                best = std::min(best, Timed([&] {
                    change();
                    body.Changed(list.TakeChange());
                    body.ForSave(list);
                }));
            }
            row(what, best);
        };
        command("Delete Entry, first row", [&] { list.RemoveEntry(0); });
        command("Delete Entry, middle row", [&] { list.RemoveEntry(n / 2); });
        command("Delete Entry, last row", [&] { list.RemoveEntry(n - 1); });
        command("Add (the first right after the load)", [&] {
            list.AppendEntries({{"A new site", "https://www.example.org/new/page"}});
        });
        command("Update, first row", [&] {
            list.SetCaption(0, "Another name");
            list.SetUrl(0, "https://www.example.org/another/page");
        });
        // Random commands in a row, then the size against one deflate.
        {
            TMemoryStream file = FileOf(n, stream);
            ListViewLoadFromStream(&list, &file, kDefaultLoadMemoryLimit, &body.ForLoad());
            list.TakeChange();
            std::mt19937 rng(5);
            double slowest = 0;
            double total = 0;
            for (int i = 0; i < args.commands; ++i) {
                const int count = list.Count();
                const double t = Timed([&] {
                    switch (rng() % 4) {
                    case 0:
                        list.RemoveEntry(static_cast<int>(rng() % count));
                        break;
                    case 1:
                        list.SetCaption(static_cast<int>(rng() % count), "Renamed " + std::to_string(rng()));
                        break;
                    case 2:
                        list.AppendEntries({{"Added " + std::to_string(rng()), "https://added.example/" + std::to_string(rng())}});
                        break;
                    default:
                        list.SetUrl(static_cast<int>(rng() % count), "https://updated.example/" + std::to_string(rng()));
                        break;
                    }
                    body.Changed(list.TakeChange());
                    body.ForSave(list);
                });
                slowest = std::max(slowest, t);
                total += t;
            }
            const std::vector<std::uint8_t> final = Records(list);
            const std::size_t once = DeflateWhole(final).size();
            const bool right = body.Stream().Check(TItemRecords(list));
            std::printf("| %d | | size after %d random commands / one deflate of the final records%s | %zu / %zu | %.5fx |\n",
                        n, args.commands, right ? "" : " (DOES NOT INFLATE TO THE LIST)", body.Stream().Bytes().size(),
                        once, double(body.Stream().Bytes().size()) / double(once));
            row("random command, mean", total / args.commands);
            row("random command, slowest", slowest);
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("| %d | | peak memory so far (ru_maxrss), stream held, its index | %ld KiB, %zu B, %zu boundaries | |\n", n,
                    usage.ru_maxrss, body.Stream().Bytes().size(), body.Stream().Blocks().size());
    }
    return 0;
}
