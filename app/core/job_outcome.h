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
    // flushes have run; it may not be reported before.
    bool awaitsFolderFlush = false;

    bool succeeded() const { return IsSuccessText(text); }
    bool interrupted() const { return text == kJobInterrupted; }
    // The cause in words: the reason, or the system's text for the error;
    // empty when there is neither.
    std::string cause() const;
};

// The system's words for one of its error numbers (errno on POSIX, the
// Win32 error on Windows).
std::string SystemErrorText(int error);

JobOutcome Succeeded(const char* text, std::string outputPath);
JobOutcome Failed(const char* text, JobStage stage, int error, const char* reason = nullptr);

}  // namespace taviencrypt
