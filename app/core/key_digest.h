// From the key text a user types to the 32-byte key digest.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/code_page.h"
#include "core/secret.h"

namespace taviencrypt {

// Files made on Western Windows systems hash their key texts in this code
// page; it is the default on POSIX systems (DefaultKeyCodePage).
inline constexpr const char kWindows1252KeyCodePage[] = "WINDOWS-1252";

// Whether EncodeKeyText can encode into codePage: one of the names
// KeyCodePageNumber (core/text_codec.h) takes, and a code page the system has.
bool IsKnownCodePage(const char* codePage);

// The key text (UTF-8) as bytes of codePage; nothing when it holds a
// character that the code page lacks, is not strict UTF-8, or the code page
// is not one of those IsKnownCodePage takes.
std::optional<SecretString> EncodeKeyText(std::string_view utf8,
                                          const char* codePage = DefaultKeyCodePage());

// SHA-256 of the key bytes: one update, then the final digest.
std::unique_ptr<KeyDigest> DigestKeyBytes(std::string_view keyBytes);

}  // namespace taviencrypt
