// Scratch folders and small file helpers for the tests.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir() {
#ifdef _WIN32
        // No mkdtemp: a random name, created only when it is new.
        std::random_device source;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() / ("taviencrypt-test-" + std::to_string(source()));
            if (fs::create_directory(candidate)) {
                m_path = candidate;
            }
        }
        if (m_path.empty()) {
            std::abort();
        }
#else
        make(fs::temp_directory_path());
#endif
    }
#ifndef _WIN32
    // In another folder than the usual one.
    explicit TempDir(const fs::path& base) {
        make(base);
    }
#endif
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const {
        return m_path;
    }
    std::string file(const std::string& name) const {
        return (m_path / name).string();
    }

    // Names of everything in the folder, hidden files included.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_path)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

  private:
#ifndef _WIN32
    void make(const fs::path& base) {
        std::string pattern = (base / "taviencrypt-test-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (made == nullptr) {
            std::abort();
        }
        m_path = made;
        // Readable by an unprivileged user, for tests that drop root.
        chmod(m_path.c_str(), 0777);
    }
#endif

    fs::path m_path;
};

inline std::vector<uint8_t> patternBytes(std::size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761U + 1;
    for (auto& b : bytes) {
        state = state * 1664525U + 1013904223U;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

#ifndef _WIN32
// The permission bits (set-ID and sticky included) of what path names.
inline mode_t modeOf(const std::string& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Runs body in a child process, as an unprivileged user when the tests run as
// root (root ignores file permissions), and returns its exit status.
inline int runInChild(const std::function<int()>& body, bool dropRoot = true) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (dropRoot && geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                _exit(99);
            }
        }
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

}  // namespace testsupport
