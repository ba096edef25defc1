// Which window system the dialog asks the toolkit for, from the environment
// and the X server's answer.
#include <gtest/gtest.h>

#include "gui/display_check.h"

namespace taviencrypt {
namespace {

struct RouteCase {
    const char* name;
    DisplayFacts facts;
    bool xAdmits;
    bool xAsked;  // whether the answer may be needed at all
    DisplayRoute route;
};

TEST(DisplayRoute, FollowsTheTable) {
    const RouteCase cases[] = {
        // A Wayland session with XWayland: through X, where boxes open over the dialog.
        {"wayland and X", {nullptr, "wayland-0", ":0"}, true, true, DisplayRoute::ThroughX},
        {"empty platform counts as unset",
         {"", "wayland-0", ":0"},
         true,
         true,
         DisplayRoute::ThroughX},
        // X refuses us: Wayland is still there to try.
        {"wayland, X refuses",
         {nullptr, "wayland-0", ":0"},
         false,
         true,
         DisplayRoute::ToolkitChoice},
        // Wayland without X: nothing to ask.
        {"wayland only", {nullptr, "wayland-0", nullptr}, true, false, DisplayRoute::ToolkitChoice},
        {"wayland, empty DISPLAY",
         {nullptr, "wayland-0", ""},
         true,
         false,
         DisplayRoute::ToolkitChoice},
        // X alone.
        {"X admits", {nullptr, nullptr, ":0"}, true, true, DisplayRoute::ToolkitChoice},
        {"X refuses", {nullptr, nullptr, ":0"}, false, true, DisplayRoute::Refused},
        // The user's own choice of platform stands.
        {"wayland named", {"wayland", "wayland-0", ":0"}, true, false, DisplayRoute::ToolkitChoice},
        {"offscreen named",
         {"offscreen", nullptr, nullptr},
         false,
         false,
         DisplayRoute::ToolkitChoice},
        {"xcb named, admitted",
         {"xcb", "wayland-0", ":0"},
         true,
         true,
         DisplayRoute::ToolkitChoice},
        {"xcb named, refused", {"xcb", "wayland-0", ":0"}, false, true, DisplayRoute::Refused},
        // A list is tried in its order: Wayland after a refusing X server.
        {"xcb;wayland named, refused",
         {"xcb;wayland", "wayland-0", ":0"},
         false,
         true,
         DisplayRoute::ToolkitChoice},
        {"xcb;wayland named, admitted",
         {"xcb;wayland", "wayland-0", ":0"},
         true,
         true,
         DisplayRoute::ToolkitChoice},
        {"xcb;wayland named, refused, no Wayland",
         {"xcb;wayland", nullptr, ":0"},
         false,
         true,
         DisplayRoute::Refused},
    };
    for (const RouteCase& c : cases) {
        bool asked = false;
        const DisplayRoute route = ChooseDisplayRoute(c.facts, [&] {
            asked = true;
            return c.xAdmits;
        });
        EXPECT_EQ(route, c.route) << c.name;
        if (!c.xAsked) {
            EXPECT_FALSE(asked) << c.name << ": the X server need not be asked";
        }
    }
}

}  // namespace
}  // namespace taviencrypt
