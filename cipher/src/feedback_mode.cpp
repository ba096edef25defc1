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

uint32_t clampToBlock(uint32_t len) { return len < kBlock ? len : kBlock; }

// Replaces the register bytes with the first len bytes of src, zero-filled.
void takeIntoRegister(const uint8_t* src, uint32_t len) {
    std::memset(g_register.bytes, 0, kBlock);
    std::memcpy(g_register.bytes, src, clampToBlock(len));
}

void combine(uint8_t* buf) {
    for (uint32_t i = 0; i < g_register.length; ++i) {
        buf[i] = static_cast<uint8_t>(buf[i] ^ g_register.bytes[i]);
    }
}

}  // namespace

extern "C" {

QUORVEL_API int cfb_Init(const uint8_t* data, uint32_t len) {
    if (g_register.length != 0) {
        return 0;
    }
    takeIntoRegister(data, len);
    g_register.length = static_cast<uint16_t>(len < kMaxRegisterLength ? len : kMaxRegisterLength);
    return 1;
}

QUORVEL_API int cfb_Encrypt(uint8_t* buf, uint32_t len) {
    if (g_register.length == 0) {
        return 0;
    }
    if (g_register.length > kBlock) {
        reportOverlong();
        return 0;
    }
    combine(buf);
    takeIntoRegister(buf, len);
    return 1;
}

QUORVEL_API int cfb_Decrypt(uint8_t* buf, uint32_t len) {
    if (g_register.length == 0) {
        return 0;
    }
    // The incoming ciphertext becomes the next register, so keep it before
    // the block is decrypted in place.
    Register saved{};
    std::memcpy(saved.bytes, buf, clampToBlock(len));
    saved.length = kBlock;
    if (g_register.length > kBlock) {
        reportOverlong();
        return 0;
    }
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
