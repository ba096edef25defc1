// What the core tests do with files and descriptors, the same on both
// platforms: C runtime descriptors (a job's streams are those), a pipe, and
// a file's identity as the job's own systems tell it.
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/native_file.h"

namespace testsupport {

// -1 when it cannot be opened.
inline int openForReading(const std::string& path) {
#ifdef _WIN32
    return _wopen(std::filesystem::path(path).c_str(), _O_RDONLY | _O_BINARY);
#else
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

// Binary on Windows, where a pipe would otherwise translate line ends.
inline bool makePipe(int ends[2]) {
#ifdef _WIN32
    return _pipe(ends, 1 << 16, _O_BINARY) == 0;
#else
    return pipe2(ends, O_CLOEXEC) == 0;
#endif
}

// The count written, or -1.
inline long long writeDescriptor(int fd, const uint8_t* data, std::size_t size) {
#ifdef _WIN32
    const unsigned chunk = size > (1U << 30) ? 1U << 30 : static_cast<unsigned>(size);
    return _write(fd, data, chunk);
#else
    return write(fd, data, size);
#endif
}

inline void closeDescriptor(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
}

// Device and inode on POSIX; volume serial number and file index on
// Windows, as its input and tree systems give them.
inline taviencrypt::FileIdentity identityOf(const std::string& path) {
#ifdef _WIN32
    const HANDLE file = CreateFileW(std::filesystem::path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) {
        return {};
    }
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
#else
    struct stat info {};
    stat(path.c_str(), &info);
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
#endif
}

}  // namespace testsupport
