// Names as the terminal shows them: whatever a name holds, what is shown
// holds no control character, and its last columns keep within their bound.
#include <cstdlib>
#include <string_view>

#include "cli/printable.h"

namespace {

bool holdsControls(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const taviencrypt::cli::ShownText shown(name);
    if (holdsControls(shown.text())) {
        std::abort();
    }
    const std::size_t bound = size % 40;
    if (shown.lastColumns(bound).columns() > bound) {
        std::abort();
    }
    return 0;
}
