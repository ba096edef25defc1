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

// The styles the Qt layer draws; the Win32 dialog has its own template.
enum ControlStyle : unsigned {
    kNoStyle = 0,
    kTabStop = 1U << 0,
    kBorder = 1U << 1,
    kPassword = 1U << 2,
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
