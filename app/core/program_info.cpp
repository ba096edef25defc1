#include "program_info.h"

#include <charconv>
#include <system_error>

namespace taviencrypt {

std::string ProgramCaption() {
    // to_chars ignores the locale: the caption reads 0.64 under a decimal
    // comma too, where printf's %.2f would give 0,64.
    char version[20];
    const std::to_chars_result formatted =
        std::to_chars(version, version + sizeof version, static_cast<double>(kApplicationVersion),
                      std::chars_format::fixed, 2);
    const std::string versionText = formatted.ec == std::errc{}
                                        ? std::string(version, formatted.ptr)
                                        : std::string(kVersionText);
    return std::string(kApplicationName) + " ver. " + versionText;
}

}  // namespace taviencrypt
