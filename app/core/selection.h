// What the dialogs show of several files chosen at once: the foot line, the
// bar that covers them together, the stop question and the rate. No
// toolkit: every dialog draws the same.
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

// What Close asks while a job runs. An output written in place is not left
// as it was but incomplete.
inline constexpr const char kStopQuestion[] = "Stop the job? The output is not written.";
inline constexpr const char kStopQuestionInPlace[] =
    "Stop the job? The output will be left incomplete.";
inline const char* StopQuestion(bool writingInPlace) {
    return writingInPlace ? kStopQuestionInPlace : kStopQuestion;
}

// Decrypting a selection of which not every name ends in .enc: asked once,
// before any job. Only the names given from outside (the command line, a
// file manager, a drop) are guarded; a file typed or picked with Search is
// the user's own choice.
inline constexpr const char kNoneEncryptedQuestion[] =
    "None of the selected files ends in .enc. Decrypt them anyway?";
// "N of the selected files do not end in .enc. Decrypt only the M that do?"
std::string SomeNotEncryptedQuestion(std::size_t others, std::size_t encrypted);
// Beside a file left out after that question.
inline constexpr const char kNotAnEncryptedName[] = "not an encrypted file's name";
bool EndsInEncryptedSuffix(const std::string& path);
// The direction a dialog started on files begins with: the one asked for,
// else Decrypt when every file ends in .enc, else Encrypt.
Direction StartingDirection(const std::vector<std::string>& paths, std::optional<Direction> asked);

// Encrypting several files: a typo in the hidden key would encrypt every
// one of them under a key nobody knows, so the key is typed once more.
inline constexpr const char kKeyAgainPrompt[] = "Type the key again:";
inline constexpr const char kKeysDoNotMatch[] = "Keys do not match!";

// A selection's box tells where the outputs went, after this: "Outputs: each
// beside its input, as NAME.enc".
inline constexpr const char kOutputsPlaceLead[] = "Outputs: each beside its input, as NAME";

// A dialog's foot line for a selection of several files, whose first one
// Input File shows: "3 files: the one in Input File and 2 more".
std::string SelectionCountText(std::size_t files);

// The bar of a whole selection: each job's blocks land after those of the
// files before it, and a job's own end does not empty the bar.
class SelectionProgress final : public ProgressSink {
  public:
    explicit SelectionProgress(ProgressSink& bar) : m_bar(bar) {}

    // blocks: what the whole selection was planned to take.
    void begin(uint64_t blocks);
    // From here on the jobs report a file that the plan put after blocksBefore.
    void startFile(uint64_t blocksBefore);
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
