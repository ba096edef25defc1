#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/block_pipeline.h"
#include "core/cipher_session.h"
#include "core/posix/file_descriptor.h"
#include "core/transform_file.h"

namespace taviencrypt {

namespace {

// How often a read that waits for a silent pipe looks for an interruption.
constexpr int kInterruptCheckMs = 100;

class StreamReader final : public ChunkReader {
  public:
    StreamReader(int fd, const std::atomic<bool>* interrupt) : m_fd(fd), m_interrupt(interrupt) {}

    // Fills the chunk as far as the stream goes; less only at its end.
    int64_t read(uint8_t* data, std::size_t size, int& error) override {
        std::size_t done = 0;
        while (done < size) {
            if (m_interrupt != nullptr) {
                pollfd ready{m_fd, POLLIN, 0};
                const int polled = poll(&ready, 1, kInterruptCheckMs);
                if (m_interrupt->load()) {
                    error = EINTR;
                    return -1;
                }
                if (polled == 0 || (polled < 0 && errno == EINTR)) {
                    continue;
                }
            }
            const ssize_t got = ::read(m_fd, data + done, size - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                error = errno;
                return -1;
            }
            if (got == 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        return static_cast<int64_t>(done);
    }

  private:
    int m_fd;
    const std::atomic<bool>* m_interrupt;
};

class StreamWriter final : public ChunkWriter {
  public:
    explicit StreamWriter(int fd) : m_fd(fd) {}
    int write(const uint8_t* data, std::size_t size) override {
        return posix::WriteFully(m_fd, data, size);
    }

  private:
    int m_fd;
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
    StreamReader reader(inputFd, options.interrupt);
    StreamWriter writer(outputFd);
    const PipelineResult moved = RunBlockPipeline(
        reader, writer, std::nullopt, [&cipher](uint8_t* block) { cipher.transform(block); },
        progress, options.interrupt);
    progress.resetPosition();
    if (moved.stage == JobStage::Interrupted ||
        (moved.stage == JobStage::Read && moved.error == EINTR && options.interrupt != nullptr &&
         options.interrupt->load())) {
        return Failed(kJobInterrupted, JobStage::Interrupted, 0);
    }
    if (moved.stage == JobStage::Read) {
        return Failed(kInputReadFailed, JobStage::Read, moved.error, moved.reason);
    }
    if (moved.stage == JobStage::Write) {
        return Failed(kOutputWriteFailed, JobStage::Write, moved.error, moved.reason);
    }
    return Succeeded(encrypting ? kEncrypted : kDecrypted, std::string());
}

}  // namespace taviencrypt
