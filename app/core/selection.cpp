/*
 * Builds the texts for a selection of files, picks its starting direction and maps the progress of
 * its separate jobs onto one bar. begin sets the planned total, startFile moves the bar to where a
 * file's blocks belong, and the job then reports through setRange, setStep and stepIt. m_position
 * mirrors what the bar has been told, so moveTo can work out the gap to send.
 */
#include "selection.h"

#include <algorithm>
#include <cstdio>

#include "core/transform_file.h"

namespace taviencrypt {

namespace {

std::string twoDigits(uint64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

std::string SomeNotEncryptedQuestion(std::size_t others, std::size_t encrypted) {
    return std::to_string(others) + " of the selected files do not end in .enc. Decrypt only the " +
           std::to_string(encrypted) + " that do?";
}

bool EndsInEncryptedSuffix(const std::string& path) {
    // Less the terminating zero that sizeof counts. The comparison is exact, so a name in other
    // letter case does not match.
    constexpr std::size_t kLength = sizeof kEncryptedSuffix - 1;
    return path.size() >= kLength &&
           path.compare(path.size() - kLength, kLength, kEncryptedSuffix) == 0;
}

Direction StartingDirection(const std::vector<std::string>& paths, std::optional<Direction> asked) {
    if (asked) {
        return *asked;
    }
    // all_of is true for an empty list, so without the first test no files at all would start as
    // Decrypt.
    const bool allEncrypted =
        !paths.empty() && std::all_of(paths.begin(), paths.end(), EndsInEncryptedSuffix);
    return allEncrypted ? Direction::Decrypt : Direction::Encrypt;
}

void SelectionProgress::begin(uint64_t blocks) {
    m_upper = blocks;
    m_position = 0;
    m_step = 1;
    m_active = true;
    m_bar.setRange(m_upper);
    m_bar.setStep(1);
}

void SelectionProgress::startFile(uint64_t blocksBefore) {
    // Held to the total, so a late start cannot push the bar past its end.
    moveTo(std::min(blocksBefore, m_upper));
}

void SelectionProgress::finish() {
    m_active = false;
    m_bar.resetPosition();
}

void SelectionProgress::setRange(uint64_t upper) {
    // A file that grew since the selection was made widens the bar.
    if (m_position + upper > m_upper) {
        // With 100 blocks planned and 90 done, a file of 20 widens the range to 110. The position
        // is then counted again from zero, so moveTo sends one step of 90.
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
    // One large step covers the gap: from 40 to 100 it is a step of 60. The job's own step is put
    // back afterwards, or its next stepIt would jump as far again.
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
        // Rounded to the nearest second. At 12.5 MB/s, 812,500,000 bytes left make 65 seconds,
        // shown as 1:05; 3725 seconds show as 1:02:05, with the minutes padded only behind hours.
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
