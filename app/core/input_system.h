// The system calls behind a job's input, one implementation per platform;
// InputFile tells the story over them. Tests wrap the platform's system in a
// decorator that fails on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_error_text.h"
#include "core/native_file.h"

namespace taviencrypt {

// What the system says of an open file.
struct InputFacts {
    bool regular = false;
    bool directory = false;
    FileIdentity identity;
    uint64_t size = 0;
    uint32_t mode = 0;  // permission bits
    uint32_t group = 0;
    // When the content last changed, in the system's own units.
    uint64_t changed[2] = {0, 0};
};

enum class InputLock { Taken, Held, Unsupported, Failed };

class InputSystem {
  public:
    virtual ~InputSystem() = default;

    // A handle that tells what path names without opening it for reading
    // (opening a device can have effects, and a FIFO would block).
    virtual NativeFile look(const std::string& path, int& error) = 0;
    virtual bool facts(NativeFile file, InputFacts& facts, int& error) = 0;
    // What path names, as look and facts tell it; a system may ask in one
    // call where it can.
    virtual bool factsAt(const std::string& path, InputFacts& facts, int& error);
    // The very file that look found, opened for reading; others may still
    // read it, none may write it where the system can say so.
    virtual NativeFile openForReading(NativeFile look, const std::string& path, int& error) = 0;
    // A lock against writers without waiting, held until the file is
    // closed; Held when another program holds one that keeps it out.
    virtual InputLock lock(NativeFile file, int& error) = 0;
    // What a lock that failed with this error means: held by somebody else,
    // a file system that cannot lock, or a failure.
    virtual InputLock lockFailure(int error) = 0;
    virtual void adviseSequential(NativeFile file) = 0;
    // Reads until size bytes or the end; the count, or -1 with error set.
    virtual int64_t read(NativeFile file, uint8_t* data, std::size_t size, int& error) = 0;
    virtual void close(NativeFile file) = 0;

    // The platform's words for what went wrong.
    virtual FileErrorCause causeOf(int error, const std::string& path) = 0;
    virtual int notRegularError(bool directory) = 0;
    // The error for a name that cannot exist (empty, or with a NUL in it).
    virtual int noSuchNameError() = 0;
    // The error for a name that led elsewhere by the time it was opened.
    virtual int replacedError() = 0;
};

inline bool InputSystem::factsAt(const std::string& path, InputFacts& facts, int& error) {
    const NativeFile file = look(path, error);
    if (file == kNoFile) {
        return false;
    }
    const bool known = this->facts(file, facts, error);
    close(file);
    return known;
}

// The running platform's own.
InputSystem& PlatformInputSystem();

}  // namespace taviencrypt
