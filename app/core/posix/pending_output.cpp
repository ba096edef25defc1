#include "core/pending_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

#include "core/posix/file_descriptor.h"
#include "core/transform_file.h"

namespace taviencrypt {

namespace {

using posix::FileDescriptor;

constexpr char kTemporarySuffix[] = ".taviencrypt-part";
constexpr std::size_t kRandomCharacters = 12;
constexpr int kMaxLinksFollowed = 40;  // as the kernel's own path walk
constexpr int kNameAttempts = 16;

// Output written between two starts of writeback; a multiple of the chunk size.
constexpr uint64_t kWritebackBytes = uint64_t{16} << 20;

constexpr const char kUntrustedLink[] =
    "a symbolic link in a shared folder that belongs to somebody else";
constexpr const char kForeignOutput[] = "the output belongs to somebody else in a shared folder";
constexpr const char kOutputIsInput[] = "the output would be the input itself";
constexpr const char kNotRegular[] = "the output is not a regular file";
constexpr const char kNameTaken[] = "the temporary file was replaced";
constexpr const char kCannotNarrow[] = "the output's permissions cannot be narrowed";

// Where a job that must end at once finds the named temporary it leaves.
struct TemporarySlot {
    std::atomic<bool> used{false};
    std::atomic<int> folder{-1};
    char name[NAME_MAX + 1] = {};
};
std::array<TemporarySlot, 4> g_temporaries;

TemporarySlot* registerTemporary(int folder, const std::string& name) {
    for (TemporarySlot& slot : g_temporaries) {
        bool expected = false;
        if (slot.used.compare_exchange_strong(expected, true)) {
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.folder.store(folder);
            return &slot;
        }
    }
    return nullptr;
}

void unregisterTemporary(TemporarySlot*& slot) {
    if (slot != nullptr) {
        slot->folder.store(-1);
        slot->used.store(false);
        slot = nullptr;
    }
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

std::string randomPart() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::array<uint8_t, kRandomCharacters> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
    }
    return text;
}

// Hidden temporary names of one output: ".NAME." + random + suffix, with
// NAME cut so that the whole stays within one name's length.
std::string temporaryPrefix(const std::string& name) {
    const std::size_t room = NAME_MAX - 2 - kRandomCharacters - (sizeof kTemporarySuffix - 1);
    return "." + name.substr(0, room) + ".";
}

bool isTemporaryOf(const std::string& candidate, const std::string& prefix) {
    const std::size_t suffixLength = sizeof kTemporarySuffix - 1;
    if (candidate.size() != prefix.size() + kRandomCharacters + suffixLength ||
        candidate.compare(0, prefix.size(), prefix) != 0 ||
        candidate.compare(candidate.size() - suffixLength, suffixLength, kTemporarySuffix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < prefix.size() + kRandomCharacters; ++i) {
        const char c = candidate[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

struct PendingOutput::Impl {
    std::string path;
    OutputRequest request;
    // The folder the output lands in, and the output's name there.
    FileDescriptor folder;
    struct stat folderInfo {};
    std::string name;
    // The output as it exists now, when it does.
    bool replaces = false;
    struct stat existing {};
    FileDescriptor existingWritable;

    FileDescriptor file;
    struct stat fileInfo {};
    std::string temporaryName;  // empty while the temporary has no name
    TemporarySlot* slot = nullptr;
    bool inPlace = false;
    bool committed = false;
    uint32_t finalMode = 0;
    uint64_t written = 0;
    uint64_t writebackStarted = 0;

    bool resolve(const InputFile& input, OutputError& error);
    bool examineExisting(FileDescriptor entry, const InputFile& input, OutputError& error);
    bool createTemporary(const InputFile& input, OutputError& error);
    bool createNamed(uint32_t mode, int& error);
    void removeStaleTemporaries();
    bool settleOwnerAndMode(const InputFile& input, OutputError& error);
    bool nameStillOurs();
    bool linkUnnamed(const std::string& target, int& error);
    int fault(bool which) const {
        return request.faults != nullptr && which ? request.faults->error : 0;
    }
    void discard();
    // The new name is in place either way; this makes it last.
    void syncFolder() {
        FileDescriptor data(openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (data.valid()) {
            fsync(data.get());
        }
    }
};

PendingOutput::PendingOutput() : m_impl(std::make_unique<Impl>()) {}

PendingOutput::~PendingOutput() {
    m_impl->discard();
}

const std::string& PendingOutput::path() const {
    return m_impl->path;
}

bool PendingOutput::inPlace() const {
    return m_impl->inPlace;
}

// Walks the output path one name at a time through folder descriptors, so
// that what is checked is what is used: no name is looked up twice.
bool PendingOutput::Impl::resolve(const InputFile& input, OutputError& error) {
    if (path.empty() || path.back() == '/') {
        error.error = path.empty() ? ENOENT : EISDIR;
        return false;
    }
    std::deque<std::string> parts = splitPath(path);
    folder.reset(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    int linksFollowed = 0;
    while (true) {
        if (!folder.valid() || fstat(folder.get(), &folderInfo) != 0) {
            error.error = errno;
            return false;
        }
        if (parts.empty()) {
            error.error = EISDIR;  // the path ends in a folder
            return false;
        }
        const std::string part = parts.front();
        parts.pop_front();
        FileDescriptor entry(openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry.valid()) {
            if (errno == ENOENT && parts.empty()) {
                name = part;  // a new output
                return true;
            }
            error.error = errno;
            return false;
        }
        struct stat info {};
        if (fstat(entry.get(), &info) != 0) {
            error.error = errno;
            return false;
        }
        if (S_ISLNK(info.st_mode)) {
            if (!trusted(folderInfo, info)) {
                error.error = EACCES;
                error.reason = kUntrustedLink;
                return false;
            }
            if (++linksFollowed > kMaxLinksFollowed) {
                error.error = ELOOP;
                return false;
            }
            std::array<char, PATH_MAX> target{};
            const ssize_t length = readlinkat(entry.get(), "", target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
                error.error = length < 0 ? errno : ENAMETOOLONG;
                return false;
            }
            const std::string text(target.data(), static_cast<std::size_t>(length));
            std::deque<std::string> expanded = splitPath(text);
            if (text.back() == '/' && parts.empty()) {
                error.error = EISDIR;
                return false;
            }
            parts.insert(parts.begin(), expanded.begin(), expanded.end());
            if (text.front() == '/') {
                folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            }
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            folder = std::move(entry);
            continue;
        }
        if (!parts.empty()) {
            error.error = ENOTDIR;
            return false;
        }
        name = part;
        return examineExisting(std::move(entry), input, error);
    }
}

bool PendingOutput::Impl::examineExisting(FileDescriptor entry, const InputFile& input,
                                          OutputError& error) {
    if (fstat(entry.get(), &existing) != 0) {
        error.error = errno;
        return false;
    }
    if (!S_ISREG(existing.st_mode)) {
        error.error = EINVAL;
        error.reason = kNotRegular;
        return false;
    }
    const FileIdentity identity{static_cast<uint64_t>(existing.st_dev),
                                static_cast<uint64_t>(existing.st_ino)};
    if (identity == input.identity()) {
        error.error = EINVAL;
        error.reason = kOutputIsInput;
        return false;
    }
    if (!trusted(folderInfo, existing)) {
        error.error = EACCES;
        error.reason = kForeignOutput;
        return false;
    }
    // Refuse what a plain open for writing would refuse. This very inode is
    // opened, never whatever the name leads to by now.
    existingWritable =
        posix::ReopenDescriptor(entry.get(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (!existingWritable.valid()) {
        error.error = errno;
        return false;
    }
    replaces = true;
    return true;
}

void PendingOutput::Impl::removeStaleTemporaries() {
    // Only a file of this output's pattern, owned by the caller, that no
    // running job holds locked, is litter of a job that was killed.
    FileDescriptor listing(openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.valid()) {
        return;
    }
    DIR* dir = fdopendir(listing.release());
    if (dir == nullptr) {
        return;
    }
    const std::string prefix = temporaryPrefix(name);
    while (const dirent* entry = readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (!isTemporaryOf(candidate, prefix)) {
            continue;
        }
        FileDescriptor stale(openat(folder.get(), candidate.c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        if (!stale.valid() || fstat(stale.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != geteuid() || flock(stale.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;  // where locks do not work, nothing is removed
        }
        struct stat named {};
        if (fstatat(folder.get(), candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
            unlinkat(folder.get(), candidate.c_str(), 0);
        }
    }
    closedir(dir);
}

bool PendingOutput::Impl::createNamed(uint32_t mode, int& error) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string candidate = temporaryPrefix(name) + randomPart() + kTemporarySuffix;
        const int fd = openat(folder.get(), candidate.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            error = errno;
            return false;
        }
        file.reset(fd);
        temporaryName = candidate;
        slot = registerTemporary(folder.get(), temporaryName);
        // Held while the job runs, so no later job takes it for litter. Where
        // locks do not work the file simply stays unlocked.
        flock(fd, LOCK_EX | LOCK_NB);
        return true;
    }
    error = EEXIST;
    return false;
}

bool PendingOutput::Impl::createTemporary(const InputFile& input, OutputError& error) {
    // The mode the output will have, or narrower: never wider than the input.
    uint32_t mode = input.permissions() | S_IWUSR;
    const gid_t expectedGroup = replaces && geteuid() == 0            ? existing.st_gid
                                : (folderInfo.st_mode & S_ISGID) != 0 ? folderInfo.st_gid
                                                                      : getegid();
    if (expectedGroup != input.group()) {
        mode &= ~static_cast<uint32_t>(S_IRWXG);
    }
    if (replaces) {
        mode &= static_cast<uint32_t>(existing.st_mode & 0777) | S_IWUSR;
    }

    removeStaleTemporaries();
    int failure = 0;
    if (request.unnamedTemporary) {
        const int fd = openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            file.reset(fd);
        } else {
            failure = errno;
        }
    }
    const bool unnamedUnsupported =
        failure == EOPNOTSUPP || failure == EISDIR || failure == EINVAL || failure == ENOENT;
    if (!file.valid() && (!request.unnamedTemporary || unnamedUnsupported)) {
        failure = 0;
        createNamed(mode, failure);
    }
    if (!file.valid()) {
        // A folder that may not be written, with an output that may: written
        // where it stands. Never for a full disk or a quota.
        if ((failure == EACCES || failure == EPERM) && replaces && existingWritable.valid()) {
            inPlace = true;
            file = std::move(existingWritable);
            return settleOwnerAndMode(input, error);
        }
        error.error = failure;
        return false;
    }
    existingWritable.reset();
    return settleOwnerAndMode(input, error);
}

bool PendingOutput::Impl::settleOwnerAndMode(const InputFile& input, OutputError& error) {
    if (!inPlace && replaces && (existing.st_uid != geteuid() || existing.st_gid != getegid())) {
        // A replaced output keeps its owner and group where the job may set them.
        if (fchown(file.get(), existing.st_uid, existing.st_gid) != 0) {
            (void)fchown(file.get(), static_cast<uid_t>(-1), existing.st_gid);
        }
    }
    if (fstat(file.get(), &fileInfo) != 0) {
        error.error = errno;
        return false;
    }
    uint32_t mode = 0;
    if (inPlace) {
        // Its own bits, narrowed to what a new output would get.
        mode = static_cast<uint32_t>(existing.st_mode & 0777) & (input.permissions() | S_IWUSR);
    } else {
        // What the kernel made of the asked mode has the umask applied; the
        // owner keeps the right to write, so the next run can replace it.
        mode = static_cast<uint32_t>(fileInfo.st_mode & 0777);
        if (!replaces || (existing.st_mode & S_IWUSR) != 0) {
            mode |= S_IWUSR;
        }
    }
    if (fileInfo.st_gid != input.group()) {
        mode &= ~static_cast<uint32_t>(S_IRWXG);
    }
    finalMode = mode;
    if ((fileInfo.st_mode & 07777) != mode && fchmod(file.get(), mode) != 0) {
        error.error = errno;
        error.reason = kCannotNarrow;
        return false;
    }
    return true;
}

bool PendingOutput::open(const OutputRequest& request, const InputFile& input, OutputError& error) {
    m_impl->request = request;
    m_impl->path = request.path;
    if (!m_impl->resolve(input, error)) {
        return false;
    }
    if (m_impl->replaces && !request.replaceExisting) {
        error.error = EEXIST;
        error.exists = true;
        return false;
    }
    return m_impl->createTemporary(input, error);
}

bool PendingOutput::begin(OutputError& error) {
    if (m_impl->inPlace && ftruncate(m_impl->file.get(), 0) != 0) {
        error.error = errno;
        return false;
    }
    return true;
}

int PendingOutput::write(const uint8_t* data, std::size_t size) {
    Impl& impl = *m_impl;
    if (impl.request.faults != nullptr &&
        impl.written + size > impl.request.faults->failWriteAfter) {
        return impl.request.faults->error;
    }
    if (const int error = posix::WriteFully(impl.file.get(), data, size); error != 0) {
        return error;
    }
    impl.written += size;
    if (impl.written - impl.writebackStarted >= kWritebackBytes) {
        // Keep the disk busy from the start instead of leaving all of the
        // output to the final flush: start writing back what is new, and
        // wait for the window before it, so dirty pages stay bounded.
        const int fd = impl.file.get();
        sync_file_range(fd, static_cast<off_t>(impl.writebackStarted),
                        static_cast<off_t>(impl.written - impl.writebackStarted),
                        SYNC_FILE_RANGE_WRITE);
        if (impl.writebackStarted > 0) {
            sync_file_range(
                fd, static_cast<off_t>(impl.writebackStarted - kWritebackBytes),
                static_cast<off_t>(kWritebackBytes),
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        }
        impl.writebackStarted = impl.written;
    }
    return 0;
}

bool PendingOutput::Impl::nameStillOurs() {
    struct stat named {};
    return fstatat(folder.get(), temporaryName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == fileInfo.st_dev && named.st_ino == fileInfo.st_ino;
}

bool PendingOutput::Impl::linkUnnamed(const std::string& target, int& error) {
    if (const int forced = fault(request.faults != nullptr && request.faults->failLink)) {
        error = forced;
        return false;
    }
    // AT_EMPTY_PATH needs a capability; the /proc link works for anyone.
    if (linkat(file.get(), "", folder.get(), target.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    if (linkat(AT_FDCWD, self.c_str(), folder.get(), target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    error = errno;
    return false;
}

bool PendingOutput::commit(OutputError& error) {
    Impl& impl = *m_impl;
    const OutputFaults* faults = impl.request.faults;
    if (faults != nullptr && faults->duringFlush) {
        faults->duringFlush();
    }
    if (const int forced = impl.fault(faults != nullptr && faults->failFlush)) {
        error.error = forced;
        return false;
    }
    if (fsync(impl.file.get()) != 0) {
        error.error = errno;
        return false;
    }
    if (impl.inPlace) {
        impl.committed = true;
        return true;
    }
    const bool replace = impl.request.replaceExisting;
    if (impl.temporaryName.empty()) {
        if (!replace) {
            // The link itself refuses a name that exists by now.
            if (!impl.linkUnnamed(impl.name, error.error)) {
                error.exists = error.error == EEXIST;
                return false;
            }
            impl.committed = true;
            impl.syncFolder();
            return true;
        }
        for (int attempt = 0;; ++attempt) {
            const std::string candidate =
                temporaryPrefix(impl.name) + randomPart() + kTemporarySuffix;
            int linkError = 0;
            if (impl.linkUnnamed(candidate, linkError)) {
                impl.temporaryName = candidate;
                impl.slot = registerTemporary(impl.folder.get(), candidate);
                break;
            }
            if (linkError != EEXIST || attempt == kNameAttempts) {
                error.error = linkError;
                return false;
            }
        }
    }
    if (!impl.nameStillOurs()) {
        error.error = EEXIST;
        error.reason = kNameTaken;
        return false;
    }
    if (const int forced = impl.fault(faults != nullptr && faults->failRename)) {
        error.error = forced;
        return false;
    }
    int renamed = -1;
    if (replace) {
        renamed = renameat(impl.folder.get(), impl.temporaryName.c_str(), impl.folder.get(),
                           impl.name.c_str());
    } else {
        renamed = renameat2(impl.folder.get(), impl.temporaryName.c_str(), impl.folder.get(),
                            impl.name.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // Where the file system lacks it: a link refuses an existing name too.
            renamed = linkat(impl.folder.get(), impl.temporaryName.c_str(), impl.folder.get(),
                             impl.name.c_str(), 0);
            if (renamed == 0) {
                unlinkat(impl.folder.get(), impl.temporaryName.c_str(), 0);
            }
        }
    }
    if (renamed != 0) {
        error.error = errno;
        error.exists = !replace && errno == EEXIST;
        return false;
    }
    impl.committed = true;
    unregisterTemporary(impl.slot);
    impl.temporaryName.clear();
    impl.syncFolder();
    return true;
}

void PendingOutput::Impl::discard() {
    if (!committed && !temporaryName.empty() && folder.valid()) {
        unlinkat(folder.get(), temporaryName.c_str(), 0);
    }
    unregisterTemporary(slot);
    temporaryName.clear();
    file.reset();
}

void DiscardPendingOutputs() noexcept {
    for (TemporarySlot& slot : g_temporaries) {
        const int folder = slot.folder.exchange(-1);
        if (folder >= 0) {
            unlinkat(folder, slot.name, 0);
        }
    }
}

}  // namespace taviencrypt
