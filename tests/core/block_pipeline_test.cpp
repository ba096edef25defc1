// The pipeline's threads: where reading and writing run, and that the bytes
// are the same wherever they run.
#include "core/block_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/cipher_session.h"
#include "core/progress.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;
using Bytes = std::vector<uint8_t>;

constexpr std::size_t kChunk = std::size_t{512} << 10;  // the pipeline's chunk

// Reads from memory and notes the threads it was called on. The read
// numbered failAt fails with EIO; none is expected once the job is done.
class MemoryReader final : public ChunkReader {
  public:
    explicit MemoryReader(const Bytes& data) : m_data(data) {}
    int64_t read(uint8_t* data, std::size_t size, int& error) override {
        threads.insert(std::this_thread::get_id());
        callsAfterDone += done.load() ? 1 : 0;
        if (++calls == failAt) {
            error = EIO;
            return -1;
        }
        const std::size_t n = std::min(size, m_data.size() - m_offset);
        std::memcpy(data, m_data.data() + m_offset, n);
        m_offset += n;
        return static_cast<int64_t>(n);
    }
    std::set<std::thread::id> threads;
    int failAt = 0;
    int calls = 0;
    std::atomic<bool> done{false};
    std::atomic<int> callsAfterDone{0};

  private:
    const Bytes& m_data;
    std::size_t m_offset = 0;
};

// The write numbered failAt fails with ENOSPC.
class MemoryWriter final : public ChunkWriter {
  public:
    int write(const uint8_t* data, std::size_t size) override {
        threads.insert(std::this_thread::get_id());
        callsAfterDone += done.load() ? 1 : 0;
        if (++calls == failAt) {
            return ENOSPC;
        }
        written.insert(written.end(), data, data + size);
        chunks.emplace_back(data, size);
        return 0;
    }
    bool writesMayWait() const override { return mayWait; }
    bool mayWait = true;
    Bytes written;
    std::vector<std::pair<const uint8_t*, std::size_t>> chunks;
    std::set<std::thread::id> threads;
    int failAt = 0;
    int calls = 0;
    std::atomic<bool> done{false};
    std::atomic<int> callsAfterDone{0};
};

// Each block's bytes mixed with its index, so that a lost, doubled or
// reordered block shows.
BlockFunction mixing(uint64_t& counter) {
    return [&counter](uint8_t* block) {
        for (std::size_t i = 0; i < kBlockBytes; ++i) {
            block[i] = static_cast<uint8_t>(block[i] ^ (counter * 7 + 1));
        }
        ++counter;
    };
}
Bytes mixed(Bytes data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(data[i] ^ (i / kBlockBytes * 7 + 1));
    }
    return data;
}

// An input in one chunk, or an output whose writes cannot wait (one in
// memory), has nothing to overlap: all of it runs on the calling thread.
TEST(BlockPipeline, WhatHasNothingToOverlapRunsOnTheCallingThreadWithTheSameBytes) {
    struct Case {
        std::size_t bytes;
        bool sized;
        bool writesMayWait;
        bool onCaller;
    };
    const Case cases[] = {
        {1, true, true, true},
        {kBlockBytes - 1, true, true, true},
        {4096, true, true, true},
        {kChunk, true, true, true},
        // Chunks that can overlap, and a stream of unknown length.
        {kChunk + 1, true, true, false},
        {3 * kChunk + 5, true, true, false},
        {4096, false, true, false},
        // The same, into memory.
        {3 * kChunk + 5, true, false, true},
        {4096, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.sized ? " sized" : " stream") +
                     (c.writesMayWait ? "" : ", into memory"));
        const Bytes plain = testsupport::patternBytes(c.bytes);
        MemoryReader reader(plain);
        MemoryWriter writer;
        writer.mayWait = c.writesMayWait;
        NullProgress progress;
        uint64_t counter = 0;
        const BlockFunction transform = mixing(counter);
        const std::optional<uint64_t> size =
            c.sized ? std::optional<uint64_t>(c.bytes) : std::nullopt;
        const PipelineResult result =
            RunBlockPipeline(reader, writer, size, transform, progress, nullptr);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.bytes, c.bytes);
        EXPECT_EQ(writer.written, mixed(plain));
        // The calling thread always reads; it writes only what has nothing
        // to overlap.
        const std::set<std::thread::id> caller = {std::this_thread::get_id()};
        EXPECT_EQ(reader.threads, caller);
        if (c.onCaller) {
            EXPECT_EQ(writer.threads, caller);
        } else {
            EXPECT_EQ(writer.threads.count(std::this_thread::get_id()), 0U);
        }
    }
}

// The jobs of one call take the same pages in turn, larger ones when a
// job needs more, and no job leaves its bytes in them.
TEST(BlockPipeline, JobsOfOneCallShareTheirPagesAndWipeThem) {
    PipelineBuffers buffers;
    const uint8_t* first = nullptr;
    for (const std::size_t bytes : {std::size_t{4096}, std::size_t{1000}, std::size_t{4096},
                                    3 * kChunk + 5, std::size_t{77}}) {
        SCOPED_TRACE(bytes);
        const Bytes plain = testsupport::patternBytes(bytes, static_cast<uint32_t>(bytes));
        MemoryReader reader(plain);
        MemoryWriter writer;
        NullProgress progress;
        uint64_t counter = 0;
        ASSERT_TRUE(
            RunBlockPipeline(reader, writer, bytes, mixing(counter), progress, nullptr, &buffers)
                .ok());
        EXPECT_EQ(writer.written, mixed(plain));
        if (first == nullptr) {
            first = writer.chunks.front().first;
        } else if (bytes <= 4096) {
            EXPECT_EQ(writer.chunks.front().first, first);
        }
        for (const auto& [data, size] : writer.chunks) {
            EXPECT_EQ(std::count(data, data + size, 0), static_cast<std::ptrdiff_t>(size));
        }
        if (bytes > kChunk) {
            first = writer.chunks.front().first;  // the larger pages from here on
        }
    }
}

// One job of a test: its bytes through buffers (its own pages and threads
// when null), checked to be the mixed bytes, all of them from a caller's
// thread where onCaller is set and from none otherwise.
void runGoodJob(std::size_t bytes, bool sized, PipelineBuffers* buffers, bool onCaller) {
    SCOPED_TRACE(std::to_string(bytes) + (sized ? " sized" : " stream"));
    const Bytes plain = testsupport::patternBytes(bytes, static_cast<uint32_t>(bytes));
    MemoryReader reader(plain);
    MemoryWriter writer;
    NullProgress progress;
    uint64_t counter = 0;
    const std::optional<uint64_t> size = sized ? std::optional<uint64_t>(bytes) : std::nullopt;
    const PipelineResult result =
        RunBlockPipeline(reader, writer, size, mixing(counter), progress, nullptr, buffers);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.bytes, bytes);
    EXPECT_EQ(writer.written, mixed(plain));
    EXPECT_EQ(reader.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    const bool writtenOnCaller = writer.threads.count(std::this_thread::get_id()) > 0;
    EXPECT_EQ(writtenOnCaller, onCaller);
}

// A call of many files starts its writing thread the first time a job needs
// it and no more after that; a job without a call's object starts its own.
// Each thread is ended with what started it.
TEST(BlockPipeline, TheJobsOfOneCallStartTheirThreadsOnce) {
    struct Job {
        std::size_t bytes;
        bool sized;
    };
    struct Case {
        const char* name;
        bool shared;
        std::vector<Job> jobs;
        uint64_t started;
    };
    const std::vector<Job> mixedSizes = {
        {3 * kChunk + 5, true}, {kChunk + 1, true}, {4096, true},
        {4096, false},          {kChunk, true},     {9 * kChunk, true},
    };
    const Case cases[] = {
        {"shared", true, mixedSizes, 1},
        {"a job's own", false, mixedSizes, 4},
        // Jobs that fit in one chunk need none: none is started for the call.
        {"shared, all in one chunk", true, {{1, true}, {4096, true}, {kChunk, true}}, 0},
        {"shared, a stream last", true, {{77, true}, {kChunk, true}, {10, false}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PipelineThreadCount before = PipelineThreadsForTesting();
        {
            std::unique_ptr<PipelineBuffers> buffers;
            if (c.shared) {
                buffers = std::make_unique<PipelineBuffers>();
            }
            for (const Job& job : c.jobs) {
                const bool onCaller = job.sized && job.bytes <= kChunk;
                runGoodJob(job.bytes, job.sized, buffers.get(), onCaller);
                if (!c.shared) {
                    EXPECT_EQ(PipelineThreadsForTesting().running, before.running);
                }
            }
            EXPECT_EQ(PipelineThreadsForTesting().started - before.started, c.started);
            EXPECT_EQ(PipelineThreadsForTesting().running - before.running,
                      c.shared ? c.started : 0);
        }
        EXPECT_EQ(PipelineThreadsForTesting().running, before.running);
    }
}

// A job that fails while the call's threads read and write for it leaves
// them idle: nothing of it is read or written once it has returned, and the
// next job gets its own bytes and nothing else, on the same threads.
TEST(BlockPipeline, AFailedJobLeavesTheCallsThreadsReadyForTheNext) {
    struct Case {
        const char* name;
        std::optional<uint64_t> size;
        std::size_t bytes;  // what the reader has
        int readFailsAt;
        int writeFailsAt;
        uint64_t interruptAfterBlocks;
        JobStage stage;
        int error;
    };
    constexpr uint64_t kSize = 8 * kChunk + 300;
    const Case cases[] = {
        {"the first read fails", kSize, kSize, 1, 0, 0, JobStage::Read, EIO},
        {"a later read fails", kSize, kSize, 4, 0, 0, JobStage::Read, EIO},
        {"a stream's read fails", std::nullopt, kSize, 3, 0, 0, JobStage::Read, EIO},
        {"the input is shorter than its size", kSize, 2 * kChunk + 9, 0, 0, 0, JobStage::Read, 0},
        {"the first write fails", kSize, kSize, 0, 1, 0, JobStage::Write, ENOSPC},
        {"a later write fails", kSize, kSize, 0, 3, 0, JobStage::Write, ENOSPC},
        {"a stream's write fails", std::nullopt, kSize, 0, 2, 0, JobStage::Write, ENOSPC},
        {"interrupted", kSize, kSize, 0, 0, 3 * kChunk / kBlockBytes, JobStage::Interrupted, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PipelineThreadCount before = PipelineThreadsForTesting();
        PipelineBuffers buffers;
        // A good job first, so that the threads exist when the failure comes.
        runGoodJob(2 * kChunk + 1, true, &buffers, false);
        {
            const Bytes plain = testsupport::patternBytes(c.bytes, 3);
            MemoryReader reader(plain);
            reader.failAt = c.readFailsAt;
            MemoryWriter writer;
            writer.failAt = c.writeFailsAt;
            NullProgress progress;
            std::atomic<bool> interrupt{false};
            uint64_t counter = 0;
            const BlockFunction mix = mixing(counter);
            const BlockFunction transform = [&](uint8_t* block) {
                mix(block);
                if (c.interruptAfterBlocks != 0 && counter == c.interruptAfterBlocks) {
                    interrupt.store(true);
                }
            };
            const PipelineResult result =
                RunBlockPipeline(reader, writer, c.size, transform, progress, &interrupt, &buffers);
            reader.done.store(true);
            writer.done.store(true);
            EXPECT_EQ(result.stage, c.stage);
            EXPECT_EQ(result.error, c.error);
            // What it wrote is a beginning of its own bytes.
            const Bytes whole = mixed(plain);
            ASSERT_LE(writer.written.size(), whole.size());
            EXPECT_TRUE(std::equal(writer.written.begin(), writer.written.end(), whole.begin()));
            // Anything still running for the failed job would show here, in
            // the next job, or as a hang.
            runGoodJob(5 * kChunk + 17, true, &buffers, false);
            runGoodJob(4000, false, &buffers, false);
            EXPECT_EQ(reader.callsAfterDone.load(), 0);
            EXPECT_EQ(writer.callsAfterDone.load(), 0);
        }
        EXPECT_EQ(PipelineThreadsForTesting().started - before.started, 1U);
    }
}

// Where no thread can be started, a call's jobs run on the calling thread
// with the same bytes, and the call starts its threads once they can be had.
TEST(BlockPipeline, WithoutThreadsACallsJobsRunOnTheCallingThread) {
    const PipelineThreadCount before = PipelineThreadsForTesting();
    PipelineBuffers buffers;
    SetThreadStartFailureForTesting(true);
    runGoodJob(3 * kChunk + 5, true, &buffers, true);
    runGoodJob(kChunk + 100, false, &buffers, true);
    runGoodJob(3 * kChunk + 5, true, nullptr, true);
    SetThreadStartFailureForTesting(false);
    EXPECT_EQ(PipelineThreadsForTesting().started, before.started);
    runGoodJob(2 * kChunk + 1, true, &buffers, false);
    runGoodJob(kChunk + 100, false, &buffers, false);
    EXPECT_EQ(PipelineThreadsForTesting().started - before.started, 1U);
}

}  // namespace
