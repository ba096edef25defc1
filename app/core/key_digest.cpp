#include "key_digest.h"

#include <cryptopp/sha.h>

#include "core/code_page.h"
#include "core/text_codec.h"

namespace taviencrypt {

bool IsKnownCodePage(const char* codePage) {
    const std::optional<unsigned> number = KeyCodePageNumber(codePage);
    if (!number) {
        return false;
    }
    // Both are encoded here, whatever the system's converter has.
    return *number == kWindows1252CodePage || *number == kUtf8CodePage || IsSystemCodePage(*number);
}

std::optional<SecretString> EncodeKeyText(std::string_view utf8, const char* codePage) {
    const std::optional<unsigned> number = KeyCodePageNumber(codePage);
    if (!number || !IsValidUtf8(utf8)) {
        return std::nullopt;
    }
    if (*number == kWindows1252CodePage) {
        // Glibc does not define the five unassigned positions, so this code
        // page is encoded here; it also needs no converter with buffers of its own.
        return EncodeWindows1252(utf8);
    }
    if (*number == kUtf8CodePage) {
        return SecretString(utf8);
    }
    return EncodeInSystemCodePage(utf8, *number);
}

std::unique_ptr<KeyDigest> DigestKeyBytes(std::string_view keyBytes) {
    auto digest = std::make_unique<KeyDigest>();
    CryptoPP::SHA256 hash;
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(keyBytes.data()), keyBytes.size());
    hash.Final(digest->bytes.data());
    return digest;
}

}  // namespace taviencrypt
