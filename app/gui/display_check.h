// Whether the window system that answered lets this program in, and which of
// two the toolkit is to use where a Wayland compositor also serves X clients.
#pragma once

#include <string_view>

namespace taviencrypt {

enum class DisplayRoute {
    Refused,        // no window system lets this program in
    ToolkitChoice,  // the toolkit picks its platform as it always does
    ThroughX,       // the toolkit is told to use X (XWayland under Wayland)
};

// What the environment says, apart from the X server's answer.
struct DisplayFacts {
    const char* platform = nullptr;        // $QT_QPA_PLATFORM
    const char* waylandDisplay = nullptr;  // $WAYLAND_DISPLAY
    const char* x11Display = nullptr;      // $DISPLAY
};

// The rule alone. xAdmits is asked only where the answer matters, since it
// is a whole greeting with the X server.
//
// An X server can accept the connection and still refuse the client at its
// greeting (no cookie for it, as after su without the user's authority): the
// toolkit would then abort with a page about platform plugins, so that is
// Refused unless Wayland may be tried instead.
//
// Under Wayland the compositor alone places windows, and without a way to
// say that a box belongs to the dialog it opens the box wherever it opens any
// new window, away from the dialog; under X the window manager puts a box
// over the window it is transient for. So where nobody named a platform and
// the X server of a Wayland session lets us in, the dialog goes through X.
template <typename XAdmits>
DisplayRoute ChooseDisplayRoute(const DisplayFacts& facts, XAdmits xAdmits) {
    const auto isSet = [](const char* value) { return value != nullptr && *value != '\0'; };
    const bool platformNamed = isSet(facts.platform);
    if (platformNamed && !std::string_view(facts.platform).starts_with("xcb")) {
        return DisplayRoute::ToolkitChoice;  // Wayland, or a platform without a server
    }
    if (!isSet(facts.x11Display)) {
        return DisplayRoute::ToolkitChoice;  // Wayland answered, X is not asked
    }
    const bool waylandToo = !platformNamed && isSet(facts.waylandDisplay);
    if (xAdmits()) {
        return waylandToo ? DisplayRoute::ThroughX : DisplayRoute::ToolkitChoice;
    }
    // Refused by X: the toolkit still tries Wayland when it may choose, or
    // when the platforms named go on to it ("xcb;wayland").
    const bool waylandNext = isSet(facts.waylandDisplay) &&
                             (!platformNamed || std::string_view(facts.platform).find(";wayland") !=
                                                    std::string_view::npos);
    return waylandNext ? DisplayRoute::ToolkitChoice : DisplayRoute::Refused;
}

// The rule on this process's environment and its X server. Call it once
// DisplayAvailable() has found a display.
DisplayRoute ChooseDisplayRoute();

}  // namespace taviencrypt
