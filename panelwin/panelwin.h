// Where a panel window (Preferences, a question, chat, people) opens: at its remembered place
// while that still lies on a monitor's work area, else centred over the main window, and in both
// cases kept inside the work area it overlaps most. The window system's monitors are read by the
// caller. Entry points: screens, fit_to_area. Covered by panelwin/test/panelwin_test.cpp.
#pragma once

#include <cstdint>
#include <vector>

namespace panelwin {

struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Remembered {
    Rect place;
    bool valid = false;
};

// The size wanted grown to the minimum, placed and fitted; `areas` are the monitors' work areas
// (those of no size are left out here).
Rect screens(const Rect& main_window, int32_t want_w, int32_t want_h, int32_t min_w, int32_t min_h,
             const Remembered& remembered, const std::vector<Rect>& areas);
// Moves and shrinks the rectangle into the work area it overlaps most (the first on a tie), never
// below the minimum size where the area allows it; unchanged without areas.
Rect fit_to_area(const Rect& r, int32_t min_w, int32_t min_h, const std::vector<Rect>& areas);

} // namespace panelwin
