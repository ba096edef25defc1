#include "job_checks.h"

#include "core/input_probe.h"
#include "core/key_digest.h"

namespace taviencrypt {

namespace {

CheckResult fail(CheckVerdict verdict, std::string text) {
    CheckResult result;
    result.verdict = verdict;
    result.errorText = std::move(text);
    return result;
}

}  // namespace

CheckResult CheckJobRequest(std::string_view keyUtf8, const std::string& path) {
    if (keyUtf8.empty()) {
        return fail(CheckVerdict::KeyEmpty, kKeyEmpty);
    }
    if (path.empty()) {
        return fail(CheckVerdict::InputEmpty, kInputEmpty);
    }
    if (keyUtf8.size() > kMaxKeyBytes) {
        return fail(CheckVerdict::KeyTooLong, kKeyTooLong);
    }
    std::optional<SecretString> keyBytes = EncodeKeyText(keyUtf8);
    if (!keyBytes) {
        return fail(CheckVerdict::KeyUnsupported, kKeyUnsupported);
    }
    const FileErrorCause cause = ProbeInput(path);
    if (cause != FileErrorCause::None) {
        return fail(CheckVerdict::InputUnusable, FileErrorText(cause, path));
    }
    CheckResult result;
    result.digest = DigestKeyBytes(keyBytes->str());
    return result;
}

}  // namespace taviencrypt
