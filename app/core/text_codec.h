// The program's text codecs, for every front end and platform: strict UTF-8,
// UTF-8 to and from UTF-16 with its surrogates, and the code pages a key may
// be hashed in. Names of files on Windows may hold lone surrogates; they
// travel as their three-byte UTF-8 forms ("generalized UTF-8"), which the
// strict checks refuse, so no key can hold one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/secret.h"

namespace taviencrypt {

inline constexpr char32_t kNoCharacter = 0xFFFFFFFF;
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

inline bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
inline bool IsSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// Whether a lone surrogate in UTF-8 counts as a character (a name on Windows)
// or not (everything else).
enum class Surrogates { Refuse, Allow };

// Decodes the UTF-8 character at text[at] and moves at past it: no overlong
// forms, nothing past U+10FFFF, and surrogates only where allowed. When the
// bytes there are no character, returns kNoCharacter and moves at past the
// lead byte and the continuation bytes that followed it.
char32_t DecodeUtf8(std::string_view text, std::size_t& at,
                    Surrogates surrogates = Surrogates::Refuse);

// Whether text is strict UTF-8, as keys must be.
bool IsValidUtf8(std::string_view text);

// The UTF-8 bytes of c (any value up to U+10FFFF, surrogates included) in
// out; returns how many.
std::size_t EncodeUtf8(char32_t c, char (&out)[4]);
void AppendUtf8(std::string& out, char32_t c);
// The same without a copy of the character left on the stack.
void AppendUtf8(SecretString& out, char32_t c);

// The UTF-16 units of c (up to U+10FFFF) in out; returns how many.
std::size_t EncodeUtf16(char32_t c, char16_t (&out)[2]);

// What becomes of a surrogate that is not half of a pair.
enum class LoneSurrogate {
    Refuse,    // the text is refused
    Replace,   // U+FFFD, for texts that are only shown
    Question,  // '?', as Windows and Qt make of a field's text in a code page
    Keep,      // kept as its generalized UTF-8, for names on Windows
};

// UTF-16 units in, characters out, one unit at a time, for texts that
// arrive in pieces (a console's reads, a key file's bytes).
class Utf16Decoder {
  public:
    explicit Utf16Decoder(LoneSurrogate lone = LoneSurrogate::Refuse) : m_lone(lone) {}

    // Passes each character that unit completes to put; false when a lone
    // surrogate is refused.
    template <typename Put>
    bool feed(char32_t unit, Put&& put) {
        if (m_high != 0) {
            const char32_t high = m_high;
            m_high = 0;
            if (IsLowSurrogate(unit)) {
                put(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                return true;
            }
            if (!lone(high, put)) {
                return false;
            }
        }
        if (IsHighSurrogate(unit)) {
            m_high = unit;
            return true;
        }
        if (IsLowSurrogate(unit)) {
            return lone(unit, put);
        }
        put(unit);
        return true;
    }
    // At the end of the text: false when a high surrogate was left alone and
    // that is refused.
    template <typename Put>
    bool finish(Put&& put) {
        const char32_t high = m_high;
        m_high = 0;
        return high == 0 || lone(high, put);
    }

  private:
    template <typename Put>
    bool lone(char32_t unit, Put& put) {
        switch (m_lone) {
            case LoneSurrogate::Refuse:
                return false;
            case LoneSurrogate::Replace:
                put(kReplacementCharacter);
                return true;
            case LoneSurrogate::Question:
                put(U'?');
                return true;
            case LoneSurrogate::Keep:
                put(unit);
                return true;
        }
        return false;
    }

    LoneSurrogate m_lone;
    char32_t m_high = 0;
};

// UTF-16 (char16_t, or wchar_t on Windows) to UTF-8 in out (appended); false
// when a lone surrogate is refused.
template <typename Unit, typename Out>
bool Utf8FromUtf16(std::basic_string_view<Unit> units, Out& out, LoneSurrogate lone) {
    static_assert(sizeof(Unit) == 2, "UTF-16 units");
    Utf16Decoder decoder(lone);
    auto put = [&out](char32_t c) { AppendUtf8(out, c); };
    for (const Unit unit : units) {
        if (!decoder.feed(static_cast<char16_t>(unit), put)) {
            return false;
        }
    }
    return decoder.finish(put);
}

// What becomes of bytes that are not UTF-8.
enum class InvalidUtf8 {
    Refuse,   // the text is refused
    Replace,  // U+FFFD, for texts that are only shown
};

// UTF-8 to UTF-16 in out (appended); surrogates as DecodeUtf8 takes them.
// False when a byte is not UTF-8 and that is refused.
template <typename Unit, typename Out>
bool Utf16FromUtf8(std::string_view utf8, Out& out, InvalidUtf8 invalid,
                   Surrogates surrogates = Surrogates::Refuse) {
    static_assert(sizeof(Unit) == 2, "UTF-16 units");
    std::size_t at = 0;
    while (at < utf8.size()) {
        char32_t c = DecodeUtf8(utf8, at, surrogates);
        if (c == kNoCharacter) {
            if (invalid == InvalidUtf8::Refuse) {
                return false;
            }
            c = kReplacementCharacter;
        }
        char16_t units[2];
        const std::size_t count = EncodeUtf16(c, units);
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(static_cast<Unit>(units[i]));
        }
    }
    return true;
}

// The code pages a key may be hashed in: the Windows ANSI code pages (874,
// 932, 936, 949, 950, 1250 to 1258) and UTF-8 (65001), as Windows numbers
// them.
inline constexpr unsigned kUtf8CodePage = 65001;
inline constexpr unsigned kWindows1252CodePage = 1252;

// The number of a code page by its name: CPnnn for each of them, WINDOWS-125x
// too, UTF-8, in any case. Nothing for any other name: a converter's suffixes
// (//TRANSLIT), other encodings and the empty name included.
std::optional<unsigned> KeyCodePageNumber(std::string_view name);

// The key text (strict UTF-8) as Windows-1252 bytes; nothing when it holds a
// character that the code page lacks. The five positions the code page leaves
// unassigned (U+0081, U+008D, U+008F, U+0090, U+009D) become the bytes of the
// same value, as Windows makes them.
std::optional<SecretString> EncodeWindows1252(std::string_view utf8);

}  // namespace taviencrypt
