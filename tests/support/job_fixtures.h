// The key digest that job tests use, and what the format makes of a file
// under it, from the independent model.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/secret.h"
#include "core/transform_file.h"
#include "digest_vectors.h"
#include "reference_cipher.h"

namespace testsupport {

inline const std::array<uint8_t, 32> kJobDigest = fromHex(kDigestVectors[0].digestHex);

inline std::unique_ptr<taviencrypt::KeyDigest> digestOf(const std::array<uint8_t, 32>& bytes) {
    auto digest = std::make_unique<taviencrypt::KeyDigest>();
    digest->bytes = bytes;
    return digest;
}

inline std::unique_ptr<taviencrypt::KeyDigest> jobDigest() {
    return digestOf(kJobDigest);
}

// The initial register under a digest, from the format's definition.
inline std::array<uint8_t, 128> ivForDigest(const std::array<uint8_t, 32>& digest) {
    const std::vector<uint8_t> tavi =
        reference::taviSequence(std::vector<uint8_t>(digest.begin(), digest.end()));
    std::array<uint8_t, 128> iv{};
    std::copy(tavi.begin(), tavi.begin() + 128, iv.begin());
    return iv;
}

// What the format makes of bytes under a digest.
inline std::vector<uint8_t> transformedWith(const std::vector<uint8_t>& bytes,
                                            const std::array<uint8_t, 32>& digest, bool encrypt) {
    return reference::chain(bytes, ivForDigest(digest), encrypt);
}

// The plaintext encrypted under kJobDigest.
inline std::vector<uint8_t> encryptedWithJobDigest(const std::vector<uint8_t>& plain) {
    return transformedWith(plain, kJobDigest, true);
}

// The file job on input under kJobDigest.
inline taviencrypt::JobOutcome runFileJob(const std::string& input, bool encrypt = true,
                                          const taviencrypt::JobOptions& options = {},
                                          taviencrypt::ProgressSink* progress = nullptr,
                                          const taviencrypt::CallShares& shares = {}) {
    taviencrypt::NullProgress none;
    return taviencrypt::TransformFile(input, jobDigest(), encrypt ? 1 : 0,
                                      progress != nullptr ? *progress : none, options, shares);
}

}  // namespace testsupport
