// How a job ended: one of the fixed result texts, and the cause beside it.
#pragma once

#include <string>

#include "core/result_texts.h"

namespace taviencrypt {

// The part of the job that failed, so that a cause can be told in words.
enum class JobStage {
    None,       // the job succeeded
    Input,      // opening, locking or inspecting the input
    Output,     // the output's name, its folder or its temporary file
    Cipher,     // the key setup
    BlockMode,  // loading the feedback register
    Read,       // reading the input, or the input changed while it was read
    Write,      // writing, flushing or committing the output
    Interrupted,
};

struct JobOutcome {
    const char* text = nullptr;  // one of the result texts, never anything else
    JobStage stage = JobStage::None;
    int error = 0;                 // the system's error number; 0 when there is none
    const char* reason = nullptr;  // a cause in words where no system error stands behind it
    std::string outputPath;        // where the output went, on success
    // On success, what the user should know beside the result, or null.
    const char* note = nullptr;
    // On success: the output's name lasts only once the call's folder
    // flushes have run; it may not be reported before, and it fails if the
    // flush of this folder (see FolderFlushes) fails.
    bool awaitsFolderFlush = false;
    std::string flushFolder;
    uint64_t flushBatch = 0;
    // On failure or interruption: the output was being written where it
    // stands, so its earlier content is gone and what it holds is not whole.
    // The cause says so.
    bool outputLeftIncomplete = false;

    bool succeeded() const { return IsSuccessText(text); }
    bool interrupted() const { return text == kJobInterrupted; }
    // The cause in words: the reason, or the system's text for the error,
    // then kOutputLeftIncomplete where that holds; empty when there is none.
    std::string cause() const;
};

// What a failed or stopped job that wrote its output in place says beside
// its result.
inline constexpr const char kOutputLeftIncomplete[] =
    "the earlier output was written over and is left incomplete";

// The system's words for one of its error numbers (errno on POSIX, the
// Win32 error on Windows).
std::string SystemErrorText(int error);

JobOutcome Succeeded(const char* text, std::string outputPath);
JobOutcome Failed(const char* text, JobStage stage, int error, const char* reason = nullptr);

}  // namespace taviencrypt
