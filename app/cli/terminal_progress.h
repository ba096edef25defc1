// A progress bar on a terminal, with rate and time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/printable.h"
#include "core/progress.h"

namespace taviencrypt::cli {

class TerminalProgress final : public ProgressSink {
  public:
    // Blocks between looks at the clock: 512 KiB, so a step costs an increment.
    static constexpr uint32_t kStepsPerClockCheck = 4096;

    // Draws on fd, which must be a terminal, labelled with name (escaped as
    // Printable does, and cut to the terminal's columns by its display
    // width); with more than one file, the label starts with [index/count].
    TerminalProgress(int fd, const std::string& name, std::size_t index = 1, std::size_t count = 1);
    // Erases the bar if one is showing.
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void setRange(uint64_t upper) override;
    void setStep(uint64_t step) override { m_step = step; }
    void stepIt() override {
        m_position += m_step;
        if (--m_untilClockCheck == 0) {
            tick();
        }
    }
    void resetPosition() override;

  private:
    using Clock = std::chrono::steady_clock;

    void tick();
    void draw(Clock::time_point now);
    void erase();

    int m_fd;
    std::string m_counter;
    ShownText m_name;
    int m_columns = 0;
    uint64_t m_upper = 0;
    bool m_rangeKnown = false;
    uint64_t m_step = 1;
    uint64_t m_position = 0;
    uint32_t m_untilClockCheck = kStepsPerClockCheck;
    bool m_drawn = false;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
};

}  // namespace taviencrypt::cli
