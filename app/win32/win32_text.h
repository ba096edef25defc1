// Conversions between the core's UTF-8 and the window system's UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace taviencrypt {

// Invalid sequences become U+FFFD rather than failing: these texts are shown,
// not used as names.
std::wstring WideFromUtf8Text(std::string_view utf8);
std::string Utf8FromWideText(std::wstring_view wide);

// Names of files keep every unit: a lone surrogate, which Windows allows in
// a name, travels as its three-byte form.
std::wstring WideFromUtf8Name(std::string_view utf8);
std::string Utf8FromWideName(std::wstring_view wide);

}  // namespace taviencrypt
