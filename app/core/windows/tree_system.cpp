#include "core/tree_system.h"

#include <windows.h>
#include <winternl.h>

#include <vector>

#include "core/open_file_limit.h"
#include "core/windows/handle.h"

namespace taviencrypt {

namespace {

using windows::Handle;

// Held without sharing deletion: while the walk holds a folder, nobody can
// rename it or swap something else in under its name. A folder is opened
// from its parent's handle by its name alone, so that a level holds no path.
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr std::size_t kListingBytes = 64 * 1024;
// The longest name a UNICODE_STRING holds, in UTF-16 units.
constexpr std::size_t kLongestName = 32767;

class WindowsTreeFolder final : public TreeFolder {
  public:
    Handle handle;
    FileIdentity id;
    FileIdentity identity() const override { return id; }
};

std::unique_ptr<TreeFolder> adopt(Handle handle, bool followed, int& error) {
    if (!handle.valid()) {
        error = static_cast<int>(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle.get(), &info) == 0) {
        error = static_cast<int>(GetLastError());
        return nullptr;
    }
    const bool link = !followed && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (link || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ERROR_CANT_ACCESS_FILE;
        return nullptr;
    }
    auto folder = std::make_unique<WindowsTreeFolder>();
    folder->handle = std::move(handle);
    folder->id = {info.dwVolumeSerialNumber,
                  (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return folder;
}

class WindowsTreeSystem final : public TreeSystem {
  public:
    std::unique_ptr<TreeFolder> openRoot(const std::string& path, int& error) override {
        std::wstring wide;
        DWORD longError = 0;
        if (!windows::LongPath(path, wide, longError)) {
            error = static_cast<int>(longError);
            return nullptr;
        }
        Handle handle(CreateFileW(wide.c_str(), kFolderAccess, kFolderSharing, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return adopt(std::move(handle), true, error);
    }

    std::unique_ptr<TreeFolder> openChild(const TreeFolder& parent, const std::string& name,
                                          int& error) override {
        std::wstring wideName;
        if (!windows::WideFromUtf8(name, wideName) || wideName.empty() ||
            wideName.size() > kLongestName) {
            error = ERROR_INVALID_NAME;
            return nullptr;
        }
        UNICODE_STRING objectName;
        objectName.Buffer = wideName.data();
        objectName.Length = static_cast<USHORT>(wideName.size() * sizeof(WCHAR));
        objectName.MaximumLength = objectName.Length;
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE,
                                   static_cast<const WindowsTreeFolder&>(parent).handle.get(),
                                   nullptr);
        IO_STATUS_BLOCK io{};
        HANDLE opened = INVALID_HANDLE_VALUE;
        // As CreateFileW with backup semantics and without following a link.
        const NTSTATUS status = NtCreateFile(
            &opened, kFolderAccess, &attributes, &io, nullptr, 0, kFolderSharing, FILE_OPEN,
            FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                FILE_OPEN_FOR_BACKUP_INTENT,
            nullptr, 0);
        if (!NT_SUCCESS(status)) {
            const DWORD last = RtlNtStatusToDosError(status);
            // A file under the folder's name by now.
            error = static_cast<int>(last == ERROR_DIRECTORY ? ERROR_CANT_ACCESS_FILE : last);
            return nullptr;
        }
        return adopt(Handle(opened), false, error);
    }

    bool list(const TreeFolder& folder, std::vector<TreeEntry>& entries, int& error) override {
        const auto& own = static_cast<const WindowsTreeFolder&>(folder);
        // DWORD-aligned, as the entries are.
        std::vector<DWORD> buffer(kListingBytes / sizeof(DWORD));
        FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
        for (;;) {
            if (GetFileInformationByHandleEx(own.handle.get(), kind, buffer.data(),
                                             static_cast<DWORD>(buffer.size() * sizeof(DWORD))) ==
                0) {
                const DWORD last = GetLastError();
                if (last == ERROR_NO_MORE_FILES) {
                    return true;
                }
                error = static_cast<int>(last);
                return false;
            }
            kind = FileIdBothDirectoryInfo;
            const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
            for (;;) {
                const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
                const std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
                if (name != L"." && name != L"..") {
                    TreeEntry entry;
                    entry.name = windows::Utf8FromWide(name);
                    const DWORD attributes = info->FileAttributes;
                    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                        entry.kind = EntryKind::Link;
                    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                        entry.kind = EntryKind::Folder;
                    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
                        entry.kind = EntryKind::Special;
                    } else {
                        entry.kind = EntryKind::File;
                    }
                    entry.identity = {own.id.device, static_cast<uint64_t>(info->FileId.QuadPart)};
                    entry.size = static_cast<uint64_t>(info->EndOfFile.QuadPart);
                    entries.push_back(std::move(entry));
                }
                if (info->NextEntryOffset == 0) {
                    break;
                }
                bytes += info->NextEntryOffset;
            }
        }
    }

    int replacedError() override { return ERROR_CANT_ACCESS_FILE; }

    std::size_t descriptorLimit() override { return OpenFileLimit(); }

    std::string join(const std::string& folder, const std::string& name) override {
        if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
            return folder + name;
        }
        return folder + "\\" + name;
    }
};

}  // namespace

TreeSystem& PlatformTreeSystem() {
    static WindowsTreeSystem system;
    return system;
}

}  // namespace taviencrypt
