#include "cli/printable.h"

#ifndef _WIN32
#include <langinfo.h>
#include <locale.h>

#include <clocale>
#include <cwchar>
#include <cwctype>
#endif

#include "core/text_codec.h"

namespace taviencrypt::cli {

namespace {

// C0, DEL, C1, the line and paragraph separators, which break the line as
// a newline does, and the bidirectional formatting characters, which reorder
// what follows them on the line: a name could make itself read as another.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Each byte as \ and three octal digits; returns the columns taken.
std::size_t appendOctal(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += '\\';
        out += static_cast<char>('0' + (byte >> 6));
        out += static_cast<char>('0' + ((byte >> 3) & 7));
        out += static_cast<char>('0' + (byte & 7));
    }
    return bytes.size() * 4;
}

// Columns of a character by the East Asian wide and fullwidth ranges and the
// common combining marks, where the system gives no width of its own.
std::size_t tableColumns(char32_t c) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr Range kCombining[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
        {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0x302A, 0x302D}, {0x3099, 0x309A}, {0xFE00, 0xFE0F},
        {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    };
    static constexpr Range kWide[] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},
        {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
        {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
        {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
        {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const Range& range : kCombining) {
        if (c >= range.first && c <= range.last) {
            return 0;
        }
    }
    for (const Range& range : kWide) {
        if (c >= range.first && c <= range.last) {
            return 2;
        }
    }
    return 1;
}

#ifdef _WIN32

// Names come from the UTF-16 command line and may hold lone surrogates.
constexpr Surrogates kNameSurrogates = Surrogates::Allow;

std::size_t columnsOf(char32_t c) {
    return tableColumns(c);
}

#else

constexpr Surrogates kNameSurrogates = Surrogates::Refuse;

struct ProgramLocale {
    // UTF-8, or ASCII as in the C locale, whose terminals mostly show UTF-8.
    bool utf8 = true;
    // For the widths of characters beyond ASCII when the locale is C.
    locale_t widths = static_cast<locale_t>(0);
};

// The locale's character set, taken from the environment once.
const ProgramLocale& programLocale() {
    static const ProgramLocale locale = [] {
        ProgramLocale taken;
        std::setlocale(LC_CTYPE, "");
        const char* codeset = nl_langinfo(CODESET);
        const std::string name = codeset != nullptr ? codeset : "";
        taken.utf8 = name == "UTF-8" || name == "ANSI_X3.4-1968" || name.empty();
        if (taken.utf8 && name != "UTF-8") {
            taken.widths = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        }
        return taken;
    }();
    return locale;
}

// wcwidth needs a UTF-8 locale to know characters beyond ASCII.
std::size_t columnsOf(char32_t c) {
    const locale_t widths = programLocale().widths;
    const locale_t saved = widths != static_cast<locale_t>(0) ? uselocale(widths) : nullptr;
    const int width = wcwidth(static_cast<wchar_t>(c));
    if (saved != nullptr) {
        uselocale(saved);
    }
    return width >= 0 ? static_cast<std::size_t>(width) : tableColumns(c);
}

#endif

// One UTF-8 character at text[at], or the bytes there that are none;
// returns its columns.
std::size_t appendUtf8Character(std::string& out, std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    const char32_t c = DecodeUtf8(text, at, kNameSurrogates);
    const std::string_view bytes = text.substr(start, at - start);
    if (c == kNoCharacter || isControl(c)) {
        return appendOctal(out, bytes);
    }
    if (IsSurrogate(c)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
            out += kHex[(c >> shift) & 0xFU];
        }
        return 6;
    }
    out += bytes;
    return c < 0x80 ? 1 : columnsOf(c);
}

#ifdef _WIN32

std::size_t appendCharacter(std::string& out, std::string_view text, std::size_t& at) {
    return appendUtf8Character(out, text, at);
}

#else

// One character of the locale's own multibyte set at text[at], or one byte
// that is none; returns its columns.
std::size_t appendLocaleCharacter(std::string& out, std::string_view text, std::size_t& at) {
    std::mbstate_t state{};
    wchar_t c = 0;
    const std::size_t length = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
    if (length == 0 || length > text.size() - at) {
        return appendOctal(out, text.substr(at++, 1));  // NUL, invalid or cut off
    }
    const std::string_view bytes = text.substr(at, length);
    at += length;
    const int width = wcwidth(c);
    if (std::iswcntrl(static_cast<wint_t>(c)) || isControl(static_cast<char32_t>(c)) || width < 0) {
        return appendOctal(out, bytes);
    }
    out += bytes;
    return static_cast<std::size_t>(width);
}

std::size_t appendCharacter(std::string& out, std::string_view text, std::size_t& at) {
    return programLocale().utf8 ? appendUtf8Character(out, text, at)
                                : appendLocaleCharacter(out, text, at);
}

#endif

}  // namespace

ShownText::ShownText(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t columns = appendCharacter(m_text, text, at);
        m_pieces.push_back({m_text.size(), columns});
        m_columns += columns;
    }
}

ShownText ShownText::lastColumns(std::size_t columns) const {
    std::size_t first = m_pieces.size();
    std::size_t kept = 0;
    while (first > 0 && kept + m_pieces[first - 1].columns <= columns) {
        --first;
        kept += m_pieces[first].columns;
    }
    const std::size_t from = first == 0 ? 0 : m_pieces[first - 1].end;
    ShownText end;
    end.m_text = m_text.substr(from);
    for (std::size_t i = first; i < m_pieces.size(); ++i) {
        end.m_pieces.push_back({m_pieces[i].end - from, m_pieces[i].columns});
    }
    end.m_columns = kept;
    return end;
}

void ShownText::append(const ShownText& other) {
    const std::size_t offset = m_text.size();
    m_text += other.m_text;
    for (const Piece& piece : other.m_pieces) {
        m_pieces.push_back({piece.end + offset, piece.columns});
    }
    m_columns += other.m_columns;
}

std::string Printable(std::string_view text) {
    return ShownText(text).text();
}

}  // namespace taviencrypt::cli
