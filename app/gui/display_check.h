// Whether the window system that answered lets this program in.
#pragma once

namespace taviencrypt {

// An X server can accept the connection and still refuse the client at its
// greeting (no cookie for it, as after su without the user's authority); the
// toolkit would then abort with a page about platform plugins. Call this once
// DisplayAvailable() has found a display: true when the toolkit will not use
// X (another platform, or Wayland in reach) or when the X server lets a
// client in that brings what the toolkit will bring ($DISPLAY, $XAUTHORITY).
bool DisplayAdmitsClient();

}  // namespace taviencrypt
