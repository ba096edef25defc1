// The output of a job while it is being written: a temporary file in the
// output's folder that becomes the output in one rename once it is complete
// and on disk, or disappears. Where the folder may not be written but an
// existing output may, the output is written where it stands, locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/litter_sweep.h"
#include "core/output_policy.h"
#include "core/output_system.h"

namespace taviencrypt {

class FolderFlushes;

struct OutputRequest {
    std::string path;
    // Off: an output that exists, or appears while the job runs, is kept.
    bool replaceExisting = true;
    OutputPolicy policy;
    // The platform's own when null.
    OutputSystem* system = nullptr;
    // How often keepAlive() touches the temporary at most.
    int64_t touchEverySeconds = kTemporaryTouchSeconds;
    // The call's listings of its output folders; null lists the folder for
    // this output alone.
    LitterSweep* sweep = nullptr;
    // The call's folder flushes: the commit leaves the flush of the folder
    // to them. Null flushes the folder as the output is committed.
    FolderFlushes* flushes = nullptr;
    // The folder the output must land in, where the caller found its input
    // in a folder it holds to; any other folder under the path is refused.
    std::optional<FileIdentity> folder;
    // The caller has just found nothing under the path's name (with
    // replaceExisting off): the name is not looked up again.
    bool nameFree = false;
    // The process's umask where the caller has read it; else it is read.
    std::optional<uint32_t> umask;
};

class PendingOutput {
  public:
    PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput();  // discards whatever was not committed

    // Finds where the output goes, refuses what the policy forbids (the
    // input itself), a folder, a device and another user's file in a shared
    // folder, removes a killed job's litter, and creates the temporary file,
    // no wider than the policy allows. Nothing of an existing output
    // changes yet.
    bool open(const OutputRequest& request, OutputError& error);

    // Called once the cipher is ready: an output written in place loses its
    // old content only now.
    bool begin(OutputError& error);

    // Returns 0, or the system's error.
    int write(const uint8_t* data, std::size_t size);

    // For a job whose source is silent: marks the temporary as written now,
    // at most once a minute, so that no other job takes it for litter. Safe
    // to call from the thread that reads while another writes.
    void keepAlive();

    // Flushes the file to disk and moves it onto the output's name.
    bool commit(OutputError& error);

    // After a commit: whether the output's name lasts only once the call's
    // folder flushes have run.
    bool nameLastsOnFlush() const;
    // Then: the folder whose flush it waits for, as FolderFlushes names it.
    const std::string& flushFolder() const;
    // The batch of the call's folder flushes that will make it last.
    uint64_t flushBatch() const;

    // After open: whether the output is written where it stands, so that a
    // job stopped part way leaves it incomplete.
    bool writesInPlace() const;
    // After open: whether a write can wait for the device (see OutputSystem).
    bool writesMayWait() const;

    // The output's path as asked for.
    const std::string& path() const;

    // Something the job's line should tell beside its result (a file system
    // that keeps no permissions), or null.
    const char* note() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

// Removes the named temporary file of a job that is still running, for a
// program that must end at once (a signal, a lost display). Safe to call from
// a signal handler; the job itself then fails when it commits.
void DiscardPendingOutputs() noexcept;

}  // namespace taviencrypt
