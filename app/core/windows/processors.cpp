#include "core/processors.h"

#include <windows.h>

#include <algorithm>
#include <bitset>

namespace taviencrypt {

std::size_t ProcessorsForCall() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) {
        return 1;
    }
    return std::bitset<sizeof(DWORD_PTR) * 8>(process).count();
}

std::size_t DefaultJobCount() {
    return std::min(ProcessorsForCall(), kMostDefaultJobs);
}

std::optional<DescriptorRoom> DescriptorsNow() {
    // Handles are not counted against a small limit per process.
    return std::nullopt;
}

}  // namespace taviencrypt
