#include "core/folder_flushes.h"

#include <algorithm>
#include <utility>

namespace taviencrypt {

FolderFlushes::~FolderFlushes() {
    std::unique_lock<std::mutex> held(m_lock);
    m_batchDone.wait(held, [this] { return !m_flushing; });
    flushPending(held);
}

std::string FolderFlushes::defer(OutputSystem& system, std::unique_ptr<OutputFolder> folder,
                                 uint64_t* batch) {
    std::string identity = folder->identity();
    std::unique_lock<std::mutex> held(m_lock);
    for (const Pending& pending : m_pending) {
        if (pending.system == &system && pending.identity == identity) {
            if (batch != nullptr) {
                *batch = m_openBatch;
            }
            return identity;  // flushed with the others of its folder
        }
    }
    while (m_pending.size() >= m_most) {
        if (m_flushing) {
            // Another flush holds its folders' descriptors until it ends.
            m_batchDone.wait(held);
        } else {
            flushPending(held);
        }
    }
    if (m_pending.empty()) {
        m_oldest = std::chrono::steady_clock::now();
    }
    Pending pending;
    pending.system = &system;
    pending.place.folder = std::move(folder);
    pending.identity = identity;
    m_pending.push_back(std::move(pending));
    if (batch != nullptr) {
        *batch = m_openBatch;
    }
    return identity;
}

void FolderFlushes::setMostFolders(std::size_t most) {
    const std::lock_guard<std::mutex> held(m_lock);
    m_most = std::max<std::size_t>(most, 1);
}

std::vector<FolderFlushes::Failure> FolderFlushes::flush() {
    std::unique_lock<std::mutex> held(m_lock);
    // A batch closed by another thread is not done until its flush ends.
    m_batchDone.wait(held, [this] { return !m_flushing; });
    flushPending(held);
    return std::exchange(m_failures, {});
}

void FolderFlushes::flushPending(std::unique_lock<std::mutex>& held) {
    if (m_pending.empty()) {
        m_flushedBelow = m_openBatch;
        return;
    }
    std::vector<Pending> flushing = std::exchange(m_pending, {});
    const uint64_t batch = m_openBatch++;
    m_flushing = true;
    held.unlock();
    std::vector<Failure> failed;
    for (Pending& pending : flushing) {
        if (const int error = pending.system->syncFolder(pending.place); error != 0) {
            failed.push_back({pending.identity, error});
        }
    }
    flushing.clear();  // their descriptors go before others may wait
    held.lock();
    for (Failure& failure : failed) {
        m_batchFailures.push_back({batch, failure});
        m_failures.push_back(std::move(failure));
    }
    m_flushing = false;
    m_flushedBelow = batch + 1;
    m_batchDone.notify_all();
}

bool FolderFlushes::flushed(uint64_t batch) const {
    const std::lock_guard<std::mutex> held(m_lock);
    return batch < m_flushedBelow;
}

int FolderFlushes::errorIn(uint64_t batch, const std::string& folder) const {
    const std::lock_guard<std::mutex> held(m_lock);
    for (const BatchFailure& failed : m_batchFailures) {
        if (failed.batch == batch && failed.failure.folder == folder) {
            return failed.failure.error;
        }
    }
    return 0;
}

std::size_t FolderFlushes::folders() const {
    const std::lock_guard<std::mutex> held(m_lock);
    return m_pending.size();
}

std::chrono::steady_clock::duration FolderFlushes::waited() const {
    const std::lock_guard<std::mutex> held(m_lock);
    if (m_pending.empty()) {
        return {};
    }
    return std::chrono::steady_clock::now() - m_oldest;
}

}  // namespace taviencrypt
