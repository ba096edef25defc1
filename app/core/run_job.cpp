#include "core/run_job.h"

#include <new>
#include <optional>

#include "core/block_pipeline.h"
#include "core/cipher_session.h"
#include "core/output_policy.h"
#include "core/pending_output.h"
#include "core/stream_io.h"

namespace taviencrypt {

namespace {

constexpr const char kInputNotOpen[] = "the input is not open";
constexpr const char kOutOfMemory[] = "not enough memory";

class InputReader final : public ChunkReader {
  public:
    explicit InputReader(InputFile& input) : m_input(input) {}
    int64_t read(uint8_t* data, std::size_t size, int& error) override {
        return m_input.read(data, size, error);
    }

  private:
    InputFile& m_input;
};

class OutputWriter final : public ChunkWriter {
  public:
    explicit OutputWriter(PendingOutput& output) : m_output(output) {}
    int write(const uint8_t* data, std::size_t size) override { return m_output.write(data, size); }

  private:
    PendingOutput& m_output;
};

bool interrupted(const JobOptions& options) {
    return options.interrupt != nullptr && options.interrupt->load();
}

uint64_t blocksFor(uint64_t size) {
    return (size + kBlockBytes - 1) / kBlockBytes;
}

// A stream counts as an input of its file's bits where it is a file, and as
// a pipe's otherwise.
OutputPolicy policyForStream(const StreamFacts& facts) {
    OutputPolicy policy;
    if (facts.regular) {
        policy.neverWrite = facts.identity;
    }
    policy.widestMode = facts.mode;
    policy.group = facts.group;
    return policy;
}

}  // namespace

JobSource JobSource::File(InputFile input) {
    JobSource source;
    source.m_file = std::move(input);
    return source;
}

JobSource JobSource::Stream(int fd) {
    JobSource source;
    source.m_stream = fd;
    return source;
}

JobSink JobSink::File(std::string path, bool replaceExisting) {
    JobSink sink;
    sink.m_path = std::move(path);
    sink.m_replaceExisting = replaceExisting;
    return sink;
}

JobSink JobSink::Stream(int fd) {
    JobSink sink;
    sink.m_stream = fd;
    return sink;
}

namespace {

// What a job that runs out of memory says, by how far it got.
struct MemoryStage {
    const char* text = kOutputOpenFailed;
    JobStage stage = JobStage::Output;
    // Set once an output written in place has lost its earlier content.
    bool outputWrittenOver = false;
    // The count of jobs writing in place that this one raised.
    std::atomic<int>* countedInPlace = nullptr;
    ~MemoryStage() {
        if (countedInPlace != nullptr) {
            countedInPlace->fetch_sub(1);
        }
    }
    void now(const char* nextText, JobStage nextStage) {
        text = nextText;
        stage = nextStage;
    }
};

JobOutcome runJob(JobSource& source, JobSink& sink, std::unique_ptr<KeyDigest> digest,
                  Direction direction, ProgressSink& progress, const JobOptions& options,
                  const CallShares& shares, MemoryStage& memory) {
    // What the source is decides what the output may be.
    OutputPolicy policy;
    std::optional<uint64_t> size;
    if (source.isFile()) {
        if (!source.file().isOpen()) {
            return Failed(kInputOpenFailed, JobStage::Input, 0, kInputNotOpen);
        }
        policy = PolicyForInput(source.file());
        size = source.file().size();
    } else {
        policy = policyForStream(InspectStream(source.stream()));
    }

    // The sink is checked before anything is written: never the input.
    PendingOutput output;
    if (sink.isFile()) {
        OutputRequest request;
        request.path = sink.path();
        request.replaceExisting = sink.replaceExisting();
        request.policy = policy;
        request.system = options.outputSystem;
        request.touchEverySeconds = options.touchEverySeconds;
        request.sweep = shares.litterSweep;
        request.flushes = shares.folderFlushes;
        request.folder = options.outputFolder;
        OutputError error;
        if (!output.open(request, error)) {
            return Failed(kOutputOpenFailed, JobStage::Output, error.error, error.reason);
        }
        if (output.writesInPlace()) {
            if (options.writersInPlace != nullptr) {
                options.writersInPlace->fetch_add(1);
                memory.countedInPlace = options.writersInPlace;
            }
            if (options.writingInPlace != nullptr) {
                options.writingInPlace->store(true);
            }
        }
    } else if (const StreamFacts out = InspectStream(sink.stream());
               out.regular && policy.neverWrite && out.identity == *policy.neverWrite) {
        return Failed(kOutputOpenFailed, JobStage::Output, 0, kOutputIsInput);
    }

    // The key setup and the pipeline's pages are the job's memory.
    memory.now(kCipherInitFailed, JobStage::Cipher);
    const bool encrypt = direction == Direction::Encrypt;
    CipherSession cipher(std::move(digest), direction, shares.keySetup, shares.takeTurns);
    if (std::optional<JobOutcome> failed = cipher.failure()) {
        return *failed;
    }
    // An output written in place keeps its content until here: a stop asked
    // for by now leaves it as it was.
    if (sink.isFile() && output.writesInPlace() && interrupted(options)) {
        return Failed(kJobInterrupted, JobStage::Interrupted, 0);
    }
    if (OutputError error; sink.isFile() && !output.begin(error)) {
        return Failed(kOutputWriteFailed, JobStage::Write, error.error, error.reason);
    }
    memory.outputWrittenOver = sink.isFile() && output.writesInPlace();

    if (size) {
        progress.setRange(blocksFor(*size));
    }
    progress.setStep(1);
    std::unique_ptr<ChunkReader> reader;
    if (source.isFile()) {
        reader = std::make_unique<InputReader>(source.file());
    } else {
        // A silent source must not make a live temporary look like litter.
        std::function<void()> idle;
        if (sink.isFile()) {
            idle = [&output] { output.keepAlive(); };
        }
        reader = MakeStreamReader(source.stream(), options.interrupt, std::move(idle));
    }
    std::unique_ptr<ChunkWriter> writer;
    if (sink.isFile()) {
        writer = std::make_unique<OutputWriter>(output);
    } else {
        writer = MakeStreamWriter(sink.stream());
    }
    const PipelineResult moved = RunBlocksPipeline(
        *reader, *writer, size,
        [&cipher](uint8_t* blocks, std::size_t count) { cipher.transformBlocks(blocks, count); },
        progress, options.interrupt, shares.pipelineBuffers);
    memory.now(kOutputWriteFailed, JobStage::Write);

    JobOutcome outcome;
    int error = 0;
    const char* reason = nullptr;
    OutputError outputError;
    if (std::optional<JobOutcome> failed = cipher.failure()) {
        outcome = *failed;
    } else if (!moved.ok()) {
        // A signal that ends a waiting read stops the job rather than failing the read.
        outcome = moved.stage == JobStage::Read && interrupted(options)
                      ? Failed(kJobInterrupted, JobStage::Interrupted, 0)
                      : PipelineFailure(moved);
    } else if (source.isFile() && !source.file().finish(error, reason)) {
        outcome = Failed(kInputReadFailed, JobStage::Read, error, reason);
    } else if (sink.isFile() && interrupted(options)) {
        // The last moment at which stopping still leaves nothing behind.
        outcome = Failed(kJobInterrupted, JobStage::Interrupted, 0);
    } else if (sink.isFile() && !output.commit(outputError)) {
        // An output that appeared while the job ran, and may not be replaced.
        const bool kept = !sink.replaceExisting() && outputError.exists;
        outcome = Failed(kept ? kOutputOpenFailed : kOutputWriteFailed,
                         kept ? JobStage::Output : JobStage::Write, outputError.error,
                         outputError.reason);
    } else {
        outcome = Succeeded(encrypt ? kEncrypted : kDecrypted, sink.path());
        outcome.note = output.note();
        outcome.awaitsFolderFlush = output.nameLastsOnFlush();
        outcome.flushFolder = output.flushFolder();
        outcome.flushBatch = output.flushBatch();
    }
    outcome.outputLeftIncomplete = !outcome.succeeded() && memory.outputWrittenOver;
    // The bar stays full until the output is committed.
    progress.resetPosition();
    return outcome;
}

}  // namespace

JobOutcome RunJob(JobSource source, JobSink sink, std::unique_ptr<KeyDigest> digest,
                  Direction direction, ProgressSink& progress, const JobOptions& options,
                  const CallShares& shares) {
    MemoryStage memory;
    try {
        return runJob(source, sink, std::move(digest), direction, progress, options, shares,
                      memory);
    } catch (const std::bad_alloc&) {
        // Everything the job held is released on the way out: the cipher's
        // state, the pages, and the temporary.
        progress.resetPosition();
        JobOutcome failed = Failed(memory.text, memory.stage, 0, kOutOfMemory);
        failed.outputLeftIncomplete = memory.outputWrittenOver;
        return failed;
    }
}

}  // namespace taviencrypt
