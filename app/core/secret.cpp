#include "secret.h"

#include <cstring>
#include <utility>

namespace taviencrypt {

void WipeMemory(void* data, std::size_t size) {
    explicit_bzero(data, size);
}

SecretString::SecretString(SecretString&& other) noexcept {
    // Swapping keeps the moved characters in one buffer instead of copying a
    // short string out of the other's inline storage.
    m_value.swap(other.m_value);
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        clear();
        m_value.swap(other.m_value);
    }
    return *this;
}

void SecretString::clear() {
    // The whole capacity, since shorter earlier contents may linger past size().
    m_value.resize(m_value.capacity());
    WipeMemory(m_value.data(), m_value.size());
    m_value.clear();
}

}  // namespace taviencrypt
