#include <io.h>

#include "core/block_pipeline.h"
#include "core/cipher_session.h"
#include "core/transform_file.h"
#include "core/windows/handle.h"

namespace taviencrypt {

namespace {

class StreamReader final : public ChunkReader {
  public:
    explicit StreamReader(HANDLE handle) : m_handle(handle) {}
    int64_t read(uint8_t* data, std::size_t size, int& error) override {
        DWORD readError = 0;
        const int64_t got = windows::ReadFully(m_handle, data, size, readError);
        if (got < 0) {
            error = static_cast<int>(readError);
        }
        return got;
    }

  private:
    HANDLE m_handle;
};

class StreamWriter final : public ChunkWriter {
  public:
    explicit StreamWriter(HANDLE handle) : m_handle(handle) {}
    int write(const uint8_t* data, std::size_t size) override {
        return static_cast<int>(windows::WriteFully(m_handle, data, size));
    }

  private:
    HANDLE m_handle;
};

}  // namespace

JobOutcome TransformStream(int inputFd, int outputFd, std::unique_ptr<KeyDigest> digest,
                           int encrypt, ProgressSink& progress, const JobOptions& options) {
    const bool encrypting = encrypt != 0;
    const CipherSession cipher(std::move(digest), encrypting);
    if (cipher.status() == CipherSession::Status::KeySetupFailed) {
        return Failed(kCipherInitFailed, JobStage::Cipher, 0);
    }
    if (cipher.status() == CipherSession::Status::BlockModeFailed) {
        return Failed(kBlockModeInitFailed, JobStage::BlockMode, 0);
    }
    progress.setStep(1);
    StreamReader reader(reinterpret_cast<HANDLE>(_get_osfhandle(inputFd)));
    StreamWriter writer(reinterpret_cast<HANDLE>(_get_osfhandle(outputFd)));
    const PipelineResult moved = RunBlockPipeline(
        reader, writer, std::nullopt, [&cipher](uint8_t* block) { cipher.transform(block); },
        progress, options.interrupt);
    progress.resetPosition();
    switch (moved.stage) {
        case JobStage::Interrupted:
            return Failed(kJobInterrupted, JobStage::Interrupted, 0);
        case JobStage::Read:
            return Failed(kInputReadFailed, JobStage::Read, moved.error, moved.reason);
        case JobStage::Write:
            return Failed(kOutputWriteFailed, JobStage::Write, moved.error, moved.reason);
        default:
            return Succeeded(encrypting ? kEncrypted : kDecrypted, std::string());
    }
}

}  // namespace taviencrypt
