#include "ok_handler.h"

#include "core/job_checks.h"

namespace taviencrypt {

std::string OutcomeDetail(const JobOutcome& outcome) {
    return outcome.succeeded() ? outcome.outputPath : outcome.cause();
}

void RunOkHandler(OkHandlerPlatform& platform) {
    const std::string path = platform.inputPath();
    CheckResult check;
    {
        // The key text lives only while the checks digest it.
        const SecretString key = platform.keyText();
        check = CheckJobRequest(key.view(), path);
    }
    if (!check.passed()) {
        platform.messageBox(check.errorText, std::string(), kErrorTitle);
        platform.focusField(check.keyRejected() ? DialogField::Key : DialogField::Input);
        return;
    }
    const Direction direction = platform.decryptChecked() ? Direction::Decrypt : Direction::Encrypt;
    const JobOutcome outcome =
        platform.transformFile(path, std::move(check.digest), direction, std::move(check.input));
    platform.messageBox(outcome.text, OutcomeDetail(outcome), kInfoTitle);
}

}  // namespace taviencrypt
