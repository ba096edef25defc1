// A pass-through FUSE file system that can lose power: it keeps what a disk
// that promises no more than POSIX keeps, and on command drops the rest.
//
//   power_cut_fs BACKING MOUNTPOINT [FUSE OPTIONS]
//
// What lasts a cut:
// - a file's data, owner and bits as they were at its last fsync or
//   fdatasync, or as they were when mounted;
// - a folder's names (create, link, rename, unlink, mkdir, rmdir) as they
//   were at its last fsync, or when mounted; a name whose file was never
//   flushed keeps an empty file;
// - a rename between two folders only once both have been flushed since.
//
// Commands, written as lines to /.power-cut (which no listing shows):
//   cut          the power goes: BACKING is made what lasts, and every later
//                operation fails with EIO until the file system is unmounted
//   cut-at N     cut right after the Nth flush from now (0: no such cut), and
//                kill the process that made it
//   fail-at N    the same, but the process lives on, and what it does next
//                fails with EIO, as on a disk that has stopped answering
//   cut-at-write N, fail-at-write N
//                the same right after the Nth write from now
//   torn SEED    from now on, a cut keeps of each file written since its
//                flush a prefix of its live data, of a length drawn at random
//                (seeded), as a disk that wrote back part of it
//   sync         everything lasts as it stands now (as sync(1) would)
// Reading it tells "flushes N" (fsync, fdatasync and folder fsync so far),
// "writes N" and "down 0|1".
//
// It runs single-threaded, so every operation sees the model whole.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "power_cut_model.h"

namespace {

constexpr const char kControlPath[] = "/.power-cut";
constexpr uint64_t kControlHandle = UINT64_MAX;

struct OpenFile {
    int fd = -1;
    uint64_t id = 0;
};

struct State {
    int backing = -1;
    std::optional<testsupport::PowerCutModel> model;
    uint64_t flushes = 0;
    uint64_t writes = 0;
    // The flush or the write right after which the power goes; 0: none.
    uint64_t cutAt = 0;
    uint64_t cutAtWrite = 0;
    bool killAtCut = true;
    // Set by "torn": what a cut keeps of data written since a flush.
    std::optional<std::mt19937> tearing;
    bool down = false;
    std::string command;  // a control line being written
};

State g;

std::string relative(const char* path) {
    while (*path == '/') {
        ++path;
    }
    return *path == '\0' ? "." : path;
}

std::string parentOf(const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? "." : rel.substr(0, slash);
}

std::string nameOf(const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

bool isControl(const char* path) {
    return std::strcmp(path, kControlPath) == 0;
}

// The power goes: the backing folder becomes what lasted.
void cut() {
    if (g.down) {
        return;
    }
    g.down = true;
    if (!g.tearing) {
        g.model->cut();
        return;
    }
    // Some of what was written since the flush made it: a prefix of the
    // live data, of a length drawn at random.
    g.model->cut([](const std::string&, const std::string& live) {
        std::uniform_int_distribution<std::size_t> length(0, live.size());
        return live.substr(0, length(*g.tearing));
    });
}

// At the flush or write asked for, the power goes; with it the process that
// made it, which never learns that it was done.
void cutIfDue(uint64_t done, uint64_t& due) {
    if (due != 0 && done >= due) {
        due = 0;
        if (g.killAtCut) {
            kill(fuse_get_context()->pid, SIGKILL);
        }
        cut();
    }
}

void flushed() {
    cutIfDue(++g.flushes, g.cutAt);
}

void runCommand(const std::string& line) {
    if (line == "cut") {
        cut();
    } else if (line.rfind("cut-at", 0) == 0 || line.rfind("fail-at", 0) == 0) {
        g.killAtCut = line[0] == 'c';
        const bool atWrite = line.find("-write ") != std::string::npos;
        const uint64_t count = std::strtoull(line.c_str() + line.find(' ') + 1, nullptr, 10);
        (atWrite ? g.cutAtWrite : g.cutAt) =
            count == 0 ? 0 : (atWrite ? g.writes : g.flushes) + count;
    } else if (line.rfind("torn ", 0) == 0) {
        g.tearing.emplace(static_cast<uint32_t>(std::strtoul(line.c_str() + 5, nullptr, 10)));
    } else if (line == "sync" && !g.down) {
        g.model->keepEverything();
    }
}

std::string status() {
    return "flushes " + std::to_string(g.flushes) + "\nwrites " + std::to_string(g.writes) +
           "\ndown " + (g.down ? "1" : "0") + "\n";
}

int failure() {
    return -errno;
}

// New files belong to the caller, as the kernel's own file systems make them.
void ownByCaller(const std::string& rel) {
    const fuse_context* caller = fuse_get_context();
    struct stat parent {};
    fstatat(g.backing, parentOf(rel).c_str(), &parent, 0);
    const gid_t group = (parent.st_mode & S_ISGID) != 0 ? static_cast<gid_t>(-1) : caller->gid;
    fchownat(g.backing, rel.c_str(), caller->uid, group, AT_SYMLINK_NOFOLLOW);
}

#define POWER_CUT_UP()   \
    do {                 \
        if (g.down) {    \
            return -EIO; \
        }                \
    } while (0)

void* fsInit(fuse_conn_info*, fuse_config* config) {
    config->use_ino = 1;
    config->hard_remove = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->kernel_cache = 0;
    return nullptr;
}

int fsGetattr(const char* path, struct stat* info, fuse_file_info* file) {
    if (isControl(path)) {
        *info = {};
        info->st_mode = S_IFREG | 0600;
        info->st_nlink = 1;
        return 0;
    }
    if (std::strcmp(path, "/") != 0) {
        POWER_CUT_UP();  // the root still answers: the way to the control file
    }
    if (file != nullptr && file->fh != kControlHandle) {
        return fstat(static_cast<OpenFile*>(reinterpret_cast<void*>(file->fh))->fd, info) == 0
                   ? 0
                   : failure();
    }
    return fstatat(g.backing, relative(path).c_str(), info, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                      : failure();
}

int fsReadlink(const char* path, char* buffer, size_t size) {
    POWER_CUT_UP();
    const ssize_t length = readlinkat(g.backing, relative(path).c_str(), buffer, size - 1);
    if (length < 0) {
        return failure();
    }
    buffer[length] = '\0';
    return 0;
}

int fsMknod(const char* path, mode_t mode, dev_t device) {
    POWER_CUT_UP();
    const std::string rel = relative(path);
    if (mknodat(g.backing, rel.c_str(), mode, device) != 0) {
        return failure();
    }
    ownByCaller(rel);
    return 0;
}

int fsMkdir(const char* path, mode_t mode) {
    POWER_CUT_UP();
    const std::string rel = relative(path);
    if (mkdirat(g.backing, rel.c_str(), mode) != 0) {
        return failure();
    }
    ownByCaller(rel);
    return 0;
}

int fsUnlink(const char* path) {
    POWER_CUT_UP();
    const std::string rel = relative(path);
    const testsupport::PowerCutModel::Leaving going = g.model->leaving(rel);
    if (unlinkat(g.backing, rel.c_str(), 0) != 0) {
        return failure();
    }
    g.model->gone(going);
    return 0;
}

int fsRmdir(const char* path) {
    POWER_CUT_UP();
    const std::string rel = relative(path);
    const testsupport::PowerCutModel::Leaving going = g.model->leaving(rel);
    if (unlinkat(g.backing, rel.c_str(), AT_REMOVEDIR) != 0) {
        return failure();
    }
    g.model->gone(going);
    return 0;
}

int fsSymlink(const char* target, const char* path) {
    POWER_CUT_UP();
    const std::string rel = relative(path);
    if (symlinkat(target, g.backing, rel.c_str()) != 0) {
        return failure();
    }
    ownByCaller(rel);
    return 0;
}

int fsRename(const char* from, const char* to, unsigned int flags) {
    POWER_CUT_UP();
    const std::string fromRel = relative(from);
    const std::string toRel = relative(to);
    struct stat moved {};
    struct stat replaced {};
    const uint64_t movedId = g.model->idAt(fromRel, &moved);
    const bool replacing = g.model->idAt(toRel, &replaced) != 0 && replaced.st_ino != moved.st_ino;
    const testsupport::PowerCutModel::Leaving going = replacing && (flags & RENAME_EXCHANGE) == 0
                                                          ? g.model->leaving(toRel)
                                                          : testsupport::PowerCutModel::Leaving{};
    const uint64_t fromFolder = g.model->idAt(parentOf(fromRel));
    const uint64_t toFolder = g.model->idAt(parentOf(toRel));
    if (renameat2(g.backing, fromRel.c_str(), g.backing, toRel.c_str(), flags) != 0) {
        return failure();
    }
    g.model->gone(going);
    if (fromFolder != toFolder) {
        g.model->moved(fromFolder, nameOf(fromRel), toFolder, nameOf(toRel), movedId);
        if ((flags & RENAME_EXCHANGE) != 0) {
            g.model->moved(toFolder, nameOf(toRel), fromFolder, nameOf(fromRel),
                           g.model->idOf(replaced.st_ino));
        }
    }
    return 0;
}

int fsLink(const char* from, const char* to) {
    POWER_CUT_UP();
    return linkat(g.backing, relative(from).c_str(), g.backing, relative(to).c_str(), 0) == 0
               ? 0
               : failure();
}

OpenFile* openFileOf(fuse_file_info* file) {
    return file != nullptr && file->fh != kControlHandle
               ? static_cast<OpenFile*>(reinterpret_cast<void*>(file->fh))
               : nullptr;
}

int fsChmod(const char* path, mode_t mode, fuse_file_info* file) {
    POWER_CUT_UP();
    if (OpenFile* open = openFileOf(file)) {
        return fchmod(open->fd, mode) == 0 ? 0 : failure();
    }
    return fchmodat(g.backing, relative(path).c_str(), mode, 0) == 0 ? 0 : failure();
}

int fsChown(const char* path, uid_t owner, gid_t group, fuse_file_info* file) {
    POWER_CUT_UP();
    if (OpenFile* open = openFileOf(file)) {
        return fchown(open->fd, owner, group) == 0 ? 0 : failure();
    }
    return fchownat(g.backing, relative(path).c_str(), owner, group, AT_SYMLINK_NOFOLLOW) == 0
               ? 0
               : failure();
}

int fsTruncate(const char* path, off_t size, fuse_file_info* file) {
    if (isControl(path)) {
        return 0;
    }
    POWER_CUT_UP();
    if (OpenFile* open = openFileOf(file)) {
        return ftruncate(open->fd, size) == 0 ? 0 : failure();
    }
    const int fd = openat(g.backing, relative(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return failure();
    }
    const int result = ftruncate(fd, size) == 0 ? 0 : failure();
    close(fd);
    return result;
}

int openWith(const char* path, int flags, mode_t mode, fuse_file_info* file) {
    if (isControl(path)) {
        file->fh = kControlHandle;
        file->direct_io = 1;
        g.command.clear();
        return 0;
    }
    POWER_CUT_UP();
    const std::string rel = relative(path);
    const int fd = openat(g.backing, rel.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        return failure();
    }
    if ((flags & O_CREAT) != 0) {
        ownByCaller(rel);
    }
    struct stat info {};
    fstat(fd, &info);
    auto* open = new OpenFile{fd, g.model->idOf(info.st_ino)};
    file->fh = reinterpret_cast<uint64_t>(static_cast<void*>(open));
    return 0;
}

int fsOpen(const char* path, fuse_file_info* file) {
    return openWith(path, file->flags & ~(O_CREAT | O_EXCL), 0, file);
}

int fsCreate(const char* path, mode_t mode, fuse_file_info* file) {
    return openWith(path, file->flags | O_CREAT, mode, file);
}

int fsRead(const char*, char* buffer, size_t size, off_t at, fuse_file_info* file) {
    if (file->fh == kControlHandle) {
        const std::string text = status();
        if (at >= static_cast<off_t>(text.size())) {
            return 0;
        }
        const std::size_t length = std::min(size, text.size() - static_cast<std::size_t>(at));
        std::memcpy(buffer, text.data() + at, length);
        return static_cast<int>(length);
    }
    POWER_CUT_UP();
    const ssize_t got = pread(openFileOf(file)->fd, buffer, size, at);
    return got < 0 ? failure() : static_cast<int>(got);
}

int fsWrite(const char*, const char* buffer, size_t size, off_t at, fuse_file_info* file) {
    if (file->fh == kControlHandle) {
        for (std::size_t i = 0; i < size; ++i) {
            if (buffer[i] == '\n') {
                runCommand(g.command);
                g.command.clear();
            } else {
                g.command.push_back(buffer[i]);
            }
        }
        return static_cast<int>(size);
    }
    POWER_CUT_UP();
    const ssize_t put = pwrite(openFileOf(file)->fd, buffer, size, at);
    if (put < 0) {
        return failure();
    }
    cutIfDue(++g.writes, g.cutAtWrite);
    return static_cast<int>(put);
}

int fsStatfs(const char*, struct statvfs* info) {
    POWER_CUT_UP();
    return fstatvfs(g.backing, info) == 0 ? 0 : failure();
}

int fsRelease(const char*, fuse_file_info* file) {
    if (file->fh == kControlHandle) {
        if (!g.command.empty()) {
            runCommand(g.command);
            g.command.clear();
        }
        return 0;
    }
    OpenFile* open = openFileOf(file);
    close(open->fd);
    delete open;
    return 0;
}

int fsFsync(const char*, int, fuse_file_info* file) {
    POWER_CUT_UP();
    if (OpenFile* open = openFileOf(file)) {
        g.model->keepFile(open->id, open->fd);
        flushed();
    }
    return 0;
}

int fsReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
    POWER_CUT_UP();
    const int fd = openat(g.backing, relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return failure();
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return failure();
    }
    while (const dirent* entry = readdir(dir)) {
        struct stat info {};
        info.st_ino = entry->d_ino;
        info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        fill(buffer, entry->d_name, &info, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    closedir(dir);
    return 0;
}

int fsFsyncdir(const char* path, int, fuse_file_info*) {
    POWER_CUT_UP();
    g.model->keepFolder(relative(path));
    flushed();
    return 0;
}

int fsUtimens(const char* path, const timespec times[2], fuse_file_info* file) {
    POWER_CUT_UP();
    if (OpenFile* open = openFileOf(file)) {
        return futimens(open->fd, times) == 0 ? 0 : failure();
    }
    return utimensat(g.backing, relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0
               ? 0
               : failure();
}

int fsFallocate(const char*, int mode, off_t at, off_t length, fuse_file_info* file) {
    POWER_CUT_UP();
    OpenFile* open = openFileOf(file);
    if (open == nullptr) {
        return -EOPNOTSUPP;
    }
    return fallocate(open->fd, mode, at, length) == 0 ? 0 : failure();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT [FUSE OPTIONS]\n", argv[0]);
        return 2;
    }
    char* real = realpath(argv[1], nullptr);
    g.backing = real != nullptr ? open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (g.backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::free(real);
    g.model.emplace(g.backing);
    umask(0);

    fuse_operations operations{};
    operations.init = fsInit;
    operations.getattr = fsGetattr;
    operations.readlink = fsReadlink;
    operations.mknod = fsMknod;
    operations.mkdir = fsMkdir;
    operations.unlink = fsUnlink;
    operations.rmdir = fsRmdir;
    operations.symlink = fsSymlink;
    operations.rename = fsRename;
    operations.link = fsLink;
    operations.chmod = fsChmod;
    operations.chown = fsChown;
    operations.truncate = fsTruncate;
    operations.open = fsOpen;
    operations.create = fsCreate;
    operations.read = fsRead;
    operations.write = fsWrite;
    operations.statfs = fsStatfs;
    operations.release = fsRelease;
    operations.fsync = fsFsync;
    operations.readdir = fsReaddir;
    operations.fsyncdir = fsFsyncdir;
    operations.utimens = fsUtimens;
    operations.fallocate = fsFallocate;

    // Single-threaded, over the mount point; the caller's options after.
    std::vector<char*> args{argv[0], argv[2], const_cast<char*>("-s"), const_cast<char*>("-o"),
                            const_cast<char*>("default_permissions,fsname=power-cut")};
    for (int i = 3; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    return fuse_main(static_cast<int>(args.size()), args.data(), &operations, nullptr);
}
