#include "program_info.h"

#include <cstdio>

namespace taviencrypt {

std::string ProgramCaption() {
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, " ver. %.2f", static_cast<double>(kApplicationVersion));
    return std::string(kApplicationName) + suffix;
}

}  // namespace taviencrypt
