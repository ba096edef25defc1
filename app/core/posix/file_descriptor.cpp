#include "core/posix/file_descriptor.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace taviencrypt::posix {

FileDescriptor ReopenDescriptor(int fd, int flags) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return FileDescriptor(open(self.c_str(), flags));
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
        if (put == 0) {
            return EIO;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return 0;
}

}  // namespace taviencrypt::posix
