#include "core/processors.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace taviencrypt {

namespace {

// The quota of the process's own control group (version 2), in whole
// processors rounded up; empty where there is none.
std::optional<std::size_t> groupQuota() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    std::string path;
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) == 0) {
            path = line.substr(3);
        }
    }
    if (path.empty() || path.find("..") != std::string::npos) {
        return std::nullopt;
    }
    std::ifstream limits("/sys/fs/cgroup" + path + "/cpu.max");
    std::string quota;
    unsigned long long period = 0;
    if (!(limits >> quota >> period) || quota == "max" || period == 0) {
        return std::nullopt;
    }
    try {
        const unsigned long long allowed = std::stoull(quota);
        return static_cast<std::size_t>(
            std::max<unsigned long long>(1, (allowed + period - 1) / period));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::size_t ProcessorsForCall() {
    std::size_t processors = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        processors = static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    }
    if (const std::optional<std::size_t> quota = groupQuota()) {
        processors = std::min(processors, *quota);
    }
    return processors;
}

std::size_t DefaultJobCount() {
    return std::min(ProcessorsForCall(), kMostDefaultJobs);
}

std::optional<DescriptorRoom> DescriptorsNow() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    DescriptorRoom room;
    room.limit = static_cast<std::size_t>(limit.rlim_cur);
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        // Without the list, count what a call must leave alone: the lowest
        // free number tells at least that many are open.
        room.open = 3;
        return room;
    }
    std::size_t entries = 0;
    while (const dirent* entry = readdir(folder)) {
        entries += entry->d_name[0] == '.' ? 0 : 1;
    }
    closedir(folder);
    room.open = entries > 0 ? entries - 1 : 0;  // the listing's own
    return room;
}

}  // namespace taviencrypt
