#include "terminal_progress.h"

#include <unistd.h>

#include <cstdio>

namespace taviencrypt::cli {

namespace {

using namespace std::chrono_literals;

// Short jobs show no bar at all.
constexpr auto kShowAfter = 500ms;
constexpr auto kRedrawEvery = 100ms;
constexpr int kBarWidth = 30;
constexpr std::size_t kNameWidth = 30;
constexpr double kBytesPerStep = 128.0;
constexpr double kMebibyte = 1024.0 * 1024.0;

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put <= 0) {
            return;
        }
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace

TerminalProgress::TerminalProgress(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {
    // Long paths keep their end, where the file's name is.
    if (m_name.size() > kNameWidth) {
        m_name = "..." + m_name.substr(m_name.size() - (kNameWidth - 3));
    }
}

void TerminalProgress::setRange(uint64_t upper) {
    m_upper = upper;
    m_position = 0;
    m_untilClockCheck = kStepsPerClockCheck;
    m_drawn = false;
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
    m_lastDraw = now;
    m_drawn = true;
    const double fraction =
        m_upper == 0 ? 1.0 : static_cast<double>(m_position) / static_cast<double>(m_upper);
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double rate = static_cast<double>(m_position) * kBytesPerStep / seconds;
    const double left =
        rate > 0 ? static_cast<double>(m_upper - m_position) * kBytesPerStep / rate : 0.0;
    const int filled = static_cast<int>(fraction * kBarWidth);
    const auto leftSeconds = static_cast<long>(left + 0.5);

    char line[160];
    std::snprintf(line, sizeof line, "] %3d%%  %7.1f MiB/s  %ld:%02ld left",
                  static_cast<int>(fraction * 100.0), rate / kMebibyte, leftSeconds / 60,
                  leftSeconds % 60);
    std::string text = "\r" + m_name + " [";
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    text += line;
    text += "\x1b[K";
    writeAll(m_fd, text);
}

void TerminalProgress::resetPosition() {
    m_position = 0;
    if (m_drawn) {
        writeAll(m_fd, "\r\x1b[K");
        m_drawn = false;
    }
}

}  // namespace taviencrypt::cli
