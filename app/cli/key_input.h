// Reading the key text for the command line: never from an argument.
#pragma once

#include <atomic>
#include <string>

#include "core/secret.h"

namespace taviencrypt::cli {

enum class KeyReadStatus { Ok, Mismatch, Interrupted, Failed };

struct KeyRead {
    KeyReadStatus status = KeyReadStatus::Failed;
    SecretString key;   // UTF-8
    std::string error;  // why it failed, for Failed
    // For Ok: what a refusal of the key should add about its source (a key
    // file that looks like UTF-16 without a byte-order mark); mostly empty.
    std::string note;
};

// The first line of the file as UTF-8 without its line ending; "-" reads
// standard input. A UTF-8 byte-order mark is dropped, a UTF-16 one (little or
// big endian) decodes the file as UTF-16. Reading stops at kMaxKeyTextBytes, and
// when interrupted is set. A file that is a terminal is asked on as
// PromptForKey asks, twice when confirm is set.
KeyRead ReadKeyFile(const std::string& path, bool confirm, const std::atomic<bool>& interrupted);

// The same from a descriptor that the caller opened; it stays open.
KeyRead ReadKeyDescriptor(int fd, bool confirm, const std::atomic<bool>& interrupted);

// Whether there is a terminal to ask on: /dev/tty, or standard input.
bool HaveTerminal();

// Asks on the terminal without echo, twice when confirm is set, and decodes
// the answer from the locale's character set. Erase, kill and end of file
// are handled here, so a key may be as long as kMaxKeyTextBytes (the
// checks then hold it to kMaxKeyBytes in its code page). Echo is
// switched off again after the program was stopped and continued, and
// restored on every path, an interruption included.
KeyRead PromptForKey(bool confirm, const std::atomic<bool>& interrupted);

enum class Answer { Yes, No, Interrupted };

// Asks question on standard error and reads a line from standard input (both
// terminals); anything but an answer starting with y or Y is no.
Answer AskYesNo(const std::string& question, const std::atomic<bool>& interrupted);

}  // namespace taviencrypt::cli
