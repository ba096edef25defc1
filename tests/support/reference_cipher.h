// An independent model of the file format, written from its definition for the
// tests: products by shift and reduce (no table), the key recurrence, and the
// block chaining. It shares no code with the library or the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference {

inline constexpr unsigned kReductionPolynomial = 0x11D;  // x^8 + x^4 + x^3 + x^2 + 1
inline constexpr std::size_t kTaviWords = 4224;
inline constexpr std::size_t kBlock = 128;

inline uint8_t gfMultiply(uint8_t a, uint8_t b) {
    unsigned product = 0;
    unsigned shifted = a;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((b >> bit) & 1U) {
            product ^= shifted;
        }
        shifted <<= 1;
        if (shifted & 0x100U) {
            shifted ^= kReductionPolynomial;
        }
    }
    return static_cast<uint8_t>(product);
}

inline std::vector<uint8_t> taviSequence(const std::vector<uint8_t>& key) {
    std::vector<uint8_t> t(kTaviWords);
    for (std::size_t i = 0; i < kTaviWords; ++i) {
        if (i < key.size()) {
            t[i] = gfMultiply(key[i], 9);
        } else if (i % 9 != 0) {
            t[i] = gfMultiply(t[i - 3], t[i - 2]);
        } else {
            t[i] = gfMultiply(t[i - 2], t[i - 4]);
        }
    }
    return t;
}

// Encrypts or decrypts a whole stream: C(0) = P(0) ^ IV, C(k) = P(k) ^ C(k-1).
inline std::vector<uint8_t> chain(const std::vector<uint8_t>& data,
                                  const std::array<uint8_t, kBlock>& iv, bool encrypt) {
    std::vector<uint8_t> out(data.size());
    std::array<uint8_t, kBlock> feedback = iv;
    for (std::size_t start = 0; start < data.size(); start += kBlock) {
        std::array<uint8_t, kBlock> next{};
        for (std::size_t i = 0; i < kBlock && start + i < data.size(); ++i) {
            out[start + i] = static_cast<uint8_t>(data[start + i] ^ feedback[i]);
            next[i] = encrypt ? out[start + i] : data[start + i];
        }
        feedback = next;
    }
    return out;
}

}  // namespace reference
