// The job's progress, taken on the job's thread and put on the progress
// control from the dialog's.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "core/progress.h"

namespace taviencrypt {

// The job calls the four operations once per block from its own thread, so
// they only store numbers; apply(), from the dialog's thread a few dozen
// times a second, sends the latest state to the control.
class ProgressControlSink final : public ProgressSink {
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

    void apply(HWND progress);

    // A 64-bit range on the control's 32-bit one: divided down until it fits.
    static int scaled(uint64_t value, uint64_t upper);

  private:
    std::atomic<bool> m_ranged{false};
    std::atomic<uint64_t> m_upper{0};
    std::atomic<uint64_t> m_step{1};
    std::atomic<uint64_t> m_position{0};
    // What the control last got, so that an unchanged state sends nothing.
    int m_shownUpper = -1;
    int m_shownPosition = -1;
};

}  // namespace taviencrypt
