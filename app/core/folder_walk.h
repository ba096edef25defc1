// The files of a folder and of the folders in it, as jobs: every regular
// file that the direction takes, in bytewise order of names, each folder
// listed once before any job in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/direction.h"
#include "core/native_file.h"
#include "core/tree_system.h"

namespace taviencrypt {

struct WalkItem {
    enum class Kind {
        Job,      // a file to run a job on
        Skipped,  // an entry left alone, with a line that says why
        Failed,   // a folder that could not be read: a failure of the call
    };
    Kind kind = Kind::Job;
    std::string path;
    // For Skipped and Failed: why, in words, and the system's error behind
    // it where there is one.
    std::string reason;
    int error = 0;
    // For a job: the file the walk found and the folder it found it in;
    // the job must find these same ones under the path.
    FileIdentity file;
    FileIdentity folder;
    uint64_t size = 0;
};

struct WalkRule {
    Direction direction = Direction::Encrypt;
    // Decrypting FILE.enc into FILE.
    bool stripSuffix = false;
};

inline constexpr const char kSkippedLink[] = "skipped: a symbolic link";
inline constexpr const char kSkippedSpecial[] = "skipped: not a regular file or a folder";
inline constexpr const char kFolderReplaced[] = "the folder was replaced while it was walked";
inline constexpr const char kFolderUnreadable[] = "cannot read the folder";

// The jobs of the tree under root (a folder), in order. Entries that are the
// output name of another entry in the same folder are not taken, nor are
// the program's temporaries; when decrypting, only names ending in ".enc".
std::vector<WalkItem> WalkFolder(const std::string& root, const WalkRule& rule,
                                 TreeSystem& system = PlatformTreeSystem());

// The output path of a job under the rule; empty where the rule refuses the
// name (stripping a name that does not end in ".enc", or is only that).
std::string OutputPathUnder(const std::string& inputPath, const WalkRule& rule);

}  // namespace taviencrypt
