#include "core/tree_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/open_file_limit.h"
#include "core/posix/file_descriptor.h"

namespace taviencrypt {

namespace {

using posix::FileDescriptor;

FileIdentity identityOf(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

class PosixTreeFolder final : public TreeFolder {
  public:
    FileDescriptor fd;
    FileIdentity id;
    FileIdentity identity() const override { return id; }
};

std::unique_ptr<TreeFolder> adopt(FileDescriptor fd, int& error) {
    if (!fd.valid()) {
        error = errno;
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) {
        error = errno;
        return nullptr;
    }
    auto folder = std::make_unique<PosixTreeFolder>();
    folder->fd = std::move(fd);
    folder->id = identityOf(info);
    return folder;
}

EntryKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryKind::File;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::Folder;
    }
    if (S_ISLNK(mode)) {
        return EntryKind::Link;
    }
    return EntryKind::Special;
}

class PosixTreeSystem final : public TreeSystem {
  public:
    std::unique_ptr<TreeFolder> openRoot(const std::string& path, int& error) override {
        return adopt(FileDescriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), error);
    }

    std::unique_ptr<TreeFolder> openChild(const TreeFolder& parent, const std::string& name,
                                          int& error) override {
        const int folder = static_cast<const PosixTreeFolder&>(parent).fd.get();
        std::unique_ptr<TreeFolder> child =
            adopt(FileDescriptor(openat(folder, name.c_str(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                  error);
        if (!child && (error == ELOOP || error == ENOTDIR)) {
            error = replacedError();  // a link or a file under the folder's name by now
        }
        return child;
    }

    bool list(const TreeFolder& folder, std::vector<TreeEntry>& entries, int& error) override {
        const int fd = static_cast<const PosixTreeFolder&>(folder).fd.get();
        // The listing gets a descriptor of its own: closedir closes it.
        FileDescriptor own(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!own.valid()) {
            error = errno;
            return false;
        }
        DIR* dir = fdopendir(own.get());
        if (dir == nullptr) {
            error = errno;
            return false;
        }
        own.release();
        for (;;) {
            errno = 0;
            const dirent* entry = readdir(dir);
            if (entry == nullptr) {
                error = errno;
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat info {};
            TreeEntry found;
            found.name = name;
            if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    continue;  // gone since it was listed
                }
                found.kind = EntryKind::Special;
            } else {
                found.kind = kindOf(info.st_mode);
                found.identity = identityOf(info);
                found.size = static_cast<uint64_t>(info.st_size);
            }
            entries.push_back(std::move(found));
        }
        closedir(dir);
        return error == 0;
    }

    int replacedError() override { return ELOOP; }

    std::size_t descriptorLimit() override { return OpenFileLimit(); }

    std::string join(const std::string& folder, const std::string& name) override {
        if (!folder.empty() && folder.back() == '/') {
            return folder + name;
        }
        return folder + "/" + name;
    }
};

}  // namespace

TreeSystem& PlatformTreeSystem() {
    static PosixTreeSystem system;
    return system;
}

}  // namespace taviencrypt
