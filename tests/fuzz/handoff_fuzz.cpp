// The hand-off message, which comes from another process: whatever it
// takes, it takes exactly what the sender would have written.
#include <cstdlib>

#include "core/selection_handoff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The token a sender needs, here the bytes where it stands in the message.
    taviencrypt::Handoff::Token token{};
    for (std::size_t i = 0; i < token.size() && 12 + i < size; ++i) {
        token[i] = data[12 + i];
    }
    for (const auto direction :
         {taviencrypt::Direction::Encrypt, taviencrypt::Direction::Decrypt}) {
        const auto got = taviencrypt::DecodeHandoff(data, size, token, direction);
        if (!got) {
            continue;
        }
        const std::vector<uint8_t> again = taviencrypt::EncodeHandoff(*got);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
            std::abort();
        }
    }
    return 0;
}
