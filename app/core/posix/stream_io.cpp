#include "core/stream_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/posix/file_descriptor.h"

namespace taviencrypt {

namespace {

// How often a read that waits for a silent pipe looks for an interruption.
constexpr int kInterruptCheckMs = 100;

class StreamReader final : public ChunkReader {
  public:
    StreamReader(int fd, const std::atomic<bool>* interrupt, std::function<void()> idle)
        : m_fd(fd), m_interrupt(interrupt), m_idle(std::move(idle)) {}

    int64_t read(uint8_t* data, std::size_t size, int& error) override {
        std::size_t done = 0;
        while (done < size) {
            if (m_interrupt != nullptr || m_idle) {
                pollfd ready{m_fd, POLLIN, 0};
                const int polled = poll(&ready, 1, kInterruptCheckMs);
                if (m_interrupt != nullptr && m_interrupt->load()) {
                    error = EINTR;
                    return -1;
                }
                if (polled == 0 || (polled < 0 && errno == EINTR)) {
                    if (m_idle) {
                        m_idle();
                    }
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
    std::function<void()> m_idle;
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

StreamFacts InspectStream(int fd) {
    StreamFacts facts;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        facts.regular = true;
        facts.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
        facts.mode = static_cast<uint32_t>(info.st_mode & 0777);
        facts.group = static_cast<uint32_t>(info.st_gid);
    }
    return facts;
}

std::unique_ptr<ChunkReader> MakeStreamReader(int fd, const std::atomic<bool>* interrupt,
                                              std::function<void()> idle) {
    return std::make_unique<StreamReader>(fd, interrupt, std::move(idle));
}

std::unique_ptr<ChunkWriter> MakeStreamWriter(int fd) {
    return std::make_unique<StreamWriter>(fd);
}

}  // namespace taviencrypt
