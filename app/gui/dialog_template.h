// Dialog templates as data: every control with its ID, kind, text, place and
// size in dialog units, and styles. Controls are listed in tab order.
#pragma once

#include <span>

namespace winlayer {

enum class ControlKind {
    DefaultPushButton,
    PushButton,
    StaticLeft,
    StaticCentered,
    Edit,
    ProgressBar,
    AutoRadioButton,
};

enum ControlStyle : unsigned {
    kTabStop = 1U << 0,
    kGroup = 1U << 1,
    kBorder = 1U << 2,
    kAutoHScroll = 1U << 3,
    kPassword = 1U << 4,
    kSegmented = 1U << 5,
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x;
    int y;
    int width;
    int height;
    unsigned style;
    // For a label: the control it names, for screen readers (0 for none).
    int labelFor = 0;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int x;
    int y;
    int width;   // client area, dialog units
    int height;  // client area, dialog units
    const char* fontFamily;
    int fontPointSize;
    std::span<const ControlTemplate> controls;
};

inline constexpr int kStaticId = -1;

}  // namespace winlayer
