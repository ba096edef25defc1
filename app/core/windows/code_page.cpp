#include "core/code_page.h"

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/key_digest.h"

namespace taviencrypt {

namespace {

// Names as iconv spells them, for the same --code-page on both systems.
struct NamedCodePage {
    const char* name;
    UINT number;
};
constexpr NamedCodePage kNamedCodePages[] = {
    {"SHIFT_JIS", 932}, {"SHIFT-JIS", 932}, {"SJIS", 932},     {"MS_KANJI", 932},
    {"GBK", 936},       {"GB2312", 936},    {"BIG5", 950},     {"BIG-5", 950},
    {"UHC", 949},       {"EUC-KR", 51949},  {"KOI8-R", 20866}, {"KOI8-U", 21866},
    {"UTF-8", CP_UTF8}, {"UTF8", CP_UTF8},  {"ASCII", 20127},  {"US-ASCII", 20127},
};

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

// The number after a prefix such as "CP" or "WINDOWS-"; 0 when there is none.
UINT numberAfter(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || !sameName(name.substr(0, prefix.size()), prefix)) {
        return 0;
    }
    UINT number = 0;
    for (char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9' || number > 100000) {
            return 0;
        }
        number = number * 10 + static_cast<UINT>(c - '0');
    }
    return number;
}

// The code page's number, 0 when the name is not one the system knows.
UINT codePageNumber(const char* codePage) {
    const std::string_view name(codePage);
    UINT number = 0;
    for (const NamedCodePage& named : kNamedCodePages) {
        if (sameName(name, named.name)) {
            number = named.number;
        }
    }
    if (number == 0) {
        number = numberAfter(name, "WINDOWS-");
    }
    if (number == 0) {
        number = numberAfter(name, "CP");
    }
    if (number == 0) {
        number = numberAfter(name, "IBM");
    }
    if (number == 0) {
        if (const UINT part = numberAfter(name, "ISO-8859-"); part >= 1 && part <= 16) {
            number = 28590 + part;
        }
    }
    return number != 0 && IsValidCodePage(number) ? number : 0;
}

// UTF-16 characters of a key, wiped when they go.
class WideSecret {
  public:
    explicit WideSecret(std::size_t size) : m_data(new wchar_t[size]()), m_size(size) {}
    ~WideSecret() { WipeMemory(m_data.get(), m_size * sizeof(wchar_t)); }
    WideSecret(const WideSecret&) = delete;
    WideSecret& operator=(const WideSecret&) = delete;

    wchar_t* data() { return m_data.get(); }
    int size() const { return static_cast<int>(m_size); }

  private:
    std::unique_ptr<wchar_t[]> m_data;
    std::size_t m_size;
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

bool IsSystemCodePage(const char* codePage) {
    return codePageNumber(codePage) != 0;
}

std::optional<SecretString> EncodeInSystemCodePage(std::string_view utf8, const char* codePage) {
    const UINT number = codePageNumber(codePage);
    if (number == 0 || !IsValidUtf8(utf8)) {
        return std::nullopt;
    }
    if (number == CP_UTF8) {
        return SecretString(utf8);
    }
    if (utf8.empty()) {
        return SecretString();
    }
    const int inBytes = static_cast<int>(utf8.size());
    // A UTF-8 byte never gives more than one UTF-16 unit.
    WideSecret wide(utf8.size());
    const int wideSize = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inBytes,
                                             wide.data(), wide.size());
    if (wideSize <= 0) {
        return std::nullopt;
    }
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
