#include "core/folder_flushes.h"

#include <utility>

namespace taviencrypt {

FolderFlushes::~FolderFlushes() {
    flushPending();
}

std::string FolderFlushes::defer(OutputSystem& system, std::unique_ptr<OutputFolder> folder) {
    std::string identity = folder->identity();
    for (const Pending& pending : m_pending) {
        if (pending.system == &system && pending.identity == identity) {
            return identity;  // flushed with the others of its folder
        }
    }
    if (m_pending.size() >= kMostFolders) {
        flushPending();
    }
    if (m_pending.empty()) {
        m_oldest = std::chrono::steady_clock::now();
    }
    Pending pending;
    pending.system = &system;
    pending.place.folder = std::move(folder);
    pending.identity = identity;
    m_pending.push_back(std::move(pending));
    return identity;
}

std::vector<FolderFlushes::Failure> FolderFlushes::flush() {
    flushPending();
    return std::exchange(m_failures, {});
}

void FolderFlushes::flushPending() {
    for (Pending& pending : m_pending) {
        if (const int error = pending.system->syncFolder(pending.place); error != 0) {
            m_failures.push_back({pending.identity, error});
        }
    }
    m_pending.clear();
}

std::chrono::steady_clock::duration FolderFlushes::waited() const {
    if (m_pending.empty()) {
        return {};
    }
    return std::chrono::steady_clock::now() - m_oldest;
}

}  // namespace taviencrypt
