// Stands in for the job's page allocator: the linker takes these before the
// platform's own, so a test can make the pipeline's pages unobtainable.
#include <atomic>
#include <cstring>
#include <new>

#include "core/secret.h"
#include "memory_seam.h"

namespace testsupport {

std::atomic<bool> g_noPages{false};

}  // namespace testsupport

namespace taviencrypt {

void WipeMemory(void* data, std::size_t size) {
    volatile auto* bytes = static_cast<volatile uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

uint8_t* AllocateSecretPages(std::size_t size) {
    if (testsupport::g_noPages.load()) {
        throw std::bad_alloc();
    }
    return new uint8_t[size]();
}

void ReleaseSecretPages(uint8_t* pages, std::size_t size) noexcept {
    if (pages != nullptr) {
        WipeMemory(pages, size);
        delete[] pages;
    }
}

}  // namespace taviencrypt
