#include "job_outcome.h"

namespace taviencrypt {

std::string JobOutcome::cause() const {
    std::string words;
    if (reason != nullptr) {
        words = reason;
    } else if (error != 0) {
        words = SystemErrorText(error);
    }
    if (outputLeftIncomplete) {
        words += (words.empty() ? "" : "; ") + std::string(kOutputLeftIncomplete);
    }
    return words;
}

JobOutcome Succeeded(const char* text, std::string outputPath) {
    JobOutcome outcome;
    outcome.text = text;
    outcome.outputPath = std::move(outputPath);
    return outcome;
}

JobOutcome Failed(const char* text, JobStage stage, int error, const char* reason) {
    JobOutcome outcome;
    outcome.text = text;
    outcome.stage = stage;
    outcome.error = error;
    outcome.reason = reason;
    return outcome;
}

}  // namespace taviencrypt
