// Moves a file's bytes from a reader through the block function to a
// writer, in large chunks, one block function call per 128-byte block.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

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
    // Whether a write can wait (for a device, a reader): only then do the
    // writes go to a thread of their own, beside the reading and the cipher.
    // Where a write is only a copy into memory, the hand-over to another
    // processor costs more than it saves.
    virtual bool writesMayWait() const { return true; }
};

// Transforms one whole 128-byte block in place.
using BlockFunction = std::function<void(uint8_t* block)>;
// Transforms count whole 128-byte blocks in place, in order.
using BlocksFunction = std::function<void(uint8_t* blocks, std::size_t count)>;

struct PipelineResult {
    JobStage stage = JobStage::None;  // Read, Write or Interrupted on failure
    int error = 0;
    const char* reason = nullptr;
    uint64_t bytes = 0;  // bytes that went through the block function

    bool ok() const { return stage == JobStage::None; }
};

// One thread that does the writing of job after job. It is started the
// first time a job needs it, and ended with its owner.
class PipelineWorker {
  public:
    PipelineWorker() = default;
    PipelineWorker(const PipelineWorker&) = delete;
    PipelineWorker& operator=(const PipelineWorker&) = delete;
    ~PipelineWorker();

    // Runs task on the thread, which it starts first where it has none.
    // False, and task not run, when no thread can be had.
    bool run(std::function<void()> task);
    // Returns once the task given to run has returned.
    void wait();

  private:
    void loop();

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::function<void()> m_task;
    bool m_busy = false;
    bool m_stop = false;
};

// What the jobs of one call share, so that a call of many files does once
// what it would otherwise do for every job: pages that they take in turn
// (mapping and unmapping cost more than a small job's cipher), wiped after
// every job and released with the object; and the writer's thread, ended
// with the object.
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

    PipelineWorker& writer() { return m_writer; }

  private:
    // Once no job runs the threads only wait, and no longer touch the
    // pages: these can be released before the threads end.
    uint8_t* m_pages = nullptr;
    std::size_t m_size = 0;
    PipelineWorker m_writer;
};

// The job's outcome for a pipeline that did not succeed.
JobOutcome PipelineFailure(const PipelineResult& result);

// Runs size bytes (all there are, when size is empty) through transform, one
// progress step per block; a short last block goes through zero-padded.
//
// The calling thread reads and transforms; writing runs on a thread of its
// own where one can be had, so a job takes about as long as the slower of the
// two: buffers' thread where it is set, a thread started for this job alone
// otherwise. Otherwise, and for an input of known size that fits in one
// chunk, all of it runs on the calling thread, with the same bytes. Only the
// calling thread calls transform and the progress sink. interrupt is
// checked between chunks.
// The chunks are in buffers' pages where it is set, in pages of the job's
// own otherwise.
PipelineResult RunBlockPipeline(ChunkReader& reader, ChunkWriter& writer,
                                std::optional<uint64_t> size, const BlockFunction& transform,
                                ProgressSink& progress, const std::atomic<bool>* interrupt,
                                PipelineBuffers* buffers = nullptr);
// The same, with transform called once for the whole blocks of a chunk (and
// once more for a short last block, zero-padded).
PipelineResult RunBlocksPipeline(ChunkReader& reader, ChunkWriter& writer,
                                 std::optional<uint64_t> size, const BlocksFunction& transform,
                                 ProgressSink& progress, const std::atomic<bool>* interrupt,
                                 PipelineBuffers* buffers = nullptr);

// For tests: while set, starting a thread fails as it does at the process
// limit, so the pipeline runs on the calling thread. Threads that a
// PipelineBuffers has already started are still used.
void SetThreadStartFailureForTesting(bool fail);

// For tests: the pipeline's threads in this process, those ever started and
// those not yet ended.
struct PipelineThreadCount {
    uint64_t started = 0;
    uint64_t running = 0;
};
PipelineThreadCount PipelineThreadsForTesting();

}  // namespace taviencrypt
