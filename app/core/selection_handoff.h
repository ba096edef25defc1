// Files handed from a dialog started a moment later to the one that gathers
// them: a file manager starts the program once per selected file, and the
// first of those shows one dialog with them all. The message and the rule of
// when the gathering dialog takes files; the window system carries them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/direction.h"

namespace taviencrypt {

// What a process that joins sends. The token is the gathering dialog's own,
// read where only the same user can read it: a message without it is no
// hand-off of that user's.
struct Handoff {
    static constexpr std::size_t kTokenBytes = 16;
    using Token = std::array<uint8_t, kTokenBytes>;

    Direction direction = Direction::Encrypt;
    Token token{};
    // Absolute paths in UTF-8, lone surrogates of Windows names as their
    // three-byte forms.
    std::vector<std::string> paths;
};

// The message's first four bytes, and the version of its layout.
inline constexpr uint32_t kHandoffTag = 0x48564154;  // "TAVH" in little-endian
inline constexpr uint32_t kHandoffVersion = 1;
// Bounds that a message within reason never reaches.
inline constexpr std::size_t kHandoffMaxPaths = 4096;
inline constexpr std::size_t kHandoffMaxPathUnits = 32767;

// The message: tag, version, direction (0 encrypt, 1 decrypt), the token,
// the number of paths, then each path as its number of UTF-16 units and the
// units, all little-endian. Empty when the hand-off cannot be told in it (no
// path, too many, a path that is empty, too long, holds U+0000 or is no
// UTF-8) or a path might name another file on the other side: only X:\...,
// \\server\share\..., \\?\X:\... and \\?\UNC\server\share\... are sent, with
// no device name (NUL, COM1, ...) in any component and, behind \\?\, no
// ".", ".." or component ending in a dot or blank. The process then opens
// its own dialog.
std::vector<uint8_t> EncodeHandoff(const Handoff& handoff);

// The hand-off in a received message, or nothing when the message is not
// one: any byte too few or too many, another tag, version or token, a
// direction other than expected, or a path as EncodeHandoff refuses it.
std::optional<Handoff> DecodeHandoff(const void* data, std::size_t size,
                                     const Handoff::Token& expectedToken, Direction expected);

// When the gathering dialog takes files. It opens with the dialog and stays
// open while files keep coming: it closes for good once kQuiet has passed
// since the dialog opened or since the last files came, or as soon as the
// user starts a job or makes a selection of their own. A process that
// finds it closed opens a dialog of its own.
class HandoffGate {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuiet{3000};

    explicit HandoffGate(Clock::time_point opened) : m_last(opened) {}

    bool open(Clock::time_point now) const { return !m_closed && now - m_last < kQuiet; }
    // Files taken at now: the quiet time starts again.
    void taken(Clock::time_point now) { m_last = now; }
    void close() { m_closed = true; }
    // How long until it closes by itself; zero once closed.
    std::chrono::milliseconds remaining(Clock::time_point now) const;

  private:
    Clock::time_point m_last;
    bool m_closed = false;
};

}  // namespace taviencrypt
