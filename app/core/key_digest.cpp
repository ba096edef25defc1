#include "key_digest.h"

#include <cryptopp/sha.h>
#include <iconv.h>

#include <cerrno>

namespace taviencrypt {

namespace {

constexpr const char kKeyCodePage[] = "WINDOWS-1252";

class Converter {
  public:
    Converter() : m_handle(iconv_open(kKeyCodePage, "UTF-8")) {}
    ~Converter() {
        if (valid()) {
            iconv_close(m_handle);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return m_handle; }

  private:
    iconv_t m_handle;
};

}  // namespace

std::optional<SecretString> EncodeKeyText(std::string_view utf8) {
    Converter converter;
    if (!converter.valid()) {
        return std::nullopt;
    }
    // Windows-1252 has one byte per character, never more than UTF-8 uses.
    SecretString encoded(std::string(utf8.size(), '\0'));
    // iconv takes a non-const pointer but only reads through it, so the key
    // text is converted where it stands instead of in another copy.
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* out = encoded.str().data();
    std::size_t outLeft = encoded.str().size();
    while (inLeft > 0) {
        if (iconv(converter.handle(), &in, &inLeft, &out, &outLeft) ==
            static_cast<std::size_t>(-1)) {
            return std::nullopt;  // EILSEQ, EINVAL: not representable or not UTF-8
        }
    }
    encoded.str().resize(encoded.str().size() - outLeft);
    return encoded;
}

std::unique_ptr<KeyDigest> DigestKeyBytes(std::string_view keyBytes) {
    auto digest = std::make_unique<KeyDigest>();
    CryptoPP::SHA256 hash;
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(keyBytes.data()), keyBytes.size());
    hash.Final(digest->bytes.data());
    return digest;
}

}  // namespace taviencrypt
