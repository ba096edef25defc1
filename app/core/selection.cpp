#include "selection.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/cipher_session.h"
#include "core/transform_file.h"

namespace taviencrypt {

namespace {

uint64_t blocksFor(uint64_t size) {
    return (size + kBlockBytes - 1) / kBlockBytes;
}

// Paths are the file system's bytes on POSIX and UTF-8 on Windows.
std::filesystem::path pathOf(const std::string& text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

std::filesystem::path resolved(const std::string& text) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(pathOf(text), error);
    if (error) {
        return pathOf(text).lexically_normal();
    }
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

std::string failureLine(const Selection::Entry& entry) {
    switch (entry.state) {
        case Selection::State::Refused:
            return entry.path + ": " + kNotRun + " (" + kOutputAlsoSelected + ")";
        case Selection::State::NotRun:
        case Selection::State::Pending:
            return entry.path + ": " + kNotRun;
        case Selection::State::Checked:
            return entry.text;  // the check's text names the file
        case Selection::State::Ended: {
            std::string line = entry.path + ": " + entry.outcome.text;
            const std::string cause = entry.outcome.cause();
            if (!cause.empty()) {
                line += " (" + cause + ")";
            }
            return line;
        }
    }
    return entry.path;
}

std::string twoDigits(uint64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

bool SamePath(const std::string& a, const std::string& b) {
    return a == b || resolved(a) == resolved(b);
}

uint64_t EstimatedFileSize(const std::string& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(pathOf(path), error);
    return error ? 0 : static_cast<uint64_t>(size);
}

Selection::Selection(std::vector<std::string> paths, Direction direction) : m_direction(direction) {
    m_entries.reserve(paths.size());
    for (std::string& path : paths) {
        Entry entry;
        entry.path = std::move(path);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::filesystem::path> inputs;
    inputs.reserve(m_entries.size());
    for (const Entry& entry : m_entries) {
        inputs.push_back(resolved(entry.path));
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const std::filesystem::path output = resolved(OutputPathFor(m_entries[i].path, direction));
        bool refused = false;
        for (std::size_t j = 0; j < m_entries.size() && !refused; ++j) {
            // Twice the same file: the first selection runs, the others not.
            refused = (j < i && inputs[j] == inputs[i]) || (j != i && inputs[j] == output);
        }
        if (refused) {
            m_entries[i].state = State::Refused;
        }
    }
}

std::optional<std::size_t> Selection::next() const {
    if (m_stopped) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].state == State::Pending) {
            return i;
        }
    }
    return std::nullopt;
}

void Selection::recordCheckFailure(std::size_t index, std::string errorText) {
    m_entries[index].state = State::Checked;
    m_entries[index].text = std::move(errorText);
}

void Selection::recordOutcome(std::size_t index, JobOutcome outcome) {
    const bool interrupted = outcome.interrupted();
    m_entries[index].state = State::Ended;
    m_entries[index].outcome = std::move(outcome);
    if (interrupted) {
        stop();
    }
}

void Selection::stop() {
    m_stopped = true;
    for (Entry& entry : m_entries) {
        if (entry.state == State::Pending) {
            entry.state = State::NotRun;
        }
    }
}

std::size_t Selection::succeeded() const {
    return static_cast<std::size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& entry) {
            return entry.state == State::Ended && entry.outcome.succeeded();
        }));
}

Selection::Summary Selection::summary() const {
    const std::string count = std::to_string(succeeded()) + " of " +
                              std::to_string(m_entries.size()) +
                              (m_entries.size() == 1 ? " file" : " files") + " succeeded.";
    Summary summary;
    std::vector<std::string> lines;
    if (m_stopped) {
        summary.text = kJobInterrupted;
        lines.push_back(count);
    } else {
        summary.text = count;
    }
    for (const Entry& entry : m_entries) {
        if (!(entry.state == State::Ended && entry.outcome.succeeded())) {
            lines.push_back(failureLine(entry));
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        summary.detail += (i == 0 ? "" : "\n") + lines[i];
    }
    return summary;
}

void SelectionProgress::begin(std::vector<uint64_t> sizes) {
    m_blocksBefore.assign(1, 0);
    for (const uint64_t size : sizes) {
        m_blocksBefore.push_back(m_blocksBefore.back() + blocksFor(size));
    }
    m_upper = m_blocksBefore.back();
    m_position = 0;
    m_step = 1;
    m_active = true;
    m_bar.setRange(m_upper);
    m_bar.setStep(1);
}

void SelectionProgress::startFile(std::size_t index) {
    moveTo(m_blocksBefore[std::min(index, m_blocksBefore.size() - 1)]);
}

void SelectionProgress::finish() {
    m_active = false;
    m_bar.resetPosition();
}

void SelectionProgress::setRange(uint64_t upper) {
    // A file that grew since the selection was made widens the bar.
    if (m_position + upper > m_upper) {
        m_upper = m_position + upper;
        const uint64_t position = m_position;
        m_bar.setRange(m_upper);
        m_position = 0;
        moveTo(position);
    }
}

void SelectionProgress::setStep(uint64_t step) {
    m_step = step;
    m_bar.setStep(step);
}

void SelectionProgress::stepIt() {
    m_position += m_step;
    m_bar.stepIt();
}

void SelectionProgress::moveTo(uint64_t position) {
    if (position <= m_position) {
        return;  // the bar never runs back within a selection
    }
    m_bar.setStep(position - m_position);
    m_bar.stepIt();
    m_bar.setStep(m_step);
    m_position = position;
}

std::string SelectionCountText(std::size_t files) {
    return std::to_string(files) + " files: the one in Input File and " +
           std::to_string(files - 1) + " more";
}

std::string RateText(uint64_t bytesDone, uint64_t bytesTotal, double seconds) {
    if (bytesDone == 0 || seconds <= 0.0) {
        return {};
    }
    const double rate = static_cast<double>(bytesDone) / seconds;
    char text[32];
    if (rate >= 1e6) {
        std::snprintf(text, sizeof text, "%.1f MB/s", rate / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f kB/s", rate / 1e3);
    }
    std::string line = text;
    if (bytesTotal >= bytesDone && bytesTotal != 0) {
        const auto left =
            static_cast<uint64_t>(static_cast<double>(bytesTotal - bytesDone) / rate + 0.5);
        const uint64_t hours = left / 3600;
        const uint64_t minutes = left / 60 % 60;
        line += ", ";
        line +=
            hours > 0 ? std::to_string(hours) + ":" + twoDigits(minutes) : std::to_string(minutes);
        line += ":" + twoDigits(left % 60) + " left";
    }
    return line;
}

}  // namespace taviencrypt
