// The conversions between UTF-8 and UTF-16 that names and keys go through:
// valid UTF-8 comes back as it was, and the code page's name and its
// encoding of a key take any text.
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::u16string units;
    const bool converted = taviencrypt::Utf16FromUtf8<char16_t>(
        text, units, taviencrypt::InvalidUtf8::Refuse, taviencrypt::Surrogates::Refuse);
    if (converted != taviencrypt::IsValidUtf8(text)) {
        std::abort();
    }
    if (converted) {
        std::string back;
        if (!taviencrypt::Utf8FromUtf16(std::u16string_view(units), back,
                                        taviencrypt::LoneSurrogate::Keep) ||
            back != text) {
            std::abort();
        }
    }
    taviencrypt::KeyCodePageNumber(text);
    taviencrypt::EncodeWindows1252(text);
    return 0;
}
