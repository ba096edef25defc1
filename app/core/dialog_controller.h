// The main dialog's state and decisions, apart from any toolkit: OK runs the
// jobs on a thread while the window stays alive, Close during a job asks to
// stop, the selection of several files, the busy state, the progress line
// and where the focus goes. Each dialog is a DialogView: its widgets, wired
// to the controller's calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ok_handler.h"
#include "core/processors.h"
#include "core/run_job.h"
#include "core/selection.h"
#include "core/shared_progress.h"

namespace taviencrypt {

// How often a running job's progress is put on the bar: ten times a second
// reads as smooth, and every redraw takes processor time from the job.
inline constexpr int kProgressRefreshMs = 100;

// A control of the dialog by its resource ID; kNoControl for none.
using ControlId = int;
inline constexpr ControlId kNoControl = 0;

// What the controller asks of the dialog's widgets.
class DialogView {
  public:
    virtual ~DialogView() = default;

    // The key field in UTF-8, in a buffer that is wiped when it goes away.
    virtual SecretString keyText() = 0;
    // The input field as a path: the file system's bytes (UTF-8 on Windows).
    // The same text reads back as the same string.
    virtual std::string inputText() = 0;
    // Shows path in the input field; not taken for the user's typing.
    virtual void setInputText(const std::string& path) = 0;
    // Tells the files of the selection beyond the one the field shows, where
    // the toolkit has room for it (a tooltip read by screen readers); empty
    // for none.
    virtual void setInputNote(const std::string& note) = 0;
    virtual bool decryptChecked() = 0;
    // Checks the radio button of direction.
    virtual void selectDirection(Direction direction) = 0;
    // The line at the dialog's foot; empty puts the template's own text back.
    virtual void setAboutLine(const std::string& text) = 0;

    // On: every control but Close and the about line disabled, the focus on
    // Close, the cursor busy, the bar ready to show its percentage. Off: the
    // controls enabled, the cursor and the bar as they were.
    virtual void showBusy(bool busy) = 0;
    // Puts the latest state of the bar's progress sink on the bar.
    virtual void drawProgress() = 0;

    // A box owned by the dialog with one OK button, text and, when not
    // empty, detail as a second line; returns once dismissed.
    virtual void messageBox(const std::string& text, const std::string& detail,
                            const char* title) = 0;
    // A box with Yes and No, byDefault the button Enter gives, No the
    // answer to Escape; true for Yes.
    virtual bool askYesNo(const std::string& text, const char* title, DefaultAnswer byDefault) = 0;

    // A box owned by the dialog with prompt over one field whose characters
    // are hidden, OK and Cancel: the field's text in UTF-8, in a buffer that
    // is wiped when it goes away; nothing when cancelled.
    virtual std::optional<SecretString> askKeyAgain(const char* prompt, const char* title) = 0;

    // Puts the focus into field; the input field's text is selected, so that
    // typing replaces it.
    virtual void focusField(DialogField field) = 0;
    // The control that has the focus, or kNoControl.
    virtual ControlId focusedControl() = 0;
    // Gives control the focus as the user would, so that OK is the default
    // button again wherever the focus is not on another button.
    virtual void focusControl(ControlId control) = 0;

    // Runs work on a thread of its own while the toolkit's event loop turns,
    // calling tick on this thread every kProgressRefreshMs, and returns once
    // work has ended. false, with work not run, when no thread could be
    // started.
    virtual bool runOnThread(const std::function<void()>& work,
                             const std::function<void()>& tick) = 0;
    // How many jobs of a selection may run side by side: the processors'.
    virtual std::size_t jobsSideBySide() { return DefaultJobCount(); }
};

class DialogController final : private OkHandlerPlatform {
  public:
    // Where the running job's percentage is told: on the bar itself, or at
    // the head of the about line for a bar that shows no text.
    enum class Percentage { OnBar, OnAboutLine };

    // bar: the progress sink whose state view.drawProgress() puts on the bar.
    DialogController(DialogView& view, SharedProgress& bar, Percentage percentage);
    DialogController(const DialogController&) = delete;
    DialogController& operator=(const DialogController&) = delete;

    // OK or Enter: the checks, the jobs and their box; nothing while busy.
    void OnOk();
    // Close, Escape or the window's close request. true: the dialog ends
    // now. During a job it asks whether to stop instead; between the jobs
    // of a selection it does nothing.
    bool OnClose();
    // The user changed the input field: the field alone is the selection.
    void OnInputEdited();
    // Files dropped on the dialog become the selection, unless it is busy.
    bool takesDrops() const { return !m_busy; }
    // true when the files were taken.
    bool OnDropFiles(std::vector<std::string> paths);

    // The dialog started on files: they are the selection, and the
    // direction is the one asked for or else the one their names suggest.
    void Start(std::vector<std::string> paths, std::optional<Direction> direction);
    // A file picked with Search: the whole selection, the user's own choice.
    void OnFileChosen(std::string path);
    // Encrypt or Decrypt was chosen: a walk then takes other files.
    void OnDirectionChanged();

    // The files the dialog works on: the first shown in the input field, the
    // others counted beside it. Typing in the field, Search and a drop
    // replace the whole selection.
    void SetSelection(std::vector<std::string> paths);
    // More files for the selection, after those it has.
    void AddToSelection(std::vector<std::string> paths);
    const std::vector<std::string>& selection() const { return m_selection; }

    bool jobRunning() const { return m_jobRunning; }
    // From the first job of an OK until its box.
    bool busy() const { return m_busy; }
    // The options every job runs with; tests choose a named temporary
    // output through it.
    JobOptions& jobOptions() { return m_jobOptions; }

  private:
    // The running state around one job, which the view runs on a thread of
    // its own while the toolkit's loop turns.
    void enterRunning();
    void leaveRunning();
    void enterBusy();
    void leaveBusy();
    void refreshProgress();
    void askToStop();
    void showSelectionCount();
    bool fieldShowsSelection();

    // OkHandlerPlatform
    SecretString keyText() override { return m_view.keyText(); }
    std::string inputPath() override;
    bool decryptChecked() override { return m_view.decryptChecked(); }
    void messageBox(const std::string& text, const std::string& detail, const char* title) override;
    void focusField(DialogField field) override { m_view.focusField(field); }
    JobOutcome runJob(const std::function<JobOutcome()>& job) override;
    void waitForJobs(const std::function<void()>& wait) override;
    std::size_t jobsSideBySide() override { return m_view.jobsSideBySide(); }
    ProgressSink& progressBar() override { return m_bar; }
    JobOptions optionsOfEachJob() override { return m_jobOptions; }
    std::vector<std::string> inputPaths() override;
    bool stopRequested() override { return m_stopRequested; }
    bool askYesNo(const std::string& text, const char* title, DefaultAnswer byDefault) override {
        return m_view.askYesNo(text, title, byDefault);
    }
    bool guardsDecryptNames() override { return m_selectionGiven && fieldShowsSelection(); }
    bool walksFolders() override { return m_selectionGiven && fieldShowsSelection(); }
    bool keyConfirmed(const SecretString& key) override;

    DialogView& m_view;
    SharedProgress& m_bar;
    const Percentage m_percentage;
    JobOptions m_jobOptions;
    bool m_jobRunning = false;
    bool m_busy = false;
    bool m_asking = false;
    bool m_stopRequested = false;
    std::atomic<bool> m_interrupt{false};
    std::atomic<bool> m_writingInPlace{false};
    std::chrono::steady_clock::time_point m_started;  // the selection's first job
    ControlId m_focusBeforeJob = kNoControl;
    // The selection, and the field's text that stands for it.
    std::vector<std::string> m_selection;
    std::string m_selectionShown;
    // The selection came from outside the dialog, not from Search.
    bool m_selectionGiven = false;
    // The key text last typed again alike: a rerun under it asks nothing.
    SecretString m_confirmedKey;
};

// The about line while a job runs: the rate and the time left, after the
// percentage when asked for. Empty when there is nothing to tell yet.
std::string ProgressLineText(const SharedProgress::Blocks& blocks, double seconds,
                             bool withPercentage);

}  // namespace taviencrypt
