// The cipher library's state for one job: the key setup and the loaded
// feedback register, released by the destructor on every path.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/direction.h"
#include "core/job_outcome.h"
#include "core/secret.h"

namespace taviencrypt {

inline constexpr std::size_t kBlockBytes = 128;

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
    CipherSession(std::unique_ptr<KeyDigest> digest, Direction direction,
                  CallKeySetup* shared = nullptr);
    ~CipherSession();
    CipherSession(const CipherSession&) = delete;
    CipherSession& operator=(const CipherSession&) = delete;

    // The job's outcome when the session is not ready; empty when it is.
    std::optional<JobOutcome> failure() const;

    // Encrypts or decrypts one whole block in place.
    void transform(uint8_t* block) const;

  private:
    enum class Status { Ready, KeySetupFailed, BlockModeFailed };

    Status m_status = Status::KeySetupFailed;
    bool m_encrypt = true;
    bool m_keyHeld = false;
    bool m_registerLoaded = false;
};

}  // namespace taviencrypt
