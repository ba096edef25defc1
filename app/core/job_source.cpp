// The two kinds of a job's source: a checked input file and a stream.
#include "core/block_pipeline.h"
#include "core/output_policy.h"
#include "core/run_job.h"
#include "core/stream_io.h"

namespace taviencrypt {

namespace {

constexpr const char kInputNotOpen[] = "the input is not open";

class InputReader final : public ChunkReader {
  public:
    explicit InputReader(InputFile& input) : m_input(input) {}
    int64_t read(uint8_t* data, std::size_t size, int& error) override {
        return m_input.read(data, size, error);
    }

  private:
    InputFile& m_input;
};

class FileSource final : public JobSource {
  public:
    explicit FileSource(InputFile input) : m_input(std::move(input)) {}

    std::optional<JobOutcome> check(OutputPolicy& policy) override {
        if (!m_input.isOpen()) {
            return Failed(kInputOpenFailed, JobStage::Input, 0, kInputNotOpen);
        }
        policy = PolicyForInput(m_input);
        return std::nullopt;
    }
    std::optional<uint64_t> size() const override { return m_input.size(); }
    std::unique_ptr<ChunkReader> reader(const std::atomic<bool>*, std::function<void()>) override {
        return std::make_unique<InputReader>(m_input);
    }
    std::optional<JobOutcome> finish() override {
        int error = 0;
        const char* reason = nullptr;
        if (!m_input.finish(error, reason)) {
            return Failed(kInputReadFailed, JobStage::Read, error, reason);
        }
        return std::nullopt;
    }

  private:
    InputFile m_input;
};

class StreamSource final : public JobSource {
  public:
    explicit StreamSource(int fd) : m_fd(fd) {}

    // A stream counts as an input of its file's bits where it is a file, and
    // as a pipe's otherwise.
    std::optional<JobOutcome> check(OutputPolicy& policy) override {
        const StreamFacts facts = InspectStream(m_fd);
        policy = OutputPolicy();
        if (facts.regular) {
            policy.neverWrite = facts.identity;
        }
        policy.widestMode = facts.mode;
        policy.group = facts.group;
        return std::nullopt;
    }
    std::optional<uint64_t> size() const override { return std::nullopt; }
    std::unique_ptr<ChunkReader> reader(const std::atomic<bool>* interrupt,
                                        std::function<void()> idle) override {
        return MakeStreamReader(m_fd, interrupt, std::move(idle));
    }
    // Read to its end: nothing to check.
    std::optional<JobOutcome> finish() override { return std::nullopt; }

  private:
    int m_fd;
};

}  // namespace

std::unique_ptr<JobSource> JobSource::File(InputFile input) {
    return std::make_unique<FileSource>(std::move(input));
}

std::unique_ptr<JobSource> JobSource::Stream(int fd) {
    return std::make_unique<StreamSource>(fd);
}

}  // namespace taviencrypt
