#include "core/input_file.h"

#include <atomic>

#include "core/windows/handle.h"

namespace taviencrypt {

namespace {

using windows::Handle;

std::atomic<int> g_lockFailure{0};

constexpr const char kInputLonger[] = "the input is longer than its size";
constexpr const char kInputChanged[] = "the input changed while it was read";

FileErrorCause causeOfError(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return FileErrorCause::None;
        case ERROR_FILE_NOT_FOUND:
            return FileErrorCause::FileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_DIRECTORY:
            return FileErrorCause::BadPath;
        case ERROR_TOO_MANY_OPEN_FILES:
            return FileErrorCause::TooManyOpenFiles;
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
            return FileErrorCause::AccessDenied;
        case ERROR_INVALID_HANDLE:
            return FileErrorCause::InvalidFile;
        case ERROR_CURRENT_DIRECTORY:
            return FileErrorCause::RemoveCurrentDir;
        case ERROR_CANNOT_MAKE:
            return FileErrorCause::DirectoryFull;
        case ERROR_SEEK:
        case ERROR_NEGATIVE_SEEK:
            return FileErrorCause::BadSeek;
        case ERROR_WRITE_FAULT:
        case ERROR_READ_FAULT:
        case ERROR_CRC:
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE:
            return FileErrorCause::HardIO;
        case ERROR_SHARING_VIOLATION:
            return FileErrorCause::SharingViolation;
        case ERROR_LOCK_VIOLATION:
            return FileErrorCause::LockViolation;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return FileErrorCause::DiskFull;
        case ERROR_HANDLE_EOF:
            return FileErrorCause::EndOfFile;
        default:
            return FileErrorCause::Generic;
    }
}

uint64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

}  // namespace

struct InputFile::Impl {
    std::string path;
    Handle file;
    BY_HANDLE_FILE_INFORMATION opened{};
    bool locked = false;
};

InputFile::InputFile() = default;
InputFile::InputFile(InputFile&& other) noexcept = default;
InputFile& InputFile::operator=(InputFile&& other) noexcept = default;
InputFile::~InputFile() = default;

InputFile InputFile::Open(const std::string& path, InputOpenError& error) {
    error = {};
    auto fail = [&](DWORD number) {
        // A failure is never "no error", whatever the system said.
        error.cause = number == ERROR_SUCCESS ? FileErrorCause::Generic : causeOfError(number);
        error.error = static_cast<int>(number);
        return InputFile();
    };
    std::wstring wide;
    DWORD pathError = 0;
    if (!windows::LongPath(path, wide, pathError)) {
        return fail(pathError);
    }
    // First a handle that may do nothing but tell what the name is.
    Handle look(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!look.valid()) {
        return fail(GetLastError());
    }
    auto impl = std::make_unique<Impl>();
    if (GetFileType(look.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(look.get(), &impl->opened) ||
        (impl->opened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return fail(ERROR_ACCESS_DENIED);
    }
    {
        // The check has always refused a file that another program holds
        // open: reading, allowing no sharing, fails then.
        Handle exclusive(CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!exclusive.valid()) {
            return fail(GetLastError());
        }
    }
    // Others may still read the file while the job holds it, but none may
    // write it.
    impl->file.reset(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!impl->file.valid()) {
        return fail(GetLastError());
    }
    // One job per file: a lock on a byte far beyond any file's end, which
    // keeps no reader out, taken without waiting and held to the job's end.
    DWORD lockError = static_cast<DWORD>(g_lockFailure.load());
    if (lockError == 0) {
        OVERLAPPED where{};
        where.Offset = 0xFFFFFFFFU;
        where.OffsetHigh = 0x7FFFFFFFU;
        if (!LockFileEx(impl->file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                        0, &where)) {
            lockError = GetLastError();
        }
    }
    if (lockError == ERROR_LOCK_VIOLATION || lockError == ERROR_SHARING_VIOLATION ||
        lockError == ERROR_IO_PENDING) {
        return fail(ERROR_SHARING_VIOLATION);
    }
    // Elsewhere (a file system that cannot lock) the job goes on unlocked.
    impl->locked = lockError == 0;
    BY_HANDLE_FILE_INFORMATION reopened{};
    if (!GetFileInformationByHandle(impl->file.get(), &reopened) ||
        reopened.dwVolumeSerialNumber != impl->opened.dwVolumeSerialNumber ||
        reopened.nFileIndexHigh != impl->opened.nFileIndexHigh ||
        reopened.nFileIndexLow != impl->opened.nFileIndexLow) {
        return fail(ERROR_SHARING_VIOLATION);
    }
    impl->opened = reopened;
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
    return m_impl ? sizeOf(m_impl->opened) : 0;
}

FileIdentity InputFile::identity() const {
    if (!m_impl) {
        return {};
    }
    return {m_impl->opened.dwVolumeSerialNumber,
            (uint64_t{m_impl->opened.nFileIndexHigh} << 32) | m_impl->opened.nFileIndexLow};
}

uint32_t InputFile::permissions() const {
    // Access on Windows is the file's access list, which the output's stage
    // reads itself; this stands for "readable and writable by the owner".
    return 0600;
}

uint32_t InputFile::group() const {
    return 0;
}

int64_t InputFile::read(uint8_t* data, std::size_t size, int& error) {
    DWORD readError = 0;
    const int64_t got = windows::ReadFully(m_impl->file.get(), data, size, readError);
    if (got < 0) {
        error = static_cast<int>(readError);
    }
    return got;
}

bool InputFile::finish(int& error, const char*& reason) {
    uint8_t extra = 0;
    DWORD readError = 0;
    const int64_t got = windows::ReadFully(m_impl->file.get(), &extra, 1, readError);
    if (got < 0) {
        error = static_cast<int>(readError);
        return false;
    }
    if (got > 0) {
        reason = kInputLonger;
        return false;
    }
    BY_HANDLE_FILE_INFORMATION now{};
    if (!GetFileInformationByHandle(m_impl->file.get(), &now)) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    if (sizeOf(now) != sizeOf(m_impl->opened) ||
        CompareFileTime(&now.ftLastWriteTime, &m_impl->opened.ftLastWriteTime) != 0) {
        reason = kInputChanged;
        return false;
    }
    return true;
}

void InputFile::close() {
    m_impl.reset();
}

void SetInputLockFailureForTesting(int error) {
    g_lockFailure.store(error);
}

}  // namespace taviencrypt
