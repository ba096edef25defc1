#include "secret_text.h"

#include <cstddef>

namespace taviencrypt {

namespace {

// What the toolkit's own conversion, and Windows', make of a lone surrogate.
constexpr char32_t kReplacement = U'?';

// The code point at index, and how many UTF-16 units it takes.
char32_t codePointAt(QStringView text, qsizetype index, qsizetype& units) {
    const char16_t unit = text[index].unicode();
    units = 1;
    if (QChar::isHighSurrogate(unit) && index + 1 < text.size() &&
        QChar::isLowSurrogate(text[index + 1].unicode())) {
        units = 2;
        return QChar::surrogateToUcs4(unit, text[index + 1].unicode());
    }
    if (QChar::isSurrogate(unit)) {
        return kReplacement;
    }
    return unit;
}

std::size_t utf8Length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

char* putUtf8(char* out, char32_t c) {
    const auto byte = [](char32_t value) { return static_cast<char>(value & 0xFFU); };
    switch (utf8Length(c)) {
        case 1:
            *out++ = byte(c);
            break;
        case 2:
            *out++ = byte(0xC0 | (c >> 6));
            *out++ = byte(0x80 | (c & 0x3F));
            break;
        case 3:
            *out++ = byte(0xE0 | (c >> 12));
            *out++ = byte(0x80 | ((c >> 6) & 0x3F));
            *out++ = byte(0x80 | (c & 0x3F));
            break;
        default:
            *out++ = byte(0xF0 | (c >> 18));
            *out++ = byte(0x80 | ((c >> 12) & 0x3F));
            *out++ = byte(0x80 | ((c >> 6) & 0x3F));
            *out++ = byte(0x80 | (c & 0x3F));
            break;
    }
    return out;
}

}  // namespace

SecretString Utf8Secret(QStringView text) {
    std::size_t size = 0;
    qsizetype units = 1;
    for (qsizetype i = 0; i < text.size(); i += units) {
        size += utf8Length(codePointAt(text, i, units));
    }
    // One allocation of the final size, so no grown-out-of buffer is freed.
    SecretString utf8;
    utf8.resize(size);
    char* out = utf8.data();
    for (qsizetype i = 0; i < text.size(); i += units) {
        out = putUtf8(out, codePointAt(text, i, units));
    }
    return utf8;
}

}  // namespace taviencrypt
