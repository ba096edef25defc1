// What pressing OK in the dialog does, apart from any toolkit: read the
// fields, check them, digest the key, run the job and report its text.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/direction.h"
#include "core/job_outcome.h"
#include "core/progress.h"
#include "core/run_job.h"
#include "core/secret.h"

namespace taviencrypt {

// The fields a refused check sends the user back to.
enum class DialogField { Key, Input };

// Which button of a question Enter gives.
enum class DefaultAnswer { Yes, No };

// The operations of the window system that the OK handler needs.
class OkHandlerPlatform {
  public:
    virtual ~OkHandlerPlatform() = default;
    // The key field in UTF-8, in a buffer that is wiped when it goes away.
    virtual SecretString keyText() = 0;
    virtual std::string inputPath() = 0;  // the input field, as typed
    virtual bool decryptChecked() = 0;    // the Decrypt button reports checked
    // A box owned by the dialog with one OK button and no icon, showing text
    // and, when not empty, detail as a second line under it; returns once
    // dismissed.
    virtual void messageBox(const std::string& text, const std::string& detail,
                            const char* title) = 0;
    // A box owned by the dialog with Yes and No, byDefault the button Enter
    // gives, No the answer to Escape; true for Yes.
    virtual bool askYesNo(const std::string& text, const char* title, DefaultAnswer byDefault) = 0;
    // Puts the focus into field; the input field's text is selected, so that
    // typing replaces it.
    virtual void focusField(DialogField field) = 0;
    // Runs one file's job, which drives progressBar(), and returns its
    // outcome once it has ended; the window stays alive meanwhile.
    virtual JobOutcome runJob(const std::function<JobOutcome()>& job) = 0;
    // While the jobs of a selection run side by side: runs wait, which
    // returns soon and drives progressBar(); the window stays alive meanwhile.
    virtual void waitForJobs(const std::function<void()>& wait) { wait(); }
    // How many jobs of a selection may run side by side.
    virtual std::size_t jobsSideBySide() { return 1; }
    // The dialog's bar.
    virtual ProgressSink& progressBar() = 0;
    // The options every job of the dialog runs with: its stop flag.
    virtual JobOptions optionsOfEachJob() { return {}; }

    // Every file chosen, in order; one path is the input field alone.
    virtual std::vector<std::string> inputPaths() { return {inputPath()}; }
    // Whether the user has asked to stop since the selection began; the
    // files not yet started then do not run.
    virtual bool stopRequested() { return false; }
    // The paths came from outside the dialog (the command line, a file
    // manager, a drop), so that a decryption asks before it runs on names
    // that do not end in .enc.
    virtual bool guardsDecryptNames() { return false; }
    // The paths came from outside the dialog, so that a folder among them is
    // walked as the command line's -r walks it; a folder typed into the
    // field or picked with Search is refused as any other input that is no
    // file.
    virtual bool walksFolders() { return false; }
    // Before the first job of several files to encrypt: whether key is
    // confirmed (typed again alike, now or for an earlier OK); false runs
    // nothing.
    virtual bool keyConfirmed(const SecretString& /*key*/) { return true; }
};

// The box's second line for a job's outcome: where the output went, or why
// the job failed (empty when the job gave no cause).
std::string OutcomeDetail(const JobOutcome& outcome);

// The most lines a selection's box names, the first ones; the others are
// counted after them.
inline constexpr std::size_t kMostNamedLines = 10;

// One file: its checks, its job and its box.
// Decrypting paths from outside that do not all end in .enc: one question
// first (see kNoneEncryptedQuestion); No runs nothing, Yes to the question
// of some runs only the .enc files and lists the others as not run.
// Folders from outside: walked, and what they hold is told first; none
// there to run gives a box and no job. Encrypting several files or a
// folder with a key: keyConfirmed first. Outputs of walked files that exist
// already: one question (see ReplaceOutputsQuestion); No runs the others.
// Several: one call (see Call),
// the key checked once, then each file in order with the same checks and its
// own job, and one box at the end: how many succeeded (after "Job
// interrupted." when stopped), then a line for every other file.
void RunOkHandler(OkHandlerPlatform& platform);

}  // namespace taviencrypt
