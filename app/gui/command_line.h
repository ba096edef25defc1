// The dialog's command line, read before the toolkit starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace taviencrypt {

struct DialogCommandLine {
    enum class Action { RunDialog, PrintHelp, PrintVersion, UsageError };
    Action action = Action::RunDialog;
    std::optional<std::string> inputFile;  // fills the input field
    std::string error;                     // for a usage error
};

inline constexpr int kExitDialogOk = 0;
inline constexpr int kExitNoDisplay = 1;
inline constexpr int kExitDialogUsage = 2;

// taviencrypt [FILE] | --help | --version; "--" ends the options.
DialogCommandLine ParseDialogCommandLine(const std::vector<std::string>& args);

// The help text, ending in a newline.
std::string DialogHelpText();

// Whether the toolkit will find a window system: a platform that needs none
// (QT_QPA_PLATFORM=offscreen and the like), or a Wayland or X display whose
// server accepts a connection.
bool DisplayAvailable();

}  // namespace taviencrypt
