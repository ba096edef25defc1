#include "dialog_controller.h"

#include <algorithm>

#include "core/cipher_session.h"
#include "core/folder_survey.h"
#include "core/job_checks.h"
#include "core/program_info.h"

namespace taviencrypt {

DialogController::DialogController(DialogView& view, SharedProgress& bar, Percentage percentage)
    : m_view(view), m_bar(bar), m_percentage(percentage) {
    m_jobOptions.interrupt = &m_interrupt;
    m_jobOptions.writingInPlace = &m_writingInPlace;
}

void DialogController::OnOk() {
    if (m_jobRunning || m_busy) {
        return;
    }
    m_stopRequested = false;
    m_interrupt.store(false);
    RunOkHandler(*this);
    leaveBusy();
}

bool DialogController::OnClose() {
    if (m_jobRunning) {
        askToStop();
        return false;
    }
    return !m_busy;
}

void DialogController::OnInputEdited() {
    if (!m_selection.empty()) {
        m_selection.clear();
        m_selectionShown.clear();
        showSelectionCount();
    }
}

bool DialogController::OnDropFiles(std::vector<std::string> paths) {
    if (m_busy || paths.empty()) {
        return false;
    }
    SetSelection(std::move(paths));
    return true;
}

void DialogController::Start(std::vector<std::string> paths, std::optional<Direction> direction) {
    if (!paths.empty() || direction) {
        m_view.selectDirection(StartingDirection(paths, direction));
    }
    if (!paths.empty()) {
        SetSelection(std::move(paths));
    }
}

void DialogController::OnFileChosen(std::string path) {
    SetSelection({std::move(path)});
    m_selectionGiven = false;
    showSelectionCount();
}

void DialogController::OnDirectionChanged() {
    if (!m_busy) {
        showSelectionCount();
    }
}

void DialogController::SetSelection(std::vector<std::string> paths) {
    m_selection = std::move(paths);
    m_selectionGiven = true;
    m_view.setInputText(m_selection.empty() ? std::string() : m_selection.front());
    // As the field reads it back: a name that is not in the field's encoding
    // does not come back as its bytes, yet comes back the same every time.
    m_selectionShown = m_selection.empty() ? std::string() : m_view.inputText();
    showSelectionCount();
}

void DialogController::AddToSelection(std::vector<std::string> paths) {
    if (m_selection.empty()) {
        SetSelection(std::move(paths));
        return;
    }
    m_selection.insert(m_selection.end(), paths.begin(), paths.end());
    showSelectionCount();
}

void DialogController::showSelectionCount() {
    // What folders from outside hold, as OK would walk them.
    const bool walks =
        m_selectionGiven && std::any_of(m_selection.begin(), m_selection.end(),
                                        [](const std::string& path) { return NamesFolder(path); });
    if (walks) {
        WalkRule rule;
        rule.direction = m_view.decryptChecked() ? Direction::Decrypt : Direction::Encrypt;
        const std::string text = SurveyText(SurveySelection(m_selection, rule));
        m_view.setInputNote(text);
        m_view.setAboutLine(text);
        return;
    }
    if (m_selection.size() < 2) {
        m_view.setInputNote(std::string());
        m_view.setAboutLine(std::string());
        return;
    }
    m_view.setInputNote("and " + std::to_string(m_selection.size() - 1) + " more");
    m_view.setAboutLine(SelectionCountText(m_selection.size()));
}

bool DialogController::fieldShowsSelection() {
    return !m_selection.empty() && m_view.inputText() == m_selectionShown;
}

std::string DialogController::inputPath() {
    // A name chosen as bytes (the command line, Search, a drop) keeps its
    // bytes for as long as the field shows it: a name that is not in the
    // field's encoding would not survive the way through its text.
    if (fieldShowsSelection()) {
        return m_selection.front();
    }
    return m_view.inputText();
}

std::vector<std::string> DialogController::inputPaths() {
    if (fieldShowsSelection()) {
        return m_selection;
    }
    return {m_view.inputText()};
}

bool DialogController::keyConfirmed(const SecretString& key) {
    if (!m_confirmedKey.empty() && m_confirmedKey == key) {
        return true;
    }
    const std::optional<SecretString> again = m_view.askKeyAgain(kKeyAgainPrompt, kApplicationName);
    if (!again) {
        return false;
    }
    if (!(*again == key)) {
        m_view.messageBox(kKeysDoNotMatch, std::string(), kErrorTitle);
        m_view.focusField(DialogField::Key);
        return false;
    }
    m_confirmedKey = SecretString(key.view());
    return true;
}

void DialogController::messageBox(const std::string& text, const std::string& detail,
                                  const char* title) {
    leaveBusy();
    m_view.messageBox(text, detail, title);
}

JobOutcome DialogController::runJob(const std::function<JobOutcome()>& job) {
    enterRunning();
    JobOutcome result;
    // What the job takes stays with it until it runs, so that a thread that
    // cannot be started leaves it for the same job on this one: slower, the
    // window does not redraw meanwhile, and the same bytes come out.
    const auto work = [&] { result = job(); };
    if (!m_view.runOnThread(work, [this] { refreshProgress(); })) {
        work();
    }
    leaveRunning();
    return result;
}

// The jobs of a selection side by side: the window lives while the call
// waits for them. Whether one writes in place is the call's to say.
void DialogController::waitForJobs(const std::function<void()>& wait) {
    enterBusy();
    m_jobRunning = true;
    if (!m_view.runOnThread(wait, [this] { refreshProgress(); })) {
        wait();
    }
    leaveRunning();
}

void DialogController::enterRunning() {
    enterBusy();
    m_writingInPlace.store(false);
    m_jobRunning = true;
}

void DialogController::leaveRunning() {
    m_view.drawProgress();
    // Busy lasts up to the box, over every job of a selection.
    m_jobRunning = false;
}

void DialogController::enterBusy() {
    if (m_busy) {
        return;
    }
    m_busy = true;
    // Given back after the box, so that Enter runs the next job from where
    // the last one was started.
    m_focusBeforeJob = m_view.focusedControl();
    m_view.showBusy(true);
    m_started = std::chrono::steady_clock::now();
}

void DialogController::leaveBusy() {
    if (!m_busy) {
        return;
    }
    m_busy = false;
    m_view.showBusy(false);
    m_view.drawProgress();
    showSelectionCount();
    if (m_focusBeforeJob != kNoControl) {
        m_view.focusControl(m_focusBeforeJob);
    }
    m_focusBeforeJob = kNoControl;
}

void DialogController::refreshProgress() {
    m_view.drawProgress();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    const std::string line =
        ProgressLineText(m_bar.blocks(), seconds, m_percentage == Percentage::OnAboutLine);
    if (!line.empty()) {
        m_view.setAboutLine(line);
    }
}

void DialogController::askToStop() {
    if (m_asking || m_stopRequested) {
        return;
    }
    m_asking = true;
    const bool stop =
        m_view.askYesNo(StopQuestion(m_writingInPlace.load()), kApplicationName, DefaultAnswer::No);
    m_asking = false;
    if (stop) {
        // The job looks at the flag between chunks and once more just before
        // its commit; a job already committing ends with its own result.
        m_stopRequested = true;
        m_interrupt.store(true);
    }
}

std::string ProgressLineText(const SharedProgress::Blocks& blocks, double seconds,
                             bool withPercentage) {
    const std::string rate =
        RateText(blocks.position * kBlockBytes, blocks.upper * kBlockBytes, seconds);
    if (!withPercentage) {
        return rate;
    }
    if (blocks.upper == 0) {
        return {};
    }
    const uint64_t percent = std::min(blocks.position, blocks.upper) * 100 / blocks.upper;
    std::string line = std::to_string(percent) + "%";
    if (!rate.empty()) {
        line += ", " + rate;
    }
    return line;
}

}  // namespace taviencrypt
