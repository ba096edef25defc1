#include "stream_job.h"

#include "core/cipher_session.h"

namespace taviencrypt {

JobOutcome RunStreamJob(ChunkReader& reader, ChunkWriter& writer, std::unique_ptr<KeyDigest> digest,
                        bool encrypt, ProgressSink& progress, const JobOptions& options) {
    const CipherSession cipher(std::move(digest), encrypt);
    if (cipher.status() == CipherSession::Status::KeySetupFailed) {
        return Failed(kCipherInitFailed, JobStage::Cipher, 0);
    }
    if (cipher.status() == CipherSession::Status::BlockModeFailed) {
        return Failed(kBlockModeInitFailed, JobStage::BlockMode, 0);
    }
    progress.setStep(1);
    const PipelineResult moved = RunBlockPipeline(
        reader, writer, std::nullopt, [&cipher](uint8_t* block) { cipher.transform(block); },
        progress, options.interrupt);
    progress.resetPosition();
    const bool interrupted = options.interrupt != nullptr && options.interrupt->load();
    if (moved.stage == JobStage::Interrupted || (moved.stage == JobStage::Read && interrupted)) {
        return Failed(kJobInterrupted, JobStage::Interrupted, 0);
    }
    if (moved.stage == JobStage::Read) {
        return Failed(kInputReadFailed, JobStage::Read, moved.error, moved.reason);
    }
    if (moved.stage == JobStage::Write) {
        return Failed(kOutputWriteFailed, JobStage::Write, moved.error, moved.reason);
    }
    return Succeeded(encrypt ? kEncrypted : kDecrypted, std::string());
}

}  // namespace taviencrypt
