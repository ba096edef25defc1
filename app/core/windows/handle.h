// Small helpers over Win32 handles and paths for the job's stages.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace taviencrypt::windows {

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    Handle(Handle&& other) noexcept : m_handle(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE release() {
        HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) {
            CloseHandle(m_handle);
        }
        m_handle = handle;
    }

  private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// Names between the core's UTF-8 and the system's UTF-16, through
// core/text_codec.h. A lone surrogate, which names on Windows may hold, is
// kept as its generalized UTF-8 both ways, so any name the system hands out
// comes back to it the same. WideFromUtf8 is false when the text is not
// UTF-8 in that sense.
bool WideFromUtf8(const std::string& utf8, std::wstring& wide);
std::string Utf8FromWide(const std::wstring& wide);

// The path made absolute (the current folder, "..", "/" resolved) with the
// \\?\ or \\?\UNC\ prefix, so that paths of any length work. Returns false
// with the error set when the path cannot be made so.
bool LongPath(const std::string& utf8, std::wstring& path, DWORD& error);

// The folder part of a long path, and its last name.
std::wstring FolderOf(const std::wstring& path);
std::wstring NameOf(const std::wstring& path);

// Reads until size bytes or the end; returns the count, or -1 with error.
int64_t ReadFully(HANDLE handle, uint8_t* data, std::size_t size, DWORD& error);

// Writes all of it; returns 0, or the error.
DWORD WriteFully(HANDLE handle, const uint8_t* data, std::size_t size);

}  // namespace taviencrypt::windows
