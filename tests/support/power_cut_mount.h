// A mount of the power-cut file system (power_cut_fs.cpp) over a scratch
// folder: what was in the folder when mounted lasts; then only what was
// flushed lasts a cut. After the cut and the unmount, the folder holds what
// a machine would find on its disk after a power cut.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

class PowerCutMount {
  public:
    // Why no mount can be made here, or nullptr when one can.
    static const char* Unavailable(const std::string& program) {
        if (program.empty()) {
            return "power_cut_fs was not built (libfuse3-dev was missing when configuring)";
        }
        if (geteuid() != 0) {
            return "needs root (the mount is for every user: allow_other)";
        }
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            return "no /dev/fuse on this machine";
        }
        if (access("/usr/bin/fusermount3", X_OK) != 0 && access("/bin/fusermount3", X_OK) != 0) {
            return "no fusermount3 (Debian's fuse3)";
        }
        return nullptr;
    }

    PowerCutMount(const std::string& program, const std::string& backing,
                  const std::string& mounted)
        : m_mounted(mounted) {
        std::filesystem::create_directories(backing);
        std::filesystem::create_directories(mounted);
        // The file system goes to the background once it is mounted.
        const std::string command =
            "'" + program + "' '" + backing + "' '" + mounted + "' -o allow_other";
        m_ok = std::system(command.c_str()) == 0;
    }
    ~PowerCutMount() { unmount(); }
    PowerCutMount(const PowerCutMount&) = delete;
    PowerCutMount& operator=(const PowerCutMount&) = delete;

    bool mounted() const { return m_ok; }
    const std::string& path() const { return m_mounted; }

    // A line of power_cut_fs.cpp's commands: "cut", "cut-at N" and so on.
    bool command(const std::string& line) const {
        std::ofstream control(controlPath());
        control << line << '\n';
        control.flush();
        return static_cast<bool>(control);
    }
    // Flushes so far (fsync, fdatasync, a folder's fsync).
    uint64_t flushes() const { return std::strtoull(field("flushes ").c_str(), nullptr, 10); }
    uint64_t writes() const { return std::strtoull(field("writes ").c_str(), nullptr, 10); }
    bool down() const { return field("down ") == "1"; }

    // Once the program is gone: the backing folder then holds what lasted.
    void unmount() {
        if (m_ok) {
            const std::string quoted = "'" + m_mounted + "'";
            if (std::system(("fusermount3 -u " + quoted).c_str()) != 0) {
                std::system(("fusermount3 -u -z " + quoted).c_str());
            }
            m_ok = false;
        }
    }

  private:
    std::string controlPath() const { return m_mounted + "/.power-cut"; }
    std::string field(const std::string& name) const {
        std::ifstream control(controlPath());
        const std::string text((std::istreambuf_iterator<char>(control)),
                               std::istreambuf_iterator<char>());
        const std::size_t at = text.find(name);
        if (at == std::string::npos) {
            return "";
        }
        const std::size_t start = at + name.size();
        return text.substr(start, text.find('\n', start) - start);
    }

    std::string m_mounted;
    bool m_ok = false;
};

}  // namespace testsupport
#endif
