#include "progress_control_sink.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>

namespace taviencrypt {

void ProgressControlSink::setRange(uint64_t upper) {
    m_upper.store(upper, std::memory_order_relaxed);
    m_position.store(0, std::memory_order_relaxed);
    m_ranged.store(true, std::memory_order_release);
}

int ProgressControlSink::scaled(uint64_t value, uint64_t upper) {
    // The smallest divisor that brings upper within INT_MAX: a range that
    // already fits keeps every step.
    constexpr auto kLimit = static_cast<uint64_t>(INT_MAX);
    const uint64_t divisor = std::max<uint64_t>(upper / kLimit + (upper % kLimit != 0 ? 1 : 0), 1);
    return static_cast<int>(std::min(value, upper) / divisor);
}

void ProgressControlSink::apply(HWND progress) {
    if (!m_ranged.load(std::memory_order_acquire)) {
        return;  // a job that failed before its range leaves the bar alone
    }
    const uint64_t upper = m_upper.load(std::memory_order_relaxed);
    const int shownUpper = scaled(upper, upper);
    if (shownUpper != m_shownUpper) {
        SendMessageW(progress, PBM_SETRANGE32, 0, shownUpper);
        m_shownUpper = shownUpper;
        m_shownPosition = -1;
    }
    const int position = scaled(m_position.load(std::memory_order_relaxed), upper);
    if (position != m_shownPosition) {
        SendMessageW(progress, PBM_SETPOS, static_cast<WPARAM>(position), 0);
        m_shownPosition = position;
    }
}

}  // namespace taviencrypt
