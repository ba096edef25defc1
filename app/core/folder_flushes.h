// The folder flushes of one call, made once for several committed outputs:
// an output's data is on disk before its name, but its name lasts only once
// its folder is flushed, so a call of many files in one folder may flush the
// folder once for all of them. A caller reports none of those outputs as
// done until flush() has run.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/output_system.h"

namespace taviencrypt {

class FolderFlushes {
  public:
    // Folders that may wait for their flush at once.
    static constexpr std::size_t kMostFolders = 8;

    FolderFlushes() = default;
    FolderFlushes(const FolderFlushes&) = delete;
    FolderFlushes& operator=(const FolderFlushes&) = delete;
    // Flushes whatever still waits.
    ~FolderFlushes();

    // Takes over the folder of a committed output; its names last after the
    // next flush. A folder beyond the most that may wait flushes the others
    // first. Returns the folder's identity, as a Failure names it.
    std::string defer(OutputSystem& system, std::unique_ptr<OutputFolder> folder);

    struct Failure {
        std::string folder;  // the identity of the folder
        int error = 0;
    };

    // Flushes every folder that waits, in the order they came. Returns the
    // folders whose flush failed, since the last call: those flushed early
    // by defer() included.
    std::vector<Failure> flush();

    std::size_t folders() const { return m_pending.size(); }
    bool empty() const { return m_pending.empty(); }
    // How long the oldest commit has waited; zero when none waits.
    std::chrono::steady_clock::duration waited() const;

  private:
    struct Pending {
        OutputSystem* system = nullptr;
        OutputPlace place;  // only its folder is set
        std::string identity;
    };
    void flushPending();

    std::vector<Pending> m_pending;
    std::vector<Failure> m_failures;
    std::chrono::steady_clock::time_point m_oldest;
};

}  // namespace taviencrypt
