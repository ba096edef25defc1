// The one job: everything a source yields, through the cipher, into a sink.
// Every front end writes through it; there is no second path to a file.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/direction.h"
#include "core/input_file.h"
#include "core/job_outcome.h"
#include "core/output_policy.h"
#include "core/progress.h"
#include "core/secret.h"

namespace taviencrypt {

class InputSystem;
class CallKeySetup;
class FolderFlushes;
class LitterSweep;
class PipelineBuffers;
class OutputSystem;

// Where a job's bytes come from: a checked input file (open, locked, its
// size known and checked again at the end), or a stream (a C runtime
// descriptor, read to its end).
class JobSource {
  public:
    static JobSource File(InputFile input);
    static JobSource Stream(int fd);

    bool isFile() const { return m_stream < 0; }
    InputFile& file() { return m_file; }
    int stream() const { return m_stream; }

  private:
    InputFile m_file;
    int m_stream = -1;
};

// Where they go: a named output, written to a temporary and committed in
// one rename under the rules of the output stage, or a stream, which cannot
// be rolled back. Neither may be the source's own file.
class JobSink {
  public:
    // Off, an existing output is never replaced, not even one that appears
    // while the job runs: the job then fails with kOutputOpenFailed.
    static JobSink File(std::string path, bool replaceExisting = true);
    static JobSink Stream(int fd);

    bool isFile() const { return m_stream < 0; }
    const std::string& path() const { return m_path; }
    bool replaceExisting() const { return m_replaceExisting; }
    int stream() const { return m_stream; }

  private:
    std::string m_path;
    bool m_replaceExisting = true;
    int m_stream = -1;
};

struct JobOptions {
    // When set, checked between chunks; the job then stops, leaves no named
    // output behind and returns kJobInterrupted.
    const std::atomic<bool>* interrupt = nullptr;
    // When set, raised once the named output is found to be written where
    // it stands (see PendingOutput), so that whoever may stop the job can
    // say that the output would be left incomplete; never lowered by the job.
    std::atomic<bool>* writingInPlace = nullptr;
    // When set, counts the jobs that write in place now: raised before
    // writingInPlace is, lowered as the job ends.
    std::atomic<int>* writersInPlace = nullptr;
    // For the file job: where the output goes; empty means
    // OutputPathFor(input, encrypt).
    std::string outputPath;
    // For the file job: see JobSink::File.
    bool replaceExisting = true;
    // The system calls behind a named output; the platform's own when null.
    OutputSystem* outputSystem = nullptr;
    // For the file job that opens its input itself: the system calls behind it.
    InputSystem* inputSystem = nullptr;
    // While the source is silent, the temporary is marked as written this
    // often, so that no other job takes it for litter.
    int64_t touchEverySeconds = kTemporaryTouchSeconds;
    // For a named output: the folder it must land in (see OutputRequest).
    std::optional<FileIdentity> outputFolder;
};

// What the jobs of one call share (a Call makes and owns them); where a
// member is null, the job makes its own for itself alone.
struct CallShares {
    // Each output folder listed once for the whole call.
    LitterSweep* litterSweep = nullptr;
    // The chunks mapped, and the reading and writing threads started, once.
    PipelineBuffers* pipelineBuffers = nullptr;
    // A folder flushed once for several outputs: a success then awaits their
    // flush() before it may be reported (JobOutcome::awaitsFolderFlush).
    // Without them, each output's folder is flushed as it is committed.
    FolderFlushes* folderFlushes = nullptr;
    // The key set up once while it stays the same; without it, the key is
    // set up for the job alone and released as the job ends.
    CallKeySetup* keySetup = nullptr;
    // Jobs run side by side: the key is set up in keySetup already, and each
    // job takes the cipher library in turns, a chunk at a time.
    bool takeTurns = false;
};

// Checks the sink against the source before anything is written, sets the
// cipher up, moves the bytes and, for a named output, commits it. One
// progress step per 128-byte block; the range only where the size is known.
// The digest is wiped and released in every case.
//
// Uses the cipher library's process-wide state: one job at a time, unless
// the jobs take turns (CallShares::takeTurns).
JobOutcome RunJob(JobSource source, JobSink sink, std::unique_ptr<KeyDigest> digest,
                  Direction direction, ProgressSink& progress, const JobOptions& options = {},
                  const CallShares& shares = {});

}  // namespace taviencrypt
