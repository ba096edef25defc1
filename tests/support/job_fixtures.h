// The key digest that job tests use, and what the format makes of a file
// under it, from the independent model.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/secret.h"
#include "digest_vectors.h"
#include "reference_cipher.h"

namespace testsupport {

inline const std::array<uint8_t, 32> kJobDigest = fromHex(kDigestVectors[0].digestHex);

inline std::unique_ptr<taviencrypt::KeyDigest> jobDigest() {
    auto digest = std::make_unique<taviencrypt::KeyDigest>();
    digest->bytes = kJobDigest;
    return digest;
}

// The plaintext encrypted under kJobDigest.
inline std::vector<uint8_t> encryptedWithJobDigest(const std::vector<uint8_t>& plain) {
    const std::vector<uint8_t> tavi =
        reference::taviSequence(std::vector<uint8_t>(kJobDigest.begin(), kJobDigest.end()));
    std::array<uint8_t, 128> iv{};
    std::copy(tavi.begin(), tavi.begin() + 128, iv.begin());
    return reference::chain(plain, iv, true);
}

}  // namespace testsupport
