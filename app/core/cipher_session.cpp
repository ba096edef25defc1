#include "cipher_session.h"

#include <array>
#include <cstring>

#include "quorvel.h"

namespace taviencrypt {

static_assert(kBlockBytes == QUORVEL_BLOCK_BYTES);

std::mutex& CipherLibraryLock() {
    static std::mutex lock;
    return lock;
}

bool CallKeySetup::setUp(std::unique_ptr<KeyDigest> digest) {
    const std::lock_guard<std::mutex> held(CipherLibraryLock());
    release();
    if (kr_Init(digest->bytes.data(), kDigestBytes) == 0) {
        return false;
    }
    m_digest = std::move(digest);
    return true;
}

void CallKeySetup::release() {
    if (m_digest) {
        kr_freeAll();
        m_digest.reset();
    }
}

CipherSession::CipherSession(std::unique_ptr<KeyDigest> digest, Direction direction,
                             CallKeySetup* shared, bool takeTurns)
    : m_encrypt(direction == Direction::Encrypt), m_takeTurns(takeTurns && shared != nullptr) {
    if (m_takeTurns) {
        // The call set the key up before its jobs started; no job may set
        // up another while the others use it.
        const std::lock_guard<std::mutex> held(CipherLibraryLock());
        const bool same = shared->m_digest && shared->m_digest->bytes == digest->bytes;
        digest.reset();
        const WordList* tavi = same ? kr_getTavi() : nullptr;
        if (tavi == nullptr) {
            m_status = Status::KeySetupFailed;
            return;
        }
        for (std::size_t i = 0; i < m_register.size(); ++i) {
            m_register[i] = static_cast<uint8_t>(tavi->words[i] & 0xFFU);
        }
        m_status = Status::Ready;
        return;
    }
    if (shared != nullptr && shared->m_digest && shared->m_digest->bytes == digest->bytes) {
        digest.reset();  // the library holds this key's setup already
    } else {
        if (shared != nullptr) {
            shared->release();
        }
        const int keyReady = kr_Init(digest->bytes.data(), kDigestBytes);
        if (keyReady == 0) {
            m_status = Status::KeySetupFailed;
            return;
        }
        if (shared != nullptr) {
            shared->m_digest = std::move(digest);
        } else {
            digest.reset();
            m_keyHeld = true;
        }
    }

    std::array<uint8_t, kBlockBytes> iv{};
    const WordList* tavi = kr_getTavi();
    for (std::size_t i = 0; i < iv.size(); ++i) {
        iv[i] = static_cast<uint8_t>(tavi->words[i] & 0xFFU);
    }
    const int registerReady = cfb_Init(iv.data(), kBlockBytes);
    WipeMemory(iv.data(), iv.size());
    if (registerReady == 0) {
        m_status = Status::BlockModeFailed;
        return;
    }
    m_registerLoaded = true;
    m_status = Status::Ready;
}

std::optional<JobOutcome> CipherSession::failure() const {
    if (m_turnFailed) {
        return Failed(kBlockModeInitFailed, JobStage::BlockMode, 0);
    }
    switch (m_status) {
        case Status::KeySetupFailed:
            return Failed(kCipherInitFailed, JobStage::Cipher, 0);
        case Status::BlockModeFailed:
            return Failed(kBlockModeInitFailed, JobStage::BlockMode, 0);
        case Status::Ready:
            break;
    }
    return std::nullopt;
}

CipherSession::~CipherSession() {
    WipeMemory(m_register.data(), m_register.size());
    if (m_registerLoaded) {
        cfb_Reset();
    }
    if (m_keyHeld) {
        kr_freeAll();
    }
}

void CipherSession::transformLoaded(uint8_t* blocks, std::size_t count) const {
    uint8_t* const end = blocks + count * kBlockBytes;
    if (m_encrypt) {
        for (uint8_t* block = blocks; block != end; block += kBlockBytes) {
            cfb_Encrypt(block, kBlockBytes);
        }
    } else {
        for (uint8_t* block = blocks; block != end; block += kBlockBytes) {
            cfb_Decrypt(block, kBlockBytes);
        }
    }
}

void CipherSession::transformBlocks(uint8_t* blocks, std::size_t count) {
    if (!m_takeTurns) {
        transformLoaded(blocks, count);
        return;
    }
    if (count == 0) {
        return;
    }
    // The register after the turn is its last ciphertext block: the output
    // when encrypting, the input, kept before it is decrypted in place,
    // when decrypting.
    uint8_t* const last = blocks + (count - 1) * kBlockBytes;
    std::array<uint8_t, kBlockBytes> next{};
    if (!m_encrypt) {
        std::memcpy(next.data(), last, kBlockBytes);
    }
    {
        const std::lock_guard<std::mutex> held(CipherLibraryLock());
        if (cfb_Init(m_register.data(), kBlockBytes) != 0) {
            transformLoaded(blocks, count);
        } else {
            // Nothing of the plain text may go out as if it were transformed.
            std::memset(blocks, 0, count * kBlockBytes);
            m_turnFailed = true;
        }
        cfb_Reset();
    }
    if (m_encrypt) {
        std::memcpy(next.data(), last, kBlockBytes);
    }
    m_register = next;
    WipeMemory(next.data(), next.size());
}

}  // namespace taviencrypt
