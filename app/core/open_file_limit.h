// The process's limit on open files: descriptors on POSIX, handles on
// Windows. A walk holds one for each level of a tree, so a deep tree needs
// more than the usual soft limit of 1024.
#pragma once

#include <cstddef>

namespace taviencrypt {

// Raises the soft limit to the hard one, once at a program's start; returns
// the limit as it then stands.
std::size_t RaiseOpenFileLimit();

// The limit as it stands.
std::size_t OpenFileLimit();

}  // namespace taviencrypt
