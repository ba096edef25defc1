// Buffers that hold key material and are wiped before they are released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taviencrypt {

// Zeroes memory with a store the compiler may not remove.
void WipeMemory(void* data, std::size_t size);

// Zeroed pages for a job's plaintext, all mapped at once where the system
// allows. Throws std::bad_alloc when none can be had. ReleaseSecretPages
// wipes them before it gives them back.
uint8_t* AllocateSecretPages(std::size_t size);
void ReleaseSecretPages(uint8_t* pages, std::size_t size) noexcept;

inline constexpr std::size_t kDigestBytes = 32;

// The SHA-256 of a key text.
struct KeyDigest {
    std::array<uint8_t, kDigestBytes> bytes{};

    KeyDigest() = default;
    KeyDigest(const KeyDigest&) = delete;
    KeyDigest& operator=(const KeyDigest&) = delete;
    ~KeyDigest() { WipeMemory(bytes.data(), bytes.size()); }
};

// Characters of a secret in a buffer of its own. Every buffer it gives up is
// wiped first: when it grows, when it is moved from, when it goes away. It
// hands out no std::string, whose growth and moves would leave copies behind.
class SecretString {
  public:
    SecretString() = default;
    // Takes the characters and wipes the string they came from.
    explicit SecretString(std::string&& value);
    explicit SecretString(std::string_view value) { append(value); }
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString() { release(); }

    std::string_view view() const { return {m_data, m_size}; }
    const char* data() const { return m_data; }
    // Writable characters, for a converter that fills a buffer of a known size.
    char* data() { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    char back() const { return m_data[m_size - 1]; }

    // Makes room for capacity characters without moving them again later.
    void reserve(std::size_t capacity);
    void append(std::string_view text);
    void push_back(char c);
    void pop_back();
    // Shorter only; the dropped characters are wiped.
    void truncate(std::size_t size);
    // Grows or shrinks to size; new characters are zero.
    void resize(std::size_t size);
    // Wipes the characters and keeps the buffer for reuse.
    void clear();

    friend bool operator==(const SecretString& a, const SecretString& b) {
        return a.view() == b.view();
    }

  private:
    void release();

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace taviencrypt
