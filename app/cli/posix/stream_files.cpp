#include "cli/stream_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace taviencrypt::cli {

int OpenStreamInput(const std::string& path, int& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
    return fd;
}

int CreateStreamOutput(const std::string& path, bool replaceExisting, int& error) {
    const int flags =
        O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | (replaceExisting ? O_TRUNC : O_EXCL);
    const int fd = open(path.c_str(), flags, 0666);
    error = fd < 0 ? errno : 0;
    return fd;
}

int FlushStreamOutput(int fd) {
    return fsync(fd) == 0 ? 0 : errno;
}

int CloseStreamFile(int fd) {
    return close(fd) == 0 ? 0 : errno;
}

void RemoveFile(const std::string& path) {
    unlink(path.c_str());
}

bool PathExists(const std::string& path) {
    struct stat existing {};
    return lstat(path.c_str(), &existing) == 0;
}

}  // namespace taviencrypt::cli
