#include "transform_file.h"

#include "core/block_pipeline.h"
#include "core/cipher_session.h"
#include "core/pending_output.h"

namespace taviencrypt {

namespace {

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

}  // namespace

std::string OutputPathFor(const std::string& inputPath, bool encrypt) {
    return inputPath + (encrypt ? kEncryptedSuffix : kDecryptedSuffix);
}

JobOutcome TransformFile(InputFile input, std::unique_ptr<KeyDigest> digest, int encrypt,
                         ProgressSink& progress, const JobOptions& options) {
    const bool encrypting = encrypt != 0;
    if (!input.isOpen()) {
        return Failed(kInputOpenFailed, JobStage::Input, 0, "the input is not open");
    }

    OutputRequest request;
    request.path =
        options.outputPath.empty() ? OutputPathFor(input.path(), encrypting) : options.outputPath;
    request.replaceExisting = options.replaceExisting;
    request.unnamedTemporary = options.unnamedTemporary;
    request.faults = options.faults;
    PendingOutput output;
    OutputError outputError;
    if (!output.open(request, input, outputError)) {
        return Failed(kOutputOpenFailed, JobStage::Output, outputError.error, outputError.reason);
    }

    const CipherSession cipher(std::move(digest), encrypting);
    if (std::optional<JobOutcome> failed = cipher.failure()) {
        return *failed;
    }
    if (!output.begin(outputError)) {
        return Failed(kOutputWriteFailed, JobStage::Write, outputError.error, outputError.reason);
    }

    progress.setRange(blocksFor(input.size()));
    progress.setStep(1);
    InputReader reader(input);
    OutputWriter writer(output);
    const PipelineResult moved = RunBlockPipeline(
        reader, writer, input.size(), [&cipher](uint8_t* block) { cipher.transform(block); },
        progress, options.interrupt);
    JobOutcome outcome;
    int error = 0;
    const char* reason = nullptr;
    if (!moved.ok()) {
        outcome = PipelineFailure(moved);
    } else if (!input.finish(error, reason)) {
        outcome = Failed(kInputReadFailed, JobStage::Read, error, reason);
    } else if (interrupted(options)) {
        // The last moment at which stopping still leaves nothing behind.
        outcome = Failed(kJobInterrupted, JobStage::Interrupted, 0);
    } else if (!output.commit(outputError)) {
        // An output that appeared while the job ran, and may not be replaced.
        const bool kept = !options.replaceExisting && outputError.exists;
        outcome = Failed(kept ? kOutputOpenFailed : kOutputWriteFailed,
                         kept ? JobStage::Output : JobStage::Write, outputError.error,
                         outputError.reason);
    } else {
        outcome = Succeeded(encrypting ? kEncrypted : kDecrypted, output.path());
    }
    // The bar stays full until the output is committed.
    progress.resetPosition();
    return outcome;
}

JobOutcome TransformFile(const std::string& inputPath, std::unique_ptr<KeyDigest> digest,
                         int encrypt, ProgressSink& progress, const JobOptions& options) {
    InputOpenError openError;
    InputFile input = InputFile::Open(inputPath, openError);
    if (!input.isOpen()) {
        return Failed(kInputOpenFailed, JobStage::Input, openError.error);
    }
    return TransformFile(std::move(input), std::move(digest), encrypt, progress, options);
}

}  // namespace taviencrypt
