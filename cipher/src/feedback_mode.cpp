// The 128-byte feedback mode over one process-wide register.

#include <cstdio>
#include <cstring>

#include "quorvel.h"

namespace {

constexpr uint32_t kBlock = QUORVEL_BLOCK_BYTES;
// The register length is 16 bits wide; longer loads are held as this value,
// which is overlong like any length above one block.
constexpr uint32_t kMaxRegisterLength = 0xFFFF;

struct Register {
    uint8_t bytes[kBlock];
    uint16_t length;  // 0: empty; 1..128: loaded; above: overlong
};

Register g_register{};

void reportOverlong() {
    std::fputs("Cipher: Source length exceeds maximum block length!\n", stderr);
}

uint32_t clampToBlock(uint32_t len) {
    return len < kBlock ? len : kBlock;
}

// Replaces the register bytes with the first len bytes of src, zero-filled.
// src may be null when len is 0.
void takeIntoRegister(const uint8_t* src, uint32_t len) {
    std::memset(g_register.bytes, 0, kBlock);
    if (len != 0) {
        std::memcpy(g_register.bytes, src, clampToBlock(len));
    }
}

// Only called with a usable register length (1..128).
void combine(uint8_t* buf) {
    const uint32_t length = g_register.length;
    uint32_t i = 0;
    // Eight bytes at a time; memcpy keeps the loads and stores free of
    // alignment and aliasing assumptions.
    for (; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t)) {
        uint64_t data = 0;
        uint64_t feedback = 0;
        std::memcpy(&data, buf + i, sizeof data);
        std::memcpy(&feedback, g_register.bytes + i, sizeof feedback);
        data ^= feedback;
        std::memcpy(buf + i, &data, sizeof data);
    }
    for (; i < length; ++i) {
        buf[i] = static_cast<uint8_t>(buf[i] ^ g_register.bytes[i]);
    }
}

// The common case of a full register and a full block, in one pass: each
// word of the block is combined, and its ciphertext goes straight back into
// the register. Gives the same result as combine() and takeIntoRegister().
void transformFullBlock(uint8_t* buf, bool encrypt) {
    for (uint32_t i = 0; i < kBlock; i += sizeof(uint64_t)) {
        uint64_t data = 0;
        uint64_t feedback = 0;
        std::memcpy(&data, buf + i, sizeof data);
        std::memcpy(&feedback, g_register.bytes + i, sizeof feedback);
        const uint64_t result = data ^ feedback;
        std::memcpy(buf + i, &result, sizeof result);
        const uint64_t ciphertext = encrypt ? result : data;
        std::memcpy(g_register.bytes + i, &ciphertext, sizeof ciphertext);
    }
}

}  // namespace

extern "C" {

QUORVEL_API int cfb_Init(const uint8_t* data, uint32_t len) {
    // A load of nothing needs no data, so only null with bytes to read is refused.
    if (g_register.length != 0 || (data == nullptr && len != 0)) {
        return 0;
    }
    takeIntoRegister(data, len);
    g_register.length = static_cast<uint16_t>(len < kMaxRegisterLength ? len : kMaxRegisterLength);
    return 1;
}

// Every refusal comes before the buffer is read. The null test comes first, and
// is silent, whatever len: the whole register length is combined even when len
// is 0.
QUORVEL_API int cfb_Encrypt(uint8_t* buf, uint32_t len) {
    if (buf == nullptr || g_register.length == 0) {
        return 0;
    }
    if (g_register.length > kBlock) {
        reportOverlong();
        return 0;
    }
    if (g_register.length == kBlock && len >= kBlock) {
        transformFullBlock(buf, true);
        return 1;
    }
    combine(buf);
    takeIntoRegister(buf, len);
    return 1;
}

QUORVEL_API int cfb_Decrypt(uint8_t* buf, uint32_t len) {
    if (buf == nullptr || g_register.length == 0) {
        return 0;
    }
    if (g_register.length > kBlock) {
        reportOverlong();
        return 0;
    }
    if (g_register.length == kBlock && len >= kBlock) {
        transformFullBlock(buf, false);
        return 1;
    }
    // The incoming ciphertext becomes the next register, so keep it before
    // the block is decrypted in place.
    Register saved{};
    std::memcpy(saved.bytes, buf, clampToBlock(len));
    saved.length = kBlock;
    combine(buf);
    takeIntoRegister(saved.bytes, saved.length);
    return 1;
}

QUORVEL_API int cfb_Reset(void) {
    std::memset(g_register.bytes, 0, kBlock);
    g_register.length = 0;
    return 0;
}

}  // extern "C"
