// The dialog's command line, the same on every platform: the direction to
// start with and the files to work on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/direction.h"

namespace taviencrypt {

struct DialogCommandLine {
    enum class Action { RunDialog, PrintHelp, PrintVersion, UsageError };
    Action action = Action::RunDialog;
    // The files to work on, as the bytes they came as (UTF-8 on Windows);
    // the first fills the input field.
    std::vector<std::string> inputFiles;
    // The direction selected at start; Encrypt when not given.
    std::optional<Direction> direction;
    std::string error;  // for a usage error
};

inline constexpr int kExitDialogOk = 0;
inline constexpr int kExitDialogUsage = 2;

// taviencrypt [--encrypt|--decrypt] [FILE...] | --help | --version; "--"
// ends the options. args leaves out the program's own name.
DialogCommandLine ParseDialogCommandLine(const std::vector<std::string>& args);

// The usage and the options, ending in a newline; each dialog adds what
// belongs to its platform.
std::string DialogUsageText();

}  // namespace taviencrypt
