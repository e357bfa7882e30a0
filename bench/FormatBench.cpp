// The list file's save and load, each against the zlib call that the format
// itself demands, on the same bytes.
#include "bench/BenchData.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "listfile/TListViewExUnit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <zlib.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The real file system, with the time spent in fsync counted.
class TimingFileSystem : public FileSystem {
public:
    // Passes the call on and returns its result unchanged, so a save behaves as usual. The time is
    // added whether or not the sync succeeds, and the sum grows until a caller resets it.
    int Fsync(int fd) override
    {
        const auto start = Clock::now();
        const int rc = FileSystem::Fsync(fd);
        seconds += Seconds(Clock::now() - start);
        return rc;
    }
    double seconds = 0;
};

// One deflate call over the whole record bytes, memory to memory, at the
// format's parameters.
void Deflate_Baseline(benchmark::State& state)
{
    const BenchList& data = BenchListOf(static_cast<int>(state.range(0)));
    // With no stream to ask, deflateBound gives a conservative bound, so the single Z_FINISH call
    // below has room to reach Z_STREAM_END.
    std::vector<Bytef> out(deflateBound(nullptr, static_cast<uLong>(data.records.size())) + 64);
    std::fill(out.begin(), out.end(), Bytef{0}); // fault the pages in before timing
    for (auto _ : state) {
        // Zeroed allocator fields select zlib's own defaults. Setting the stream up and freeing it
        // are part of each timed pass.
        z_stream z{};
        if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2");
        z.next_in = const_cast<Bytef*>(data.records.data());
        z.avail_in = static_cast<uInt>(data.records.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END)
            throw std::runtime_error("deflate");
        benchmark::DoNotOptimize(z.total_out);
        deflateEnd(&z);
    }
}

void SaveToStream(benchmark::State& state)
{
    const BenchList& data = BenchListOf(static_cast<int>(state.range(0)));
    TMemoryStream stream;
    // Reserved before the loop, so that growing the buffer stays out of the timing while the
    // output fits.
    stream.Bytes().reserve(data.compressed.size() + 65536);
    for (auto _ : state) {
        stream.Bytes().clear();
        // Clearing the bytes does not move the stream's position; without the seek the next pass
        // would not start writing at 0.
        stream.Seek(0);
        ListViewSaveToStream(data.list.get(), &stream, true);
        benchmark::DoNotOptimize(stream.Bytes().data());
    }
    // Only the last pass is compared, after the timing has ended.
    if (stream.Bytes() != data.compressed)
        state.SkipWithError("the save wrote other bytes");
}

// The file's own cost: a new file, the compressed bytes in one write, fsync.
void WriteFsync_Baseline(benchmark::State& state)
{
    const BenchList& data = BenchListOf(static_cast<int>(state.range(0)));
    const std::string path = ScratchFolder("write-fsync-" + std::to_string(data.count)) + "/file";
    double fsyncSeconds = 0;
    for (auto _ : state) {
        // O_EXCL makes the open fail if the file is still there, so each pass depends on the
        // unlink at the end of the one before.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // A short write counts as a failure too, since fewer bytes would make the pass look
        // cheaper.
        if (fd < 0 || ::write(fd, data.compressed.data(), data.compressed.size()) !=
                          static_cast<ssize_t>(data.compressed.size()))
            throw std::runtime_error("write");
        const auto start = Clock::now();
        if (::fsync(fd) != 0)
            throw std::runtime_error("fsync");
        fsyncSeconds += Seconds(Clock::now() - start);
        ::close(fd);
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
    }
    // The counter divides the sum by the number of passes: 0.3 s over 3 passes is reported as 0.1.
    state.counters["fsync_s"] = benchmark::Counter(fsyncSeconds, benchmark::Counter::kAvgIterations);
}

void SaveToFile(benchmark::State& state)
{
    const BenchList& data = BenchListOf(static_cast<int>(state.range(0)));
    const std::string path = ScratchFolder("save-" + std::to_string(data.count)) + "/sitedb.dat";
    TimingFileSystem fs;
    // Declared after fs and so destroyed before it: the replacement never outlives the object it
    // points to.
    ScopedFileSystem scoped(fs);
    ListViewSaveToFile(data.list.get(), path, true); // the save always replaces a file
    // Drops the fsync time of the first, untimed save, so that the average covers the loop's
    // passes alone.
    fs.seconds = 0;
    for (auto _ : state)
        ListViewSaveToFile(data.list.get(), path, true);
    state.counters["fsync_s"] = benchmark::Counter(fs.seconds, benchmark::Counter::kAvgIterations);
}

// One inflate of the file's body into a buffer of the right size.
void Inflate_Baseline(benchmark::State& state)
{
    const BenchList& data = BenchListOf(static_cast<int>(state.range(0)));
    // The size must be that of the inflated records: with a smaller buffer, Z_FINISH could not
    // reach Z_STREAM_END and the benchmark would throw.
    std::vector<Bytef> out(data.records.size());
    std::fill(out.begin(), out.end(), Bytef{0});
    for (auto _ : state) {
        z_stream z{};
        if (inflateInit2(&z, 15) != Z_OK)
            throw std::runtime_error("inflateInit2");
        // The zlib stream starts right after the header, so both the pointer and the length leave
        // out kHeaderSize bytes.
        z.next_in = const_cast<Bytef*>(data.compressed.data() + kHeaderSize);
        z.avail_in = static_cast<uInt>(data.compressed.size() - kHeaderSize);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END)
            throw std::runtime_error("inflate");
        benchmark::DoNotOptimize(out.data());
        inflateEnd(&z);
    }
}

// Into a new, empty site list each time, as at start-up.
void LoadFromFile(benchmark::State& state)
{
    const BenchList& data = BenchListOf(static_cast<int>(state.range(0)));
    // Lives outside the loop so that the last loaded list is still there to be checked.
    auto list = std::make_unique<TSiteList>();
    for (auto _ : state) {
        state.PauseTiming();
        // Frees the previous pass's list as well as making the new one, both while the timer is
        // paused.
        list = std::make_unique<TSiteList>();
        state.ResumeTiming();
        ListViewLoadFromFile(list.get(), data.path);
    }
    // The count is compared first; if it differs, the test stops there and no row is read at an
    // index the list may not have.
    if (list->Count() != data.count || list->Caption(data.count - 1) != data.sites.back().name ||
        list->Url(data.count - 1) != data.sites.back().url)
        state.SkipWithError("the load gave another list");
}

} // namespace

// Real time is what counts here, because a wait in fsync uses hardly any processor time.
#define FORMAT_BENCH(fn) BENCHMARK(fn)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond)
FORMAT_BENCH(Deflate_Baseline);
FORMAT_BENCH(SaveToStream);
FORMAT_BENCH(WriteFsync_Baseline);
FORMAT_BENCH(SaveToFile);
FORMAT_BENCH(Inflate_Baseline);
FORMAT_BENCH(LoadFromFile);
