#include "win32_text.h"

#include "core/text_codec.h"

namespace taviencrypt {

std::wstring WideFromUtf8Text(std::string_view utf8) {
    std::wstring wide;
    Utf16FromUtf8<wchar_t>(utf8, wide, InvalidUtf8::Replace);
    return wide;
}

std::string Utf8FromWideText(std::wstring_view wide) {
    std::string utf8;
    Utf8FromUtf16(wide, utf8, LoneSurrogate::Replace);
    return utf8;
}

std::wstring WideFromUtf8Name(std::string_view utf8) {
    std::wstring wide;
    Utf16FromUtf8<wchar_t>(utf8, wide, InvalidUtf8::Replace, Surrogates::Allow);
    return wide;
}

std::string Utf8FromWideName(std::wstring_view wide) {
    std::string utf8;
    Utf8FromUtf16(wide, utf8, LoneSurrogate::Keep);
    return utf8;
}

}  // namespace taviencrypt
