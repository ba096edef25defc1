#include "job_checks.h"

#include "core/input_file.h"
#include "core/key_digest.h"

namespace taviencrypt {

namespace {

CheckResult fail(CheckVerdict verdict, std::string text) {
    CheckResult result;
    result.verdict = verdict;
    result.errorText = std::move(text);
    return result;
}

// Characters of a UTF-8 text: the bytes that do not continue one. Every
// character takes at least one byte in any code page.
std::size_t characterCount(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) {
        count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
    }
    return count;
}

CheckResult checkKey(std::string_view keyUtf8, const char* codePage) {
    // Too long in every code page, told without encoding a byte.
    if (keyUtf8.size() > kMaxKeyTextBytes || characterCount(keyUtf8) > kMaxKeyBytes) {
        return fail(CheckVerdict::KeyTooLong, kKeyTooLong);
    }
    // No edit field of the original holds a NUL; a key that has one is
    // mostly another encoding read as UTF-8 (UTF-16 without its mark).
    if (keyUtf8.find('\0') != std::string_view::npos) {
        return fail(CheckVerdict::KeyUnsupported, kKeyUnsupported);
    }
    std::optional<SecretString> keyBytes = EncodeKeyText(keyUtf8, codePage);
    if (!keyBytes) {
        return fail(CheckVerdict::KeyUnsupported, kKeyUnsupported);
    }
    // The bound is on what is hashed: a key of 40,000 "é" is 40,000 bytes in
    // Windows-1252 and 80,000 in UTF-8.
    if (keyBytes->size() > kMaxKeyBytes) {
        return fail(CheckVerdict::KeyTooLong, kKeyTooLong);
    }
    CheckResult result;
    result.digest = DigestKeyBytes(keyBytes->view());
    return result;
}

}  // namespace

CheckResult CheckKeyText(std::string_view keyUtf8, const char* codePage) {
    if (keyUtf8.empty()) {
        return fail(CheckVerdict::KeyEmpty, kKeyEmpty);
    }
    return checkKey(keyUtf8, codePage);
}

CheckResult CheckJobRequest(std::string_view keyUtf8, const std::string& path, const char* codePage,
                            bool ignoreHeldLock) {
    if (keyUtf8.empty()) {
        return fail(CheckVerdict::KeyEmpty, kKeyEmpty);
    }
    if (path.empty()) {
        return fail(CheckVerdict::InputEmpty, kInputEmpty);
    }
    CheckResult result = checkKey(keyUtf8, codePage);
    if (!result.passed()) {
        return result;
    }
    // The input stays open and locked from here to the end of the job, so
    // that no writer can start on it in between.
    InputOpenError openError;
    result.input = InputFile::Open(path, openError, nullptr, ignoreHeldLock);
    const FileErrorCause cause = openError.cause;
    if (cause != FileErrorCause::None) {
        CheckResult refused = fail(CheckVerdict::InputUnusable, FileErrorText(cause, path));
        refused.inputCause = cause;
        refused.inputLockHeld = openError.lockHeld;
        return refused;  // the digest is wiped as result goes
    }
    return result;
}

}  // namespace taviencrypt
