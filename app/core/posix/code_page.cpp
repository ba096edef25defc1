#include "core/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <string>

#include "core/key_digest.h"

namespace taviencrypt {

namespace {

// iconv's name of a Windows code page: glibc knows each of them as CPnnn.
std::string iconvName(unsigned codePage) {
    return "CP" + std::to_string(codePage);
}

class Converter {
  public:
    Converter(const char* to, const char* from) : m_handle(iconv_open(to, from)) {}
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

// Converts in one call into out (grown as needed); false when the text
// cannot be converted.
bool convert(iconv_t handle, std::string_view text, SecretString& out) {
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    out.resize(text.size() + 16);
    // iconv takes a non-const pointer but only reads through it, so the key
    // text is converted where it stands instead of in another copy.
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    std::size_t done = 0;
    for (bool flushing = false;;) {
        char* put = out.data() + done;
        std::size_t putLeft = out.size() - done;
        const std::size_t result = flushing ? iconv(handle, nullptr, nullptr, &put, &putLeft)
                                            : iconv(handle, &in, &inLeft, &put, &putLeft);
        done = out.size() - putLeft;
        if (result != static_cast<std::size_t>(-1)) {
            if (flushing) {
                break;
            }
            flushing = true;  // a stateful code page may still owe a shift back
            continue;
        }
        if (errno != E2BIG) {
            return false;  // EILSEQ, EINVAL: not representable or not UTF-8
        }
        out.resize(out.size() * 2);  // the growth wipes the old buffer
    }
    out.truncate(done);
    return true;
}

std::optional<SecretString> convertSecret(std::string_view text, const char* to, const char* from) {
    Converter converter(to, from);
    if (!converter.valid()) {
        return std::nullopt;
    }
    SecretString converted;
    const bool done = convert(converter.handle(), text, converted);
    // A conversion between two code pages passes through buffers inside the
    // converter, which it frees unwiped: push as many harmless characters
    // through it to overwrite what the key left there.
    const std::string filler(text.size(), ' ');
    SecretString scratch;
    convert(converter.handle(), filler, scratch);
    if (!done) {
        return std::nullopt;
    }
    return converted;
}

}  // namespace

const char* DefaultKeyCodePage() {
    return kWindows1252KeyCodePage;
}

bool IsSystemCodePage(unsigned codePage) {
    const Converter converter(iconvName(codePage).c_str(), "UTF-8");
    return converter.valid();
}

std::optional<SecretString> EncodeInSystemCodePage(std::string_view utf8, unsigned codePage) {
    return convertSecret(utf8, iconvName(codePage).c_str(), "UTF-8");
}

std::optional<SecretString> DecodeFromCharset(std::string_view text, const char* charset) {
    return convertSecret(text, "UTF-8", charset);
}

}  // namespace taviencrypt
