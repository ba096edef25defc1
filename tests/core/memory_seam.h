// The page allocator of memory_seam.cpp.
#pragma once

#include <atomic>

namespace testsupport {

// While set, no pages for a job's pipeline can be had.
extern std::atomic<bool> g_noPages;

}  // namespace testsupport
