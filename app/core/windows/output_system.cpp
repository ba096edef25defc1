#include "core/pending_output.h"

#include <aclapi.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "core/transform_file.h"
#include "core/windows/handle.h"

namespace taviencrypt {

namespace {

using windows::Handle;

constexpr wchar_t kTemporarySuffix[] = L".taviencrypt-part";
constexpr std::size_t kRandomCharacters = 12;
constexpr std::size_t kMaxNameCharacters = 255;
constexpr int kNameAttempts = 16;

constexpr const char kOutputIsInput[] = "the output would be the input itself";
constexpr const char kNotRegular[] = "the output is not a regular file";

// The temporary of a job that is still running, for a program that must end
// at once (the console's Ctrl-C or close).
struct TemporarySlot {
    std::atomic<HANDLE> file{nullptr};
};
std::array<TemporarySlot, 4> g_temporaries;

TemporarySlot* registerTemporary(HANDLE file) {
    for (TemporarySlot& slot : g_temporaries) {
        HANDLE expected = nullptr;
        if (slot.file.compare_exchange_strong(expected, file)) {
            return &slot;
        }
    }
    return nullptr;
}

void unregisterTemporary(TemporarySlot*& slot) {
    if (slot != nullptr) {
        slot->file.store(nullptr);
        slot = nullptr;
    }
}

bool markForDeletion(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

std::wstring randomPart() {
    static constexpr wchar_t kAlphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::wstring text;
    for (std::size_t i = 0; i < kRandomCharacters; ++i) {
        text.push_back(kAlphabet[source() % (sizeof kAlphabet / sizeof kAlphabet[0] - 1)]);
    }
    return text;
}

std::wstring temporaryPrefix(const std::wstring& name) {
    const std::size_t suffix = sizeof kTemporarySuffix / sizeof kTemporarySuffix[0] - 1;
    const std::size_t room = kMaxNameCharacters - 2 - kRandomCharacters - suffix;
    return L"." + name.substr(0, room) + L".";
}

bool isTemporaryOf(const std::wstring& candidate, const std::wstring& prefix) {
    const std::size_t suffix = sizeof kTemporarySuffix / sizeof kTemporarySuffix[0] - 1;
    if (candidate.size() != prefix.size() + kRandomCharacters + suffix ||
        candidate.compare(0, prefix.size(), prefix) != 0 ||
        candidate.compare(candidate.size() - suffix, suffix, kTemporarySuffix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < prefix.size() + kRandomCharacters; ++i) {
        const wchar_t c = candidate[i];
        if (!((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'))) {
            return false;
        }
    }
    return true;
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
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

}  // namespace

struct PendingOutput::Impl {
    std::string path;
    OutputRequest request;
    std::wstring target;  // the long path of the file the output replaces or becomes
    bool replaces = false;
    Handle existingWritable;
    Handle file;
    std::wstring temporaryPath;
    TemporarySlot* slot = nullptr;
    bool inPlace = false;
    bool committed = false;
    uint64_t written = 0;

    bool resolve(const InputFile& input, OutputError& error);
    bool createTemporary(const InputFile& input, OutputError& error);
    void removeStaleTemporaries();
    void narrowAccess(const InputFile& input);
    bool renameOnto(bool replace, DWORD& error);
    DWORD fault(bool which) const {
        return request.faults != nullptr && which ? static_cast<DWORD>(request.faults->error) : 0;
    }
    void discard();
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

bool PendingOutput::Impl::resolve(const InputFile& input, OutputError& error) {
    DWORD pathError = 0;
    if (!windows::LongPath(path, target, pathError)) {
        error.error = static_cast<int>(pathError);
        return false;
    }
    Handle look(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!look.valid()) {
        const DWORD lookError = GetLastError();
        if (lookError == ERROR_FILE_NOT_FOUND) {
            return true;  // a new output
        }
        error.error = static_cast<int>(lookError);
        return false;
    }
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
    if (identityOf(info) == input.identity()) {
        error.error = ERROR_ACCESS_DENIED;
        error.reason = kOutputIsInput;
        return false;
    }
    // A link writes the file it leads to, as an ordinary program would: the
    // temporary goes beside that file and replaces it.
    std::vector<wchar_t> finalPath(32768);
    const DWORD length = GetFinalPathNameByHandleW(
        look.get(), finalPath.data(), static_cast<DWORD>(finalPath.size()), VOLUME_NAME_DOS);
    if (length > 0 && length < finalPath.size()) {
        target.assign(finalPath.data(), length);
    }
    // Refuse what a plain open for writing would refuse.
    existingWritable.reset(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!existingWritable.valid()) {
        error.error = static_cast<int>(GetLastError());
        return false;
    }
    replaces = true;
    return true;
}

void PendingOutput::Impl::removeStaleTemporaries() {
    // Litter of a killed job is a file of this output's pattern that no
    // running job holds: a running job's temporary is open without sharing,
    // so it cannot be deleted.
    const std::wstring folder = windows::FolderOf(target);
    const std::wstring prefix = temporaryPrefix(windows::NameOf(target));
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring candidate = found.cFileName;
        if (isTemporaryOf(candidate, prefix) &&
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                0) {
            DeleteFileW((folder + L"\\" + candidate).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

void PendingOutput::Impl::narrowAccess(const InputFile& input) {
    // A new output inherits its folder's access list; where the input's own
    // list is set on the file itself, the output takes that one, and so does
    // a replaced output, which otherwise keeps its own.
    std::wstring inputPath;
    DWORD ignored = 0;
    AccessList inputAccess;
    if (!windows::LongPath(input.path(), inputPath, ignored) || !inputAccess.read(inputPath)) {
        return;
    }
    AccessList existingAccess;
    PACL chosen = nullptr;
    if (inputAccess.explicitEntries()) {
        chosen = inputAccess.dacl;
    } else if (replaces && existingAccess.read(target) && existingAccess.explicitEntries()) {
        chosen = existingAccess.dacl;
    }
    if (chosen != nullptr) {
        SetSecurityInfo(file.get(), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, chosen, nullptr);
    }
}

bool PendingOutput::Impl::createTemporary(const InputFile& input, OutputError& error) {
    removeStaleTemporaries();
    const std::wstring folder = windows::FolderOf(target);
    const std::wstring prefix = temporaryPrefix(windows::NameOf(target));
    DWORD failure = 0;
    for (int attempt = 0; attempt < kNameAttempts && !file.valid(); ++attempt) {
        const std::wstring candidate = folder + L"\\" + prefix + randomPart() + kTemporarySuffix;
        // Nobody else may open it while the job writes it.
        file.reset(CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                               0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (file.valid()) {
            temporaryPath = candidate;
        } else {
            failure = GetLastError();
            if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) {
                break;
            }
        }
    }
    if (!file.valid()) {
        // A folder that may not be written, with an output that may.
        if (failure == ERROR_ACCESS_DENIED && replaces && existingWritable.valid()) {
            inPlace = true;
            file = std::move(existingWritable);
            return true;
        }
        error.error = static_cast<int>(failure);
        return false;
    }
    slot = registerTemporary(file.get());
    existingWritable.reset();
    narrowAccess(input);
    return true;
}

bool PendingOutput::open(const OutputRequest& request, const InputFile& input, OutputError& error) {
    m_impl->request = request;
    m_impl->path = request.path;
    if (!m_impl->resolve(input, error)) {
        return false;
    }
    if (m_impl->replaces && !request.replaceExisting) {
        error.error = ERROR_FILE_EXISTS;
        error.exists = true;
        return false;
    }
    return m_impl->createTemporary(input, error);
}

bool PendingOutput::begin(OutputError& error) {
    if (m_impl->inPlace && !SetEndOfFile(m_impl->file.get())) {
        error.error = static_cast<int>(GetLastError());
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
    if (const DWORD error = windows::WriteFully(impl.file.get(), data, size); error != 0) {
        return static_cast<int>(error);
    }
    impl.written += size;
    return 0;
}

bool PendingOutput::Impl::renameOnto(bool replace, DWORD& error) {
    // Hidden only while it is a temporary.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic)) {
        error = GetLastError();
        return false;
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
    if (SetFileInformationByHandle(file.get(), FileRenameInfo, rename,
                                   static_cast<DWORD>(buffer.size()))) {
        return true;
    }
    error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_FUNCTION) {
        return false;
    }
    // Where the file system cannot rename an open file: close it, then move.
    unregisterTemporary(slot);
    file.reset();
    if (MoveFileExW(temporaryPath.c_str(), target.c_str(),
                    (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    error = GetLastError();
    return false;
}

bool PendingOutput::commit(OutputError& error) {
    Impl& impl = *m_impl;
    const OutputFaults* faults = impl.request.faults;
    if (faults != nullptr && faults->duringFlush) {
        faults->duringFlush();
    }
    if (const DWORD forced = impl.fault(faults != nullptr && faults->failFlush)) {
        error.error = static_cast<int>(forced);
        return false;
    }
    if (!FlushFileBuffers(impl.file.get())) {
        error.error = static_cast<int>(GetLastError());
        return false;
    }
    if (impl.inPlace) {
        impl.committed = true;
        return true;
    }
    if (const DWORD forced = impl.fault(faults != nullptr && faults->failRename)) {
        error.error = static_cast<int>(forced);
        return false;
    }
    DWORD renameError = 0;
    if (!impl.renameOnto(impl.request.replaceExisting, renameError)) {
        const bool exists = renameError == ERROR_ALREADY_EXISTS || renameError == ERROR_FILE_EXISTS;
        error.error = static_cast<int>(exists ? ERROR_FILE_EXISTS : renameError);
        error.exists = exists && !impl.request.replaceExisting;
        return false;
    }
    impl.committed = true;
    unregisterTemporary(impl.slot);
    impl.file.reset();
    return true;
}

void PendingOutput::Impl::discard() {
    unregisterTemporary(slot);
    if (!committed && !inPlace && !temporaryPath.empty()) {
        if (file.valid() && markForDeletion(file.get())) {
            file.reset();
        } else {
            file.reset();
            DeleteFileW(temporaryPath.c_str());
        }
    }
    file.reset();
}

void DiscardPendingOutputs() noexcept {
    for (TemporarySlot& slot : g_temporaries) {
        HANDLE file = slot.file.exchange(nullptr);
        if (file != nullptr) {
            markForDeletion(file);
        }
    }
}

}  // namespace taviencrypt
