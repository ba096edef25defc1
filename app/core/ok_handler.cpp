#include "ok_handler.h"

#include "core/job_checks.h"

namespace taviencrypt {

void RunOkHandler(OkHandlerPlatform& platform) {
    SecretString key(platform.keyText());
    const std::string path = platform.inputPath();
    CheckResult check = CheckJobRequest(key.str(), path);
    key.clear();
    if (!check.passed()) {
        platform.messageBox(check.errorText, kErrorTitle);
        return;
    }
    const int encrypt = platform.decryptChecked() ? 0 : 1;
    const JobOutcome outcome = platform.transformFile(path, std::move(check.digest), encrypt);
    platform.messageBox(outcome.text, kInfoTitle);
}

}  // namespace taviencrypt
