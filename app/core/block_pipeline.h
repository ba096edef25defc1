// Moves a file's bytes from a reader through the block function to a
// writer, in large chunks, one block function call per 128-byte block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/job_outcome.h"
#include "core/progress.h"

namespace taviencrypt {

class ChunkReader {
  public:
    virtual ~ChunkReader() = default;
    // Fills up to size bytes, fewer only at the end. Returns the count, or -1
    // with error set.
    virtual int64_t read(uint8_t* data, std::size_t size, int& error) = 0;
};

class ChunkWriter {
  public:
    virtual ~ChunkWriter() = default;
    // Writes all of it. Returns 0, or the system's error.
    virtual int write(const uint8_t* data, std::size_t size) = 0;
};

// Transforms one whole 128-byte block in place.
using BlockFunction = std::function<void(uint8_t* block)>;

struct PipelineResult {
    JobStage stage = JobStage::None;  // Read, Write or Interrupted on failure
    int error = 0;
    const char* reason = nullptr;
    uint64_t bytes = 0;  // bytes that went through the block function

    bool ok() const { return stage == JobStage::None; }
};

// Pages that the jobs of one call take in turn, so that a call of many
// files maps them once: mapping and unmapping cost more than a small job's
// cipher. Wiped after every job, released with the object.
class PipelineBuffers {
  public:
    PipelineBuffers() = default;
    PipelineBuffers(const PipelineBuffers&) = delete;
    PipelineBuffers& operator=(const PipelineBuffers&) = delete;
    ~PipelineBuffers();

    // At least size bytes: the pages held, when they are large enough.
    // Throws std::bad_alloc when none can be had.
    uint8_t* take(std::size_t size);
    // Wipes what a job used of them.
    void wipe(std::size_t size) noexcept;

  private:
    uint8_t* m_pages = nullptr;
    std::size_t m_size = 0;
};

// The job's outcome for a pipeline that did not succeed.
JobOutcome PipelineFailure(const PipelineResult& result);

// Runs size bytes (all there are, when size is empty) through transform, one
// progress step per block; a short last block goes through zero-padded.
//
// Reading and writing run on threads of their own where threads can be had,
// so a job takes about as long as the slowest of the three; otherwise, and
// for an input of known size that fits in one chunk, all of it runs on the
// calling thread, with the same bytes. Only the calling thread calls
// transform and the progress sink. interrupt is checked between chunks.
// The chunks are in buffers' pages where it is set, in pages of the job's
// own otherwise.
PipelineResult RunBlockPipeline(ChunkReader& reader, ChunkWriter& writer,
                                std::optional<uint64_t> size, const BlockFunction& transform,
                                ProgressSink& progress, const std::atomic<bool>* interrupt,
                                PipelineBuffers* buffers = nullptr);

// For tests: while set, starting a thread fails as it does at the process
// limit, so the pipeline runs on the calling thread.
void SetThreadStartFailureForTesting(bool fail);

}  // namespace taviencrypt
