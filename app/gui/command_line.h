// The dialog's command line, read before the toolkit starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/direction.h"

namespace taviencrypt {

struct DialogCommandLine {
    enum class Action { RunDialog, PrintHelp, PrintVersion, UsageError };
    Action action = Action::RunDialog;
    // The files to work on, as the bytes they came as; the first fills the
    // input field.
    std::vector<std::string> inputFiles;
    // The direction selected at start; Encrypt when not given.
    std::optional<Direction> direction;
    std::string error;  // for a usage error
};

inline constexpr int kExitDialogOk = 0;
inline constexpr int kExitNoDisplay = 1;
inline constexpr int kExitDialogUsage = 2;

// taviencrypt [--encrypt|--decrypt] [FILE...] | --help | --version; "--"
// ends the options.
DialogCommandLine ParseDialogCommandLine(const std::vector<std::string>& args);

// The help text, ending in a newline.
std::string DialogHelpText();

// Whether the toolkit will find a window system: a platform that needs none
// (QT_QPA_PLATFORM=offscreen and the like), or a Wayland or X display whose
// server accepts a connection.
bool DisplayAvailable();

}  // namespace taviencrypt
