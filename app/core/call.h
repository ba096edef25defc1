// A call: one or more files (or folders walked) with one key, as every front
// end runs them. The call plans the jobs, refuses before any job what would
// overlap (by the files' identities, not by their spelling), owns what its
// jobs share, runs them in order and reports each file once, in order, and a
// success only once its output's name is on disk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/file_error_text.h"
#include "core/folder_walk.h"
#include "core/job_checks.h"
#include "core/job_outcome.h"
#include "core/progress.h"
#include "core/run_job.h"
#include "core/secret.h"

namespace taviencrypt {

// The name that stands for the standard streams among the paths.
inline constexpr const char kStreamName[] = "-";
// The reasons beside a file that is not run because of another of the call.
inline constexpr const char kOutputAlsoSelected[] = "its output is also selected";
inline constexpr const char kSelectedTwice[] = "it is selected twice";
// The text beside a file whose job did not run.
inline constexpr const char kNotRun[] = "Not run.";
inline constexpr const char kFileReplacedDuringWalk[] =
    "skipped: the file was replaced while its folder was walked";

struct CallRequest {
    // In the order given; with namesStreams, kStreamName reads inputStream.
    std::vector<std::string> paths;
    // kStreamName stands for a stream (the command line's "-"); otherwise
    // it is a file of that name.
    bool namesStreams = false;
    WalkRule rule;
    // Folders among the paths are walked; otherwise a folder is refused by
    // its job's checks.
    bool recursive = false;
    // For one input: its output, instead of the name beside it; with
    // namesStreams, kStreamName writes outputStream.
    std::optional<std::string> output;
    int inputStream = -1;
    int outputStream = -1;
    // Replace an existing output without asking the front end.
    bool force = false;
    // What a kept output's line says after its name.
    std::string notReplacedText = "not replaced: the file exists";
    // Look at every file's size before the first job, for a bar of the call.
    bool sizesForProgress = false;
    const char* codePage = DefaultKeyCodePage();
    // Check failures tell the whole path (a terminal line), not the text cut
    // as the dialog's box cuts it.
    bool wholeErrorTexts = false;
    // Another program's lock on an input is no refusal: the job goes on
    // without the lock.
    bool ignoreLocks = false;
    // Where it is not empty, what an input's line says after the sharing
    // violation that another program's lock gave it.
    std::string heldLockText;
    // Every job's own options: the stop flag, the systems behind it.
    JobOptions job;
    // The most jobs that run side by side (1: one after another). Fewer run
    // where the descriptors left would not hold their files.
    std::size_t jobs = 1;
};

// How one entry of the call ended, as it is reported.
struct FileReport {
    enum class Kind {
        Job,          // its job ran: outcome
        CheckFailed,  // its checks refused it: check, text
        KeyRejected,  // the key was refused at its check: check, text; the call ends
        Refused,      // not run because of another file of the call: reason
        Repeated,     // named again, the same file to the same output: it runs once
        NotRun,       // the call stopped before its turn
        NotReplaced,  // its output exists and the front end kept it
        NoName,       // the rule leaves it no output name: reason
        Replaced,     // another file under its name since its folder was walked
        Skipped,      // the walk left it alone: reason; not a failure
        Unreadable,   // a folder the walk could not read: reason
    };
    Kind kind = Kind::Job;
    // As given or found; "(standard input)" stands for the stream.
    std::string name;
    std::string reason;
    CheckVerdict verdict = CheckVerdict::Passed;
    JobOutcome outcome;
    // The whole line, the name first: "NAME: TEXT (CAUSE)"; for a check
    // failure the check's own text, which names the file.
    std::string line;

    bool failed() const;
};

// What a front end does for the call: every callback runs on the thread
// that runs the call, or inside waitForJobs() while that thread waits in it.
class CallFrontEnd {
  public:
    virtual ~CallFrontEnd() = default;

    enum class Replace { Yes, No, Stop };
    // The output exists and the request does not force: may the job write
    // over it? Stop ends the call as interrupted.
    virtual Replace mayReplace(const std::string& outputPath) = 0;
    // One entry's end, in the call's order.
    virtual void report(const FileReport& report) = 0;
    // Whether the user asked to stop: no further job starts.
    virtual bool stopRequested() = 0;

    // The plan is made: this many jobs, of this many blocks known before.
    virtual void planned(std::size_t /*jobs*/, uint64_t /*blocks*/) {}
    // The next job begins (index from 1); its progress goes to the sink
    // returned. blocksBefore: what the jobs before it were planned to take.
    virtual ProgressSink& jobStarting(const std::string& name, std::size_t index,
                                      std::optional<uint64_t> blocks, uint64_t blocksBefore);
    // Runs the job and returns its outcome: a dialog runs it while its
    // window stays alive.
    virtual JobOutcome runJob(const std::function<JobOutcome()>& job) { return job(); }
    // While jobs run side by side: runs wait, which returns when one of them
    // ends or a little time has passed, and moves their progress to the sinks
    // that jobStarting returned. A dialog runs it while its window stays alive.
    virtual void waitForJobs(const std::function<void()>& wait) { wait(); }
    // Fewer jobs run side by side than were asked for: the descriptors this
    // process may open would not hold more.
    virtual void jobsLimited(std::size_t /*jobs*/, std::size_t /*descriptors*/) {}

  private:
    NullProgress m_noProgress;
};

struct CallSummary {
    std::size_t entries = 0;  // every report
    std::size_t jobs = 0;     // planned
    std::size_t succeeded = 0;
    // Every job had its turn (whatever its outcome).
    bool finished = false;
    bool failed = false;
    // A job was stopped, or the front end said Stop.
    bool interrupted = false;
    // The call ended early: interrupted, stopped, or the key refused.
    bool stopped = false;
    bool keyRejected = false;
    // The plan did not fit in memory: nothing ran.
    bool planTooLarge = false;
};

class Call {
  public:
    Call(CallRequest request, SecretString key, CallFrontEnd& frontEnd);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call();

    // Runs the whole call, once.
    CallSummary run();

    // "N of M files succeeded."
    static std::string CountText(std::size_t succeeded, std::size_t files);

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace taviencrypt
