// The output's system calls on Windows: a hidden temporary beside the
// output, open without sharing, renamed through its own handle.
#include "core/output_system.h"

#include <aclapi.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "core/windows/handle.h"

namespace taviencrypt {

namespace {

using windows::Handle;

constexpr const char kNotRegular[] = "the output is not a regular file";

// 100-nanosecond intervals of a FILETIME.
constexpr uint64_t kTicksPerSecond = 10'000'000;

HANDLE handleOf(NativeFile file) {
    return reinterpret_cast<HANDLE>(file);
}

NativeFile nativeOf(HANDLE handle) {
    return handle == nullptr || handle == INVALID_HANDLE_VALUE
               ? kNoFile
               : reinterpret_cast<NativeFile>(handle);
}

class WindowsFolder final : public OutputFolder {
  public:
    std::wstring folder;  // long paths
    std::wstring target;
    NativeFile native() const override { return kNoFile; }
    std::string identity() const override { return windows::Utf8FromWide(folder); }
    bool sameFolder(const FileIdentity&) const override { return true; }
};

const WindowsFolder& folderOf(const OutputPlace& place) {
    return static_cast<const WindowsFolder&>(*place.folder);
}

std::wstring pathIn(const OutputPlace& place, const std::string& name) {
    std::wstring wide;
    windows::WideFromUtf8(name, wide);
    return folderOf(place).folder + L"\\" + wide;
}

bool markForDeletion(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

uint64_t ticksOf(const FILETIME& time) {
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// The access list a file has; null when it cannot be read.
struct AccessList {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    ~AccessList() {
        if (descriptor != nullptr) {
            LocalFree(descriptor);
        }
    }
    bool read(const std::wstring& path) {
        return GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, &dacl, nullptr,
                                     &descriptor) == ERROR_SUCCESS;
    }
    // Entries set on the file itself, not inherited from its folder: the
    // file is then meant to be more (or less) private than its folder.
    bool explicitEntries() const {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (descriptor != nullptr &&
            GetSecurityDescriptorControl(descriptor, &control, &revision) &&
            (control & SE_DACL_PROTECTED) != 0) {
            return true;
        }
        if (dacl == nullptr) {
            return false;
        }
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (GetAce(dacl, i, &ace) &&
                (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) == 0) {
                return true;
            }
        }
        return false;
    }
};

class WindowsOutputSystem final : public OutputSystem {
  public:
    bool resolve(const std::string& path, OutputPlace& place, OutputError& error) override;
    NativeFile openExisting(const OutputPlace& place, int& error) override {
        Handle file(CreateFileW(folderOf(place).target.c_str(), GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!file.valid()) {
            error = static_cast<int>(GetLastError());
            return kNoFile;
        }
        if (!GetFileInformationByHandle(file.get(), &info) ||
            !(identityOf(info) == place.identity)) {
            error = OutputReplacedError();
            return kNoFile;
        }
        return nativeOf(file.release());
    }
    CreateResult createTemporary(const OutputPlace& place, const std::string& name, uint32_t,
                                 NativeFile& file, int& error) override {
        if (name.empty()) {
            return CreateResult::Unsupported;  // every temporary has a name here
        }
        // Nobody else may open it while the job writes it.
        HANDLE created = CreateFileW(pathIn(place, name).c_str(),
                                     GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (created != INVALID_HANDLE_VALUE) {
            file = nativeOf(created);
            return CreateResult::Created;
        }
        const DWORD failure = GetLastError();
        error = static_cast<int>(failure);
        if (failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS) {
            return CreateResult::NameTaken;
        }
        return failure == ERROR_ACCESS_DENIED ? CreateResult::Denied : CreateResult::Failed;
    }
    // Every file here is open without sharing: it is the job's alone already.
    LockResult lock(NativeFile) override { return LockResult::Taken; }
    // Held open without sharing, the old output would keep the rename out.
    // A second job of the same input is refused at the input's open already.
    LockResult claim(NativeFile) override { return LockResult::Unsupported; }
    void settleOwner(const OutputPlace& place, NativeFile file,
                     const OutputPolicy& policy) override {
        narrowAccess(place, file, policy);
    }
    // Access is each file's list, which settleOwner has set.
    bool keepsModes() const override { return false; }
    uint32_t umask() override { return 0; }
    bool modeOf(NativeFile, uint32_t&, uint32_t&, int& error) override {
        error = ERROR_NOT_SUPPORTED;
        return false;
    }
    int setMode(NativeFile, uint32_t) override { return ERROR_NOT_SUPPORTED; }
    int truncate(NativeFile file) override {
        return SetEndOfFile(handleOf(file)) ? 0 : static_cast<int>(GetLastError());
    }
    int write(NativeFile file, const uint8_t* data, std::size_t size) override {
        return static_cast<int>(windows::WriteFully(handleOf(file), data, size));
    }
    void writeBack(NativeFile, uint64_t, uint64_t) override {}
    int flush(NativeFile file) override {
        return FlushFileBuffers(handleOf(file)) ? 0 : static_cast<int>(GetLastError());
    }
    void touch(NativeFile file) override {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        SetFileTime(handleOf(file), nullptr, nullptr, &now);
    }
    int link(const OutputPlace&, NativeFile, const std::string&, bool&) override {
        return ERROR_NOT_SUPPORTED;  // no temporary is without a name here
    }
    // Open without sharing: nobody can have moved it away.
    bool stillNamed(const OutputPlace&, NativeFile, const std::string&) override { return true; }
    int rename(const OutputPlace& place, NativeFile& file, const std::string& temporaryName,
               bool replace, bool& exists) override;
    // The rename through the handle and MOVEFILE_WRITE_THROUGH leave the
    // names on disk.
    int syncFolder(const OutputPlace&) override { return 0; }
    void discard(const OutputPlace& place, NativeFile file, const std::string& name) override {
        if (file != kNoFile && markForDeletion(handleOf(file))) {
            CloseHandle(handleOf(file));
            return;
        }
        close(file);
        if (!name.empty()) {
            DeleteFileW(pathIn(place, name).c_str());
        }
    }
    void close(NativeFile file) override {
        if (file != kNoFile) {
            CloseHandle(handleOf(file));
        }
    }
    std::vector<std::string> list(const OutputPlace& place, const std::string& prefix) override {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((pathIn(place, prefix) + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            names.push_back(windows::Utf8FromWide(found.cFileName));
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }
    NativeFile examine(const OutputPlace& place, const std::string& name,
                       LitterFacts& facts) override {
        // A running job's temporary is open without sharing: this open fails.
        HANDLE found = CreateFileW(pathIn(place, name).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (found == INVALID_HANDLE_VALUE) {
            return kNoFile;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(found, &info)) {
            facts.regular = (info.dwFileAttributes &
                             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
            facts.callersOwn = true;  // the folder's access list decides who may delete
            facts.lockTaken = true;
            FILETIME now{};
            GetSystemTimeAsFileTime(&now);
            const uint64_t written = ticksOf(info.ftLastWriteTime);
            facts.idleSeconds =
                ticksOf(now) > written
                    ? static_cast<int64_t>((ticksOf(now) - written) / kTicksPerSecond)
                    : 0;
        }
        return nativeOf(found);
    }
    void removeExamined(const OutputPlace&, const std::string&, NativeFile file) override {
        markForDeletion(handleOf(file));
        CloseHandle(handleOf(file));
    }

  private:
    void narrowAccess(const OutputPlace& place, NativeFile file, const OutputPolicy& policy);
};

bool WindowsOutputSystem::resolve(const std::string& path, OutputPlace& place, OutputError& error) {
    auto folder = std::make_unique<WindowsFolder>();
    DWORD pathError = 0;
    if (!windows::LongPath(path, folder->target, pathError)) {
        error.error = static_cast<int>(pathError);
        return false;
    }
    Handle look(CreateFileW(folder->target.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!look.valid()) {
        const DWORD lookError = GetLastError();
        if (lookError != ERROR_FILE_NOT_FOUND) {
            error.error = static_cast<int>(lookError);
            return false;
        }
        place.exists = false;  // a new output
    } else {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(look.get()) != FILE_TYPE_DISK ||
            !GetFileInformationByHandle(look.get(), &info)) {
            error.error = ERROR_ACCESS_DENIED;
            error.reason = kNotRegular;
            return false;
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error.error = ERROR_DIRECTORY;
            return false;
        }
        // A link writes the file it leads to, as an ordinary program would:
        // the temporary goes beside that file and replaces it.
        std::vector<wchar_t> finalPath(32768);
        const DWORD length = GetFinalPathNameByHandleW(
            look.get(), finalPath.data(), static_cast<DWORD>(finalPath.size()), VOLUME_NAME_DOS);
        if (length > 0 && length < finalPath.size()) {
            folder->target.assign(finalPath.data(), length);
        }
        place.exists = true;
        place.regular = true;
        place.identity = identityOf(info);
        place.mode = 0600;  // access is the file's list, which settle reads itself
    }
    folder->folder = windows::FolderOf(folder->target);
    place.name = windows::Utf8FromWide(windows::NameOf(folder->target));
    place.folder = std::move(folder);
    return true;
}

void WindowsOutputSystem::narrowAccess(const OutputPlace& place, NativeFile file,
                                       const OutputPolicy& policy) {
    // A new output inherits its folder's access list; where the input's own
    // list is set on the file itself, the output takes that one, and so does
    // a replaced output, which otherwise keeps its own.
    std::wstring inputPath;
    DWORD ignored = 0;
    AccessList inputAccess;
    if (policy.accessFrom.empty() || !windows::LongPath(policy.accessFrom, inputPath, ignored) ||
        !inputAccess.read(inputPath)) {
        return;
    }
    AccessList existingAccess;
    PACL chosen = nullptr;
    if (inputAccess.explicitEntries()) {
        chosen = inputAccess.dacl;
    } else if (place.exists && existingAccess.read(folderOf(place).target) &&
               existingAccess.explicitEntries()) {
        chosen = existingAccess.dacl;
    }
    if (chosen != nullptr) {
        SetSecurityInfo(handleOf(file), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, chosen, nullptr);
    }
}

int WindowsOutputSystem::rename(const OutputPlace& place, NativeFile& file,
                                const std::string& temporaryName, bool replace, bool& exists) {
    auto fail = [&exists](DWORD error) {
        exists = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
        return static_cast<int>(exists ? ERROR_FILE_EXISTS : error);
    };
    const std::wstring& target = folderOf(place).target;
    // Hidden only while it is a temporary.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handleOf(file), FileBasicInfo, &basic, sizeof basic)) {
        return fail(GetLastError());
    }
    // Renamed through its own handle, so the file moved is surely this job's.
    // The call takes the system's own form of a path (\??\C:\...), which the
    // long form (\\?\C:\...) becomes by one character.
    const std::wstring name =
        target.rfind(L"\\\\?\\", 0) == 0 ? L"\\??\\" + target.substr(4) : target;
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes +
                                  sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, name.c_str(), nameBytes);
    if (SetFileInformationByHandle(handleOf(file), FileRenameInfo, rename,
                                   static_cast<DWORD>(buffer.size()))) {
        return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_FUNCTION) {
        return fail(error);
    }
    // Where the file system cannot rename an open file: close it, then move.
    close(file);
    file = kNoFile;
    if (MoveFileExW(pathIn(place, temporaryName).c_str(), target.c_str(),
                    (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    return fail(GetLastError());
}

}  // namespace

OutputSystem& PlatformOutputSystem() {
    static WindowsOutputSystem system;
    return system;
}

int NameExistsError() {
    return ERROR_FILE_EXISTS;
}

int OutputReplacedError() {
    return ERROR_SHARING_VIOLATION;
}

bool OutputNameTaken(const std::string& path) {
    std::wstring longPath;
    DWORD error = 0;
    if (!windows::LongPath(path, longPath, error)) {
        return false;
    }
    // Attributes of a link itself, not of what it leads to; a link to a
    // folder is marked as a folder too.
    const DWORD attributes = GetFileAttributesW(longPath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

OutputName LookAtOutputName(const std::string& path) {
    return OutputNameTaken(path) ? OutputName::Taken : OutputName::Other;
}

void DiscardRegisteredTemporary(NativeFile, const char*, NativeFile file) noexcept {
    if (file != kNoFile) {
        markForDeletion(handleOf(file));
    }
}

}  // namespace taviencrypt
