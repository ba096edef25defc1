#include "cli/terminal_progress.h"

#include <cstdio>

#include "cli/console.h"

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

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

// Characters, counted as UTF-8 code points: a close enough width for names.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += isContinuation(c) ? 0 : 1;
    }
    return count;
}

// The last count characters of text.
std::string lastCharacters(const std::string& text, std::size_t count) {
    std::size_t at = text.size();
    std::size_t kept = 0;
    while (at > 0 && kept < count) {
        --at;
        if (!isContinuation(text[at])) {
            ++kept;
        }
    }
    return text.substr(at);
}

// Keeps the end of the name, where the file's own name is.
std::string fitName(const std::string& name, std::size_t width) {
    if (characters(name) <= width) {
        return name;
    }
    const std::size_t ellipsis = sizeof kEllipsis - 1;
    return width <= ellipsis ? lastCharacters(name, width)
                             : kEllipsis + lastCharacters(name, width - ellipsis);
}

// Control characters in a name would move the cursor.
std::string printable(const std::string& name) {
    std::string shown = name;
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return shown;
}

}  // namespace

TerminalProgress::TerminalProgress(int fd, const std::string& name, std::size_t index,
                                   std::size_t count)
    : m_fd(fd), m_name(printable(name)) {
    if (count > 1) {
        m_counter = "[" + std::to_string(index) + "/" + std::to_string(count) + "] ";
    }
    TakeTerminalResize();
    m_columns = TerminalColumns(fd);
    m_start = Clock::now();
    m_lastDraw = m_start;
}

TerminalProgress::~TerminalProgress() {
    erase();
}

void TerminalProgress::setRange(uint64_t upper) {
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
    const double bytes = static_cast<double>(m_position) * kBytesPerStep;
    const double rate = seconds > 0 ? bytes / seconds : 0.0;

    // The last column stays free: writing into it makes some terminals wrap.
    const std::size_t room = m_columns > 1 ? static_cast<std::size_t>(m_columns) - 1 : 0;
    char numbers[96];
    std::size_t barWidth = 0;
    if (m_rangeKnown) {
        const double fraction =
            m_upper == 0 ? 1.0 : static_cast<double>(m_position) / static_cast<double>(m_upper);
        const double left =
            rate > 0 ? (static_cast<double>(m_upper) * kBytesPerStep - bytes) / rate : 0.0;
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
    const std::size_t fixed = characters(m_counter) + 1;  // the blank after the name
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

    std::string line = m_counter + fitName(m_name, nameWidth) + " ";
    if (barWidth > 0) {
        const double fraction =
            m_upper == 0 || m_position >= m_upper
                ? 1.0
                : static_cast<double>(m_position) / static_cast<double>(m_upper);
        const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(barWidth));
        line += "[";
        line.append(filled, '#');
        line.append(barWidth - filled, '.');
        line += "]";
    }
    line += tail;
    if (characters(line) > room) {
        line = lastCharacters(line, room);  // a very narrow terminal
    }
    WriteToTerminal(m_fd, "\r" + line + "\x1b[K");
    m_drawn = true;
}

void TerminalProgress::erase() {
    if (m_drawn) {
        WriteToTerminal(m_fd, "\r\x1b[K");
        m_drawn = false;
    }
}

void TerminalProgress::resetPosition() {
    m_position = 0;
    erase();
}

}  // namespace taviencrypt::cli
