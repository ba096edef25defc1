#include "core/litter_sweep.h"

#include <algorithm>

#include "core/output_policy.h"

namespace taviencrypt {

std::vector<std::string> LitterSweep::candidates(OutputSystem& system, const OutputPlace& place,
                                                 const std::string& prefix) {
    const std::lock_guard<std::mutex> held(m_lock);
    auto [folder, added] = m_folders.try_emplace(place.folder->identity());
    std::vector<std::string>& names = folder->second;
    if (added) {
        // The whole folder, once; only names of a temporary's shape are kept.
        for (std::string& name : system.list(place, std::string())) {
            if (LooksTemporary(name)) {
                names.push_back(std::move(name));
            }
        }
        std::sort(names.begin(), names.end());
    }
    std::vector<std::string> found;
    for (auto it = std::lower_bound(names.begin(), names.end(), prefix);
         it != names.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
        found.push_back(*it);
    }
    return found;
}

}  // namespace taviencrypt
