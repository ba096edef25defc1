// A progress sink that records what a job asked of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/progress.h"

namespace testsupport {

class RecordingProgress final : public taviencrypt::ProgressSink {
  public:
    void setRange(uint64_t upper) override { log("range " + std::to_string(upper)); }
    void setStep(uint64_t step) override { log("step " + std::to_string(step)); }
    void stepIt() override {
        ++steps;
        if (events.empty() || events.back() != "stepIt") {
            events.emplace_back("stepIt");
        }
    }
    void resetPosition() override { log("reset"); }

    // Consecutive steps are recorded as one "stepIt" event and counted in steps.
    std::vector<std::string> events;
    uint64_t steps = 0;

  private:
    void log(std::string event) { events.push_back(std::move(event)); }
};

// Runs a callback at the first block, to act while a job is under way.
class HookProgress final : public taviencrypt::ProgressSink {
  public:
    explicit HookProgress(std::function<void()> atFirstStep = {})
        : m_hook(std::move(atFirstStep)) {}
    void setRange(uint64_t) override { m_rangeSet = true; }
    void setStep(uint64_t) override {}
    void stepIt() override {
        if (m_hook) {
            auto hook = std::move(m_hook);
            m_hook = nullptr;
            hook();
        }
    }
    void resetPosition() override {}
    bool rangeSet() const { return m_rangeSet; }

  private:
    std::function<void()> m_hook;
    bool m_rangeSet = false;
};

}  // namespace testsupport
