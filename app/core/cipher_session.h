// The cipher library's state for one job: the key setup and the loaded
// feedback register, released by the destructor on every path.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/direction.h"
#include "core/job_outcome.h"
#include "core/secret.h"

namespace taviencrypt {

inline constexpr std::size_t kBlockBytes = 128;

// The cipher library keeps one key setup and one register for the whole
// process: whoever calls it while jobs run side by side holds this.
std::mutex& CipherLibraryLock();

// The key setup that the jobs of one call share while their digest stays the
// same: setting the key up costs more than a small file's whole job. The
// library keeps it, and this the digest it came from, until the call ends or
// a job of another key comes; then both are released and wiped.
class CallKeySetup {
  public:
    CallKeySetup() = default;
    CallKeySetup(const CallKeySetup&) = delete;
    CallKeySetup& operator=(const CallKeySetup&) = delete;
    ~CallKeySetup() { release(); }

    // Sets the library's key up from digest before the call's jobs start
    // side by side (each then takes its turns); false when the library
    // refused it, and nothing is held.
    bool setUp(std::unique_ptr<KeyDigest> digest);

  private:
    friend class CipherSession;
    void release();
    std::unique_ptr<KeyDigest> m_digest;  // set while the library holds its key
};

class CipherSession {
  public:
    // Sets up the key from the digest, which is wiped and released before
    // this returns, then loads the register with the low bytes of the first
    // 128 words of the key setup. With a call's key setup, a key set up for
    // the same digest is taken as it is, and a new one stays for the next job.
    //
    // Taking turns (for jobs that run side by side), the key must have been
    // set up for the call already (CallKeySetup::setUp); the register is then
    // the session's own, loaded into the library for each transformBlocks()
    // under the library's lock, and taken back out after it.
    CipherSession(std::unique_ptr<KeyDigest> digest, Direction direction,
                  CallKeySetup* shared = nullptr, bool takeTurns = false);
    ~CipherSession();
    CipherSession(const CipherSession&) = delete;
    CipherSession& operator=(const CipherSession&) = delete;

    // The job's outcome when the session is not ready, or a turn could not
    // load the register; empty otherwise.
    std::optional<JobOutcome> failure() const;

    // Encrypts or decrypts count whole blocks in place, in order.
    void transformBlocks(uint8_t* blocks, std::size_t count);

  private:
    enum class Status { Ready, KeySetupFailed, BlockModeFailed };

    void transformLoaded(uint8_t* blocks, std::size_t count) const;

    Status m_status = Status::KeySetupFailed;
    bool m_encrypt = true;
    bool m_takeTurns = false;
    bool m_turnFailed = false;
    // Between turns: the register, which is the last ciphertext block.
    std::array<uint8_t, kBlockBytes> m_register{};
    bool m_keyHeld = false;
    bool m_registerLoaded = false;
};

}  // namespace taviencrypt
