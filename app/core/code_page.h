// Key texts into code pages other than Windows-1252, through the system's
// own converter (iconv on POSIX, WideCharToMultiByte on Windows).
#pragma once

#include <optional>
#include <string_view>

#include "core/secret.h"

namespace taviencrypt {

// Whether the system's converter knows codePage by this name.
bool IsSystemCodePage(const char* codePage);

// The UTF-8 text as bytes of codePage; nothing when the text holds a
// character that the code page lacks, is not valid UTF-8, or the code page
// is unknown. Every buffer the conversion used is wiped.
std::optional<SecretString> EncodeInSystemCodePage(std::string_view utf8, const char* codePage);

}  // namespace taviencrypt
