#include "display_check.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace taviencrypt {

namespace {

// Whether the X server of $DISPLAY lets in a client with the cookie of
// $XAUTHORITY. The library writes the server's reason for a refusal on
// standard error, which would come before our own line: it goes nowhere.
bool xServerAdmits() {
    const int savedError = dup(STDERR_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedError >= 0 && nowhere >= 0) {
        dup2(nowhere, STDERR_FILENO);
    }
    // The whole greeting, cookie included, as the toolkit's own connection
    // makes it.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool admitted = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (savedError >= 0 && nowhere >= 0) {
        dup2(savedError, STDERR_FILENO);
    }
    if (nowhere >= 0) {
        close(nowhere);
    }
    if (savedError >= 0) {
        close(savedError);
    }
    return admitted;
}

}  // namespace

DisplayRoute ChooseDisplayRoute() {
    DisplayFacts facts;
    facts.platform = std::getenv("QT_QPA_PLATFORM");
    facts.waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    facts.x11Display = std::getenv("DISPLAY");
    return ChooseDisplayRoute(facts, xServerAdmits);
}

}  // namespace taviencrypt
