// The Linux dialog's look for a display, before the toolkit starts.
#pragma once

namespace taviencrypt {

// Whether the toolkit will find a window system: a platform that needs none
// (QT_QPA_PLATFORM=offscreen and the like), or a Wayland or X display whose
// server accepts a connection.
bool DisplayAvailable();

}  // namespace taviencrypt
