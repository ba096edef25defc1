#include "core/run_job.h"

#include <new>
#include <optional>

#include "core/block_pipeline.h"
#include "core/cipher_session.h"
#include "core/output_policy.h"

namespace taviencrypt {

namespace {

constexpr const char kOutOfMemory[] = "not enough memory";

bool interrupted(const JobOptions& options) {
    return options.interrupt != nullptr && options.interrupt->load();
}

uint64_t blocksFor(uint64_t size) {
    return (size + kBlockBytes - 1) / kBlockBytes;
}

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
    // What the source is decides what the output may be; the sink is
    // checked against it before anything is written.
    OutputPolicy policy;
    if (std::optional<JobOutcome> failed = source.check(policy)) {
        return *failed;
    }
    if (std::optional<JobOutcome> failed = sink.open(policy, options, shares)) {
        return *failed;
    }
    if (sink.writesInPlace()) {
        if (options.writersInPlace != nullptr) {
            options.writersInPlace->fetch_add(1);
            memory.countedInPlace = options.writersInPlace;
        }
        if (options.writingInPlace != nullptr) {
            options.writingInPlace->store(true);
        }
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
    if (sink.writesInPlace() && interrupted(options)) {
        return Failed(kJobInterrupted, JobStage::Interrupted, 0);
    }
    if (std::optional<JobOutcome> failed = sink.begin()) {
        return *failed;
    }
    memory.outputWrittenOver = sink.writesInPlace();

    const std::optional<uint64_t> size = source.size();
    if (size) {
        progress.setRange(blocksFor(*size));
    }
    progress.setStep(1);
    const std::unique_ptr<ChunkReader> reader = source.reader(options.interrupt, sink.keepAlive());
    const std::unique_ptr<ChunkWriter> writer = sink.writer();
    const PipelineResult moved = RunBlocksPipeline(
        *reader, *writer, size,
        [&cipher](uint8_t* blocks, std::size_t count) { cipher.transformBlocks(blocks, count); },
        progress, options.interrupt, shares.pipelineBuffers);
    memory.now(kOutputWriteFailed, JobStage::Write);

    JobOutcome outcome;
    if (std::optional<JobOutcome> turnFailed = cipher.failure()) {
        outcome = *turnFailed;
    } else if (!moved.ok()) {
        // A signal that ends a waiting read stops the job rather than failing the read.
        outcome = moved.stage == JobStage::Read && interrupted(options)
                      ? Failed(kJobInterrupted, JobStage::Interrupted, 0)
                      : PipelineFailure(moved);
    } else if (std::optional<JobOutcome> failed = source.finish()) {
        outcome = *failed;
    } else if (std::optional<JobOutcome> notCommitted = sink.commit(options.interrupt)) {
        outcome = *notCommitted;
    } else {
        outcome = Succeeded(encrypt ? kEncrypted : kDecrypted, std::string());
        sink.describe(outcome);
    }
    outcome.outputLeftIncomplete = !outcome.succeeded() && memory.outputWrittenOver;
    // The bar stays full until the output is committed.
    progress.resetPosition();
    return outcome;
}

}  // namespace

JobOutcome RunJob(std::unique_ptr<JobSource> source, std::unique_ptr<JobSink> sink,
                  std::unique_ptr<KeyDigest> digest, Direction direction, ProgressSink& progress,
                  const JobOptions& options, const CallShares& shares) {
    MemoryStage memory;
    try {
        return runJob(*source, *sink, std::move(digest), direction, progress, options, shares,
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
