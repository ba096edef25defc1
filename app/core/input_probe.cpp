#include "input_probe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace taviencrypt {

namespace {

bool folderExists(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return true;  // the current folder
    }
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FileErrorCause causeOfOpenError(int error, const std::string& path) {
    switch (error) {
        case ENOENT:
            return folderExists(path) ? FileErrorCause::FileNotFound : FileErrorCause::BadPath;
        case ENAMETOOLONG:
        case ENOTDIR:
        case ELOOP:
            return FileErrorCause::BadPath;
        case EMFILE:
        case ENFILE:
            return FileErrorCause::TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
            return FileErrorCause::AccessDenied;
        case EIO:
            return FileErrorCause::HardIO;
        default:
            return FileErrorCause::Generic;
    }
}

}  // namespace

FileErrorCause ProbeInput(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return FileErrorCause::BadPath;  // no such name can exist
    }
    // O_NONBLOCK keeps a FIFO from hanging the probe.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return causeOfOpenError(errno, path);
    }
    FileErrorCause cause = FileErrorCause::None;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        cause = causeOfOpenError(errno, path);
    } else if (!S_ISREG(info.st_mode)) {
        cause = FileErrorCause::AccessDenied;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        cause = errno == EWOULDBLOCK ? FileErrorCause::SharingViolation : FileErrorCause::Generic;
    }
    close(fd);  // releases the lock too
    return cause;
}

}  // namespace taviencrypt
