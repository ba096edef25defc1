// The platform's output system with a power cut: what the job does to the
// disk is also kept in a model of what would last (power_cut_model.h), and
// right after the chosen flush the power goes: the tree under the root
// becomes what lasted, and every later step fails with EIO. Unlike the
// power-cut file system, this takes the unnamed temporaries (O_TMPFILE,
// then a link) where the disk has them.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "core/output_system.h"
#include "power_cut_model.h"

namespace testsupport {

class PowerCutOutputSystem final : public taviencrypt::OutputSystem {
  public:
    using NativeFile = taviencrypt::NativeFile;
    using OutputPlace = taviencrypt::OutputPlace;

    // Over the tree under root, which holds every output's folder; all of
    // it lasts now.
    explicit PowerCutOutputSystem(const std::string& root, taviencrypt::OutputSystem& real =
                                                               taviencrypt::PlatformOutputSystem())
        : m_real(real),
          m_root(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          m_rootPath(pathOf(m_root)),
          m_model(m_root) {}
    ~PowerCutOutputSystem() override { ::close(m_root); }
    PowerCutOutputSystem(const PowerCutOutputSystem&) = delete;
    PowerCutOutputSystem& operator=(const PowerCutOutputSystem&) = delete;

    // The power goes right after the nth flush (of a file or a folder).
    void cutAtFlush(uint64_t flush) { m_cutAt = flush; }
    uint64_t flushes() const { return m_flushes; }
    bool down() const { return m_down; }
    // How the job made its temporaries.
    std::atomic<int> unnamedTemporaries{0};
    std::atomic<int> namedTemporaries{0};

    bool resolve(const std::string& path, OutputPlace& place,
                 taviencrypt::OutputError& outputError) override {
        if (m_down) {
            outputError.error = EIO;
            return false;
        }
        return m_real.resolve(path, place, outputError);
    }
    NativeFile openExisting(const OutputPlace& place, int& openError) override {
        if (m_down) {
            openError = EIO;
            return taviencrypt::kNoFile;
        }
        return m_real.openExisting(place, openError);
    }
    taviencrypt::CreateResult createTemporary(const OutputPlace& place, const std::string& name,
                                              uint32_t mode, NativeFile& file,
                                              int& createError) override {
        if (m_down) {
            createError = EIO;
            return taviencrypt::CreateResult::Failed;
        }
        const auto created = m_real.createTemporary(place, name, mode, file, createError);
        if (created == taviencrypt::CreateResult::Created) {
            ++(name.empty() ? unnamedTemporaries : namedTemporaries);
        }
        return created;
    }
    taviencrypt::LockResult lock(NativeFile file) override {
        return m_down ? taviencrypt::LockResult::Unsupported : m_real.lock(file);
    }
    taviencrypt::LockResult claim(NativeFile file) override {
        return m_down ? taviencrypt::LockResult::Unsupported : m_real.claim(file);
    }
    void settleOwner(const OutputPlace& place, NativeFile file,
                     const taviencrypt::OutputPolicy& policy) override {
        if (!m_down) {
            m_real.settleOwner(place, file, policy);
        }
    }
    bool keepsModes() const override { return m_real.keepsModes(); }
    uint32_t umask() override { return m_real.umask(); }
    bool modeOf(NativeFile file, uint32_t& mode, uint32_t& group, int& modeError) override {
        if (m_down) {
            modeError = EIO;
            return false;
        }
        return m_real.modeOf(file, mode, group, modeError);
    }
    int setMode(NativeFile file, uint32_t mode) override {
        return m_down ? EIO : m_real.setMode(file, mode);
    }
    int truncate(NativeFile file) override { return m_down ? EIO : m_real.truncate(file); }
    int write(NativeFile file, const uint8_t* data, std::size_t size) override {
        return m_down ? EIO : m_real.write(file, data, size);
    }
    void writeBack(NativeFile, uint64_t, uint64_t) override {}
    int flush(NativeFile file) override {
        std::lock_guard<std::mutex> held(m_lock);
        if (m_down) {
            return EIO;
        }
        // The model alone says what lasts: the disk under it need not flush.
        struct stat info {};
        const int fd = static_cast<int>(file);
        if (fstat(fd, &info) != 0) {
            return errno;
        }
        m_model.keepFile(m_model.idOf(info.st_ino), fd);
        afterFlush();
        return 0;
    }
    void touch(NativeFile file) override {
        if (!m_down) {
            m_real.touch(file);
        }
    }
    int link(const OutputPlace& place, NativeFile file, const std::string& name,
             bool& exists) override {
        return m_down ? EIO : m_real.link(place, file, name, exists);
    }
    bool stillNamed(const OutputPlace& place, NativeFile file, const std::string& name) override {
        return !m_down && m_real.stillNamed(place, file, name);
    }
    int rename(const OutputPlace& place, NativeFile& file, const std::string& temporaryName,
               bool replace, bool& exists) override {
        std::lock_guard<std::mutex> held(m_lock);
        if (m_down) {
            return EIO;
        }
        const auto going = m_model.leaving(inFolder(place, place.name));
        const int renamed = m_real.rename(place, file, temporaryName, replace, exists);
        if (renamed == 0) {
            m_model.gone(going);
        }
        return renamed;
    }
    int syncFolder(const OutputPlace& place) override {
        std::lock_guard<std::mutex> held(m_lock);
        if (m_down) {
            return EIO;
        }
        m_model.keepFolder(folderOf(place));
        afterFlush();
        return 0;
    }
    void discard(const OutputPlace& place, NativeFile file, const std::string& name) override {
        std::lock_guard<std::mutex> held(m_lock);
        if (m_down) {
            m_real.close(file);  // the names stay as the cut left them
            return;
        }
        struct stat info {};
        const bool known =
            file != taviencrypt::kNoFile && fstat(static_cast<int>(file), &info) == 0;
        const auto going = name.empty()
                               ? PowerCutModel::Leaving{info.st_ino, known && info.st_nlink == 0}
                               : m_model.leaving(inFolder(place, name));
        m_real.discard(place, file, name);
        m_model.gone(going);
    }
    void close(NativeFile file) override { m_real.close(file); }
    std::vector<std::string> list(const OutputPlace& place, const std::string& prefix) override {
        return m_down ? std::vector<std::string>{} : m_real.list(place, prefix);
    }
    NativeFile examine(const OutputPlace& place, const std::string& name,
                       taviencrypt::LitterFacts& facts) override {
        return m_down ? taviencrypt::kNoFile : m_real.examine(place, name, facts);
    }
    void removeExamined(const OutputPlace& place, const std::string& name,
                        NativeFile file) override {
        std::lock_guard<std::mutex> held(m_lock);
        if (m_down) {
            m_real.close(file);
            return;
        }
        const auto going = m_model.leaving(inFolder(place, name));
        m_real.removeExamined(place, name, file);
        struct stat info {};
        if (fstatat(static_cast<int>(place.folder->native()), name.c_str(), &info,
                    AT_SYMLINK_NOFOLLOW) != 0) {
            m_model.gone(going);
        }
    }

  private:
    static std::string pathOf(int fd) {
        char path[PATH_MAX];
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(self.c_str(), path, sizeof path);
        return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
    }
    // The place's folder, relative to the root.
    std::string folderOf(const OutputPlace& place) const {
        const std::string path = pathOf(static_cast<int>(place.folder->native()));
        return path == m_rootPath ? "." : path.substr(m_rootPath.size() + 1);
    }
    std::string inFolder(const OutputPlace& place, const std::string& name) const {
        const std::string folder = folderOf(place);
        return folder == "." ? name : folder + "/" + name;
    }
    void afterFlush() {
        if (++m_flushes == m_cutAt) {
            m_down = true;
            m_model.cut();
        }
    }

    taviencrypt::OutputSystem& m_real;
    int m_root;
    std::string m_rootPath;
    std::mutex m_lock;
    PowerCutModel m_model;
    uint64_t m_cutAt = 0;
    std::atomic<uint64_t> m_flushes{0};
    std::atomic<bool> m_down{false};
};

}  // namespace testsupport
#endif
