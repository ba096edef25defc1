// Several files chosen at once: the order their jobs run in, the files that
// may not run at all, how each one ended, the one box that tells it all, and
// the bar that covers them together. No toolkit: every dialog draws the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/direction.h"
#include "core/job_outcome.h"
#include "core/progress.h"

namespace taviencrypt {

// The cause beside a file that is not run because a job of the selection
// would write over another selected file, or over its own first selection.
inline constexpr const char kOutputAlsoSelected[] = "its output is also selected";
// The text beside a file whose job did not run.
inline constexpr const char kNotRun[] = "Not run.";

// What Close asks while a job runs. An output written in place is not left
// as it was but incomplete.
inline constexpr const char kStopQuestion[] = "Stop the job? The output is not written.";
inline constexpr const char kStopQuestionInPlace[] =
    "Stop the job? The output will be left incomplete.";
inline const char* StopQuestion(bool writingInPlace) {
    return writingInPlace ? kStopQuestionInPlace : kStopQuestion;
}

// A dialog's foot line for a selection of several files, whose first one
// Input File shows: "3 files: the one in Input File and 2 more".
std::string SelectionCountText(std::size_t files);

class Selection {
  public:
    enum class State {
        Pending,  // not yet started
        Refused,  // taken out before the first job: kOutputAlsoSelected
        Checked,  // a check refused it: text is the check's own error
        Ended,    // its job ran: outcome
        NotRun,   // the selection was stopped before it started
    };
    struct Entry {
        std::string path;
        State state = State::Pending;
        std::string text;    // the check's error, for Checked
        JobOutcome outcome;  // for Ended
    };

    // Files in the order they were chosen, each to run in direction. Before
    // any job, a file whose output is another selected file, and every
    // later selection of a file already selected, is refused.
    Selection(std::vector<std::string> paths, Direction direction);

    std::size_t size() const { return m_entries.size(); }
    const Entry& entry(std::size_t index) const { return m_entries[index]; }
    Direction direction() const { return m_direction; }

    // The next file to run, in order; none once all have had their turn or
    // the selection was stopped.
    std::optional<std::size_t> next() const;

    void recordCheckFailure(std::size_t index, std::string errorText);
    // An interrupted job stops the selection.
    void recordOutcome(std::size_t index, JobOutcome outcome);
    // Every file not yet started is not run.
    void stop();
    bool stopped() const { return m_stopped; }

    std::size_t succeeded() const;

    // The one box at the end, titled kInfoTitle: how many succeeded (after
    // "Job interrupted." when stopped), then one line per file that did not.
    struct Summary {
        std::string text;
        std::string detail;
    };
    Summary summary() const;

  private:
    std::vector<Entry> m_entries;
    Direction m_direction;
    bool m_stopped = false;
};

// Whether two paths lead to the same file, by their spelling made absolute
// and normal, links followed where they exist.
bool SamePath(const std::string& a, const std::string& b);

// A file's size for the bar before its job opens it; 0 where it cannot be read.
uint64_t EstimatedFileSize(const std::string& path);

// The bar of a whole selection: each job's blocks land after those of the
// files before it, and a job's own end does not empty the bar.
class SelectionProgress final : public ProgressSink {
  public:
    explicit SelectionProgress(ProgressSink& bar) : m_bar(bar) {}

    // sizes: every file's expected size, in the selection's order.
    void begin(std::vector<uint64_t> sizes);
    // From here on the jobs report the file at index.
    void startFile(std::size_t index);
    // Empties the bar, as a single job does at its end.
    void finish();
    bool active() const { return m_active; }

    void setRange(uint64_t upper) override;
    void setStep(uint64_t step) override;
    void stepIt() override;
    void resetPosition() override {}

  private:
    void moveTo(uint64_t position);

    ProgressSink& m_bar;
    std::vector<uint64_t> m_blocksBefore;  // one more than the files: the total last
    uint64_t m_upper = 0;
    uint64_t m_position = 0;
    uint64_t m_step = 1;
    bool m_active = false;
};

// The rate and the time left of a running job, for a dialog's status line:
// "12.5 MB/s, 1:05 left". Empty until there is a rate to tell; without a
// known total, the rate alone.
std::string RateText(uint64_t bytesDone, uint64_t bytesTotal, double seconds);

}  // namespace taviencrypt
