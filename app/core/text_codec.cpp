#include "core/text_codec.h"

namespace taviencrypt {

namespace {

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0U) == 0x80U;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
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

// The digits after prefix, as a number; nothing when anything else follows.
std::optional<unsigned> numberAfter(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 5 ||
        !sameNameIgnoringCase(name.substr(0, prefix.size()), prefix) ||
        name[prefix.size()] == '0') {
        return std::nullopt;
    }
    unsigned number = 0;
    for (const char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number;
}

bool isAnsiCodePage(unsigned number) {
    switch (number) {
        case 874:
        case 932:
        case 936:
        case 949:
        case 950:
            return true;
        default:
            return number >= 1250 && number <= 1258;
    }
}

// Windows-1252 bytes 0x80 to 0x9F; 0 where the code page leaves the byte
// unassigned.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

int windows1252Byte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<int>(c);
    }
    for (int i = 0; i < 32; ++i) {
        const char16_t mapped = kWindows1252High[i];
        if ((mapped != 0 && c == mapped) || (mapped == 0 && c == static_cast<char32_t>(0x80 + i))) {
            return 0x80 + i;
        }
    }
    return -1;
}

}  // namespace

char32_t DecodeUtf8(std::string_view text, std::size_t& at, Surrogates surrogates) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) {
        return lead;
    }
    std::size_t extra = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0U) == 0xC0U) {
        extra = 1;
        value = lead & 0x1FU;
        smallest = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        extra = 2;
        value = lead & 0x0FU;
        smallest = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        extra = 3;
        value = lead & 0x07U;
        smallest = 0x10000;
    } else {
        return kNoCharacter;
    }
    for (std::size_t i = 0; i < extra; ++i) {
        if (at >= text.size() || !isContinuation(static_cast<unsigned char>(text[at]))) {
            return kNoCharacter;  // the byte there starts whatever comes next
        }
        value = (value << 6) | (static_cast<unsigned char>(text[at++]) & 0x3FU);
    }
    if (value < smallest || value > 0x10FFFF ||
        (IsSurrogate(value) && surrogates == Surrogates::Refuse)) {
        return kNoCharacter;
    }
    return value;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (DecodeUtf8(text, at) == kNoCharacter) {
            return false;
        }
    }
    return true;
}

std::size_t EncodeUtf8(char32_t c, char (&out)[4]) {
    const auto byte = [](char32_t value) { return static_cast<char>(value & 0xFFU); };
    if (c < 0x80) {
        out[0] = byte(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = byte(0xC0U | (c >> 6));
        out[1] = byte(0x80U | (c & 0x3FU));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = byte(0xE0U | (c >> 12));
        out[1] = byte(0x80U | ((c >> 6) & 0x3FU));
        out[2] = byte(0x80U | (c & 0x3FU));
        return 3;
    }
    out[0] = byte(0xF0U | (c >> 18));
    out[1] = byte(0x80U | ((c >> 12) & 0x3FU));
    out[2] = byte(0x80U | ((c >> 6) & 0x3FU));
    out[3] = byte(0x80U | (c & 0x3FU));
    return 4;
}

void AppendUtf8(std::string& out, char32_t c) {
    char bytes[4];
    out.append(bytes, EncodeUtf8(c, bytes));
}

void AppendUtf8(SecretString& out, char32_t c) {
    char bytes[4];
    out.append(std::string_view(bytes, EncodeUtf8(c, bytes)));
    WipeMemory(bytes, sizeof bytes);
}

std::size_t EncodeUtf16(char32_t c, char16_t (&out)[2]) {
    if (c < 0x10000) {
        out[0] = static_cast<char16_t>(c);
        return 1;
    }
    out[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FFU));
    return 2;
}

std::optional<unsigned> KeyCodePageNumber(std::string_view name) {
    if (sameNameIgnoringCase(name, "UTF-8")) {
        return kUtf8CodePage;
    }
    if (const std::optional<unsigned> number = numberAfter(name, "CP");
        number && isAnsiCodePage(*number)) {
        return number;
    }
    if (const std::optional<unsigned> number = numberAfter(name, "WINDOWS-");
        number && *number >= 1250 && *number <= 1258) {
        return number;
    }
    return std::nullopt;
}

std::optional<SecretString> EncodeWindows1252(std::string_view utf8) {
    SecretString encoded;
    encoded.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const char32_t c = DecodeUtf8(utf8, at);
        const int byte = c == kNoCharacter ? -1 : windows1252Byte(c);
        if (byte < 0) {
            return std::nullopt;
        }
        encoded.push_back(static_cast<char>(byte));
    }
    return encoded;
}

}  // namespace taviencrypt
