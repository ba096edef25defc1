// One whole file encrypted or decrypted into a new file beside it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/input_file.h"
#include "core/job_outcome.h"
#include "core/progress.h"
#include "core/result_texts.h"
#include "core/secret.h"

namespace taviencrypt {

inline constexpr const char kEncryptedSuffix[] = ".enc";
inline constexpr const char kDecryptedSuffix[] = ".dec";

struct OutputFaults;

struct JobOptions {
    // When set, checked between chunks; the job then stops, leaves nothing
    // behind and returns kJobInterrupted.
    const std::atomic<bool>* interrupt = nullptr;
    // Write into an unnamed temporary file where the file system allows it.
    // Off, the job always uses a hidden temporary name beside the output.
    bool unnamedTemporary = true;
    // Where the output goes; empty means OutputPathFor(input, encrypt).
    std::string outputPath;
    // Off, an existing output is never replaced, not even one that appears
    // while the job runs: the job then fails with kOutputOpenFailed and the
    // cause EEXIST.
    bool replaceExisting = true;
    // Tests only: steps of the output that fail on purpose.
    const OutputFaults* faults = nullptr;
};

// The input path with the direction's suffix appended.
std::string OutputPathFor(const std::string& inputPath, bool encrypt);

// Encrypts (encrypt != 0) or decrypts inputPath into OutputPathFor(inputPath),
// one progress step per 128-byte block, and returns one of the result texts.
//
// The output is written to a temporary file and moved onto the output path
// only once it is complete and on disk: a failing job leaves any earlier
// output as it was and no other file behind. The output path may not lead to
// the input itself. The digest is wiped and released in every case.
//
// Uses the cipher library's process-wide state: one job at a time.
//
// This form opens and locks the input itself; a caller that has checked the
// input hands over the open, locked file instead, so that no second job can
// slip in between the check and the job.
JobOutcome TransformFile(const std::string& inputPath, std::unique_ptr<KeyDigest> digest,
                         int encrypt, ProgressSink& progress, const JobOptions& options = {});
JobOutcome TransformFile(InputFile input, std::unique_ptr<KeyDigest> digest, int encrypt,
                         ProgressSink& progress, const JobOptions& options = {});

// Encrypts or decrypts everything that inputFd yields into outputFd, which
// the caller opened and keeps. Nothing can be rolled back on a stream: a
// failure leaves what was written so far. The progress range is unknown, so
// the sink only steps.
JobOutcome TransformStream(int inputFd, int outputFd, std::unique_ptr<KeyDigest> digest,
                           int encrypt, ProgressSink& progress, const JobOptions& options = {});

// Removes the named temporary file of a job that is still running, for a
// program that must end at once (a signal, a lost display). Safe to call from
// a signal handler; the job itself then fails when it commits.
void DiscardPendingOutputs() noexcept;

}  // namespace taviencrypt
