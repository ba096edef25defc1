// Buffers that hold key material and are wiped before they are released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace taviencrypt {

// Zeroes memory with a store the compiler may not remove.
void WipeMemory(void* data, std::size_t size);

inline constexpr std::size_t kDigestBytes = 32;

// The SHA-256 of a key text.
struct KeyDigest {
    std::array<uint8_t, kDigestBytes> bytes{};

    KeyDigest() = default;
    KeyDigest(const KeyDigest&) = delete;
    KeyDigest& operator=(const KeyDigest&) = delete;
    ~KeyDigest() { WipeMemory(bytes.data(), bytes.size()); }
};

// A string that wipes its characters when it goes away. Move-only, so the
// secret is never copied into a buffer that nobody wipes.
class SecretString {
  public:
    SecretString() = default;
    explicit SecretString(std::string value) : m_value(std::move(value)) {}
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString() { clear(); }

    const std::string& str() const { return m_value; }
    std::string& str() { return m_value; }
    void clear();

  private:
    std::string m_value;
};

}  // namespace taviencrypt
