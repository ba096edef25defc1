#include "key_digest.h"

#include <cryptopp/sha.h>

#include <cstdint>

#include "core/code_page.h"

namespace taviencrypt {

namespace {

constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// Decodes one UTF-8 character at text[at], strictly: no overlong forms, no
// surrogates, nothing past U+10FFFF. Advances at; kNoCharacter when invalid.
char32_t nextCharacter(std::string_view text, std::size_t& at) {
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
        if (at >= text.size()) {
            return kNoCharacter;
        }
        const auto next = static_cast<unsigned char>(text[at++]);
        if ((next & 0xC0U) != 0x80U) {
            return kNoCharacter;
        }
        value = (value << 6) | (next & 0x3FU);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return kNoCharacter;
    }
    return value;
}

// Windows-1252 bytes 0x80 to 0x9F. The five positions that the code page
// leaves unassigned (0 here) pass through as the byte of the same value, as
// Windows' conversion does.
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

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool isWindows1252(const char* codePage) {
    return sameNameIgnoringCase(codePage, "WINDOWS-1252") ||
           sameNameIgnoringCase(codePage, "CP1252");
}

// Glibc does not define the five unassigned positions, so this code page is
// encoded here; it also needs no converter with buffers of its own.
std::optional<SecretString> encodeWindows1252(std::string_view utf8) {
    SecretString encoded;
    encoded.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const int byte = windows1252Byte(nextCharacter(utf8, at));
        if (byte < 0) {
            return std::nullopt;
        }
        encoded.push_back(static_cast<char>(byte));
    }
    return encoded;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (nextCharacter(text, at) == kNoCharacter) {
            return false;
        }
    }
    return true;
}

bool IsKnownCodePage(const char* codePage) {
    if (isWindows1252(codePage)) {
        return true;
    }
    return IsSystemCodePage(codePage);
}

std::optional<SecretString> EncodeKeyText(std::string_view utf8, const char* codePage) {
    if (isWindows1252(codePage)) {
        return encodeWindows1252(utf8);
    }
    return EncodeInSystemCodePage(utf8, codePage);
}

std::unique_ptr<KeyDigest> DigestKeyBytes(std::string_view keyBytes) {
    auto digest = std::make_unique<KeyDigest>();
    CryptoPP::SHA256 hash;
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(keyBytes.data()), keyBytes.size());
    hash.Final(digest->bytes.data());
    return digest;
}

}  // namespace taviencrypt
