// How the platform holds a file and tells one file from another: shared by
// the input's and the output's system calls and by the stages over them.
#pragma once

#include <cstdint>

namespace taviencrypt {

// A file as the platform holds it: a descriptor on POSIX, a HANDLE on Windows.
using NativeFile = intptr_t;
inline constexpr NativeFile kNoFile = -1;

// Which file a name leads to, whatever the name.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

}  // namespace taviencrypt
