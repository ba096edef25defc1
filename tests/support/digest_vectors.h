// Key texts with their SHA-256 digests, from outside the program: FIPS 180
// examples, and sha256sum over the Windows-1252 bytes of the text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace testsupport {

struct DigestVector {
    const char* name;
    const char* keyUtf8;
    const char* digestHex;
};

inline const DigestVector kDigestVectors[] = {
    {"fips_abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"one_blank", " ", "36a9e7f1c95b82ffb99743e0c5c4ce95d83c9a430aac59f84ef3cbfab6145068"},
    {"ascii_words", "correct horse",
     "4104d36f8da2c254349f85836793ebe029e0c957063a34c91c2e9203187b5631"},
    // 47 72 FC DF 65 20 80 75 72 6F in Windows-1252.
    {"windows_1252_letters",
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x82\xAC"
     "uro",
     "ea15f65c6a42b6983ff379dc81d98b593df7209ecf09e3a28a737f9b8c9952b1"},
};

// Key texts hashed in another code page than Windows-1252: sha256sum over
// the bytes noted, taken from the code page's table.
inline const DigestVector kCyrillicDigestVectors[] = {
    // CF F0 E8 E2 E5 F2 in Windows-1251.
    {"cyrillic_in_cp1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
     "103beab85aff4f8b5fbd13298ad26f48d02301d684cce645785f30f07197b310"},
};

inline std::array<uint8_t, 32> fromHex(const std::string& hex) {
    std::array<uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace testsupport
