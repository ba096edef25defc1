/*
 * Descriptor helpers that reopen a file already looked at and that carry reads and writes through
 * to the end. ReopenDescriptor goes through /proc/self/fd, and HaveProcFd tells whether that path
 * can be used. OpenIfSameFile works by name instead and compares device and inode afterwards.
 * ReadFully and WriteFully repeat the system call after a signal or a partial transfer.
 */
#include "core/posix/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace taviencrypt::posix {

FileDescriptor ReopenDescriptor(int fd, int flags) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return FileDescriptor(open(self.c_str(), flags));
}

bool HaveProcFd() {
    // A process does not gain or lose /proc while it runs.
    static const bool have = access("/proc/self/fd", X_OK) == 0;
    return have;
}

FileDescriptor OpenIfSameFile(int folder, const char* name, int fd, int flags) {
    // O_NONBLOCK keeps the open from hanging if the name has become a FIFO by now; the identity is
    // compared only afterwards.
    FileDescriptor opened(openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat wanted {};
    struct stat found {};
    if (!opened.valid()) {
        return opened;
    }
    if (fstat(fd, &wanted) != 0 || fstat(opened.get(), &found) != 0 ||
        wanted.st_dev != found.st_dev || wanted.st_ino != found.st_ino) {
        errno = EAGAIN;
        return FileDescriptor();
    }
    // The reads and writes that follow may wait as usual.
    const int status = fcntl(opened.get(), F_GETFL);
    // A caller that asked for O_NONBLOCK itself keeps it.
    if (status >= 0 && (flags & O_NONBLOCK) == 0) {
        fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK);
    }
    return opened;
}

int64_t ReadFully(int fd, uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            // The end of the file: with size 10 and reads of 4, 3 and 0 bytes the result is 7.
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int WriteFully(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return errno;
        }
        // No progress and no error: without this return the loop might never end.
        if (put == 0) {
            return EIO;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return 0;
}

}  // namespace taviencrypt::posix
