#include "core/open_file_limit.h"

#include <sys/resource.h>

#include <limits>

namespace taviencrypt {

namespace {

std::size_t countOf(rlim_t limit) {
    if (limit == RLIM_INFINITY || limit > std::numeric_limits<std::size_t>::max()) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(limit);
}

}  // namespace

std::size_t RaiseOpenFileLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return OpenFileLimit();
    }
    if (limit.rlim_cur != limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // Where the hard limit is more than the kernel takes, the soft one
        // stays where it was.
        setrlimit(RLIMIT_NOFILE, &raised);
    }
    return OpenFileLimit();
}

std::size_t OpenFileLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    return countOf(limit.rlim_cur);
}

}  // namespace taviencrypt
