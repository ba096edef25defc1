#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/posix/file_descriptor.h"
#include "core/stream_job.h"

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
    StreamReader reader(inputFd, options.interrupt);
    StreamWriter writer(outputFd);
    return RunStreamJob(reader, writer, std::move(digest), encrypt != 0, progress, options);
}

}  // namespace taviencrypt
