#include "progress_bar_sink.h"

#include <QProgressBar>

#include <algorithm>
#include <climits>

namespace taviencrypt {

namespace {

constexpr int kEmptyRangeUpper = 1;

}  // namespace

void ProgressBarSink::setRange(uint64_t upper) {
    m_upper.store(upper, std::memory_order_relaxed);
    m_position.store(0, std::memory_order_relaxed);
    m_ranged.store(true, std::memory_order_release);
}

int ProgressBarSink::scaled(uint64_t value, uint64_t upper) {
    const uint64_t divisor = upper / static_cast<uint64_t>(INT_MAX) + 1;
    const uint64_t result = (value < upper ? value : upper) / divisor;
    return static_cast<int>(result);
}

void ProgressBarSink::apply(QProgressBar& bar) const {
    if (!m_ranged.load(std::memory_order_acquire)) {
        return;  // a job that failed before its range leaves the bar alone
    }
    const uint64_t upper = m_upper.load(std::memory_order_relaxed);
    // The toolkit draws a range of 0 to 0 as an animated busy bar; an empty
    // job's range must look like an empty, still bar.
    const int maximum = std::max(scaledUpper(upper), kEmptyRangeUpper);
    if (bar.minimum() != 0 || bar.maximum() != maximum) {
        bar.setRange(0, maximum);
    }
    const int value = scaled(m_position.load(std::memory_order_relaxed), upper);
    if (bar.value() != value) {
        bar.setValue(value);
    }
}

}  // namespace taviencrypt
