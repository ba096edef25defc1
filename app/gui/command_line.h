// The Linux dialog's help text and its look for a display, before the toolkit starts.
#pragma once

#include <string>

#include "core/dialog_command_line.h"

namespace taviencrypt {

inline constexpr int kExitNoDisplay = 1;

// The help text, ending in a newline.
std::string DialogHelpText();

// Whether the toolkit will find a window system: a platform that needs none
// (QT_QPA_PLATFORM=offscreen and the like), or a Wayland or X display whose
// server accepts a connection.
bool DisplayAvailable();

}  // namespace taviencrypt
