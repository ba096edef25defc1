// How many jobs a call may run side by side: the processors it may run on,
// and the descriptors left for the jobs' files.
#pragma once

#include <cstddef>
#include <optional>

namespace taviencrypt {

// The most jobs that run side by side unless asked for more.
inline constexpr std::size_t kMostDefaultJobs = 8;

// The processors this process may run on: its affinity, and a CPU quota
// set for its group where there is one; at least 1.
std::size_t ProcessorsForCall();

// The default number of jobs side by side: the processors, at most kMostDefaultJobs.
std::size_t DefaultJobCount();

struct DescriptorRoom {
    std::size_t limit = 0;  // the most this process may hold open
    std::size_t open = 0;   // open now
};

// Where the platform limits open files per process; empty where it does not.
std::optional<DescriptorRoom> DescriptorsNow();

}  // namespace taviencrypt
