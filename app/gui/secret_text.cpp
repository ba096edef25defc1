#include "secret_text.h"

#include <string_view>

#include "core/text_codec.h"

namespace taviencrypt {

SecretString Utf8Secret(QStringView text) {
    // Room for the longest result at once (three bytes a unit), so the
    // buffer never grows out of an earlier copy.
    SecretString utf8;
    utf8.reserve(static_cast<std::size_t>(text.size()) * 3);
    const std::u16string_view units(text.utf16(), static_cast<std::size_t>(text.size()));
    // A lone surrogate becomes '?', as the toolkit's own conversion makes it.
    Utf8FromUtf16(units, utf8, LoneSurrogate::Question);
    return utf8;
}

}  // namespace taviencrypt
