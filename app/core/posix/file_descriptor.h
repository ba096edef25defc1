// Small helpers over POSIX file descriptors for the job's stages.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace taviencrypt::posix {

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

  private:
    int m_fd = -1;
};

// Opens the inode that fd (an O_PATH descriptor) stands for, with flags,
// through /proc/self/fd; the name it was found under plays no part.
FileDescriptor ReopenDescriptor(int fd, int flags);

// Whether /proc/self/fd is there (a container or a chroot may lack /proc).
bool HaveProcFd();

// Opens name in folder (a descriptor, or AT_FDCWD) without following a link
// and without blocking, and only when it is still the file that fd (an
// O_PATH descriptor) stands for: where /proc is missing, the way to reopen
// the checked file. EAGAIN when the name leads elsewhere by now.
FileDescriptor OpenIfSameFile(int folder, const char* name, int fd, int flags);

// Reads until size bytes or the end; returns the count, or -1 with errno.
int64_t ReadFully(int fd, uint8_t* data, std::size_t size);

// Writes all of it; returns 0, or the error.
int WriteFully(int fd, const uint8_t* data, std::size_t size);

}  // namespace taviencrypt::posix
