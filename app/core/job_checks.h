// The checks that run before every job, for the dialog and the command line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/file_error_text.h"
#include "core/input_file.h"
#include "core/key_digest.h"
#include "core/secret.h"

namespace taviencrypt {

inline constexpr const char kKeyEmpty[] = "Key is empty!";
inline constexpr const char kInputEmpty[] = "Input is empty!";
inline constexpr const char kKeyUnsupported[] = "Key contains unsupported characters!";
// Our own bound, the same for every way a key arrives: a key source that
// never ends its line must not grow without limit. It counts the bytes that
// are hashed, the key's bytes in its code page.
inline constexpr std::size_t kMaxKeyBytes = std::size_t{64} << 10;
inline constexpr const char kKeyTooLong[] = "Key is longer than 65536 bytes!";
// The longest key text in UTF-8 that can be within the bound: a character
// takes at most four bytes in UTF-8 and at least one in any code page. Longer
// texts are refused before they are encoded, and key sources stop reading there.
inline constexpr std::size_t kMaxKeyTextBytes = 4 * kMaxKeyBytes;
// Every check failure is reported under this title; job outcomes under kInfoTitle.
inline constexpr const char kErrorTitle[] = "Error";
inline constexpr const char kInfoTitle[] = "Info";

enum class CheckVerdict { Passed, KeyEmpty, InputEmpty, KeyTooLong, KeyUnsupported, InputUnusable };

struct CheckResult {
    CheckVerdict verdict = CheckVerdict::Passed;
    std::string errorText;  // empty when passed
    // Why the input probe failed; FileErrorText(inputCause, path,
    // kWholeFileErrorText) tells it with the whole path.
    FileErrorCause inputCause = FileErrorCause::None;
    // The sharing violation is another program's lock on the input.
    bool inputLockHeld = false;
    std::unique_ptr<KeyDigest> digest;  // set when passed
    // Set when passed and a path was checked: the input, open and locked,
    // to be handed to the job.
    InputFile input;

    bool passed() const { return verdict == CheckVerdict::Passed; }
    // Failures that every other input would share.
    bool keyRejected() const {
        return verdict == CheckVerdict::KeyEmpty || verdict == CheckVerdict::KeyTooLong ||
               verdict == CheckVerdict::KeyUnsupported;
    }
};

// In this order: an empty key, an empty path (neither is trimmed), a key of
// more than kMaxKeyBytes bytes in codePage, a key that holds a NUL or that
// codePage cannot hold (before any file is touched), the input probe. When all
// pass, the result carries the key digest of the key's bytes in codePage.
// A key that codePage cannot hold has no length there: it is too long when
// it has more than kMaxKeyBytes characters, and unsupported otherwise.
// With ignoreHeldLock, another program's lock on the input is no refusal
// (see InputFile::Open).
CheckResult CheckJobRequest(std::string_view keyUtf8, const std::string& path,
                            const char* codePage = DefaultKeyCodePage(),
                            bool ignoreHeldLock = false);

// The key's checks alone, in the same order, for an input that is a stream
// and has no path to probe.
CheckResult CheckKeyText(std::string_view keyUtf8, const char* codePage = DefaultKeyCodePage());

}  // namespace taviencrypt
