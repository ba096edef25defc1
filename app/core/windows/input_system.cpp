// The input's system calls on Windows.
#include "core/input_system.h"

#include "core/windows/handle.h"

namespace taviencrypt {

namespace {

using windows::Handle;

HANDLE handleOf(NativeFile file) {
    return reinterpret_cast<HANDLE>(file);
}

NativeFile nativeOf(Handle handle) {
    return handle.valid() ? reinterpret_cast<NativeFile>(handle.release()) : kNoFile;
}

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

class WindowsInputSystem final : public InputSystem {
  public:
    NativeFile look(const std::string& path, int& error) override {
        std::wstring wide;
        DWORD pathError = 0;
        if (!windows::LongPath(path, wide, pathError)) {
            error = static_cast<int>(pathError);
            return kNoFile;
        }
        // A handle that may do nothing but tell what the name is.
        Handle look(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        error = look.valid() ? 0 : static_cast<int>(GetLastError());
        return nativeOf(std::move(look));
    }
    bool facts(NativeFile file, InputFacts& facts, int&) override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(handleOf(file)) != FILE_TYPE_DISK ||
            !GetFileInformationByHandle(handleOf(file), &info)) {
            facts.regular = false;  // refused as access denied
            return true;
        }
        facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        facts.regular = !facts.directory;
        facts.identity = {info.dwVolumeSerialNumber,
                          (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
        facts.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        // Access is the file's access list, which the output's stage reads
        // itself; this stands for "readable and writable by the owner".
        facts.mode = 0600;
        facts.group = 0;
        facts.changed[0] = info.ftLastWriteTime.dwHighDateTime;
        facts.changed[1] = info.ftLastWriteTime.dwLowDateTime;
        return true;
    }
    NativeFile openForReading(NativeFile, const std::string& path, int& error) override {
        std::wstring wide;
        DWORD pathError = 0;
        if (!windows::LongPath(path, wide, pathError)) {
            error = static_cast<int>(pathError);
            return kNoFile;
        }
        {
            // The check has always refused a file that another program holds
            // open: reading, allowing no sharing, fails then.
            Handle exclusive(CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!exclusive.valid()) {
                error = static_cast<int>(GetLastError());
                return kNoFile;
            }
        }
        // Others may still read the file while the job holds it, but none
        // may write it.
        Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        error = file.valid() ? 0 : static_cast<int>(GetLastError());
        return nativeOf(std::move(file));
    }
    InputLock lock(NativeFile file, int& error) override {
        // One job per file: a lock on a byte far beyond any file's end, which
        // keeps no reader out.
        OVERLAPPED where{};
        where.Offset = 0xFFFFFFFFU;
        where.OffsetHigh = 0x7FFFFFFFU;
        if (LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &where)) {
            return InputLock::Taken;
        }
        error = static_cast<int>(GetLastError());
        const InputLock result = lockFailure(error);
        if (result == InputLock::Held) {
            error = ERROR_SHARING_VIOLATION;
        }
        return result;
    }
    InputLock lockFailure(int error) override {
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION ||
            error == ERROR_IO_PENDING) {
            return InputLock::Held;
        }
        return InputLock::Unsupported;  // a file system that cannot lock
    }
    void adviseSequential(NativeFile) override {}  // asked for at the open
    int64_t read(NativeFile file, uint8_t* data, std::size_t size, int& error) override {
        DWORD readError = 0;
        const int64_t got = windows::ReadFully(handleOf(file), data, size, readError);
        if (got < 0) {
            error = static_cast<int>(readError);
        }
        return got;
    }
    void close(NativeFile file) override { CloseHandle(handleOf(file)); }

    FileErrorCause causeOf(int error, const std::string&) override {
        return causeOfError(static_cast<DWORD>(error));
    }
    int notRegularError(bool) override { return ERROR_ACCESS_DENIED; }
    int noSuchNameError() override { return ERROR_INVALID_NAME; }
    int replacedError() override { return ERROR_SHARING_VIOLATION; }
};

}  // namespace

InputSystem& PlatformInputSystem() {
    static WindowsInputSystem system;
    return system;
}

}  // namespace taviencrypt
