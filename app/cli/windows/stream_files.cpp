/*
 * Opens, creates, flushes, closes and removes the files of stream jobs through the Win32 API, and
 * hands them out as C runtime descriptors. Paths first go through windows::LongPath, and failures
 * come back as system error numbers. An output has to be flushed before it is closed, since
 * closing ends the descriptor and its handle together.
 */
#include "cli/stream_files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "core/windows/handle.h"

namespace taviencrypt::cli {

namespace {

// The handle as a C runtime descriptor, which then owns it.
int descriptorOf(windows::Handle handle, int flags, int& error) {
    // _O_BINARY keeps the runtime from translating line ends or taking Ctrl-Z for the end of the
    // data.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
    if (fd < 0) {
        // _open_osfhandle reports through errno, not GetLastError, so a system error is chosen
        // here.
        error = ERROR_TOO_MANY_OPEN_FILES;
        return -1;
    }
    // Given up only after success: until then the Handle still closes the file, afterwards _close
    // does, and never both.
    handle.release();
    error = 0;
    return fd;
}

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

int OpenStreamInput(const std::string& path, int& error) {
    std::wstring longPath;
    DWORD pathError = 0;
    if (!windows::LongPath(path, longPath, pathError)) {
        error = static_cast<int>(pathError);
        return -1;
    }
    // Shared for reading only, as the checked input is: nobody writes it meanwhile.
    windows::Handle handle(CreateFileW(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.valid()) {
        error = static_cast<int>(GetLastError());
        return -1;
    }
    return descriptorOf(std::move(handle), _O_RDONLY, error);
}

int CreateStreamOutput(const std::string& path, bool replaceExisting, int& error) {
    std::wstring longPath;
    DWORD pathError = 0;
    if (!windows::LongPath(path, longPath, pathError)) {
        error = static_cast<int>(pathError);
        return -1;
    }
    // CREATE_NEW fails if the name exists, so the check and the creation are one step. The share
    // mode 0 keeps others from opening the output until it is closed.
    windows::Handle handle(CreateFileW(longPath.c_str(), GENERIC_WRITE, 0, nullptr,
                                       replaceExisting ? CREATE_ALWAYS : CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
        error = static_cast<int>(GetLastError());
        return -1;
    }
    return descriptorOf(std::move(handle), _O_WRONLY, error);
}

int FlushStreamOutput(int fd) {
    // Needs a handle opened for writing, as CreateStreamOutput's is; the descriptor keeps owning
    // it.
    return FlushFileBuffers(handleOf(fd)) != 0 ? 0 : static_cast<int>(GetLastError());
}

int CloseStreamFile(int fd) {
    // _close leaves the system's error of its CloseHandle in place.
    return _close(fd) == 0 ? 0 : static_cast<int>(GetLastError());
}

// Best effort: neither a bad path nor a failed deletion is reported.
void RemoveFile(const std::string& path) {
    std::wstring longPath;
    DWORD error = 0;
    if (windows::LongPath(path, longPath, error)) {
        DeleteFileW(longPath.c_str());
    }
}

// A directory counts as well as a file.
bool PathExists(const std::string& path) {
    std::wstring longPath;
    DWORD error = 0;
    // Attributes of a link itself, not of what it leads to.
    return windows::LongPath(path, longPath, error) &&
           GetFileAttributesW(longPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace taviencrypt::cli
