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
//   sync         everything lasts as it stands now (as sync(1) would)
// Reading it tells "flushes N" (fsync, fdatasync and folder fsync so far)
// and "down 0|1".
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
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char kControlPath[] = "/.power-cut";
constexpr uint64_t kControlHandle = UINT64_MAX;

// What a cut leaves of one file, folder or link.
struct Lasting {
    mode_t mode = 0;  // type and bits
    uid_t owner = 0;
    gid_t group = 0;
    timespec modified{};
    dev_t device = 0;
    std::string data;                         // a file's bytes, a link's target
    std::map<std::string, uint64_t> entries;  // a folder's names
};

// A rename between folders: it lasts once both ends are flushed.
struct Move {
    uint64_t from = 0;
    std::string fromName;
    uint64_t to = 0;
    std::string toName;
    uint64_t id = 0;
    bool fromFlushed = false;
    bool toFlushed = false;
};

struct OpenFile {
    int fd = -1;
    uint64_t id = 0;
};

struct State {
    std::string backingPath;
    int backing = -1;
    // Live backing inodes and the ids the model knows them by; an inode
    // number freed and reused is a new file.
    std::unordered_map<ino_t, uint64_t> ids;
    std::unordered_map<uint64_t, Lasting> lasting;
    uint64_t rootId = 0;
    uint64_t nextId = 1;
    std::vector<Move> moves;
    uint64_t flushes = 0;
    uint64_t cutAt = 0;
    bool killAtCut = true;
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

uint64_t idOf(ino_t inode) {
    auto [it, added] = g.ids.emplace(inode, g.nextId);
    if (added) {
        ++g.nextId;
    }
    return it->second;
}

// The id of what rel names, or 0.
uint64_t idAt(const std::string& rel, struct stat* info = nullptr) {
    struct stat local {};
    struct stat& st = info != nullptr ? *info : local;
    if (fstatat(g.backing, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return 0;
    }
    return idOf(st.st_ino);
}

void takeMetadata(Lasting& kept, const struct stat& info) {
    kept.mode = info.st_mode;
    kept.owner = info.st_uid;
    kept.group = info.st_gid;
    kept.modified = info.st_mtim;
    kept.device = info.st_rdev;
}

bool readAll(int fd, std::string& data) {
    data.clear();
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        data.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

// A file's data and metadata last from now on.
void keepFile(uint64_t id, int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return;
    }
    Lasting& kept = g.lasting[id];
    takeMetadata(kept, info);
    // The descriptor may be open for writing only.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int readable = open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (readable >= 0) {
        readAll(readable, kept.data);
        close(readable);
    }
}

// What a name that lasts holds when its file was never flushed: an empty
// file, a link's target, an empty folder.
void keepNew(uint64_t id, const std::string& rel, const struct stat& info) {
    if (g.lasting.count(id) != 0) {
        return;
    }
    Lasting& kept = g.lasting[id];
    takeMetadata(kept, info);
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        const ssize_t length = readlinkat(g.backing, rel.c_str(), target, sizeof target);
        if (length > 0) {
            kept.data.assign(target, static_cast<std::size_t>(length));
        }
    }
}

// The folder's live names: name -> id, each with a record that lasts.
bool listFolder(const std::string& rel, std::map<std::string, uint64_t>& names) {
    const int fd = openat(g.backing, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = rel == "." ? name : rel + "/" + name;
        struct stat info {};
        const uint64_t id = idAt(path, &info);
        if (id != 0) {
            keepNew(id, path, info);
            names[name] = id;
        }
    }
    closedir(dir);
    return true;
}

void restoreName(std::map<std::string, uint64_t>& names,
                 const std::map<std::string, uint64_t>& before, const std::string& name) {
    const auto old = before.find(name);
    if (old == before.end()) {
        names.erase(name);
    } else {
        names[name] = old->second;
    }
}

// A folder's names last from now on, but a rename from or to another
// folder not flushed since.
void keepFolder(const std::string& rel) {
    struct stat info {};
    const uint64_t id = idAt(rel, &info);
    std::map<std::string, uint64_t> names;
    if (id == 0 || !listFolder(rel, names)) {
        return;
    }
    Lasting& kept = g.lasting[id];
    takeMetadata(kept, info);
    const std::map<std::string, uint64_t> before = kept.entries;
    std::vector<Move> waiting;
    for (Move& move : g.moves) {
        move.fromFlushed = move.fromFlushed || move.from == id;
        move.toFlushed = move.toFlushed || move.to == id;
        if (move.fromFlushed && move.toFlushed) {
            // Both ends now: the other one takes its side of it too.
            if (move.from != id) {
                auto& other = g.lasting[move.from].entries;
                const auto old = other.find(move.fromName);
                if (old != other.end() && old->second == move.id) {
                    other.erase(old);
                }
            }
            if (move.to != id) {
                g.lasting[move.to].entries[move.toName] = move.id;
            }
            continue;
        }
        if (move.from == id) {
            restoreName(names, before, move.fromName);
        }
        if (move.to == id) {
            restoreName(names, before, move.toName);
        }
        waiting.push_back(move);
    }
    g.moves = std::move(waiting);
    g.lasting[id].entries = std::move(names);
}

// Everything as it stands now lasts: at mount, after a cut, on "sync".
void keepEverything() {
    g.lasting.clear();
    g.moves.clear();
    struct stat info {};
    g.rootId = idAt(".", &info);
    std::vector<std::string> folders{"."};
    while (!folders.empty()) {
        const std::string rel = folders.back();
        folders.pop_back();
        keepFolder(rel);
        const auto entries = g.lasting[idAt(rel, &info)].entries;
        for (const auto& [name, child] : entries) {
            const std::string path = rel == "." ? name : rel + "/" + name;
            struct stat childInfo {};
            if (fstatat(g.backing, path.c_str(), &childInfo, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            if (S_ISDIR(childInfo.st_mode)) {
                folders.push_back(path);
            } else if (S_ISREG(childInfo.st_mode)) {
                const int fd = openat(g.backing, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0) {
                    keepFile(child, fd);
                    close(fd);
                }
            }
        }
    }
}

void removeContents(int folder) {
    DIR* dir = fdopendir(dup(folder));
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    for (const std::string& name : names) {
        struct stat info {};
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
            const int child = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child >= 0) {
                fchmod(child, 0700);
                removeContents(child);
                close(child);
            }
            unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(folder, name.c_str(), 0);
        }
    }
}

void settle(int folder, const std::string& name, const Lasting& kept) {
    fchownat(folder, name.c_str(), kept.owner, kept.group, AT_SYMLINK_NOFOLLOW);
    if (!S_ISLNK(kept.mode)) {
        fchmodat(folder, name.c_str(), kept.mode & 07777, 0);
    }
    const timespec times[2] = {kept.modified, kept.modified};
    utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Makes the folder hold what lasts of folder id; made: where each file
// already stands, for its other names (hard links).
void build(int folder, const std::string& rel, uint64_t id, std::map<uint64_t, std::string>& made,
           std::set<uint64_t>& folders) {
    if (!folders.insert(id).second) {
        return;  // a folder can stand in one place only
    }
    for (const auto& [name, child] : g.lasting[id].entries) {
        const Lasting& kept = g.lasting[child];
        const std::string path = rel == "." ? name : rel + "/" + name;
        if (const auto first = made.find(child); first != made.end()) {
            linkat(g.backing, first->second.c_str(), folder, name.c_str(), 0);
            continue;
        }
        if (S_ISDIR(kept.mode)) {
            if (folders.count(child) != 0 || mkdirat(folder, name.c_str(), 0700) != 0) {
                continue;
            }
            const int sub = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) {
                build(sub, path, child, made, folders);
                close(sub);
            }
        } else if (S_ISLNK(kept.mode)) {
            symlinkat(kept.data.c_str(), folder, name.c_str());
        } else if (S_ISREG(kept.mode)) {
            const int fd =
                openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                continue;
            }
            std::size_t done = 0;
            while (done < kept.data.size()) {
                const ssize_t put = write(fd, kept.data.data() + done, kept.data.size() - done);
                if (put <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(put);
            }
            close(fd);
            made[child] = path;
        } else {
            mknodat(folder, name.c_str(), kept.mode, kept.device);
            made[child] = path;
        }
        settle(folder, name, kept);
    }
}

// The power goes: the backing folder becomes what lasts.
void cut() {
    if (g.down) {
        return;
    }
    g.down = true;
    removeContents(g.backing);
    std::map<uint64_t, std::string> made;
    std::set<uint64_t> folders;
    build(g.backing, ".", g.rootId, made, folders);
    const Lasting& root = g.lasting[g.rootId];
    fchmod(g.backing, root.mode & 07777);
}

// At the flush asked for, the power goes; with it the process that flushed,
// which never learns that its flush was done.
void flushed() {
    ++g.flushes;
    if (g.cutAt != 0 && g.flushes >= g.cutAt) {
        g.cutAt = 0;
        if (g.killAtCut) {
            kill(fuse_get_context()->pid, SIGKILL);
        }
        cut();
    }
}

void runCommand(const std::string& line) {
    if (line == "cut") {
        cut();
    } else if (line.rfind("cut-at ", 0) == 0 || line.rfind("fail-at ", 0) == 0) {
        g.killAtCut = line[0] == 'c';
        const uint64_t count = std::strtoull(line.c_str() + line.find(' ') + 1, nullptr, 10);
        g.cutAt = count == 0 ? 0 : g.flushes + count;
    } else if (line == "sync" && !g.down) {
        keepEverything();
    }
}

std::string status() {
    return "flushes " + std::to_string(g.flushes) + "\ndown " + (g.down ? "1" : "0") + "\n";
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

// A name that goes: its file goes from the model's live map with its last
// name, so that its inode number, once reused, is a new file.
struct Leaving {
    ino_t inode = 0;
    bool last = false;
};

Leaving leaving(const std::string& rel) {
    struct stat info {};
    Leaving going;
    if (fstatat(g.backing, rel.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        going.inode = info.st_ino;
        going.last = S_ISDIR(info.st_mode) || info.st_nlink <= 1;
    }
    return going;
}

void gone(const Leaving& going) {
    if (going.last) {
        g.ids.erase(going.inode);
    }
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
    const Leaving going = leaving(rel);
    if (unlinkat(g.backing, rel.c_str(), 0) != 0) {
        return failure();
    }
    gone(going);
    return 0;
}

int fsRmdir(const char* path) {
    POWER_CUT_UP();
    const std::string rel = relative(path);
    const Leaving going = leaving(rel);
    if (unlinkat(g.backing, rel.c_str(), AT_REMOVEDIR) != 0) {
        return failure();
    }
    gone(going);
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
    const uint64_t movedId = idAt(fromRel, &moved);
    const bool replacing = idAt(toRel, &replaced) != 0 && replaced.st_ino != moved.st_ino;
    const Leaving going = replacing && (flags & RENAME_EXCHANGE) == 0 ? leaving(toRel) : Leaving{};
    const uint64_t fromFolder = idAt(parentOf(fromRel));
    const uint64_t toFolder = idAt(parentOf(toRel));
    if (renameat2(g.backing, fromRel.c_str(), g.backing, toRel.c_str(), flags) != 0) {
        return failure();
    }
    gone(going);
    if (fromFolder != toFolder) {
        g.moves.push_back({fromFolder, nameOf(fromRel), toFolder, nameOf(toRel), movedId});
        if ((flags & RENAME_EXCHANGE) != 0) {
            g.moves.push_back(
                {toFolder, nameOf(toRel), fromFolder, nameOf(fromRel), idOf(replaced.st_ino)});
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
    auto* open = new OpenFile{fd, idOf(info.st_ino)};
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
    return put < 0 ? failure() : static_cast<int>(put);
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
        keepFile(open->id, open->fd);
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
    keepFolder(relative(path));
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
    g.backingPath = real;
    std::free(real);
    keepEverything();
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
