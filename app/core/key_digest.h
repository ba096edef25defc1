// From the key text a user types to the 32-byte key digest.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/secret.h"

namespace taviencrypt {

// The key text (UTF-8) as Windows-1252 bytes, one per character; nothing when
// it holds a character that Windows-1252 lacks or is not valid UTF-8. Files
// made on Western Windows systems hash their key texts in this code page.
std::optional<SecretString> EncodeKeyText(std::string_view utf8);

// SHA-256 of the key bytes: one update, then the final digest.
std::unique_ptr<KeyDigest> DigestKeyBytes(std::string_view keyBytes);

}  // namespace taviencrypt
