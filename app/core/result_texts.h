// The texts a job ends with. Front ends compare against these pointers.
#pragma once

namespace taviencrypt {

inline constexpr const char kInputOpenFailed[] = "Unable to open Input file!";
inline constexpr const char kOutputOpenFailed[] = "Unable to open Output file!";
inline constexpr const char kCipherInitFailed[] = "Unable to initialize cipher!";
inline constexpr const char kBlockModeInitFailed[] = "Unable to initalize blockmode!";
inline constexpr const char kEncrypted[] = "Data encrypted.";
inline constexpr const char kDecrypted[] = "Date decrypted.";
// A read or a write that failed part way; nothing is left behind.
inline constexpr const char kInputReadFailed[] = "Unable to read Input file!";
inline constexpr const char kOutputWriteFailed[] = "Unable to write Output file!";
// Only the command line asks for this, on SIGINT or SIGTERM.
inline constexpr const char kJobInterrupted[] = "Job interrupted.";

inline bool IsSuccessText(const char* text) {
    return text == kEncrypted || text == kDecrypted;
}

}  // namespace taviencrypt
