// The format's reference model as a program, for scripts that compare a
// file made by the dialog with the bytes it must hold. The key is one of the
// digest vectors, whose digests come from outside the program.
//   reference_encrypt key NAME             prints the key text (UTF-8)
//   reference_encrypt encrypt NAME IN OUT  writes the encryption of IN to OUT
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "digest_vectors.h"
#include "reference_cipher.h"

namespace {

const testsupport::DigestVector* vectorNamed(const char* name) {
    for (const testsupport::DigestVector& vector : testsupport::kDigestVectors) {
        if (std::strcmp(vector.name, name) == 0) {
            return &vector;
        }
    }
    for (const testsupport::DigestVector& vector : testsupport::kCyrillicDigestVectors) {
        if (std::strcmp(vector.name, name) == 0) {
            return &vector;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: reference_encrypt key|encrypt NAME [IN OUT]\n");
        return 2;
    }
    const testsupport::DigestVector* vector = vectorNamed(argv[2]);
    if (vector == nullptr) {
        std::fprintf(stderr, "no key vector %s\n", argv[2]);
        return 2;
    }
    if (std::strcmp(argv[1], "key") == 0) {
        std::fputs(vector->keyUtf8, stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "encrypt") != 0 || argc != 5) {
        std::fprintf(stderr, "usage: reference_encrypt encrypt NAME IN OUT\n");
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[3]);
        return 1;
    }
    const std::vector<uint8_t> plain((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const std::array<uint8_t, 32> digest = testsupport::fromHex(vector->digestHex);
    const std::vector<uint8_t> tavi = reference::taviSequence({digest.begin(), digest.end()});
    std::array<uint8_t, reference::kBlock> iv{};
    std::copy(tavi.begin(), tavi.begin() + reference::kBlock, iv.begin());
    const std::vector<uint8_t> encrypted = reference::chain(plain, iv, true);
    std::ofstream out(argv[4], std::ios::binary);
    out.write(reinterpret_cast<const char*>(encrypted.data()),
              static_cast<std::streamsize>(encrypted.size()));
    return out ? 0 : 1;
}
