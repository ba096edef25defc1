// The input's system calls on Linux.
#include "core/input_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/posix/file_descriptor.h"

namespace taviencrypt {

namespace {

int fdOf(NativeFile file) {
    return static_cast<int>(file);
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

// Errors with which a file system says that it cannot lock at all, as
// opposed to a lock that somebody else holds.
bool lockingUnsupported(int error) {
    return error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

void factsFrom(const struct stat& info, InputFacts& facts) {
    facts.regular = S_ISREG(info.st_mode);
    facts.directory = S_ISDIR(info.st_mode);
    facts.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    facts.size = static_cast<uint64_t>(info.st_size);
    facts.mode = static_cast<uint32_t>(info.st_mode & 0777);
    facts.group = static_cast<uint32_t>(info.st_gid);
    facts.changed[0] = static_cast<uint64_t>(info.st_mtim.tv_sec);
    facts.changed[1] = static_cast<uint64_t>(info.st_mtim.tv_nsec);
}

class PosixInputSystem final : public InputSystem {
  public:
    NativeFile look(const std::string& path, int& error) override {
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        error = fd < 0 ? errno : 0;
        return fd < 0 ? kNoFile : fd;
    }
    bool facts(NativeFile file, InputFacts& facts, int& error) override {
        struct stat info {};
        if (fstat(fdOf(file), &info) != 0) {
            error = errno;
            return false;
        }
        factsFrom(info, facts);
        return true;
    }
    // One stat, as the look's open and its fstat would tell, without the
    // descriptor: a call of many files asks this of each before any job.
    bool factsAt(const std::string& path, InputFacts& facts, int& error) override {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) {
            error = errno;
            return false;
        }
        factsFrom(info, facts);
        return true;
    }
    NativeFile openForReading(NativeFile look, const std::string& path, int& error) override {
        // That very inode, whatever the name leads to by now; without /proc,
        // the name again, only when it still leads there.
        posix::FileDescriptor fd =
            posix::HaveProcFd()
                ? posix::ReopenDescriptor(fdOf(look), O_RDONLY | O_NOCTTY | O_CLOEXEC)
                : posix::OpenIfSameFile(AT_FDCWD, path.c_str(), fdOf(look), O_RDONLY | O_CLOEXEC);
        error = fd.valid() ? 0 : errno;
        return fd.valid() ? fd.release() : kNoFile;
    }
    InputLock lock(NativeFile file, int& error) override {
        // Shared, as a share mode that denies writing lets others read: a
        // reader's lock does not keep the job out, a writer's does. Two jobs
        // of one input are kept apart by their output's claim.
        if (flock(fdOf(file), LOCK_SH | LOCK_NB) == 0) {
            return InputLock::Taken;
        }
        error = errno;
        return lockFailure(error);
    }
    InputLock lockFailure(int error) override {
        if (error == EWOULDBLOCK) {
            return InputLock::Held;
        }
        return lockingUnsupported(error) ? InputLock::Unsupported : InputLock::Failed;
    }
    void adviseSequential(NativeFile file) override {
        posix_fadvise(fdOf(file), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    int64_t read(NativeFile file, uint8_t* data, std::size_t size, int& error) override {
        const int64_t got = posix::ReadFully(fdOf(file), data, size);
        if (got < 0) {
            error = errno;
        }
        return got;
    }
    void close(NativeFile file) override { ::close(fdOf(file)); }

    FileErrorCause causeOf(int error, const std::string& path) override {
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
    int notRegularError(bool directory) override { return directory ? EISDIR : EINVAL; }
    int noSuchNameError() override { return ENOENT; }
    int replacedError() override { return EAGAIN; }
};

}  // namespace

InputSystem& PlatformInputSystem() {
    static PosixInputSystem system;
    return system;
}

}  // namespace taviencrypt
