#include "transform_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvel.h"

namespace taviencrypt {

namespace {

constexpr std::size_t kBlockBytes = QUORVEL_BLOCK_BYTES;
// Large reads and writes for the disk, still one library call per block.
// A multiple of the block size, so only the file's last block can be short.
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
// Chunks between reader, cipher and writer; the job's memory is their sum.
constexpr std::size_t kChunksInFlight = 4;
static_assert(kChunkBytes % kBlockBytes == 0);

// Output written between two starts of writeback; a multiple of the chunk size.
constexpr uint64_t kWritebackBytes = uint64_t{16} << 20;

constexpr char kTemporarySuffix[] = ".taviencrypt-part";
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = fd;
    }
    // Closes and reports whether the close succeeded.
    bool closeChecked() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || close(fd) == 0;
    }

  private:
    int m_fd = -1;
};

bool readFully(int fd, uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = read(fd, data, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;  // an error, or the file ended before its size
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeFully(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool unchanged(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

// The output under construction: a temporary file in the output's folder that
// becomes the output in one rename, or disappears.
class PendingOutput {
  public:
    PendingOutput() = default;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput() { discard(); }

    bool open(const std::string& outputPath, const struct stat& input, bool unnamedTemporary);
    bool write(const uint8_t* data, std::size_t size);
    bool commit();

  private:
    bool locateTarget(const std::string& outputPath, const struct stat& input);
    bool createTemporary(bool unnamedTemporary);
    bool linkUnnamed();
    void discard();

    std::string m_folder;
    std::string m_name;
    std::string m_temporaryName;
    bool m_replacesFile = false;
    mode_t m_replacedMode = 0;
    bool m_temporaryHasName = false;
    bool m_committed = false;
    uint64_t m_written = 0;
    uint64_t m_writebackStarted = 0;
    FileDescriptor m_folderFd;
    FileDescriptor m_file;
};

bool PendingOutput::locateTarget(const std::string& outputPath, const struct stat& input) {
    std::string target = outputPath;
    struct stat link {};
    if (lstat(outputPath.c_str(), &link) == 0) {
        if (S_ISLNK(link.st_mode)) {
            // Writing through a link goes to where it points, as an open would.
            char* resolved = realpath(outputPath.c_str(), nullptr);
            if (resolved == nullptr) {
                return false;  // dangling or unreadable
            }
            target = resolved;
            std::free(resolved);
        }
        struct stat existing {};
        if (stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode) ||
            sameFile(existing, input)) {
            return false;
        }
        // Refuse what a plain open for writing would refuse.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) {
            return false;
        }
        close(probe);
        m_replacesFile = true;
        m_replacedMode = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }

    const std::size_t slash = target.find_last_of('/');
    if (slash == std::string::npos) {
        m_folder = ".";
        m_name = target;
    } else {
        m_folder = slash == 0 ? "/" : target.substr(0, slash);
        m_name = target.substr(slash + 1);
    }
    // A fixed hidden name, so that a run killed before its rename leaves at
    // most one such file, which the next run of the same job replaces.
    const std::size_t room = NAME_MAX - 1 - (sizeof kTemporarySuffix - 1);
    m_temporaryName = "." + m_name.substr(0, room) + kTemporarySuffix;
    return true;
}

bool PendingOutput::createTemporary(bool unnamedTemporary) {
    if (unnamedTemporary) {
        const int fd =
            openat(m_folderFd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode);
        if (fd >= 0) {
            m_file.reset(fd);
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return false;
        }
    }
    if (unlinkat(m_folderFd.get(), m_temporaryName.c_str(), 0) != 0 && errno != ENOENT) {
        return false;
    }
    const int fd = openat(m_folderFd.get(), m_temporaryName.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
        return false;
    }
    m_file.reset(fd);
    m_temporaryHasName = true;
    return true;
}

bool PendingOutput::open(const std::string& outputPath, const struct stat& input,
                         bool unnamedTemporary) {
    if (!locateTarget(outputPath, input)) {
        return false;
    }
    m_folderFd.reset(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_folderFd.valid() || !createTemporary(unnamedTemporary)) {
        return false;
    }
    if (m_replacesFile) {
        fchmod(m_file.get(), m_replacedMode);  // keep the old output's permissions
    }
    return true;
}

bool PendingOutput::write(const uint8_t* data, std::size_t size) {
    if (!writeFully(m_file.get(), data, size)) {
        return false;
    }
    m_written += size;
    if (m_written - m_writebackStarted >= kWritebackBytes) {
        // Keep the disk busy from the start instead of leaving all of the
        // output to the final fsync: start writing back what is new, and
        // wait for the window before it, so dirty pages stay bounded.
        const int fd = m_file.get();
        sync_file_range(fd, static_cast<off_t>(m_writebackStarted),
                        static_cast<off_t>(m_written - m_writebackStarted), SYNC_FILE_RANGE_WRITE);
        if (m_writebackStarted > 0) {
            sync_file_range(
                fd, static_cast<off_t>(m_writebackStarted - kWritebackBytes),
                static_cast<off_t>(kWritebackBytes),
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        }
        m_writebackStarted = m_written;
    }
    return true;
}

bool PendingOutput::linkUnnamed() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // AT_EMPTY_PATH needs a capability; the /proc link works for anyone.
        if (linkat(m_file.get(), "", m_folderFd.get(), m_temporaryName.c_str(), AT_EMPTY_PATH) ==
            0) {
            return true;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(m_file.get());
        if (linkat(AT_FDCWD, self.c_str(), m_folderFd.get(), m_temporaryName.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        if (errno != EEXIST || unlinkat(m_folderFd.get(), m_temporaryName.c_str(), 0) != 0) {
            return false;
        }
    }
    return false;
}

bool PendingOutput::commit() {
    if (fsync(m_file.get()) != 0) {
        return false;
    }
    if (!m_temporaryHasName) {
        if (!linkUnnamed()) {
            return false;
        }
        m_temporaryHasName = true;
    }
    if (!m_file.closeChecked()) {
        return false;
    }
    if (renameat(m_folderFd.get(), m_temporaryName.c_str(), m_folderFd.get(), m_name.c_str()) !=
        0) {
        return false;
    }
    m_committed = true;
    fsync(m_folderFd.get());  // the rename itself is done either way
    return true;
}

void PendingOutput::discard() {
    m_file.reset();
    if (!m_committed && m_temporaryHasName) {
        unlinkat(m_folderFd.get(), m_temporaryName.c_str(), 0);
        m_temporaryHasName = false;
    }
}

using BlockFunction = int (*)(uint8_t*, uint32_t);

// One chunk of the file on its way from the reader through the cipher to the writer.
struct Chunk {
    std::vector<uint8_t> data = std::vector<uint8_t>(kChunkBytes);
    std::size_t length = 0;
    bool readFailed = false;
};

// A queue of chunks between two threads. Only kChunksInFlight chunks exist,
// so it never holds more than that.
class ChunkQueue {
  public:
    void push(Chunk* chunk) {
        {
            std::lock_guard lock(m_mutex);
            m_chunks.push_back(chunk);
        }
        m_ready.notify_one();
    }
    // The next chunk, or null once the queue is closed and empty.
    Chunk* pop() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_chunks.empty() || m_closed; });
        if (m_chunks.empty()) {
            return nullptr;
        }
        Chunk* chunk = m_chunks.front();
        m_chunks.pop_front();
        return chunk;
    }
    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Chunk*> m_chunks;
    bool m_closed = false;
};

// Runs every block of the input through the block function into the output.
//
// Reading, the cipher and writing run on three threads with a few chunks
// between them, so the job takes about as long as the slowest of the three.
// Only this thread calls the library and the progress sink.
const char* pumpBlocks(int input, PendingOutput& output, uint64_t size, BlockFunction transform,
                       ProgressSink& progress, const std::atomic<bool>* interrupt) {
    std::array<Chunk, kChunksInFlight> chunks;
    ChunkQueue empty;
    ChunkQueue filled;
    ChunkQueue transformed;
    for (Chunk& chunk : chunks) {
        empty.push(&chunk);
    }
    std::atomic<bool> writeFailed{false};

    std::thread reader([&] {
        uint64_t remaining = size;
        while (remaining > 0) {
            Chunk* chunk = empty.pop();
            if (chunk == nullptr) {
                return;  // the job stopped early
            }
            chunk->length =
                remaining < kChunkBytes ? static_cast<std::size_t>(remaining) : kChunkBytes;
            chunk->readFailed = !readFully(input, chunk->data.data(), chunk->length);
            remaining -= chunk->length;
            filled.push(chunk);
            if (chunk->readFailed) {
                return;
            }
        }
    });
    std::thread writer([&] {
        while (Chunk* chunk = transformed.pop()) {
            if (!writeFailed.load() && !output.write(chunk->data.data(), chunk->length)) {
                writeFailed.store(true);
            }
            empty.push(chunk);
        }
    });

    const char* failure = nullptr;
    uint64_t remaining = size;
    while (remaining > 0) {
        if (interrupt != nullptr && interrupt->load(std::memory_order_relaxed)) {
            failure = kJobInterrupted;
            break;
        }
        if (writeFailed.load()) {
            failure = kOutputWriteFailed;
            break;
        }
        Chunk* chunk = filled.pop();
        if (chunk->readFailed) {
            failure = kInputReadFailed;
            break;
        }
        const std::size_t length = chunk->length;
        uint8_t* data = chunk->data.data();
        const std::size_t whole = length - length % kBlockBytes;
        for (std::size_t offset = 0; offset < whole; offset += kBlockBytes) {
            transform(data + offset, kBlockBytes);
            progress.stepIt();
        }
        if (whole < length) {
            // The short last block goes through the library whole, zero-padded.
            std::array<uint8_t, kBlockBytes> block{};
            std::memcpy(block.data(), data + whole, length - whole);
            transform(block.data(), kBlockBytes);
            std::memcpy(data + whole, block.data(), length - whole);
            WipeMemory(block.data(), block.size());
            progress.stepIt();
        }
        remaining -= length;
        transformed.push(chunk);
    }

    empty.close();
    transformed.close();
    reader.join();
    writer.join();
    if (failure == nullptr && writeFailed.load()) {
        failure = kOutputWriteFailed;
    }
    for (Chunk& chunk : chunks) {
        WipeMemory(chunk.data.data(), chunk.data.size());
    }
    return failure;
}

}  // namespace

std::string OutputPathFor(const std::string& inputPath, bool encrypt) {
    return inputPath + (encrypt ? kEncryptedSuffix : kDecryptedSuffix);
}

namespace {

const char* transformText(const std::string& inputPath, std::unique_ptr<KeyDigest> digest,
                          int encrypt, ProgressSink& progress, const JobOptions& options) {
    const std::string outputPath = OutputPathFor(inputPath, encrypt != 0);

    FileDescriptor input(open(inputPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat before {};
    if (!input.valid() || fstat(input.get(), &before) != 0 || !S_ISREG(before.st_mode) ||
        fcntl(input.get(), F_SETFL, 0) != 0 || flock(input.get(), LOCK_SH | LOCK_NB) != 0) {
        return kInputOpenFailed;
    }
    posix_fadvise(input.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    PendingOutput output;
    if (!output.open(outputPath, before, options.unnamedTemporary)) {
        return kOutputOpenFailed;
    }

    const int keyReady = kr_Init(digest->bytes.data(), kDigestBytes);
    digest.reset();
    if (keyReady == 0) {
        return kCipherInitFailed;
    }

    std::array<uint8_t, kBlockBytes> iv{};
    const WordList* tavi = kr_getTavi();
    for (std::size_t i = 0; i < iv.size(); ++i) {
        iv[i] = static_cast<uint8_t>(tavi->words[i] & 0xFFU);
    }
    const int registerReady = cfb_Init(iv.data(), kBlockBytes);
    WipeMemory(iv.data(), iv.size());
    if (registerReady == 0) {
        kr_freeAll();
        return kBlockModeInitFailed;
    }

    const auto size = static_cast<uint64_t>(before.st_size);
    progress.setRange((size + kBlockBytes - 1) / kBlockBytes);
    progress.setStep(1);
    const char* failure = pumpBlocks(input.get(), output, size, encrypt ? cfb_Encrypt : cfb_Decrypt,
                                     progress, options.interrupt);
    progress.resetPosition();

    struct stat after {};
    if (failure == nullptr && (fstat(input.get(), &after) != 0 || !unchanged(before, after))) {
        failure = kInputReadFailed;
    }
    if (failure == nullptr && !output.commit()) {
        failure = kOutputWriteFailed;
    }
    input.reset();
    cfb_Reset();
    kr_freeAll();
    if (failure != nullptr) {
        return failure;
    }
    return encrypt ? kEncrypted : kDecrypted;
}

}  // namespace

JobOutcome TransformFile(const std::string& inputPath, std::unique_ptr<KeyDigest> digest,
                         int encrypt, ProgressSink& progress, const JobOptions& options) {
    const int savedErrno = errno;
    errno = 0;
    const char* text = transformText(inputPath, std::move(digest), encrypt, progress, options);
    if (IsSuccessText(text)) {
        return Succeeded(text, OutputPathFor(inputPath, encrypt != 0));
    }
    JobOutcome outcome = Failed(text, JobStage::None, errno);
    errno = savedErrno;
    return outcome;
}

}  // namespace taviencrypt
