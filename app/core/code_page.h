// Key texts into the code pages that Windows-1252's own encoder and UTF-8
// do not cover, through the system's converter (iconv on POSIX,
// WideCharToMultiByte on Windows). Code pages go by their Windows numbers
// (KeyCodePageNumber in core/text_codec.h).
#pragma once

#include <optional>
#include <string_view>

#include "core/secret.h"

namespace taviencrypt {

// Whether the system's converter has the code page.
bool IsSystemCodePage(unsigned codePage);

// The name (as KeyCodePageNumber takes it) of the code page a key is hashed
// in when none is chosen: on Windows the system's ANSI code page, as every
// other program there makes a key text into bytes ("UTF-8" where that is
// UTF-8); on POSIX systems Windows-1252, the code page of Western Windows.
// The same name on every call of a run.
const char* DefaultKeyCodePage();

// The UTF-8 text as bytes of codePage; nothing when the text holds a
// character that the code page lacks, is not valid UTF-8, or the system has
// no such code page. Every buffer the conversion used is wiped.
std::optional<SecretString> EncodeInSystemCodePage(std::string_view utf8, unsigned codePage);

#ifndef _WIN32
// A typed key from the terminal's character set (as nl_langinfo names it)
// into UTF-8, as carefully; nothing when it is not valid there.
std::optional<SecretString> DecodeFromCharset(std::string_view text, const char* charset);
#endif

}  // namespace taviencrypt
