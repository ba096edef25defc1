// A FUSE mount of a scratch folder (bindfs), for the file systems a job must
// also work on: no unnamed temporaries, and with options, no permissions.
#pragma once

#ifndef _WIN32
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

class FuseMount {
  public:
    // Whether this machine can make one: root, bindfs and /dev/fuse.
    static bool Available() {
        return geteuid() == 0 && access("/usr/bin/bindfs", X_OK) == 0 &&
               access("/dev/fuse", R_OK) == 0;
    }

    // Mounts folder/backing on folder/mounted with bindfs's extra options.
    FuseMount(const std::string& folder, const std::string& options = "")
        : m_backing(folder + "/backing"), m_mounted(folder + "/mounted") {
        std::filesystem::create_directory(m_backing);
        std::filesystem::create_directory(m_mounted);
        const std::string command =
            "bindfs -o nosuid,nodev " + options + " '" + m_backing + "' '" + m_mounted + "'";
        m_ok = std::system(command.c_str()) == 0;
    }
    ~FuseMount() {
        if (m_ok) {
            std::system(
                ("fusermount3 -u '" + m_mounted + "' || umount '" + m_mounted + "'").c_str());
        }
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool mounted() const { return m_ok; }
    // Where the files are seen through the mount, and where they really are.
    const std::string& path() const { return m_mounted; }
    const std::string& backing() const { return m_backing; }

  private:
    std::string m_backing;
    std::string m_mounted;
    bool m_ok = false;
};

}  // namespace testsupport
#endif
