// The files of a folder and of the folders in it, as jobs: every regular
// file that the direction takes, in bytewise order of names, each folder
// listed once before any job in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Descriptors a walk leaves to the rest of the process unless told otherwise.
inline constexpr std::size_t kWalkReservedDescriptors = 64;
// A folder too deep to enter is named by this many bytes of its path at most.
inline constexpr std::size_t kTooDeepPathBytes = 200;

// Why a folder depth levels below the root was not entered.
std::string TooDeepReason(std::size_t depth);

// The walk one item at a time, for a caller that runs jobs while it goes on.
// It holds one descriptor per open level (the root and the folders above the
// current one) and the remaining entries of each open level's listing, so
// what it holds grows with the depth, never with the files already met.
// It keeps at most the process's limit on open files less reservedDescriptors
// open (one of them only while a folder is listed); a folder deeper than that
// is a failure with TooDeepReason, and the walk goes on past it. One thread
// at a time calls it.
class FolderWalker {
  public:
    FolderWalker(const std::string& root, const WalkRule& rule,
                 TreeSystem& system = PlatformTreeSystem(),
                 std::size_t reservedDescriptors = kWalkReservedDescriptors);
    ~FolderWalker();
    FolderWalker(const FolderWalker&) = delete;
    FolderWalker& operator=(const FolderWalker&) = delete;

    // The next item in the walk's order; false once the walk is over.
    bool next(WalkItem& item);

    // Folders listed but not entered yet, in the open levels (what a stop
    // leaves unwalked, as far as the walk has seen).
    std::size_t foldersAhead() const;
    // The deepest level the walk may open (the root's folders are level 1).
    std::size_t deepestLevel() const;

  private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// What a walk of root would run, without keeping a name: for a progress
// bar's total before the jobs.
struct WalkCount {
    uint64_t files = 0;
    // Of 128 bytes each, a partial one counted whole, file by file.
    uint64_t blocks = 0;
    uint64_t folders = 0;
};
WalkCount CountWalk(const std::string& root, const WalkRule& rule,
                    TreeSystem& system = PlatformTreeSystem(),
                    std::size_t reservedDescriptors = kWalkReservedDescriptors);

// The jobs of the tree under root (a folder), in order. Entries that are the
// output name of another entry in the same folder are not taken, nor are
// the program's temporaries; when decrypting, only names ending in ".enc".
// Every item at once: for callers that need the whole list.
std::vector<WalkItem> WalkFolder(const std::string& root, const WalkRule& rule,
                                 TreeSystem& system = PlatformTreeSystem(),
                                 std::size_t reservedDescriptors = kWalkReservedDescriptors);

// The output path of a job under the rule; empty where the rule refuses the
// name (stripping a name that does not end in ".enc", or is only that).
std::string OutputPathUnder(const std::string& inputPath, const WalkRule& rule);

}  // namespace taviencrypt
