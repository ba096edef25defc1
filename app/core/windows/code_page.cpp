#include "core/code_page.h"

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/key_digest.h"
#include "core/text_codec.h"

namespace taviencrypt {

namespace {

// UTF-16 characters of a key, wiped when they go.
class WideSecret {
  public:
    explicit WideSecret(std::size_t size) : m_data(new wchar_t[size]()), m_size(size) {}
    ~WideSecret() { WipeMemory(m_data.get(), m_size * sizeof(wchar_t)); }
    WideSecret(const WideSecret&) = delete;
    WideSecret& operator=(const WideSecret&) = delete;

    wchar_t* data() { return m_data.get(); }
    int size() const { return static_cast<int>(m_size); }
    // For Utf16FromUtf8: the buffer was made large enough.
    void push_back(wchar_t unit) { m_data[m_used++] = unit; }
    int used() const { return static_cast<int>(m_used); }

  private:
    std::unique_ptr<wchar_t[]> m_data;
    std::size_t m_size;
    std::size_t m_used = 0;
};

bool sameCharacters(WideSecret& a, int aSize, WideSecret& b, int bSize) {
    if (aSize != bSize) {
        return false;
    }
    for (int i = 0; i < aSize; ++i) {
        if (a.data()[i] != b.data()[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

const char* DefaultKeyCodePage() {
    // The ANSI code page is fixed when the process starts.
    static const std::string name = [] {
        const unsigned number = GetACP();
        if (number == kUtf8CodePage) {
            return std::string("UTF-8");
        }
        std::string cp = "CP" + std::to_string(number);
        // Windows has no other ANSI code pages than those KeyCodePageNumber
        // names; should a system report another, its keys hash as on
        // Western systems rather than not at all.
        return KeyCodePageNumber(cp) ? cp : std::string(kWindows1252KeyCodePage);
    }();
    return name.c_str();
}

bool IsSystemCodePage(unsigned codePage) {
    return IsValidCodePage(codePage) != 0;
}

std::optional<SecretString> EncodeInSystemCodePage(std::string_view utf8, unsigned codePage) {
    const UINT number = codePage;
    if (!IsSystemCodePage(number)) {
        return std::nullopt;
    }
    if (number == CP_UTF8) {
        return IsValidUtf8(utf8) ? std::optional<SecretString>(SecretString(utf8)) : std::nullopt;
    }
    if (utf8.empty()) {
        return SecretString();
    }
    // A UTF-8 byte never gives more than one UTF-16 unit.
    WideSecret wide(utf8.size());
    if (!Utf16FromUtf8<wchar_t>(utf8, wide, InvalidUtf8::Refuse)) {
        return std::nullopt;
    }
    const int wideSize = wide.used();
    // No best fit: a character the code page lacks is refused, never turned
    // into a look-alike ("Ω" into "O") that would hash as another key.
    BOOL usedDefault = FALSE;
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    BOOL* usedDefaultOut = &usedDefault;
    int size = WideCharToMultiByte(number, flags, wide.data(), wideSize, nullptr, 0, nullptr,
                                   usedDefaultOut);
    if (size <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        // Stateful code pages take neither; the round trip below checks them.
        flags = 0;
        usedDefaultOut = nullptr;
        size =
            WideCharToMultiByte(number, flags, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
    }
    if (size <= 0 || usedDefault) {
        return std::nullopt;
    }
    SecretString encoded;
    encoded.resize(static_cast<std::size_t>(size));
    if (WideCharToMultiByte(number, flags, wide.data(), wideSize, encoded.data(), size, nullptr,
                            usedDefaultOut) != size ||
        usedDefault) {
        return std::nullopt;
    }
    // The bytes must say the same characters again; anything the converter
    // replaced on its own would not.
    WideSecret back(static_cast<std::size_t>(size) + 1);
    const int backSize =
        MultiByteToWideChar(number, 0, encoded.data(), size, back.data(), back.size());
    if (!sameCharacters(wide, wideSize, back, backSize)) {
        return std::nullopt;
    }
    return encoded;
}

}  // namespace taviencrypt
