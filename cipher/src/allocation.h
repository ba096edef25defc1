// Every heap allocation the library makes goes through allocate(), so that
// tests can make a chosen one fail. The shipped library calls malloc directly;
// only the test build of the objects (QUORVEL_ALLOCATION_SEAM) has the seam.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace quorvel {

// What an allocation is for, so a test names the one that fails.
enum class Allocation {
    ProductTable,
    WordListRecord,
    WordListWords,
};

#if defined(QUORVEL_ALLOCATION_SEAM)

// Null for the allocation chosen by failNextAllocation(), malloc otherwise.
void* allocate(Allocation what, std::size_t size);

// The next allocation for what returns null; later ones succeed again.
void failNextAllocation(Allocation what);

#else

inline void* allocate(Allocation /*what*/, std::size_t size) {
    return std::malloc(size);
}

#endif

}  // namespace quorvel
