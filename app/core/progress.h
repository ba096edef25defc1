// Where a job reports its progress: the four operations of a progress bar.
#pragma once

#include <cstdint>

namespace taviencrypt {

class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    // The bar runs from 0 to upper, one step per block.
    virtual void setRange(uint64_t upper) = 0;
    virtual void setStep(uint64_t step) = 0;
    // Called once per block: keep it cheap, and leave throttling of any
    // drawing to the implementation.
    virtual void stepIt() = 0;
    virtual void resetPosition() = 0;
};

// A sink that ignores everything.
class NullProgress final : public ProgressSink {
  public:
    void setRange(uint64_t) override {}
    void setStep(uint64_t) override {}
    void stepIt() override {}
    void resetPosition() override {}
};

}  // namespace taviencrypt
