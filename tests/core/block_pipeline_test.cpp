// The pipeline's threads: where reading and writing run, and that the bytes
// are the same wherever they run.
#include "core/block_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

constexpr std::size_t kChunk = std::size_t{256} << 10;  // the pipeline's chunk

// Reads from memory and notes the threads it was called on.
class MemoryReader final : public ChunkReader {
  public:
    explicit MemoryReader(const Bytes& data) : m_data(data) {}
    int64_t read(uint8_t* data, std::size_t size, int&) override {
        threads.insert(std::this_thread::get_id());
        const std::size_t n = std::min(size, m_data.size() - m_offset);
        std::memcpy(data, m_data.data() + m_offset, n);
        m_offset += n;
        return static_cast<int64_t>(n);
    }
    std::set<std::thread::id> threads;

  private:
    const Bytes& m_data;
    std::size_t m_offset = 0;
};

class MemoryWriter final : public ChunkWriter {
  public:
    int write(const uint8_t* data, std::size_t size) override {
        threads.insert(std::this_thread::get_id());
        written.insert(written.end(), data, data + size);
        chunks.emplace_back(data, size);
        return 0;
    }
    Bytes written;
    std::vector<std::pair<const uint8_t*, std::size_t>> chunks;
    std::set<std::thread::id> threads;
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

TEST(BlockPipeline, AnInputInOneChunkRunsOnTheCallingThreadWithTheSameBytes) {
    struct Case {
        std::size_t bytes;
        bool sized;
        bool onCaller;
    };
    const Case cases[] = {
        {1, true, true},
        {kBlockBytes - 1, true, true},
        {4096, true, true},
        {kChunk, true, true},
        // Chunks that can overlap, and a stream of unknown length.
        {kChunk + 1, true, false},
        {3 * kChunk + 5, true, false},
        {4096, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.sized ? " sized" : " stream"));
        const Bytes plain = testsupport::patternBytes(c.bytes);
        MemoryReader reader(plain);
        MemoryWriter writer;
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
        const std::set<std::thread::id> caller = {std::this_thread::get_id()};
        if (c.onCaller) {
            EXPECT_EQ(reader.threads, caller);
            EXPECT_EQ(writer.threads, caller);
        } else {
            EXPECT_EQ(reader.threads.count(std::this_thread::get_id()), 0U);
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

}  // namespace
