// A thousand random commands in a row on lists of 100,000 and 1,000,000
// sites' records, every stream a splice leaves inflated by zlib and compared
// with the data. The data is a row of record numbers into a pool of records,
// so that a list's state is 4 bytes a record to copy, and the streams are
// checked on other threads while the commands go on: at a million records
// each check inflates 516 MB.
#include "platform/KeptStream.h"

#include "platform/ScopedValue.h"
#include "tests/platform/RandomRecord.h"
#include "tests/support/DeflateWith.h"
#include "tests/support/StreamFault.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kRecord = kRandomRecordSize;

// Random records, made once and shared by every state.
class RecordPool {
public:
    std::uint32_t Make(std::mt19937& rng)
    {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + kRecord);
        FillRandomRecord(rng, bytes_.data() + at);
        return static_cast<std::uint32_t>(at / kRecord);
    }
    const std::uint8_t* At(std::uint32_t record) const { return bytes_.data() + std::size_t{record} * kRecord; }
    void Reserve(std::size_t records) { bytes_.reserve(records * kRecord); }

private:
    Bytes bytes_;
};

// The data: the records in order, handed out in pieces.
class Rows : public TSpliceSource {
public:
    Rows(const RecordPool& pool, const std::vector<std::uint32_t>& rows) : pool_(pool), rows_(rows) {}
    std::uint64_t Size() const override { return rows_.size() * kRecord; }
    void Read(std::uint64_t from, std::uint64_t to, const Put& put) const override
    {
        while (from < to) {
            const std::uint64_t row = from / kRecord;
            const std::uint64_t in = from % kRecord;
            const std::uint64_t n = std::min<std::uint64_t>(kRecord - in, to - from);
            put(pool_.At(rows_[row]) + in, static_cast<std::size_t>(n));
            from += n;
        }
    }
    // Whether bytes are the data's at `at`.
    bool Same(std::uint64_t at, const std::uint8_t* bytes, std::size_t n) const
    {
        while (n > 0) {
            const std::uint64_t in = at % kRecord;
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(kRecord - in, n));
            if (std::memcmp(pool_.At(rows_[at / kRecord]) + in, bytes, k) != 0)
                return false;
            at += k;
            bytes += k;
            n -= k;
        }
        return true;
    }

private:
    const RecordPool& pool_;
    const std::vector<std::uint32_t>& rows_;
};

// Streams with the rows they must inflate to, checked on worker threads; at
// most a few wait, so memory stays bounded.
class Checker {
public:
    explicit Checker(const RecordPool& pool) : pool_(pool)
    {
        const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 7u) - 1;
        for (unsigned i = 0; i < n; ++i)
            workers_.emplace_back([this] { Work(); });
    }
    ~Checker() { Finish(); }
    void Check(int command, Bytes stream, std::vector<std::uint32_t> rows)
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return waiting_.size() < workers_.size(); });
        waiting_.push_back({command, std::move(stream), std::move(rows)});
        ready_.notify_one();
    }
    // The first fault found, once every check has run.
    std::string Finish()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : workers_)
            if (t.joinable())
                t.join();
        return fault_;
    }

private:
    struct Job {
        int command;
        Bytes stream;
        std::vector<std::uint32_t> rows;
    };
    void Work()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return done_ || !waiting_.empty(); });
                if (waiting_.empty())
                    return;
                job = std::move(waiting_.front());
                waiting_.pop_front();
                room_.notify_one();
            }
            const Rows data(pool_, job.rows);
            const std::string fault =
                StreamFaultOf(job.stream, data.Size(), [&](std::uint64_t at, const std::uint8_t* b, std::size_t n) {
                    return data.Same(at, b, n);
                });
            if (!fault.empty()) {
                std::lock_guard lock(mutex_);
                if (fault_.empty())
                    fault_ = "after command " + std::to_string(job.command) + ": " + fault;
            }
        }
    }

    const RecordPool& pool_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Job> waiting_;
    bool done_ = false;
    std::string fault_;
};

void RunLargeRandomCommands(std::size_t sites, int commands, unsigned seed)
{
    // zlib's own check only: the debug check would inflate every stream a
    // second time on the commands' thread.
    ScopedValue<bool> check(TKeptStream::CheckEachSplice(), false);
    std::mt19937 rng(seed);
    RecordPool pool;
    pool.Reserve(sites + std::size_t(commands) * 3);
    std::vector<std::uint32_t> rows(sites);
    for (std::uint32_t& r : rows)
        r = pool.Make(rng);
    TKeptStream kept;
    {
        Bytes data(rows.size() * kRecord);
        for (std::size_t i = 0; i < rows.size(); ++i)
            std::memcpy(data.data() + i * kRecord, pool.At(rows[i]), kRecord);
        const Bytes stream = DeflateWith(data, {}); // the list file's settings
        ASSERT_TRUE(kept.Take(stream));
    }
    Checker checker(pool);
    for (int i = 0; i < commands; ++i) {
        // A delete, an edit, an insert or an append of one to three, at
        // random rows.
        const int kind = static_cast<int>(rng() % 4);
        std::size_t at = rows.size();
        std::size_t removed = 0;
        std::vector<std::uint32_t> fresh;
        if (kind == 0 && !rows.empty()) {
            at = rng() % rows.size();
            removed = 1;
        } else if (kind == 1 && !rows.empty()) {
            at = rng() % rows.size();
            removed = 1;
            fresh.push_back(pool.Make(rng));
        } else if (kind == 2) {
            at = rng() % (rows.size() + 1);
            fresh.push_back(pool.Make(rng));
        } else {
            for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k)
                fresh.push_back(pool.Make(rng));
        }
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at), rows.begin() + static_cast<std::ptrdiff_t>(at + removed));
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin(), fresh.end());
        kept.Splice(at * kRecord, (at + removed) * kRecord, (at + fresh.size()) * kRecord, Rows(pool, rows));
        checker.Check(i, kept.Bytes(), rows);
    }
    EXPECT_EQ(checker.Finish(), "");
}

} // namespace

TEST(KeptStreamLarge, AThousandRandomCommandsAt100000Sites) { RunLargeRandomCommands(100000, 1000, 21); }
TEST(KeptStreamLarge, AThousandRandomCommandsAt1000000Sites) { RunLargeRandomCommands(1000000, 1000, 22); }
