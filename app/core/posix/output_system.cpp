// The output's system calls on Linux: folders walked one name at a time
// through descriptors, unnamed temporaries where the file system has them.
#include "core/output_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>

#include "core/posix/file_descriptor.h"

namespace taviencrypt {

namespace {

using posix::FileDescriptor;

constexpr int kMaxLinksFollowed = 40;  // as the kernel's own path walk

constexpr const char kUntrustedLink[] =
    "a symbolic link in a shared folder that belongs to somebody else";
constexpr const char kNotRegular[] = "the output is not a regular file";
constexpr const char kOpenFileLink[] =
    "a link in /proc names a file that is open, not a place to write a new one";

// Whether the folder is in /proc, whose links name what a process has open.
// Their text need not lead there: a deleted file reads as "NAME (deleted)",
// the root of another mount namespace as "/".
bool inProc(int folder) {
    struct statfs info {};
    return fstatfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

int fdOf(NativeFile file) {
    return static_cast<int>(file);
}

class PosixFolder final : public OutputFolder {
  public:
    FileDescriptor fd;
    struct stat info {};
    NativeFile native() const override { return fd.get(); }
    std::string identity() const override {
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
    bool sameFolder(const FileIdentity& folder) const override {
        return folder.device == static_cast<uint64_t>(info.st_dev) &&
               folder.inode == static_cast<uint64_t>(info.st_ino);
    }
};

const PosixFolder& folderOf(const OutputPlace& place) {
    return static_cast<const PosixFolder&>(*place.folder);
}

// A folder where anybody may create files and only owners may remove them.
bool sharedFolder(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// In a shared folder, only the caller's and the folder owner's files and
// links are trusted: that is the kernel's rule for protected links and
// files, applied here whatever the machine's setting.
bool trusted(const struct stat& folder, const struct stat& entry) {
    return !sharedFolder(folder) || entry.st_uid == geteuid() || entry.st_uid == folder.st_uid;
}

std::deque<std::string> splitPath(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = slash + 1;
    }
    return parts;
}

// The process's umask, read without changing it where the system tells it.
uint32_t currentUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &value) == 1;
        }
        std::fclose(status);
        if (found) {
            return value & 0777;
        }
    }
    const mode_t mask = umask(077);
    umask(mask);
    return static_cast<uint32_t>(mask & 0777);
}

class PosixOutputSystem final : public OutputSystem {
  public:
    bool resolve(const std::string& path, OutputPlace& place, OutputError& error) override {
        return resolveIn(path, place, error, true);
    }
    // On tmpfs a name that is not there is looked up under the folder's
    // lock every time: jobs side by side in one folder wait for each other.
    bool resolveFree(const std::string& path, OutputPlace& place, OutputError& error) override {
        return resolveIn(path, place, error, false);
    }
    NativeFile openExisting(const OutputPlace& place, int& error) override {
        FileDescriptor entry(
            openat(folderOf(place).fd.get(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!entry.valid() || fstat(entry.get(), &info) != 0) {
            error = errno;
            return kNoFile;
        }
        if (info.st_dev != place.identity.device || info.st_ino != place.identity.inode) {
            error = OutputReplacedError();
            return kNoFile;
        }
        // This very inode is opened, never whatever the name leads to by now.
        FileDescriptor writable =
            posix::HaveProcFd()
                ? posix::ReopenDescriptor(entry.get(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
                : posix::OpenIfSameFile(folderOf(place).fd.get(), place.name.c_str(), entry.get(),
                                        O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (!writable.valid()) {
            error = errno;
            return kNoFile;
        }
        return writable.release();
    }
    CreateResult createTemporary(const OutputPlace& place, const std::string& name, uint32_t mode,
                                 NativeFile& file, int& error) override {
        const int folder = folderOf(place).fd.get();
        if (name.empty() && !posix::HaveProcFd()) {
            // Naming it at the commit would need /proc: a name from the start.
            return CreateResult::Unsupported;
        }
        const int fd = name.empty()
                           ? openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)
                           : openat(folder, name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            file = fd;
            return CreateResult::Created;
        }
        error = errno;
        if (name.empty() &&
            (error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT)) {
            return CreateResult::Unsupported;
        }
        if (error == EEXIST) {
            return CreateResult::NameTaken;
        }
        return error == EACCES || error == EPERM ? CreateResult::Denied : CreateResult::Failed;
    }
    LockResult lock(NativeFile file) override {
        if (flock(fdOf(file), LOCK_EX | LOCK_NB) == 0) {
            return LockResult::Taken;
        }
        return errno == EWOULDBLOCK ? LockResult::Held : LockResult::Unsupported;
    }
    LockResult claim(NativeFile file) override {
        // A lock of a byte far beyond any file's end, of this open file:
        // only another job asks for it, so neither a reader nor another
        // program's flock is kept out.
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = std::numeric_limits<off_t>::max() - 1;
        range.l_len = 1;
        if (fcntl(fdOf(file), F_OFD_SETLK, &range) == 0) {
            return LockResult::Taken;
        }
        return errno == EAGAIN || errno == EACCES ? LockResult::Held : LockResult::Unsupported;
    }
    void settleOwner(const OutputPlace& place, NativeFile file, const OutputPolicy&) override {
        if (place.exists && (place.owner != geteuid() || place.group != getegid())) {
            // A replaced output keeps its owner and group where the job may set them.
            // Else at least the group, where the caller belongs to it.
            if (fchown(fdOf(file), place.owner, place.group) != 0 &&
                fchown(fdOf(file), static_cast<uid_t>(-1), place.group) != 0) {
                return;  // the mode step narrows what the group may do
            }
        }
    }
    bool keepsModes() const override { return true; }
    uint32_t umask() override { return currentUmask(); }
    bool modeOf(NativeFile file, uint32_t& mode, uint32_t& group, int& error) override {
        struct stat info {};
        if (fstat(fdOf(file), &info) != 0) {
            error = errno;
            return false;
        }
        mode = static_cast<uint32_t>(info.st_mode & 07777);
        group = static_cast<uint32_t>(info.st_gid);
        return true;
    }
    int setMode(NativeFile file, uint32_t mode) override {
        return fchmod(fdOf(file), mode) == 0 ? 0 : errno;
    }
    int truncate(NativeFile file) override { return ftruncate(fdOf(file), 0) == 0 ? 0 : errno; }
    int write(NativeFile file, const uint8_t* data, std::size_t size) override {
        return posix::WriteFully(fdOf(file), data, size);
    }
    void writeBack(NativeFile file, uint64_t start, uint64_t length) override {
        const int fd = fdOf(file);
        sync_file_range(fd, static_cast<off_t>(start), static_cast<off_t>(length),
                        SYNC_FILE_RANGE_WRITE);
        if (start > 0) {
            // Wait for the window before, so dirty pages stay bounded.
            sync_file_range(
                fd, 0, static_cast<off_t>(start),
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        }
    }
    bool writesMayWait(NativeFile file) override {
        struct statfs info {};
        return fstatfs(fdOf(file), &info) != 0 ||
               (info.f_type != TMPFS_MAGIC && info.f_type != RAMFS_MAGIC);
    }
    int flush(NativeFile file) override { return fsync(fdOf(file)) == 0 ? 0 : errno; }
    void touch(NativeFile file) override { futimens(fdOf(file), nullptr); }
    int link(const OutputPlace& place, NativeFile file, const std::string& name,
             bool& exists) override {
        const int folder = folderOf(place).fd.get();
        // AT_EMPTY_PATH needs a capability; the /proc link works for anyone.
        if (linkat(fdOf(file), "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
            return 0;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fdOf(file));
        if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        exists = errno == EEXIST;
        return errno;
    }
    bool stillNamed(const OutputPlace& place, NativeFile file, const std::string& name) override {
        struct stat named {};
        struct stat open {};
        return fstatat(folderOf(place).fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               fstat(fdOf(file), &open) == 0 && named.st_dev == open.st_dev &&
               named.st_ino == open.st_ino;
    }
    int rename(const OutputPlace& place, NativeFile&, const std::string& temporaryName,
               bool replace, bool& exists) override {
        const int folder = folderOf(place).fd.get();
        int renamed = -1;
        if (replace) {
            renamed = renameat(folder, temporaryName.c_str(), folder, place.name.c_str());
        } else {
            renamed = renameat2(folder, temporaryName.c_str(), folder, place.name.c_str(),
                                RENAME_NOREPLACE);
            if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // Where the file system lacks it: a link refuses an existing name too.
                renamed = linkat(folder, temporaryName.c_str(), folder, place.name.c_str(), 0);
                if (renamed == 0) {
                    unlinkat(folder, temporaryName.c_str(), 0);
                }
            }
        }
        if (renamed != 0) {
            exists = errno == EEXIST;
            return errno;
        }
        return 0;
    }
    int syncFolder(const OutputPlace& place) override {
        FileDescriptor data(
            openat(folderOf(place).fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Whatever keeps the folder from opening (out of descriptors or
        // memory, a disk that fails) leaves it unflushed and its names may
        // not last. Only a folder the caller may not read (EACCES) is one
        // nobody's flush can reach, as before.
        if (!data.valid()) {
            return errno == EACCES ? 0 : errno;
        }
        if (fsync(data.get()) == 0) {
            return 0;
        }
        // EINVAL and EROFS: a file system that does not flush folders.
        return errno == EINVAL || errno == EROFS ? 0 : errno;
    }
    void discard(const OutputPlace& place, NativeFile file, const std::string& name) override {
        if (!name.empty()) {
            unlinkat(folderOf(place).fd.get(), name.c_str(), 0);
        }
        close(file);
    }
    void close(NativeFile file) override {
        if (file != kNoFile) {
            ::close(fdOf(file));
        }
    }
    std::vector<std::string> list(const OutputPlace& place, const std::string& prefix) override {
        std::vector<std::string> names;
        const int listing =
            openat(folderOf(place).fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) {
            return names;
        }
        DIR* dir = fdopendir(listing);
        if (dir == nullptr) {
            ::close(listing);
            return names;
        }
        while (const dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
        return names;
    }
    NativeFile examine(const OutputPlace& place, const std::string& name,
                       LitterFacts& facts) override {
        const int fd = openat(folderOf(place).fd.get(), name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0) {
            return kNoFile;
        }
        if (fstat(fd, &info) == 0) {
            facts.regular = S_ISREG(info.st_mode);
            facts.callersOwn = info.st_uid == geteuid();
            facts.idleSeconds = static_cast<int64_t>(std::time(nullptr)) - info.st_mtim.tv_sec;
            // Where locks do not work, nothing is taken for litter.
            facts.lockTaken = facts.regular && flock(fd, LOCK_EX | LOCK_NB) == 0;
        }
        return fd;
    }
    void removeExamined(const OutputPlace& place, const std::string& name,
                        NativeFile file) override {
        if (stillNamed(place, file, name)) {
            unlinkat(folderOf(place).fd.get(), name.c_str(), 0);
        }
        close(file);
    }

  private:
    bool resolveIn(const std::string& path, OutputPlace& place, OutputError& error,
                   bool lookUpLast);
};

std::atomic<bool> g_openat2Missing{false};

// The folder that holds the last of parts, opened in one call where no link
// is on the way: the walk below would find only folders there, one open and
// one fstat per level. Invalid where a link is met (the walk below then
// weighs it), or on any failure, which the walk below then tells.
FileDescriptor openFolderWithoutLinks(bool absolute, const std::deque<std::string>& parts) {
    if (g_openat2Missing.load(std::memory_order_relaxed)) {
        return FileDescriptor();
    }
    std::string folder = absolute ? "/" : "";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        folder += parts[i];
        folder += '/';
    }
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == E2BIG)) {
        g_openat2Missing.store(true, std::memory_order_relaxed);
    }
    return FileDescriptor(fd < 0 ? -1 : static_cast<int>(fd));
}

// Walks the output path one name at a time through folder descriptors, so
// that what is checked is what is used: no name is looked up twice. The
// folders on the way are opened at once where none of them is a link.
bool PosixOutputSystem::resolveIn(const std::string& path, OutputPlace& place, OutputError& error,
                                  bool lookUpLast) {
    if (path.empty() || path.back() == '/') {
        error.error = path.empty() ? ENOENT : EISDIR;
        return false;
    }
    auto folder = std::make_unique<PosixFolder>();
    std::deque<std::string> parts = splitPath(path);
    if (parts.size() > 1) {
        folder->fd = openFolderWithoutLinks(path.front() == '/', parts);
    }
    if (folder->fd.valid()) {
        parts.erase(parts.begin(), parts.end() - 1);
    } else {
        folder->fd.reset(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    int linksFollowed = 0;
    while (true) {
        if (!folder->fd.valid() || fstat(folder->fd.get(), &folder->info) != 0) {
            error.error = errno;
            return false;
        }
        if (parts.empty()) {
            error.error = EISDIR;  // the path ends in a folder
            return false;
        }
        const std::string part = parts.front();
        parts.pop_front();
        FileDescriptor entry;
        if (lookUpLast || !parts.empty()) {
            entry.reset(openat(folder->fd.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        } else {
            errno = ENOENT;  // the caller found it free
        }
        struct stat info {};
        if (!entry.valid()) {
            if (errno != ENOENT || !parts.empty()) {
                error.error = errno;
                return false;
            }
            place.exists = false;  // a new output
        } else if (fstat(entry.get(), &info) != 0) {
            error.error = errno;
            return false;
        } else if (S_ISLNK(info.st_mode)) {
            if (!trusted(folder->info, info)) {
                error.error = EACCES;
                error.reason = kUntrustedLink;
                return false;
            }
            if (++linksFollowed > kMaxLinksFollowed) {
                error.error = ELOOP;
                return false;
            }
            if (inProc(folder->fd.get())) {
                // Followed as the kernel follows it, to a folder only: the
                // output needs a folder to make its temporary in, and a name.
                if (parts.empty()) {
                    error.error = EINVAL;
                    error.reason = kOpenFileLink;
                    return false;
                }
                folder->fd.reset(
                    openat(folder->fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                continue;
            }
            std::array<char, PATH_MAX> target{};
            const ssize_t length = readlinkat(entry.get(), "", target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
                error.error = length < 0 ? errno : ENAMETOOLONG;
                return false;
            }
            const std::string text(target.data(), static_cast<std::size_t>(length));
            if (text.back() == '/' && parts.empty()) {
                error.error = EISDIR;
                return false;
            }
            std::deque<std::string> expanded = splitPath(text);
            parts.insert(parts.begin(), expanded.begin(), expanded.end());
            if (text.front() == '/') {
                folder->fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            }
            continue;
        } else if (S_ISDIR(info.st_mode)) {
            folder->fd = std::move(entry);
            continue;
        } else if (!parts.empty()) {
            error.error = ENOTDIR;
            return false;
        } else if (!S_ISREG(info.st_mode)) {
            error.error = EINVAL;
            error.reason = kNotRegular;
            return false;
        } else {
            place.exists = true;
            place.regular = true;
            place.trusted = trusted(folder->info, info);
            place.identity = {static_cast<uint64_t>(info.st_dev),
                              static_cast<uint64_t>(info.st_ino)};
            place.mode = static_cast<uint32_t>(info.st_mode & 0777);
        }
        place.name = part;
        // Who runs the job matters only for an output that exists.
        const bool root = place.exists && geteuid() == 0;
        place.newFileGroup = root ? static_cast<uint32_t>(info.st_gid)
                             : (folder->info.st_mode & S_ISGID) != 0
                                 ? static_cast<uint32_t>(folder->info.st_gid)
                                 : static_cast<uint32_t>(getegid());
        place.owner = static_cast<uint32_t>(info.st_uid);
        place.group = static_cast<uint32_t>(info.st_gid);
        place.folder = std::move(folder);
        return true;
    }
}

}  // namespace

OutputSystem& PlatformOutputSystem() {
    static PosixOutputSystem system;
    return system;
}

int NameExistsError() {
    return EEXIST;
}

int OutputReplacedError() {
    return EAGAIN;  // and what an open with O_NONBLOCK meets at another's lease
}

OutputName LookAtOutputName(const std::string& path) {
    struct stat existing {};
    if (lstat(path.c_str(), &existing) != 0) {
        return errno == ENOENT ? OutputName::Free : OutputName::Other;
    }
    if (S_ISLNK(existing.st_mode)) {
        struct stat target {};
        return stat(path.c_str(), &target) != 0 || S_ISREG(target.st_mode) ? OutputName::Taken
                                                                           : OutputName::Other;
    }
    return S_ISREG(existing.st_mode) ? OutputName::Taken : OutputName::Other;
}

bool OutputNameTaken(const std::string& path) {
    return LookAtOutputName(path) == OutputName::Taken;
}

void DiscardRegisteredTemporary(NativeFile folder, const char* name, NativeFile) noexcept {
    unlinkat(fdOf(folder), name, 0);
}

}  // namespace taviencrypt
