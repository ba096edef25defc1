// What a power cut leaves of a folder tree on a disk that promises no more
// than POSIX: a file's data and bits from its last flush (fsync, fdatasync),
// a folder's names from its last flush, a rename between folders once both
// are flushed, and everything that stood when the model was made. The
// power-cut file system keeps one over its backing folder; the output
// system of the same name keeps one over the folders a job writes in.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace testsupport {

class PowerCutModel {
  public:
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

    // Over the tree of the folder root (a descriptor the caller keeps open);
    // all of it lasts now.
    explicit PowerCutModel(int root) : m_root(root) { keepEverything(); }

    // The power goes: root's tree becomes what lasted.
    // Where tear is given, a file whose data was changed since its flush
    // keeps what tear makes of its lasting and its live data instead, as a
    // disk that wrote back some of it.
    using Tear = std::function<std::string(const std::string& lasting, const std::string& live)>;
    void cut(const Tear& tear = {}) {
        if (tear) {
            tearUnflushed(".", tear);
        }
        removeContents(m_root);
        std::map<uint64_t, std::string> made;
        std::set<uint64_t> folders;
        build(m_root, ".", m_rootId, made, folders);
        fchmod(m_root, m_lasting[m_rootId].mode & 07777);
    }

    void tearUnflushed(const std::string& rel, const Tear& tear) {
        const int fd = openat(m_root, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            if (fd >= 0) {
                close(fd);
            }
            return;
        }
        std::vector<std::pair<std::string, struct stat>> entries;
        while (const dirent* entry = readdir(dir)) {
            struct stat info {};
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
                fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                entries.emplace_back(rel == "." ? entry->d_name : rel + "/" + entry->d_name, info);
            }
        }
        closedir(dir);
        for (const auto& [path, info] : entries) {
            const auto known = m_ids.find(info.st_ino);
            if (S_ISDIR(info.st_mode)) {
                tearUnflushed(path, tear);
            } else if (S_ISREG(info.st_mode) && known != m_ids.end() &&
                       m_torn.insert(known->second).second) {
                const auto kept = m_lasting.find(known->second);
                const int file = openat(m_root, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                std::string live;
                if (kept != m_lasting.end() && file >= 0 && readAll(file, live) &&
                    live != kept->second.data) {
                    kept->second.data = tear(kept->second.data, live);
                }
                if (file >= 0) {
                    close(file);
                }
            }
        }
    }

    // A rename of id from one folder to another (their ids).
    void moved(uint64_t from, const std::string& fromName, uint64_t to, const std::string& toName,
               uint64_t id) {
        m_moves.push_back({from, fromName, to, toName, id});
    }

    uint64_t idOf(ino_t inode) {
        auto [it, added] = m_ids.emplace(inode, m_nextId);
        if (added) {
            ++m_nextId;
        }
        return it->second;
    }

    // The id of what rel names, or 0.
    uint64_t idAt(const std::string& rel, struct stat* info = nullptr) {
        struct stat local {};
        struct stat& st = info != nullptr ? *info : local;
        if (fstatat(m_root, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
        Lasting& kept = m_lasting[id];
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
        if (m_lasting.count(id) != 0) {
            return;
        }
        Lasting& kept = m_lasting[id];
        takeMetadata(kept, info);
        if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = readlinkat(m_root, rel.c_str(), target, sizeof target);
            if (length > 0) {
                kept.data.assign(target, static_cast<std::size_t>(length));
            }
        }
    }

    // The folder's live names: name -> id, each with a record that lasts.
    bool listFolder(const std::string& rel, std::map<std::string, uint64_t>& names) {
        const int fd = openat(m_root, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
        Lasting& kept = m_lasting[id];
        takeMetadata(kept, info);
        const std::map<std::string, uint64_t> before = kept.entries;
        std::vector<Move> waiting;
        for (Move& move : m_moves) {
            move.fromFlushed = move.fromFlushed || move.from == id;
            move.toFlushed = move.toFlushed || move.to == id;
            if (move.fromFlushed && move.toFlushed) {
                // Both ends now: the other one takes its side of it too.
                if (move.from != id) {
                    auto& other = m_lasting[move.from].entries;
                    const auto old = other.find(move.fromName);
                    if (old != other.end() && old->second == move.id) {
                        other.erase(old);
                    }
                }
                if (move.to != id) {
                    m_lasting[move.to].entries[move.toName] = move.id;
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
        m_moves = std::move(waiting);
        m_lasting[id].entries = std::move(names);
    }

    // Everything as it stands now lasts: at mount, after a cut, on "sync".
    void keepEverything() {
        m_lasting.clear();
        m_moves.clear();
        struct stat info {};
        m_rootId = idAt(".", &info);
        std::vector<std::string> folders{"."};
        while (!folders.empty()) {
            const std::string rel = folders.back();
            folders.pop_back();
            keepFolder(rel);
            const auto entries = m_lasting[idAt(rel, &info)].entries;
            for (const auto& [name, child] : entries) {
                const std::string path = rel == "." ? name : rel + "/" + name;
                struct stat childInfo {};
                if (fstatat(m_root, path.c_str(), &childInfo, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;
                }
                if (S_ISDIR(childInfo.st_mode)) {
                    folders.push_back(path);
                } else if (S_ISREG(childInfo.st_mode)) {
                    const int fd = openat(m_root, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
    void build(int folder, const std::string& rel, uint64_t id,
               std::map<uint64_t, std::string>& made, std::set<uint64_t>& folders) {
        if (!folders.insert(id).second) {
            return;  // a folder can stand in one place only
        }
        for (const auto& [name, child] : m_lasting[id].entries) {
            const Lasting& kept = m_lasting[child];
            const std::string path = rel == "." ? name : rel + "/" + name;
            if (const auto first = made.find(child); first != made.end()) {
                linkat(m_root, first->second.c_str(), folder, name.c_str(), 0);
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

    // A name that goes: its file goes from the model's live map with its last
    // name, so that its inode number, once reused, is a new file.
    struct Leaving {
        ino_t inode = 0;
        bool last = false;
    };

    Leaving leaving(const std::string& rel) {
        struct stat info {};
        Leaving going;
        if (fstatat(m_root, rel.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            going.inode = info.st_ino;
            going.last = S_ISDIR(info.st_mode) || info.st_nlink <= 1;
        }
        return going;
    }

    void gone(const Leaving& going) {
        if (going.last) {
            m_ids.erase(going.inode);
        }
    }

  private:
    int m_root = -1;
    // Live inodes and the ids the model knows them by; an inode number
    // freed and reused is a new file.
    std::unordered_map<ino_t, uint64_t> m_ids;
    std::unordered_map<uint64_t, Lasting> m_lasting;
    uint64_t m_rootId = 0;
    uint64_t m_nextId = 1;
    std::vector<Move> m_moves;
    std::set<uint64_t> m_torn;
};

}  // namespace testsupport
