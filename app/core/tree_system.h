// The system calls behind a walk through folders, one implementation per
// platform. A folder is always opened from its parent's handle and never
// through a link, so that a folder swapped for a link while the walk runs
// cannot lead it anywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/native_file.h"

namespace taviencrypt {

enum class EntryKind { File, Folder, Link, Special };

struct TreeEntry {
    std::string name;
    EntryKind kind = EntryKind::Special;
    FileIdentity identity;
    uint64_t size = 0;
};

// A folder held open while it is listed and its own folders are opened.
class TreeFolder {
  public:
    virtual ~TreeFolder() = default;
    virtual FileIdentity identity() const = 0;
};

class TreeSystem {
  public:
    virtual ~TreeSystem() = default;
    // The folder a command line names; a link there is followed, as for any
    // name the user typed. Null with error set when it cannot be opened.
    virtual std::unique_ptr<TreeFolder> openRoot(const std::string& path, int& error) = 0;
    // The folder name in parent, never through a link.
    virtual std::unique_ptr<TreeFolder> openChild(const TreeFolder& parent, const std::string& name,
                                                  int& error) = 0;
    // Every entry but "." and "..", as it stands now (a link is a link).
    virtual bool list(const TreeFolder& folder, std::vector<TreeEntry>& entries, int& error) = 0;
    // The error for a name that led elsewhere by the time it was opened.
    virtual int replacedError() = 0;
    // How many folders, files and the like the process may hold open now.
    virtual std::size_t descriptorLimit() = 0;
    // The path of name in a folder of that path; only the folder path's last
    // character may change how they are joined.
    virtual std::string join(const std::string& folder, const std::string& name) = 0;
};

// The running platform's own.
TreeSystem& PlatformTreeSystem();

}  // namespace taviencrypt
