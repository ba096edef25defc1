// The one job: everything a source yields, through the cipher, into a sink.
// Every front end writes through it; there is no second path to a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

class ChunkReader;
class ChunkWriter;
class InputSystem;
class CallKeySetup;
class FolderFlushes;
class LitterSweep;
class PipelineBuffers;
class OutputSystem;

// Where a job's bytes come from: a checked input file (open, locked, its
// size known and checked again at the end), or a stream (a C runtime
// descriptor, read to its end). Each kind answers for its own stages;
// RunJob only puts them in order.
class JobSource {
  public:
    static std::unique_ptr<JobSource> File(InputFile input);
    static std::unique_ptr<JobSource> Stream(int fd);
    virtual ~JobSource() = default;

    // What the output may be: never the source's own file, never more open
    // than it. A failure when the source cannot be used at all.
    virtual std::optional<JobOutcome> check(OutputPolicy& policy) = 0;
    // Where it is known before the first read.
    virtual std::optional<uint64_t> size() const = 0;
    // idle, where set, runs while the source is silent.
    virtual std::unique_ptr<ChunkReader> reader(const std::atomic<bool>* interrupt,
                                                std::function<void()> idle) = 0;
    // After the last byte: whether it ended as it should.
    virtual std::optional<JobOutcome> finish() = 0;
};

struct JobOptions;
struct CallShares;

// Where they go: a named output, written to a temporary and committed in
// one rename under the rules of the output stage, or a stream, which cannot
// be rolled back. Neither may be the source's own file.
class JobSink {
  public:
    // Off, an existing output is never replaced, not even one that appears
    // while the job runs: the job then fails with kOutputOpenFailed.
    // nameFree: the caller has just found nothing under the name (see
    // OutputRequest::nameFree).
    static std::unique_ptr<JobSink> File(std::string path, bool replaceExisting = true,
                                         bool nameFree = false);
    static std::unique_ptr<JobSink> Stream(int fd);
    virtual ~JobSink() = default;

    // Checked against the source's policy before anything is written.
    virtual std::optional<JobOutcome> open(const OutputPolicy& policy, const JobOptions& options,
                                           const CallShares& shares) = 0;
    // After open: whether a job stopped part way leaves the output incomplete.
    virtual bool writesInPlace() const = 0;
    // Once the cipher is ready: an output written in place loses its old
    // content only now.
    virtual std::optional<JobOutcome> begin() = 0;
    // What a silent source should do now and then; empty when nothing.
    virtual std::function<void()> keepAlive() = 0;
    virtual std::unique_ptr<ChunkWriter> writer() = 0;
    // After the last byte: makes the output last, unless a stop asked for
    // by now can still leave nothing behind.
    virtual std::optional<JobOutcome> commit(const std::atomic<bool>* interrupt) = 0;
    // What a success tells of the output: its path, its note, its flush.
    virtual void describe(JobOutcome& outcome) const = 0;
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
    // The process's umask, read once for the call: reading it costs a
    // small job several system calls. Unset, each job reads it.
    std::optional<uint32_t> umask;
};

// Checks the sink against the source before anything is written, sets the
// cipher up, moves the bytes and, for a named output, commits it. One
// progress step per 128-byte block; the range only where the size is known.
// The digest is wiped and released in every case.
//
// Uses the cipher library's process-wide state: one job at a time, unless
// the jobs take turns (CallShares::takeTurns).
JobOutcome RunJob(std::unique_ptr<JobSource> source, std::unique_ptr<JobSink> sink,
                  std::unique_ptr<KeyDigest> digest, Direction direction, ProgressSink& progress,
                  const JobOptions& options = {}, const CallShares& shares = {});

}  // namespace taviencrypt
