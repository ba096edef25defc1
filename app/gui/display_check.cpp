#include "display_check.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace taviencrypt {

namespace {

bool isSet(const char* value) {
    return value != nullptr && *value != '\0';
}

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

bool DisplayAdmitsClient() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (isSet(platform) && !std::string_view(platform).starts_with("xcb")) {
        return true;  // Wayland, or a platform without a display server
    }
    if (!isSet(std::getenv("DISPLAY"))) {
        return true;  // Wayland answered, X is not asked
    }
    if (xServerAdmits()) {
        return true;
    }
    // Refused by X: the toolkit still tries Wayland when it may choose.
    return !isSet(platform) && isSet(std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace taviencrypt
