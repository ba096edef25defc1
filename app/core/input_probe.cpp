#include "input_probe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace taviencrypt {

namespace {

constexpr std::size_t kMaxTextCharacters = 1023;

const char* causeTemplate(FileErrorCause cause) {
    switch (cause) {
        case FileErrorCause::None:
            return "No error occurred.";
        case FileErrorCause::Generic:
            return "An unknown error occurred while accessing %1.";
        case FileErrorCause::FileNotFound:
            return "%1 was not found.";
        case FileErrorCause::BadPath:
            return "%1 contains an incorrect path.";
        case FileErrorCause::TooManyOpenFiles:
            return "Could not open %1 because there are too many open files.";
        case FileErrorCause::AccessDenied:
            return "Access to %1 was denied.";
        case FileErrorCause::InvalidFile:
            return "An incorrect file handle was associated with %1.";
        case FileErrorCause::RemoveCurrentDir:
            return "Could not remove %1 because it is the current directory.";
        case FileErrorCause::DirectoryFull:
            return "Could not create %1 because the directory is full.";
        case FileErrorCause::BadSeek:
            return "Seek failed on %1";
        case FileErrorCause::HardIO:
            return "Encountered a hardware I/O error while accessing %1.";
        case FileErrorCause::SharingViolation:
            return "Encountered a sharing violation while accessing %1.";
        case FileErrorCause::LockViolation:
            return "Encountered a locking violation while accessing %1.";
        case FileErrorCause::DiskFull:
            return "Disk full while accessing %1.";
        case FileErrorCause::EndOfFile:
            return "Attempted to access %1 past its end.";
    }
    return "An unknown error occurred while accessing %1.";
}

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

// Cuts UTF-8 text after max characters, never inside a character.
void truncateCharacters(std::string& text, std::size_t max) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0U) != 0x80U) {
            if (characters == max) {
                text.resize(i);
                return;
            }
            ++characters;
        }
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

std::string FileErrorText(FileErrorCause cause, const std::string& path) {
    std::string text = causeTemplate(cause);
    const std::size_t marker = text.find("%1");
    if (marker != std::string::npos) {
        text.replace(marker, 2, path);
    }
    truncateCharacters(text, kMaxTextCharacters);
    return text;
}

}  // namespace taviencrypt
