// From the key text a user types to the 32-byte key digest.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/secret.h"

namespace taviencrypt {

// Files made on Western Windows systems hash their key texts in this code page.
inline constexpr const char kDefaultKeyCodePage[] = "WINDOWS-1252";

// Whether text is UTF-8 as EncodeKeyText accepts it: no overlong forms, no
// surrogates, nothing past U+10FFFF, no character cut off at the end.
bool IsValidUtf8(std::string_view text);

// Whether EncodeKeyText can encode into codePage (any name iconv knows).
bool IsKnownCodePage(const char* codePage);

// The key text (UTF-8) as bytes of codePage; nothing when it holds a
// character that the code page lacks or is not valid UTF-8. Windows-1252 maps
// its five unassigned positions (U+0081, U+008D, U+008F, U+0090, U+009D) to
// the bytes of the same value, as Windows does.
std::optional<SecretString> EncodeKeyText(std::string_view utf8,
                                          const char* codePage = kDefaultKeyCodePage);

// SHA-256 of the key bytes: one update, then the final digest.
std::unique_ptr<KeyDigest> DigestKeyBytes(std::string_view keyBytes);

}  // namespace taviencrypt
