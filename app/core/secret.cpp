/*
 * Keeps secret characters in one heap buffer that each object owns alone, so the buffer can be
 * wiped before it is freed. append and resize grow through reserve, which hands the old buffer to
 * release, where wiping and freeing happen together. Shrinking goes through truncate, which wipes
 * the dropped tail and keeps the capacity for reuse. A null buffer goes with size and capacity
 * zero.
 */
#include "secret.h"

#include <cstring>
#include <utility>

namespace taviencrypt {

namespace {

constexpr std::size_t kFirstCapacity = 32;

}  // namespace

SecretString::SecretString(std::string&& value) {
    append(value);
    // The whole capacity: shorter earlier contents may linger past size().
    value.resize(value.capacity());
    WipeMemory(value.data(), value.size());
    value.clear();
}

// The source is left null and empty, so its destructor has nothing to wipe or free.
SecretString::SecretString(SecretString&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    // Without this test a move onto itself would free the very buffer it is about to take.
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

void SecretString::reserve(std::size_t capacity) {
    if (capacity <= m_capacity) {
        return;
    }
    // Allocated before anything changes: if new throws, the old characters and their size still
    // stand.
    char* grown = new char[capacity];
    const std::size_t size = m_size;
    if (size > 0) {
        std::memcpy(grown, m_data, size);
    }
    release();  // wipes the old buffer before it goes back to the heap
    m_data = grown;
    m_size = size;
    m_capacity = capacity;
}

void SecretString::append(std::string_view text) {
    if (text.empty()) {
        return;
    }
    const std::size_t needed = m_size + text.size();
    if (needed > m_capacity) {
        // Doubles from the present capacity, or from 32 when there is none: 40 characters into an
        // empty string get a buffer of 64.
        std::size_t capacity = m_capacity == 0 ? kFirstCapacity : m_capacity;
        while (capacity < needed) {
            capacity *= 2;
        }
        reserve(capacity);
    }
    std::memcpy(m_data + m_size, text.data(), text.size());
    m_size = needed;
}

void SecretString::push_back(char c) {
    append(std::string_view(&c, 1));
    // The parameter is a copy of its own, outside the buffer.
    WipeMemory(&c, 1);
}

void SecretString::pop_back() {
    if (m_size > 0) {
        truncate(m_size - 1);
    }
}

void SecretString::truncate(std::size_t size) {
    if (size < m_size) {
        WipeMemory(m_data + size, m_size - size);
        m_size = size;
    }
}

void SecretString::resize(std::size_t size) {
    if (size <= m_size) {
        truncate(size);
        return;
    }
    const std::size_t old = m_size;
    if (size > m_capacity) {
        reserve(size);
    }
    std::memset(m_data + old, 0, size - old);
    m_size = size;
}

void SecretString::clear() {
    truncate(0);
}

void SecretString::release() {
    if (m_data != nullptr) {
        // The whole capacity, not just m_size, because data() hands out a writable pointer.
        WipeMemory(m_data, m_capacity);
        delete[] m_data;
    }
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

}  // namespace taviencrypt
