// The output of a job while it is being written: a temporary file in the
// output's folder that becomes the output in one rename once it is complete
// and on disk, or disappears.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/input_file.h"

namespace taviencrypt {

// Faults for tests, so that every step that touches the disk can fail on
// purpose. Never set outside tests.
struct OutputFaults {
    uint64_t failWriteAfter = std::numeric_limits<uint64_t>::max();  // bytes written before
    bool failFlush = false;
    bool failLink = false;
    bool failRename = false;
    int error = 5;  // EIO
    // Runs inside the final flush, before it returns.
    std::function<void()> duringFlush;
};

struct OutputRequest {
    std::string path;
    // Off: an output that exists, or appears while the job runs, is kept.
    bool replaceExisting = true;
    // Write into an unnamed temporary file where the file system allows it.
    bool unnamedTemporary = true;
    const OutputFaults* faults = nullptr;
};

// Why a step of the output failed.
struct OutputError {
    int error = 0;
    const char* reason = nullptr;
    // The output exists and may not be replaced.
    bool exists = false;
};

class PendingOutput {
  public:
    PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput();  // discards whatever was not committed

    // Finds where the output goes, following symbolic links only where they
    // may be trusted, refuses the input itself, a folder, a device and
    // another user's file in a shared folder, and creates the temporary
    // file, no more readable than the input. Nothing of an existing output
    // changes yet.
    bool open(const OutputRequest& request, const InputFile& input, OutputError& error);

    // True when the folder may not be written and the existing output is
    // written where it stands.
    bool inPlace() const;

    // Called once the cipher is ready: an output written in place loses its
    // old content only now.
    bool begin(OutputError& error);

    // Returns 0, or the system's error.
    int write(const uint8_t* data, std::size_t size);

    // Flushes the file to disk and moves it onto the output's name.
    bool commit(OutputError& error);

    // The output's path as asked for.
    const std::string& path() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace taviencrypt
