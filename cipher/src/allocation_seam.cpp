// The allocation seam of the test build: one chosen allocation fails.
#include "allocation.h"

namespace quorvel {

namespace {

bool g_armed = false;
Allocation g_failing = Allocation::ProductTable;

}  // namespace

void failNextAllocation(Allocation what) {
    g_armed = true;
    g_failing = what;
}

void* allocate(Allocation what, std::size_t size) {
    if (g_armed && what == g_failing) {
        g_armed = false;
        return nullptr;
    }
    return std::malloc(size);
}

}  // namespace quorvel
