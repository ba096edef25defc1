// What an output may be, whatever it is written from: the file it must never
// be, and how open it may be. Pure rules, the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/native_file.h"

namespace taviencrypt {

class InputFile;

// The permission bits of a source that is not a file (a pipe, a terminal):
// what the system reports for a pipe.
inline constexpr uint32_t kStreamSourceMode = 0600;

// Why an output is refused that would be the input.
inline constexpr const char kOutputIsInput[] = "the output would be the input itself";

struct OutputPolicy {
    // The file that must never be written: the input, when there is one.
    std::optional<FileIdentity> neverWrite;
    // The widest permission bits the output may have: the input's.
    uint32_t widestMode = kStreamSourceMode;
    // The group's bits are kept only on an output of this group (the
    // input's); never without one.
    std::optional<uint32_t> group;
    // Where the platform takes an access list from (Windows: the input's
    // path); empty for none.
    std::string accessFrom;
};

// The policy of a job that reads this input.
OutputPolicy PolicyForInput(const InputFile& input);

struct ModeFacts {
    uint32_t umask = 022;
    // The output that is replaced, when there is one: its permission bits.
    std::optional<uint32_t> replacedMode;
    // The group the output has (or will have).
    uint32_t outputGroup = 0;
};

// The permission bits of an output: the policy's widest bits narrowed by the
// umask. A new output adds the owner's right to write, so that the next run
// can replace it; a replaced output (renamed or written in place) is also
// narrowed to its old bits and keeps the owner's write only where it had it.
// The group's bits only for the policy's group; never set-ID or sticky bits.
uint32_t OutputMode(const OutputPolicy& policy, const ModeFacts& facts);

// Named temporaries: ".NAME." + 12 random characters + ".taviencrypt-part",
// with NAME cut (on a character's edge) so that the whole stays within one
// name's length.
inline constexpr std::size_t kTemporaryRandomCharacters = 12;
inline constexpr std::size_t kMaxNameBytes = 255;
std::string TemporaryPrefix(const std::string& outputName);
std::string TemporaryName(const std::string& outputName);
bool IsTemporaryOf(const std::string& candidate, const std::string& prefix);
// Whether the name has a temporary's shape, for whichever output.
bool LooksTemporary(const std::string& name);

// A named temporary is a killed job's litter only when it is a regular
// file of the caller's that nobody holds locked and nobody has written for
// this long. A running job whose source is idle touches its temporary at
// least every kTemporaryTouchSeconds, so a live one never looks stale, also
// where two mounts of one share do not see each other's locks.
inline constexpr int64_t kStaleTemporarySeconds = 10 * 60;
inline constexpr int64_t kTemporaryTouchSeconds = 60;

struct LitterFacts {
    bool regular = false;
    bool callersOwn = false;
    bool lockTaken = false;
    int64_t idleSeconds = 0;
};
bool IsLitter(const LitterFacts& facts);

}  // namespace taviencrypt
