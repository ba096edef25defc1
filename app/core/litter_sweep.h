// The named temporaries in the output folders of one call, listed once per
// folder: a call of many files into one folder would otherwise read the
// whole folder again for every output, and its cost grow with the square of
// the folder's size.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/output_system.h"

namespace taviencrypt {

class LitterSweep {
  public:
    // The names in the place's folder that start with prefix and could be
    // temporaries, as the folder stood when the call first asked about it.
    // Temporaries that the call's own jobs make afterwards are not among
    // them, and the rule of what is litter is applied to each name later.
    std::vector<std::string> candidates(OutputSystem& system, const OutputPlace& place,
                                        const std::string& prefix);

  private:
    // Jobs side by side ask at once.
    std::mutex m_lock;
    // Per folder identity, its temporaries' names, sorted.
    std::map<std::string, std::vector<std::string>> m_folders;
};

}  // namespace taviencrypt
