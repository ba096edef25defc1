// The two kinds of a job's sink: a named output and a stream.
#include "core/block_pipeline.h"
#include "core/pending_output.h"
#include "core/run_job.h"
#include "core/stream_io.h"

namespace taviencrypt {

namespace {

class OutputWriter final : public ChunkWriter {
  public:
    explicit OutputWriter(PendingOutput& output) : m_output(output) {}
    int write(const uint8_t* data, std::size_t size) override { return m_output.write(data, size); }
    bool writesMayWait() const override { return m_output.writesMayWait(); }

  private:
    PendingOutput& m_output;
};

class FileSink final : public JobSink {
  public:
    FileSink(std::string path, bool replaceExisting, bool nameFree)
        : m_path(std::move(path)), m_replaceExisting(replaceExisting), m_nameFree(nameFree) {}

    std::optional<JobOutcome> open(const OutputPolicy& policy, const JobOptions& options,
                                   const CallShares& shares) override {
        OutputRequest request;
        request.path = m_path;
        request.replaceExisting = m_replaceExisting;
        request.nameFree = m_nameFree;
        request.policy = policy;
        request.system = options.outputSystem;
        request.touchEverySeconds = options.touchEverySeconds;
        request.sweep = shares.litterSweep;
        request.flushes = shares.folderFlushes;
        request.folder = options.outputFolder;
        request.umask = shares.umask;
        m_output = std::make_unique<PendingOutput>();
        OutputError error;
        if (!m_output->open(request, error)) {
            return Failed(kOutputOpenFailed, JobStage::Output, error.error, error.reason);
        }
        return std::nullopt;
    }
    bool writesInPlace() const override { return m_output->writesInPlace(); }
    std::optional<JobOutcome> begin() override {
        if (OutputError error; !m_output->begin(error)) {
            return Failed(kOutputWriteFailed, JobStage::Write, error.error, error.reason);
        }
        return std::nullopt;
    }
    // A silent source must not make a live temporary look like litter.
    std::function<void()> keepAlive() override {
        return [this] { m_output->keepAlive(); };
    }
    std::unique_ptr<ChunkWriter> writer() override {
        return std::make_unique<OutputWriter>(*m_output);
    }
    std::optional<JobOutcome> commit(const std::atomic<bool>* interrupt) override {
        if (interrupt != nullptr && interrupt->load()) {
            // The last moment at which stopping still leaves nothing behind.
            return Failed(kJobInterrupted, JobStage::Interrupted, 0);
        }
        if (OutputError error; !m_output->commit(error)) {
            // An output that appeared while the job ran: kept.
            const bool kept = error.exists;
            return Failed(kept ? kOutputOpenFailed : kOutputWriteFailed,
                          kept ? JobStage::Output : JobStage::Write, error.error, error.reason);
        }
        return std::nullopt;
    }
    void describe(JobOutcome& outcome) const override {
        outcome.outputPath = m_path;
        outcome.note = m_output->note();
        outcome.awaitsFolderFlush = m_output->nameLastsOnFlush();
        outcome.flushFolder = m_output->flushFolder();
        outcome.flushBatch = m_output->flushBatch();
    }

  private:
    std::string m_path;
    bool m_replaceExisting;
    bool m_nameFree;
    // Made as the job opens it, where running out of memory fails the job.
    std::unique_ptr<PendingOutput> m_output;
};

class StreamSink final : public JobSink {
  public:
    explicit StreamSink(int fd) : m_fd(fd) {}

    // Checked like an output: never the input's own file.
    std::optional<JobOutcome> open(const OutputPolicy& policy, const JobOptions&,
                                   const CallShares&) override {
        const StreamFacts out = InspectStream(m_fd);
        if (out.regular && policy.neverWrite && out.identity == *policy.neverWrite) {
            return Failed(kOutputOpenFailed, JobStage::Output, 0, kOutputIsInput);
        }
        return std::nullopt;
    }
    bool writesInPlace() const override { return false; }
    std::optional<JobOutcome> begin() override { return std::nullopt; }
    std::function<void()> keepAlive() override { return {}; }
    std::unique_ptr<ChunkWriter> writer() override { return MakeStreamWriter(m_fd); }
    // What was written is out: a stop now changes nothing.
    std::optional<JobOutcome> commit(const std::atomic<bool>*) override { return std::nullopt; }
    void describe(JobOutcome&) const override {}

  private:
    int m_fd;
};

}  // namespace

std::unique_ptr<JobSink> JobSink::File(std::string path, bool replaceExisting, bool nameFree) {
    return std::make_unique<FileSink>(std::move(path), replaceExisting, nameFree);
}

std::unique_ptr<JobSink> JobSink::Stream(int fd) {
    return std::make_unique<StreamSink>(fd);
}

}  // namespace taviencrypt
