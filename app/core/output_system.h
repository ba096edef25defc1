// The system calls behind a job's output, one implementation per platform;
// PendingOutput tells the story over them, the same on every platform.
// Tests wrap the platform's system in a decorator that fails on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/native_file.h"
#include "core/output_policy.h"

namespace taviencrypt {

// Why a step of the output failed: the platform's error (errno, or the
// Win32 error) and, where no error stands behind it, a reason in words.
struct OutputError {
    int error = 0;
    const char* reason = nullptr;
    // The output exists and may not be replaced.
    bool exists = false;
};

// The folder an output lands in, held open by the platform so that no name
// on the way is looked up twice.
class OutputFolder {
  public:
    virtual ~OutputFolder() = default;
    // For a program that must end at once: the folder's descriptor (POSIX).
    virtual NativeFile native() const = 0;
    // What tells this folder from every other while the program runs: its
    // device and inode (POSIX), its path (Windows).
    virtual std::string identity() const = 0;
    // Whether this is the folder of that identity. Where no handle of the
    // folder is held (Windows), true: there, the open input in it keeps the
    // folder from being renamed or replaced while its job runs.
    virtual bool sameFolder(const FileIdentity& folder) const = 0;
};

// Where an output goes, and what stands under its name now.
struct OutputPlace {
    std::unique_ptr<OutputFolder> folder;
    std::string name;  // the output's name in the folder
    bool exists = false;
    // Of the existing output:
    bool regular = false;
    // False for another user's file in a shared folder.
    bool trusted = true;
    FileIdentity identity;
    uint32_t mode = 0;  // its permission bits
    uint32_t owner = 0;
    uint32_t group = 0;
    // The group a file created here gets (a replacing one keeps the old
    // output's where the job may set it).
    uint32_t newFileGroup = 0;
};

enum class CreateResult { Created, NameTaken, Unsupported, Denied, Failed };
enum class LockResult { Taken, Held, Unsupported };

class OutputSystem {
  public:
    virtual ~OutputSystem() = default;

    // Finds the folder and the name the path leads to, following symbolic
    // links only where they may be trusted. A new output does not exist yet.
    virtual bool resolve(const std::string& path, OutputPlace& place, OutputError& error) = 0;
    // As resolve, for a new output whose name the caller has just found
    // free and that may replace nothing: the last name need not be looked
    // up again, since naming the output at the commit refuses a name that
    // was taken since.
    virtual bool resolveFree(const std::string& path, OutputPlace& place, OutputError& error) {
        return resolve(path, place, error);
    }
    // Opens the existing output that resolve found (that very file) for
    // writing, without changing it.
    virtual NativeFile openExisting(const OutputPlace& place, int& error) = 0;
    // A temporary file in the place's folder, under name, or without a name
    // where name is empty; never wider than mode.
    virtual CreateResult createTemporary(const OutputPlace& place, const std::string& name,
                                         uint32_t mode, NativeFile& file, int& error) = 0;
    virtual LockResult lock(NativeFile file) = 0;
    // Holds the existing output, open for writing, against a second job of
    // the same output while this one runs, keeping out no reader. Held while
    // file stays open; Unsupported where the job need not hold it open.
    virtual LockResult claim(NativeFile file) = 0;
    // Gives a new file the owner and group of the output it replaces where
    // the job may (or, where the platform keeps access lists instead of
    // modes, the list the policy asks for).
    virtual void settleOwner(const OutputPlace& place, NativeFile file,
                             const OutputPolicy& policy) = 0;
    // Whether files here have permission bits at all.
    virtual bool keepsModes() const = 0;
    virtual uint32_t umask() = 0;
    // The file's permission bits (set-ID and sticky bits included) and group.
    virtual bool modeOf(NativeFile file, uint32_t& mode, uint32_t& group, int& error) = 0;
    // 0 or the error.
    virtual int setMode(NativeFile file, uint32_t mode) = 0;
    virtual int truncate(NativeFile file) = 0;
    // Writes all of it; 0 or the error.
    virtual int write(NativeFile file, const uint8_t* data, std::size_t size) = 0;
    // Starts writing back [start, start + length) and waits for what came
    // before it, so that the final flush has little left to do.
    virtual void writeBack(NativeFile file, uint64_t start, uint64_t length) = 0;
    // Whether writing to the file can wait for a device (its writeback, a
    // full queue): false only where the file lives in memory, a write there
    // being a copy and nothing more.
    virtual bool writesMayWait(NativeFile) { return true; }
    virtual int flush(NativeFile file) = 0;
    // Marks the file as written now.
    virtual void touch(NativeFile file) = 0;
    // Names an unnamed temporary in the place's folder; exists when the name
    // is taken.
    virtual int link(const OutputPlace& place, NativeFile file, const std::string& name,
                     bool& exists) = 0;
    // Whether name in the place's folder is still this file.
    virtual bool stillNamed(const OutputPlace& place, NativeFile file, const std::string& name) = 0;
    // Moves the temporary of that name onto the output's name; exists when
    // replace is off and the name is taken. May close file.
    virtual int rename(const OutputPlace& place, NativeFile& file, const std::string& temporaryName,
                       bool replace, bool& exists) = 0;
    // Makes the folder's names last; 0, or the error of a flush that failed.
    // Where the folder cannot be flushed at all (not opened for reading, a
    // file system without folder flushes), there is nothing more to do: 0.
    virtual int syncFolder(const OutputPlace& place) = 0;
    // Removes the temporary of that name (file may be kNoFile) and closes file.
    virtual void discard(const OutputPlace& place, NativeFile file, const std::string& name) = 0;
    virtual void close(NativeFile file) = 0;
    // The names in the place's folder that start with prefix.
    virtual std::vector<std::string> list(const OutputPlace& place, const std::string& prefix) = 0;
    // Opens the entry without following a link and tells what it is; its
    // lock is taken when it can be. kNoFile when it cannot be opened.
    virtual NativeFile examine(const OutputPlace& place, const std::string& name,
                               LitterFacts& facts) = 0;
    // Removes name only if it still is that file, and closes file.
    virtual void removeExamined(const OutputPlace& place, const std::string& name,
                                NativeFile file) = 0;
};

// The running platform's own.
OutputSystem& PlatformOutputSystem();

// The platform's error for a name that is taken.
int NameExistsError();
// The error of openExisting for an output that was replaced, or is held,
// since resolve looked at it.
int OutputReplacedError();

// Whether that name holds a file the job would write over: a regular file,
// or a link (a dangling one included) to anything but a folder, device or
// FIFO. A folder, device or FIFO is not one; the job refuses it with its
// own cause.
bool OutputNameTaken(const std::string& path);

// What has the output's name now: nothing at all (Free), a file the job
// would write over (Taken, as OutputNameTaken says), or anything else.
enum class OutputName { Free, Taken, Other };
OutputName LookAtOutputName(const std::string& path);

// For a program that must end at once: removes a registered temporary,
// with only what a signal handler may call.
void DiscardRegisteredTemporary(NativeFile folder, const char* name, NativeFile file) noexcept;

}  // namespace taviencrypt
