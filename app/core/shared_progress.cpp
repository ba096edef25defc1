#include "shared_progress.h"

#include <algorithm>
#include <climits>

namespace taviencrypt {

void SharedProgress::setRange(uint64_t upper) {
    m_upper.store(upper, std::memory_order_relaxed);
    m_position.store(0, std::memory_order_relaxed);
    m_ranged.store(true, std::memory_order_release);
}

SharedProgress::Shown SharedProgress::shown() const {
    Shown state;
    state.ranged = m_ranged.load(std::memory_order_acquire);
    if (state.ranged) {
        const uint64_t upper = m_upper.load(std::memory_order_relaxed);
        state.upper = scaled(upper, upper);
        state.position = scaled(m_position.load(std::memory_order_relaxed), upper);
    }
    return state;
}

int SharedProgress::scaled(uint64_t value, uint64_t upper) {
    constexpr auto kLimit = static_cast<uint64_t>(INT_MAX);
    const uint64_t divisor = std::max<uint64_t>(upper / kLimit + (upper % kLimit != 0 ? 1 : 0), 1);
    return static_cast<int>(std::min(value, upper) / divisor);
}

}  // namespace taviencrypt
