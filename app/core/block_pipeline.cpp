#include "block_pipeline.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/cipher_session.h"
#include "core/secret.h"

namespace taviencrypt {

namespace {

// Large reads and writes for the disk, still one block function call per
// block. A multiple of the block size, so only the last block can be short.
constexpr std::size_t kChunkBytes = std::size_t{512} << 10;
// Chunks between the job's thread and the writer; the job's memory is their
// sum. Two are enough for one to be written while the other is read and
// transformed, and each hand-over between the threads costs a wake-up.
constexpr std::size_t kChunksInFlight = 2;
constexpr std::size_t kPipelineBytes = kChunkBytes * kChunksInFlight;
static_assert(kChunkBytes % kBlockBytes == 0);

constexpr const char kInputShorter[] = "the input ended before its size";

std::atomic<bool> g_failThreadStart{false};

// A small input of known size gets only the chunks it fills, and a single
// chunk only its own size: mapping pages costs more than a small job's cipher.
struct PipelineShape {
    std::size_t chunkBytes = kChunkBytes;
    std::size_t chunks = kChunksInFlight;

    explicit PipelineShape(std::optional<uint64_t> size) {
        if (!size || *size >= kPipelineBytes) {
            return;
        }
        const auto bytes = static_cast<std::size_t>(*size);
        if (bytes < kChunkBytes) {
            chunkBytes =
                std::max(kBlockBytes, (bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes);
        }
        chunks = (bytes + chunkBytes - 1) / chunkBytes;
    }
    std::size_t bytes() const { return chunkBytes * chunks; }
};

struct Chunk {
    uint8_t* data = nullptr;  // chunkBytes of the pipeline's pages
    std::size_t length = 0;
    bool last = false;  // nothing follows this chunk
    int readError = 0;
    bool readFailed = false;
};

// A queue of chunks between two threads. Only kChunksInFlight chunks exist,
// so it never holds more than that.
class ChunkQueue {
  public:
    void push(Chunk* chunk) {
        {
            std::lock_guard lock(m_mutex);
            m_chunks.push_back(chunk);
        }
        m_ready.notify_one();
    }
    // The next chunk, or null once the queue is closed and empty.
    Chunk* pop() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_chunks.empty() || m_closed; });
        if (m_chunks.empty()) {
            return nullptr;
        }
        Chunk* chunk = m_chunks.front();
        m_chunks.pop_front();
        return chunk;
    }
    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Chunk*> m_chunks;
    bool m_closed = false;
};

std::atomic<uint64_t> g_threadsStarted{0};
std::atomic<uint64_t> g_threadsRunning{0};

// Starts a thread that runs body, or returns an empty one where none can be
// had.
template <typename Body>
std::thread startThread(Body&& body) {
    if (g_failThreadStart.load()) {
        return {};
    }
    g_threadsRunning.fetch_add(1);
    try {
        std::thread thread([body = std::forward<Body>(body)]() mutable {
            body();
            g_threadsRunning.fetch_sub(1);
        });
        g_threadsStarted.fetch_add(1);
        return thread;
    } catch (const std::system_error&) {
        g_threadsRunning.fetch_sub(1);
        return {};
    } catch (...) {
        g_threadsRunning.fetch_sub(1);
        throw;
    }
}

// A job's writing thread: the call's worker where the job has one, a thread
// of the job's own otherwise.
class JobThread {
  public:
    explicit JobThread(PipelineWorker* worker) : m_worker(worker) {}
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Where no thread can be had, running() stays false.
    template <typename Body>
    void start(Body body) {
        if (m_worker != nullptr) {
            m_running = m_worker->run(std::move(body));
        } else {
            m_thread = startThread(std::move(body));
            m_running = m_thread.joinable();
        }
    }
    bool running() const { return m_running; }
    // Waits for the body to return.
    void finish() {
        if (!m_running) {
            return;
        }
        m_running = false;
        if (m_worker != nullptr) {
            m_worker->wait();
        } else {
            m_thread.join();
        }
    }

  private:
    PipelineWorker* m_worker;
    std::thread m_thread;
    bool m_running = false;
};

class Pipeline {
  public:
    Pipeline(ChunkReader& reader, ChunkWriter& writer, std::optional<uint64_t> size,
             PipelineBuffers* buffers)
        : m_reader(reader),
          m_writer(writer),
          m_remaining(size.value_or(0)),
          m_sized(size),
          m_shape(size),
          m_buffers(buffers),
          m_pages(buffers != nullptr ? buffers->take(m_shape.bytes())
                                     : AllocateSecretPages(m_shape.bytes())) {
        for (std::size_t i = 0; i < m_shape.chunks; ++i) {
            m_chunks[i].data = m_pages + i * m_shape.chunkBytes;
        }
    }

    ~Pipeline() {
        if (m_buffers != nullptr) {
            m_buffers->wipe(m_shape.bytes());
        } else {
            ReleaseSecretPages(m_pages, m_shape.bytes());
        }
    }

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    PipelineResult run(const BlocksFunction& transform, ProgressSink& progress,
                       const std::atomic<bool>* interrupt) {
        for (std::size_t i = 0; i < m_shape.chunks; ++i) {
            m_empty.push(&m_chunks[i]);
        }
        JobThread writerThread(m_buffers != nullptr ? &m_buffers->writer() : nullptr);
        // However the job ends, its thread is let go and waited for before
        // its chunks go: a call's worker must be idle for the next job.
        const auto end = [&] {
            m_empty.close();
            m_transformed.close();
            writerThread.finish();
        };

        PipelineResult result;
        try {
            // One chunk of known size has nothing to overlap, and starting a
            // thread would cost more than a small job's writing; nor does a
            // write that cannot wait.
            if ((!m_sized || m_shape.chunks > 1) && m_writer.writesMayWait()) {
                writerThread.start([this] {
                    while (Chunk* chunk = m_transformed.pop()) {
                        writeOut(chunk);
                    }
                });
            }
            result = moveChunks(transform, progress, interrupt, writerThread.running());
        } catch (...) {
            end();
            throw;
        }
        end();
        if (result.ok() && m_writeError.load() != 0) {
            result.stage = JobStage::Write;
            result.error = m_writeError.load();
        }
        return result;
    }

  private:
    // The chunks from the reader through transform, to the writer's thread
    // or the writer, until the last, a failure or an interruption. Reading
    // here rather than on a thread of its own keeps a chunk in this
    // processor's cache for the cipher and saves a hand-over per chunk; the
    // kernel's read-ahead already overlaps the input's disk with the rest.
    PipelineResult moveChunks(const BlocksFunction& transform, ProgressSink& progress,
                              const std::atomic<bool>* interrupt, bool writerThread) {
        PipelineResult result;
        for (bool more = true; more;) {
            if (interrupt != nullptr && interrupt->load(std::memory_order_relaxed)) {
                result.stage = JobStage::Interrupted;
                break;
            }
            if (m_writeError.load() != 0) {
                break;
            }
            Chunk* chunk = m_empty.pop();
            readInto(*chunk);
            if (chunk->readFailed) {
                result.stage = JobStage::Read;
                result.error = chunk->readError;
                result.reason = chunk->readError == 0 ? kInputShorter : nullptr;
                break;
            }
            transformChunk(*chunk, transform, progress);
            result.bytes += chunk->length;
            more = !chunk->last;
            if (writerThread) {
                m_transformed.push(chunk);
            } else {
                writeOut(chunk);
            }
        }
        return result;
    }

    // Fills one chunk; chunk.last tells that nothing follows it.
    void readInto(Chunk& chunk) {
        std::size_t want = m_shape.chunkBytes;
        if (m_sized && m_remaining < want) {
            want = static_cast<std::size_t>(m_remaining);
        }
        int error = 0;
        const int64_t got = want == 0 ? 0 : m_reader.read(chunk.data, want, error);
        chunk.readFailed = got < 0 || (m_sized && static_cast<std::size_t>(got) < want);
        chunk.readError = got < 0 ? error : 0;
        chunk.length = got < 0 ? 0 : static_cast<std::size_t>(got);
        m_remaining -= m_sized ? chunk.length : 0;
        chunk.last = chunk.readFailed || (m_sized ? m_remaining == 0 : chunk.length < want);
    }

    void writeOut(Chunk* chunk) {
        if (m_writeError.load() == 0 && chunk->length > 0) {
            const int error = m_writer.write(chunk->data, chunk->length);
            if (error != 0) {
                m_writeError.store(error);
            }
        }
        m_empty.push(chunk);
    }

    static void transformChunk(Chunk& chunk, const BlocksFunction& transform,
                               ProgressSink& progress) {
        uint8_t* data = chunk.data;
        const std::size_t whole = chunk.length - chunk.length % kBlockBytes;
        if (whole > 0) {
            transform(data, whole / kBlockBytes);
        }
        for (std::size_t offset = 0; offset < whole; offset += kBlockBytes) {
            progress.stepIt();
        }
        if (whole < chunk.length) {
            // The short last block goes through whole, zero-padded.
            std::array<uint8_t, kBlockBytes> block{};
            std::memcpy(block.data(), data + whole, chunk.length - whole);
            transform(block.data(), 1);
            std::memcpy(data + whole, block.data(), chunk.length - whole);
            WipeMemory(block.data(), block.size());
            progress.stepIt();
        }
    }

    ChunkReader& m_reader;
    ChunkWriter& m_writer;
    uint64_t m_remaining;
    bool m_sized;
    PipelineShape m_shape;
    PipelineBuffers* m_buffers;
    uint8_t* m_pages;
    std::array<Chunk, kChunksInFlight> m_chunks;
    ChunkQueue m_empty;
    ChunkQueue m_transformed;
    std::atomic<int> m_writeError{0};
};

}  // namespace

PipelineResult RunBlockPipeline(ChunkReader& reader, ChunkWriter& writer,
                                std::optional<uint64_t> size, const BlockFunction& transform,
                                ProgressSink& progress, const std::atomic<bool>* interrupt,
                                PipelineBuffers* buffers) {
    const BlocksFunction each = [&transform](uint8_t* blocks, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            transform(blocks + i * kBlockBytes);
        }
    };
    return RunBlocksPipeline(reader, writer, size, each, progress, interrupt, buffers);
}

PipelineResult RunBlocksPipeline(ChunkReader& reader, ChunkWriter& writer,
                                 std::optional<uint64_t> size, const BlocksFunction& transform,
                                 ProgressSink& progress, const std::atomic<bool>* interrupt,
                                 PipelineBuffers* buffers) {
    if (size && *size == 0) {
        return {};
    }
    Pipeline pipeline(reader, writer, size, buffers);
    return pipeline.run(transform, progress, interrupt);
}

PipelineBuffers::~PipelineBuffers() {
    ReleaseSecretPages(m_pages, m_size);
}

uint8_t* PipelineBuffers::take(std::size_t size) {
    if (size > m_size) {
        ReleaseSecretPages(m_pages, m_size);
        m_pages = nullptr;
        m_size = 0;
        m_pages = AllocateSecretPages(size);
        m_size = size;
    }
    return m_pages;
}

void PipelineBuffers::wipe(std::size_t size) noexcept {
    WipeMemory(m_pages, size);
}

PipelineWorker::~PipelineWorker() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

bool PipelineWorker::run(std::function<void()> task) {
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable()) {
        m_thread = startThread([this] { loop(); });
        if (!m_thread.joinable()) {
            return false;
        }
    }
    m_task = std::move(task);
    m_busy = true;
    lock.unlock();
    m_wake.notify_one();
    return true;
}

void PipelineWorker::wait() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return !m_busy; });
}

void PipelineWorker::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_busy || m_stop; });
        if (!m_busy) {
            return;
        }
        const std::function<void()> task = std::move(m_task);
        m_task = nullptr;
        lock.unlock();
        task();
        lock.lock();
        m_busy = false;
        m_done.notify_all();
    }
}

JobOutcome PipelineFailure(const PipelineResult& result) {
    switch (result.stage) {
        case JobStage::Interrupted:
            return Failed(kJobInterrupted, JobStage::Interrupted, 0);
        case JobStage::Read:
            return Failed(kInputReadFailed, JobStage::Read, result.error, result.reason);
        default:
            return Failed(kOutputWriteFailed, JobStage::Write, result.error, result.reason);
    }
}

void SetThreadStartFailureForTesting(bool fail) {
    g_failThreadStart.store(fail);
}

PipelineThreadCount PipelineThreadsForTesting() {
    PipelineThreadCount count;
    count.started = g_threadsStarted.load();
    count.running = g_threadsRunning.load();
    return count;
}

}  // namespace taviencrypt
