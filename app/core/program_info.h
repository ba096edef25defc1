// The program's name and version, shown in the caption and by --version.
#pragma once

#include <string>

namespace taviencrypt {

inline constexpr const char kApplicationName[] = "Taviencrypt";
inline constexpr float kApplicationVersion = 0.64F;

// The name followed by " ver. " and the version with two decimals.
std::string ProgramCaption();

}  // namespace taviencrypt
