// The program's name and version, shown in the caption and by --version.
#pragma once

#include <string>

#include "core/version.h"

namespace taviencrypt {

inline constexpr const char kApplicationName[] = "Taviencrypt";

// The name followed by " ver. " and the version with two decimals.
std::string ProgramCaption();

}  // namespace taviencrypt
