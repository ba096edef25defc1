#include "core/windows/handle.h"

#include <vector>

#include "core/text_codec.h"

namespace taviencrypt::windows {

namespace {

// One ReadFile or WriteFile moves at most this much.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;
// The longest name of one file or folder that NTFS and FAT take, in UTF-16 units.
constexpr std::size_t kMaxComponent = 255;

// A last name of blanks and dots only: Windows drops it while resolving, so
// the path would name its folder (or, for "x ", another file's name would be
// kept, which is Windows' own rule and stays).
bool blankName(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == L"." || name == L"..") {
        return false;
    }
    return name.find_first_not_of(L" .") == std::wstring::npos;
}

bool componentTooLong(const std::wstring& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        if (end - start > kMaxComponent) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

bool WideFromUtf8(const std::string& utf8, std::wstring& wide) {
    wide.clear();
    return Utf16FromUtf8<wchar_t>(utf8, wide, InvalidUtf8::Refuse, Surrogates::Allow);
}

std::string Utf8FromWide(const std::wstring& wide) {
    std::string utf8;
    Utf8FromUtf16<wchar_t>(wide, utf8, LoneSurrogate::Keep);
    return utf8;
}

bool LongPath(const std::string& utf8, std::wstring& path, DWORD& error) {
    std::wstring wide;
    if (utf8.empty() || utf8.find('\0') != std::string::npos || !WideFromUtf8(utf8, wide)) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    if (wide.rfind(L"\\\\?\\", 0) == 0) {
        path = wide;  // already past all normalisation
        return true;
    }
    if (blankName(wide)) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    // The prefix turns normalisation off, so the path is resolved first.
    std::vector<wchar_t> full(MAX_PATH);
    DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length + 1);
        length =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) {
        error = length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
        if (error == ERROR_SUCCESS) {
            error = ERROR_INVALID_NAME;
        }
        return false;
    }
    const std::wstring absolute(full.data(), length);
    if (componentTooLong(absolute)) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    if (absolute.rfind(L"\\\\.\\", 0) == 0) {
        error = ERROR_ACCESS_DENIED;  // a device, never a file
        return false;
    }
    if (absolute.rfind(L"\\\\", 0) == 0) {
        path = L"\\\\?\\UNC\\" + absolute.substr(2);
    } else {
        path = L"\\\\?\\" + absolute;
    }
    return true;
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring NameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

int64_t ReadFully(HANDLE handle, uint8_t* data, std::size_t size, DWORD& error) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        const DWORD want = left > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(handle, data + done, want, &got, nullptr)) {
            error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
                break;  // the writer went away: the end of a stream
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return static_cast<int64_t>(done);
}

DWORD WriteFully(HANDLE handle, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const DWORD want = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(handle, data, want, &put, nullptr)) {
            return GetLastError();
        }
        if (put == 0) {
            return ERROR_WRITE_FAULT;
        }
        data += put;
        size -= put;
    }
    return 0;
}

}  // namespace taviencrypt::windows
