#include "core/job_outcome.h"

#include <windows.h>

#include "core/windows/handle.h"

namespace taviencrypt {

std::string SystemErrorText(int error) {
    wchar_t* text = nullptr;
    // English, as the fixed texts beside it are; where the system has no
    // English messages, its own language.
    DWORD length = 0;
    for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
        length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(error), language,
                                reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        if (length > 0) {
            break;
        }
    }
    std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    if (text != nullptr) {
        LocalFree(text);
    }
    // One line, without the full stop and line end the system adds.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) {
        wide.pop_back();
    }
    if (wide.empty()) {
        return "system error " + std::to_string(error);
    }
    return windows::Utf8FromWide(wide);
}

}  // namespace taviencrypt
