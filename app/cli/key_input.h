// Reading the key text for the command line: never from an argument.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "core/secret.h"

namespace taviencrypt::cli {

enum class KeyReadStatus { Ok, Mismatch, Interrupted, Failed };

struct KeyRead {
    KeyReadStatus status = KeyReadStatus::Failed;
    SecretString key;
    std::string error;  // why it failed, for Failed
};

// The first line of the file without its line ending; "-" reads standard input.
KeyRead ReadKeyFile(const std::string& path);

// Prompts on standard error and reads standard input, a terminal, with echo
// off; asks a second time when confirm is set. Echo is restored on every path,
// an interruption (interrupted set by a signal handler) included.
KeyRead PromptForKey(bool confirm, const std::atomic<bool>& interrupted);

}  // namespace taviencrypt::cli
