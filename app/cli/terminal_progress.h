// A progress bar on a terminal, with rate and time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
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
    // One bar for a whole call of count files, blocks blocks of them known
    // before the call (streams count as none): the percentage, the rate and
    // the time left are the call's; the label is the running file's.
    TerminalProgress(int fd, std::size_t count, uint64_t blocks);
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

    // For a bar of a whole call: the next file, and the blocks that the call
    // counted for it (none for a stream). A file that ends before its job
    // resets the bar (a failed check) is done when the next one begins.
    void beginFile(const std::string& name, std::size_t index,
                   std::optional<uint64_t> plannedBlocks);
    // Erases the bar, so that a line can be printed; the next redraw brings
    // it back.
    void clear() { erase(); }

  private:
    using Clock = std::chrono::steady_clock;

    void tick();
    void endFile();
    void draw(Clock::time_point now);
    void erase();

    int m_fd;
    std::string m_counter;
    ShownText m_name;
    int m_columns = 0;
    uint64_t m_upper = 0;
    bool m_rangeKnown = false;
    // A bar of a whole call: its blocks, those of the files done, and the
    // running file's as the call counted them.
    bool m_call = false;
    std::size_t m_count = 1;
    uint64_t m_callUpper = 0;
    uint64_t m_callDone = 0;
    uint64_t m_planned = 0;
    bool m_inFile = false;
    uint64_t m_step = 1;
    uint64_t m_position = 0;
    uint32_t m_untilClockCheck = kStepsPerClockCheck;
    bool m_drawn = false;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
};

}  // namespace taviencrypt::cli
