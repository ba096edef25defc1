#include <string.h>
#include <sys/mman.h>

#include <new>

#include "core/secret.h"

namespace taviencrypt {

void WipeMemory(void* data, std::size_t size) {
    explicit_bzero(data, size);
}

uint8_t* AllocateSecretPages(std::size_t size) {
    // Populated in one call: a page fault for each page, as it is first
    // touched, costs more than the whole of a small job's cipher.
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<uint8_t*>(pages);
}

void ReleaseSecretPages(uint8_t* pages, std::size_t size) noexcept {
    if (pages != nullptr) {
        WipeMemory(pages, size);
        munmap(pages, size);
    }
}

}  // namespace taviencrypt
