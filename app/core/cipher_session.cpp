#include "cipher_session.h"

#include <array>

#include "quorvel.h"

namespace taviencrypt {

static_assert(kBlockBytes == QUORVEL_BLOCK_BYTES);

void CallKeySetup::release() {
    if (m_digest) {
        kr_freeAll();
        m_digest.reset();
    }
}

CipherSession::CipherSession(std::unique_ptr<KeyDigest> digest, Direction direction,
                             CallKeySetup* shared)
    : m_encrypt(direction == Direction::Encrypt) {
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
    if (m_registerLoaded) {
        cfb_Reset();
    }
    if (m_keyHeld) {
        kr_freeAll();
    }
}

void CipherSession::transform(uint8_t* block) const {
    if (m_encrypt) {
        cfb_Encrypt(block, kBlockBytes);
    } else {
        cfb_Decrypt(block, kBlockBytes);
    }
}

}  // namespace taviencrypt
