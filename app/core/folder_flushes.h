// The folder flushes of one call, made once for several committed outputs:
// an output's data is on disk before its name, but its name lasts only once
// its folder is flushed, so a call of many files in one folder may flush the
// folder once for all of them. A caller reports none of those outputs as
// done until flush() has run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/output_system.h"

namespace taviencrypt {

//
// Jobs that run side by side may defer at once; flush() may run while they
// do. Each deferral belongs to a batch: the folders waiting now, flushed
// together by the next flush().
class FolderFlushes {
  public:
    // Folders that may wait for their flush at once, unless fewer are set.
    static constexpr std::size_t kMostFolders = 8;

    FolderFlushes() = default;
    FolderFlushes(const FolderFlushes&) = delete;
    FolderFlushes& operator=(const FolderFlushes&) = delete;
    // Flushes whatever still waits.
    ~FolderFlushes();

    // Takes over the folder of a committed output; its names last after the
    // next flush. A folder beyond the most that may wait flushes the others
    // first. Returns the folder's identity, as a Failure names it.
    std::string defer(OutputSystem& system, std::unique_ptr<OutputFolder> folder,
                      uint64_t* batch = nullptr);

    // Each waiting folder holds a descriptor: at most this many wait (1 or more).
    void setMostFolders(std::size_t most);
    std::size_t mostFolders() const { return m_most; }

    struct Failure {
        std::string folder;  // the identity of the folder
        int error = 0;
    };

    // Flushes every folder that waits, in the order they came. Returns the
    // folders whose flush failed, since the last call: those flushed early
    // by defer() included.
    std::vector<Failure> flush();

    // Whether the batch has been flushed, and the error of the folder's
    // flush in it (0 when it lasted).
    bool flushed(uint64_t batch) const;
    int errorIn(uint64_t batch, const std::string& folder) const;

    std::size_t folders() const;
    bool empty() const { return folders() == 0; }
    // How long the oldest commit has waited; zero when none waits.
    std::chrono::steady_clock::duration waited() const;

  private:
    struct Pending {
        OutputSystem* system = nullptr;
        OutputPlace place;  // only its folder is set
        std::string identity;
    };
    struct BatchFailure {
        uint64_t batch = 0;
        Failure failure;
    };
    // Flushes the open batch, with m_lock held on entry and on return; the
    // flushes themselves run without it.
    void flushPending(std::unique_lock<std::mutex>& held);

    mutable std::mutex m_lock;
    std::condition_variable m_batchDone;
    std::vector<Pending> m_pending;
    std::vector<Failure> m_failures;
    std::vector<BatchFailure> m_batchFailures;
    std::chrono::steady_clock::time_point m_oldest;
    std::size_t m_most = kMostFolders;
    // The batch that deferrals join now; those below m_flushedBelow are done.
    uint64_t m_openBatch = 1;
    uint64_t m_flushedBelow = 1;
    bool m_flushing = false;
};

}  // namespace taviencrypt
