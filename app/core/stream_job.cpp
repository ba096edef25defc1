#include "stream_job.h"

#include "core/cipher_session.h"

namespace taviencrypt {

JobOutcome RunStreamJob(ChunkReader& reader, ChunkWriter& writer, std::unique_ptr<KeyDigest> digest,
                        bool encrypt, ProgressSink& progress, const JobOptions& options) {
    const CipherSession cipher(std::move(digest), encrypt);
    if (std::optional<JobOutcome> failed = cipher.failure()) {
        return *failed;
    }
    progress.setStep(1);
    const PipelineResult moved = RunBlockPipeline(
        reader, writer, std::nullopt, [&cipher](uint8_t* block) { cipher.transform(block); },
        progress, options.interrupt);
    progress.resetPosition();
    if (!moved.ok()) {
        // A signal that ends a waiting read stops the job rather than failing the read.
        const bool interrupted = options.interrupt != nullptr && options.interrupt->load();
        return moved.stage == JobStage::Read && interrupted
                   ? Failed(kJobInterrupted, JobStage::Interrupted, 0)
                   : PipelineFailure(moved);
    }
    return Succeeded(encrypt ? kEncrypted : kDecrypted, std::string());
}

}  // namespace taviencrypt
