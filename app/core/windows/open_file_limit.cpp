#include "core/open_file_limit.h"

namespace taviencrypt {

namespace {

// A process may hold about this many kernel handles; there is no soft limit
// to raise.
constexpr std::size_t kHandles = std::size_t{1} << 24;

}  // namespace

std::size_t RaiseOpenFileLimit() {
    return kHandles;
}

std::size_t OpenFileLimit() {
    return kHandles;
}

}  // namespace taviencrypt
