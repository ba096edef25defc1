// The platform's output system with faults on purpose: every step of a job
// that touches the disk can be made to fail, or to let something happen in
// between, without the shipped code knowing about tests.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/output_system.h"

namespace testsupport {

class FaultyOutputSystem final : public taviencrypt::OutputSystem {
  public:
    using NativeFile = taviencrypt::NativeFile;
    using OutputPlace = taviencrypt::OutputPlace;

    explicit FaultyOutputSystem(
        taviencrypt::OutputSystem& real = taviencrypt::PlatformOutputSystem())
        : m_real(real) {}

    // As on a file system without them (FUSE, NFS, Windows).
    bool noUnnamedTemporaries = false;
    // Writes fail once this many bytes are written.
    uint64_t failWriteAfter = std::numeric_limits<uint64_t>::max();
    bool failFlush = false;
    bool failLink = false;
    bool failRename = false;
    bool failFolderSync = false;
    // As on a file system with neither a rename that refuses an existing
    // name nor hard links (a FUSE file system without them): such a rename
    // fails with EPERM, as the platform's does once its link fails too.
    bool cannotRefuseNames = false;
    // The error every fault gives: EIO on POSIX, ERROR_ACCESS_DENIED on Windows.
    int error = 5;
    // As on a file system without permissions (FAT): every file shows these
    // bits whatever is asked, and a change fails with failSetMode (EPERM,
    // ENOSYS) or, where that is 0, is accepted and changes nothing.
    std::optional<uint32_t> fixedMode;
    int failSetMode = 0;
    // Flushes of a folder so far.
    // (Folders of one call may be flushed side by side.)
    std::atomic<std::size_t> folderSyncs{0};
    // Runs inside the final flush, before it does anything.
    std::function<void()> duringFlush;
    // Runs after each write that succeeded.
    std::function<void()> afterWrite;
    // Runs between the look at an existing output and its open.
    std::function<void()> beforeOpenExisting;

    bool resolve(const std::string& path, OutputPlace& place,
                 taviencrypt::OutputError& outputError) override {
        return m_real.resolve(path, place, outputError);
    }
    bool resolveFree(const std::string& path, OutputPlace& place,
                     taviencrypt::OutputError& outputError) override {
        return m_real.resolveFree(path, place, outputError);
    }
    NativeFile openExisting(const OutputPlace& place, int& openError) override {
        if (beforeOpenExisting) {
            beforeOpenExisting();
        }
        return m_real.openExisting(place, openError);
    }
    taviencrypt::CreateResult createTemporary(const OutputPlace& place, const std::string& name,
                                              uint32_t mode, NativeFile& file,
                                              int& createError) override {
        if (name.empty() && noUnnamedTemporaries) {
            return taviencrypt::CreateResult::Unsupported;
        }
        return m_real.createTemporary(place, name, mode, file, createError);
    }
    taviencrypt::LockResult lock(NativeFile file) override { return m_real.lock(file); }
    taviencrypt::LockResult claim(NativeFile file) override { return m_real.claim(file); }
    void settleOwner(const OutputPlace& place, NativeFile file,
                     const taviencrypt::OutputPolicy& policy) override {
        m_real.settleOwner(place, file, policy);
    }
    bool keepsModes() const override { return m_real.keepsModes(); }
    uint32_t umask() override { return m_real.umask(); }
    bool modeOf(NativeFile file, uint32_t& mode, uint32_t& group, int& modeError) override {
        if (!m_real.modeOf(file, mode, group, modeError)) {
            return false;
        }
        if (fixedMode) {
            mode = *fixedMode;
        }
        return true;
    }
    int setMode(NativeFile file, uint32_t mode) override {
        if (fixedMode) {
            return failSetMode;  // 0: accepted, and nothing changes (FAT mounted quiet)
        }
        return failSetMode != 0 ? failSetMode : m_real.setMode(file, mode);
    }
    int truncate(NativeFile file) override { return m_real.truncate(file); }
    int write(NativeFile file, const uint8_t* data, std::size_t size) override {
        if (m_written + size > failWriteAfter) {
            return error;
        }
        m_written += size;
        const int written = m_real.write(file, data, size);
        if (written == 0 && afterWrite) {
            afterWrite();
        }
        return written;
    }
    void writeBack(NativeFile file, uint64_t start, uint64_t length) override {
        m_real.writeBack(file, start, length);
    }
    int flush(NativeFile file) override {
        if (duringFlush) {
            duringFlush();
        }
        return failFlush ? error : m_real.flush(file);
    }
    void touch(NativeFile file) override {
        ++touches;
        m_real.touch(file);
    }
    int link(const OutputPlace& place, NativeFile file, const std::string& name,
             bool& exists) override {
        return failLink ? error : m_real.link(place, file, name, exists);
    }
    bool stillNamed(const OutputPlace& place, NativeFile file, const std::string& name) override {
        return m_real.stillNamed(place, file, name);
    }
    int rename(const OutputPlace& place, NativeFile& file, const std::string& temporaryName,
               bool replace, bool& exists) override {
        if (failRename) {
            return error;
        }
        if (cannotRefuseNames && !replace) {
            return EPERM;
        }
        return m_real.rename(place, file, temporaryName, replace, exists);
    }
    int syncFolder(const OutputPlace& place) override {
        ++folderSyncs;
        const int synced = m_real.syncFolder(place);
        return failFolderSync ? error : synced;
    }
    void discard(const OutputPlace& place, NativeFile file, const std::string& name) override {
        m_real.discard(place, file, name);
    }
    void close(NativeFile file) override { m_real.close(file); }
    std::vector<std::string> list(const OutputPlace& place, const std::string& prefix) override {
        ++listings;
        return m_real.list(place, prefix);
    }
    NativeFile examine(const OutputPlace& place, const std::string& name,
                       taviencrypt::LitterFacts& facts) override {
        return m_real.examine(place, name, facts);
    }
    void removeExamined(const OutputPlace& place, const std::string& name,
                        NativeFile file) override {
        m_real.removeExamined(place, name, file);
    }

    // How often a job marked its temporary as alive.
    int touches = 0;
    // How often a folder was read for litter.
    int listings = 0;

  private:
    taviencrypt::OutputSystem& m_real;
    uint64_t m_written = 0;
};

}  // namespace testsupport
