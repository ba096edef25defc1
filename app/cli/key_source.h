// The byte-level reading that every way of giving a key shares; the
// platform's files supply the bytes.
#pragma once

#include <cstdint>
#include <string>

#include "cli/key_input.h"
#include "core/job_checks.h"
#include "core/secret.h"

namespace taviencrypt::cli {

// Room for a carriage return after the longest key text.
inline constexpr std::size_t kMaxKeyLineBytes = kMaxKeyTextBytes + 1;

enum class ByteStatus { Byte, End, Interrupted, Failed };

// One byte at a time, so that nothing past the key's line is consumed.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual ByteStatus next(char& c) = 0;
    // The system's words for the failure that next() reported.
    virtual std::string failure() const = 0;
};

// The first line of source as UTF-8 without its line ending: a UTF-8
// byte-order mark is dropped, a UTF-16 one decodes the rest as UTF-16. what
// names the source in errors ("key file notes.key").
KeyRead ReadKeyLine(ByteSource& source, const std::string& what);

KeyRead KeyReadFailed(std::string error);
KeyRead KeyReadInterrupted();
KeyRead KeyReadSucceeded(SecretString key);

}  // namespace taviencrypt::cli
