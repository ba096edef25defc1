/*
 * Opens a regular file for reading, locks it where the file system can, and tells at the end
 * whether it stayed the same. Open looks at the name first, reopens the inode it found and then
 * takes the lock. The status from that first look is kept in Impl; size, identity, permissions and
 * group answer from it, and finish compares the file with it. A caller reads the content with
 * read, then calls finish before close.
 */
#include "core/input_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/posix/file_descriptor.h"

namespace taviencrypt {

namespace {

// While nonzero, takeLock returns this error and does not try flock.
std::atomic<int> g_lockFailure{0};

constexpr const char kInputLonger[] = "the input is longer than its size";
constexpr const char kInputChanged[] = "the input changed while it was read";

// Looks only at the part before the last slash: "a/b.txt" asks for "a", and "/b.txt" asks for "/".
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
            // ENOENT alone does not tell a missing file from a missing folder above it, so the
            // folder is looked up.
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

bool unchanged(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

// LOCK_NB makes a lock held elsewhere come back at once as EWOULDBLOCK instead of waiting for its
// holder.
int takeLock(int fd) {
    if (const int forced = g_lockFailure.load(); forced != 0) {
        return forced;
    }
    return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

// Errors with which a file system says that it cannot lock at all, as
// opposed to a lock that somebody else holds.
bool lockingUnsupported(int error) {
    return error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

}  // namespace

struct InputFile::Impl {
    std::string path;
    posix::FileDescriptor fd;
    // Taken before the lock and never refreshed, so that finish also notices a change made between
    // the first look and the lock.
    struct stat opened {};
    bool locked = false;
};

InputFile::InputFile() = default;
InputFile::InputFile(InputFile&& other) noexcept = default;
InputFile& InputFile::operator=(InputFile&& other) noexcept = default;
InputFile::~InputFile() = default;

// Every failure returns an InputFile without Impl and fills error; descriptors opened so far close
// as they go out of scope.
InputFile InputFile::Open(const std::string& path, InputOpenError& error) {
    error = {};
    auto fail = [&](FileErrorCause cause, int number) {
        error.cause = cause;
        error.error = number;
        return InputFile();
    };
    if (path.empty() || path.find('\0') != std::string::npos) {
        return fail(FileErrorCause::BadPath, ENOENT);  // no such name can exist
    }
    // An O_PATH descriptor tells what the name is without opening it: opening
    // a device can have effects (a tape rewinds), and a FIFO would block.
    posix::FileDescriptor where(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!where.valid()) {
        return fail(causeOfOpenError(errno, path), errno);
    }
    auto impl = std::make_unique<Impl>();
    if (fstat(where.get(), &impl->opened) != 0) {
        return fail(causeOfOpenError(errno, path), errno);
    }
    if (!S_ISREG(impl->opened.st_mode)) {
        return fail(FileErrorCause::AccessDenied, S_ISDIR(impl->opened.st_mode) ? EISDIR : EINVAL);
    }
    // Reopen that very inode for reading, so nothing can be swapped in
    // between the look and the open.
    impl->fd = posix::ReopenDescriptor(where.get(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (!impl->fd.valid()) {
        return fail(causeOfOpenError(errno, path), errno);
    }
    struct stat reopened {};
    // The reopened descriptor must still be the regular file that was looked at, since the kept
    // status describes that one.
    if (fstat(impl->fd.get(), &reopened) != 0 || !S_ISREG(reopened.st_mode) ||
        reopened.st_dev != impl->opened.st_dev || reopened.st_ino != impl->opened.st_ino) {
        return fail(FileErrorCause::Generic, EAGAIN);
    }
    // Only a file system that cannot lock lets the open go on without a lock, and locked() then
    // returns false. A lock held by another ends it as a sharing violation, any other error as a
    // lock violation.
    if (const int lockError = takeLock(impl->fd.get()); lockError == 0) {
        impl->locked = true;
    } else if (lockError == EWOULDBLOCK) {
        return fail(FileErrorCause::SharingViolation, lockError);
    } else if (!lockingUnsupported(lockError)) {
        return fail(FileErrorCause::LockViolation, lockError);
    }
    posix_fadvise(impl->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    impl->path = path;
    InputFile file;
    file.m_impl = std::move(impl);
    return file;
}

bool InputFile::locked() const {
    return m_impl && m_impl->locked;
}

const std::string& InputFile::path() const {
    static const std::string none;
    return m_impl ? m_impl->path : none;
}

uint64_t InputFile::size() const {
    return m_impl ? static_cast<uint64_t>(m_impl->opened.st_size) : 0;
}

FileIdentity InputFile::identity() const {
    if (!m_impl) {
        return {};
    }
    return {static_cast<uint64_t>(m_impl->opened.st_dev),
            static_cast<uint64_t>(m_impl->opened.st_ino)};
}

// Only the nine rwx bits: a mode of 04755 gives 0755.
uint32_t InputFile::permissions() const {
    return m_impl ? static_cast<uint32_t>(m_impl->opened.st_mode & 0777) : 0;
}

uint32_t InputFile::group() const {
    return m_impl ? static_cast<uint32_t>(m_impl->opened.st_gid) : 0;
}

// Needs an opened file, as m_impl is not checked here. A count below size means the end was
// reached; error is set only when the result is -1.
int64_t InputFile::read(uint8_t* data, std::size_t size, int& error) {
    const int64_t got = posix::ReadFully(m_impl->fd.get(), data, size);
    if (got < 0) {
        error = errno;
    }
    return got;
}

// Call it once size() bytes have been read: it tries to read one byte more, so after 100 bytes of
// a 100-byte file it must get 0. Stopping earlier would make an ordinary byte look like extra
// length. On false either error or reason is set, never both, so the caller should clear them
// beforehand.
bool InputFile::finish(int& error, const char*& reason) {
    uint8_t extra = 0;
    const int64_t got = posix::ReadFully(m_impl->fd.get(), &extra, 1);
    if (got < 0) {
        error = errno;
        return false;
    }
    if (got > 0) {
        reason = kInputLonger;
        return false;
    }
    struct stat now {};
    if (fstat(m_impl->fd.get(), &now) != 0) {
        error = errno;
        return false;
    }
    // Catches a rewrite that left the length alone but moved the modification time.
    if (!unchanged(m_impl->opened, now)) {
        reason = kInputChanged;
        return false;
    }
    return true;
}

// Destroying Impl closes the descriptor, which also gives up the lock. Afterwards size() returns 0
// and path() is empty, while read and finish may no longer be called.
void InputFile::close() {
    m_impl.reset();
}

// Stays in force for every later Open in the process until it is called with 0.
void SetInputLockFailureForTesting(int error) {
    g_lockFailure.store(error);
}

}  // namespace taviencrypt
