// A job's progress, taken on the job's thread and drawn on a dialog's.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/progress.h"

namespace taviencrypt {

// The job calls the four operations from its own thread, once per block, so
// they only store numbers. A dialog's sink reads shown() from the dialog's
// thread a few dozen times a second and puts it on its bar.
class SharedProgress : public ProgressSink {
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

    // The latest state on a bar's int range.
    struct Shown {
        bool ranged = false;  // false until the job has set a range
        int upper = 0;
        int position = 0;
    };
    Shown shown() const;

    // The latest state in blocks, unscaled.
    struct Blocks {
        uint64_t upper = 0;
        uint64_t position = 0;
    };
    Blocks blocks() const {
        return {m_upper.load(std::memory_order_relaxed),
                m_position.load(std::memory_order_relaxed)};
    }

    // A 64-bit range on a bar's int range, divided by the smallest divisor
    // that makes it fit: a range that fits keeps every step. A value past
    // the range (a file that grew) stays at its end.
    static int scaled(uint64_t value, uint64_t upper);

  private:
    std::atomic<bool> m_ranged{false};
    std::atomic<uint64_t> m_upper{0};
    std::atomic<uint64_t> m_step{1};
    std::atomic<uint64_t> m_position{0};
};

}  // namespace taviencrypt
