#include "cli/terminal_progress.h"

#include <algorithm>
#include <cstdio>

#include "cli/console.h"
#include "cli/printable.h"

namespace taviencrypt::cli {

namespace {

using namespace std::chrono_literals;

// Short jobs show no bar at all.
constexpr auto kShowAfter = 500ms;
constexpr auto kRedrawEvery = 100ms;
constexpr std::size_t kBarWidth = 30;
constexpr std::size_t kNarrowBarWidth = 10;
// The shortest name worth showing: "..." and a few characters of its end.
constexpr std::size_t kShortestName = 8;
constexpr double kBytesPerStep = 128.0;
constexpr double kMebibyte = 1024.0 * 1024.0;
constexpr const char kEllipsis[] = "...";

// Keeps the end of the name, where the file's own name is.
ShownText fitName(const ShownText& name, std::size_t width) {
    if (name.columns() <= width) {
        return name;
    }
    const std::size_t ellipsis = sizeof kEllipsis - 1;
    if (width <= ellipsis) {
        return name.lastColumns(width);
    }
    ShownText fitted(kEllipsis);
    fitted.append(name.lastColumns(width - ellipsis));
    return fitted;
}

}  // namespace

TerminalProgress::TerminalProgress(int fd, const std::string& name, std::size_t index,
                                   std::size_t count)
    : m_fd(fd), m_name(name) {
    if (count > 1) {
        m_counter = "[" + std::to_string(index) + "/" + std::to_string(count) + "] ";
    }
    TakeTerminalResize();
    m_columns = TerminalColumns(fd);
    m_start = Clock::now();
    m_lastDraw = m_start;
}

TerminalProgress::TerminalProgress(int fd, std::size_t count, uint64_t blocks)
    : m_fd(fd), m_name(std::string()), m_call(true), m_count(count), m_callUpper(blocks) {
    TakeTerminalResize();
    m_columns = TerminalColumns(fd);
    m_start = Clock::now();
    m_lastDraw = m_start;
}

void TerminalProgress::beginFile(const std::string& name, std::size_t index,
                                 std::optional<uint64_t> plannedBlocks) {
    endFile();
    m_name = ShownText(name);
    m_counter =
        m_count > 1 ? "[" + std::to_string(index) + "/" + std::to_string(m_count) + "] " : "";
    m_rangeKnown = plannedBlocks.has_value();
    m_planned = plannedBlocks.value_or(0);
    m_upper = m_planned;
    m_position = 0;
    m_inFile = true;
    tick();  // files of a few blocks each would otherwise rarely look at the clock
}

void TerminalProgress::endFile() {
    if (m_inFile) {
        // Done, whatever its end: the call has that much less left.
        m_callDone += m_planned;
        m_position = 0;
        m_inFile = false;
    }
}

TerminalProgress::~TerminalProgress() {
    erase();
}

void TerminalProgress::setRange(uint64_t upper) {
    if (m_call) {
        // The file may have grown or shrunk since the call counted it.
        m_callUpper = m_callUpper - std::min(m_callUpper, m_planned) + upper;
        m_planned = upper;
        m_upper = upper;
        m_rangeKnown = true;
        m_position = 0;
        m_inFile = true;
        return;
    }
    m_upper = upper;
    m_rangeKnown = true;
    m_position = 0;
    m_untilClockCheck = kStepsPerClockCheck;
    erase();
    m_start = Clock::now();
    m_lastDraw = m_start;
}

void TerminalProgress::tick() {
    m_untilClockCheck = kStepsPerClockCheck;
    const auto now = Clock::now();
    if (now - m_start >= kShowAfter && now - m_lastDraw >= kRedrawEvery) {
        draw(now);
    }
}

void TerminalProgress::draw(Clock::time_point now) {
    if (TakeTerminalResize()) {
        m_columns = TerminalColumns(m_fd);
    }
    m_lastDraw = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    // A bar of a whole call runs over all of its files; a stream among
    // them shows its own bytes, as its length is not known.
    const bool wholeCall = m_call && m_rangeKnown;
    const uint64_t position = wholeCall ? m_callDone + m_position : m_position;
    const uint64_t upper = wholeCall ? std::max(m_callUpper, position) : m_upper;
    const double bytes = static_cast<double>(position) * kBytesPerStep;
    const double rate = seconds > 0 ? bytes / seconds : 0.0;

    // The last column stays free: writing into it makes some terminals wrap.
    const std::size_t room = m_columns > 1 ? static_cast<std::size_t>(m_columns) - 1 : 0;
    char numbers[96];
    std::size_t barWidth = 0;
    if (m_rangeKnown) {
        const double fraction =
            upper == 0 ? 1.0 : static_cast<double>(position) / static_cast<double>(upper);
        const double left =
            rate > 0 ? (static_cast<double>(upper) * kBytesPerStep - bytes) / rate : 0.0;
        const auto leftSeconds = static_cast<long>(left + 0.5);
        std::snprintf(numbers, sizeof numbers, " %3d%%  %7.1f MiB/s  %ld:%02ld left",
                      static_cast<int>(fraction * 100.0), rate / kMebibyte, leftSeconds / 60,
                      leftSeconds % 60);
        barWidth = kBarWidth;
    } else {
        // A stream: its length is not known, so no bar and no time left.
        std::snprintf(numbers, sizeof numbers, "  %.1f MiB  %7.1f MiB/s", bytes / kMebibyte,
                      rate / kMebibyte);
    }
    std::string tail = numbers;
    const std::size_t fixed = m_counter.size() + 1;  // the blank after the name
    auto nameRoom = [&](std::size_t bar) {
        const std::size_t used = fixed + (bar > 0 ? bar + 2 : 0) + tail.size();
        return used < room ? room - used : 0;
    };
    if (barWidth > 0 && nameRoom(barWidth) < kShortestName) {
        barWidth = kNarrowBarWidth;
    }
    if (nameRoom(barWidth) < kShortestName) {
        // The percentage alone (for a stream: the bytes alone).
        const std::size_t percent = tail.find('%');
        tail = tail.substr(0, percent != std::string::npos ? percent + 1 : tail.find("  ", 2));
    }
    const std::size_t nameWidth = nameRoom(barWidth);

    ShownText line(m_counter);
    line.append(fitName(m_name, nameWidth));
    std::string rest = " ";
    if (barWidth > 0) {
        const double fraction = upper == 0 || position >= upper
                                    ? 1.0
                                    : static_cast<double>(position) / static_cast<double>(upper);
        const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(barWidth));
        rest += "[";
        rest.append(filled, '#');
        rest.append(barWidth - filled, '.');
        rest += "]";
    }
    rest += tail;
    line.append(ShownText(rest));
    if (line.columns() > room) {
        line = line.lastColumns(room);  // a very narrow terminal
    }
    WriteToTerminal(m_fd, "\r" + line.text() + "\x1b[K");
    m_drawn = true;
}

void TerminalProgress::erase() {
    if (m_drawn) {
        WriteToTerminal(m_fd, "\r\x1b[K");
        m_drawn = false;
    }
}

void TerminalProgress::resetPosition() {
    if (m_call) {
        endFile();
        return;
    }
    m_position = 0;
    erase();
}

}  // namespace taviencrypt::cli
