// The input of a job: found out what it is before anything opens it, opened
// for reading only when it is a regular file, locked against writers, and
// checked at the end for having stayed as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/file_error_text.h"
#include "core/native_file.h"

namespace taviencrypt {

// Why an input could not be opened: the cause for the texts, and the
// system's error behind it (0 when there is none).
struct InputOpenError {
    FileErrorCause cause = FileErrorCause::None;
    int error = 0;
    // The sharing violation is a lock that another program holds, which the
    // job could go on without (see ignoreHeldLock).
    bool lockHeld = false;
};

class InputSystem;

class InputFile {
  public:
    InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Looks at what path names without opening it; opens it for reading only
    // when it is a regular file, then asks for a lock against writers
    // without waiting: where another program holds one that keeps it out,
    // the file is refused as a sharing violation, or, with ignoreHeldLock,
    // opened without the lock. Where the file system cannot lock, the file
    // is opened without the lock. On failure the result is not open and
    // error says why. The platform's system calls when system is null.
    static InputFile Open(const std::string& path, InputOpenError& error,
                          InputSystem* system = nullptr, bool ignoreHeldLock = false);

    bool isOpen() const { return m_impl != nullptr; }
    // False where the file system could not lock.
    bool locked() const;
    const std::string& path() const;
    uint64_t size() const;
    FileIdentity identity() const;
    uint32_t permissions() const;  // the permission bits, 0777 at most
    uint32_t group() const;

    // Reads up to size bytes, fewer only at the end of the file. Returns the
    // count, or -1 with error set.
    int64_t read(uint8_t* data, std::size_t size, int& error);

    // After size() bytes: the file must end there, and its size and
    // modification time must be those it had when it was opened. Returns
    // false with reason (or error) set otherwise.
    bool finish(int& error, const char*& reason);

    // Closes the file, releasing the lock.
    void close();

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace taviencrypt
