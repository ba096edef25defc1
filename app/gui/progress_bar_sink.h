// The job's progress, taken on the job's thread and drawn on the dialog's.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/progress.h"

class QProgressBar;

namespace taviencrypt {

// The job calls the four operations from its own thread, once per block, so
// they only store numbers. apply(), from the user-interface thread a few
// dozen times a second, puts the latest state on the bar.
class ProgressBarSink final : public ProgressSink {
  public:
    void setRange(uint64_t upper) override;
    void setStep(uint64_t step) override { m_step.store(step, std::memory_order_relaxed); }
    void stepIt() override {
        // One thread writes, so a plain load and store is enough.
        const uint64_t position = m_position.load(std::memory_order_relaxed);
        m_position.store(position + m_step.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
    }
    void resetPosition() override { m_position.store(0, std::memory_order_relaxed); }

    void apply(QProgressBar& bar) const;

    // A 64-bit range on the bar's int range: divided down until it fits.
    static int scaled(uint64_t value, uint64_t upper);
    static int scaledUpper(uint64_t upper) { return scaled(upper, upper); }

  private:
    std::atomic<bool> m_ranged{false};
    std::atomic<uint64_t> m_upper{0};
    std::atomic<uint64_t> m_step{1};
    std::atomic<uint64_t> m_position{0};
};

}  // namespace taviencrypt
