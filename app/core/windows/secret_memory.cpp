#include <windows.h>

#include <new>

#include "core/secret.h"

namespace taviencrypt {

void WipeMemory(void* data, std::size_t size) {
    SecureZeroMemory(data, size);
}

uint8_t* AllocateSecretPages(std::size_t size) {
    void* pages = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<uint8_t*>(pages);
}

void ReleaseSecretPages(uint8_t* pages, std::size_t size) noexcept {
    if (pages != nullptr) {
        WipeMemory(pages, size);
        VirtualFree(pages, 0, MEM_RELEASE);
    }
}

}  // namespace taviencrypt
