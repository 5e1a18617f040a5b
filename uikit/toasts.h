// Toasts: small cards stacked in the window's bottom-right corner for a few seconds, each with
// an avatar, a title, up to three lines of body, at most two buttons and a bar of the time
// left; a card under the pointer keeps its time and shows a close mark; with four or more only
// the two newest show and a "more" card stands for the rest. Entry points: toast_push,
// toast_dismiss, toasts_clear, toasts_tick, toast_lines, toasts_draw.
// Covered by uikit/test/toasts_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/paint.h"

namespace uikit {

struct Toast_Action {
    std::string_view label; // empty: no button; callers pass constant texts
    int code = 0;
    bool primary = false;
};

struct Toast {
    int64_t id = 0;
    std::string key, title, body, who;
    Toast_Action actions[2];
    double remaining = 0; // ms
};

enum class Toast_Hit : uint8_t { Body = 0, Action_0 = 1, Action_1 = 2, Close = 3, More = 4 };

struct Toast_Hit_Rect {
    float x0, y0, x1, y1;
    Toast_Hit hit;
    int64_t id; // 0 for More
};

struct Toast_Stack {
    std::vector<Toast> toasts; // oldest first
    int64_t next_id = 0;
    double last_tick = 0; // ms; 0: none since the stack was empty
    int64_t hover_id = 0;
    std::vector<Toast_Hit_Rect> hits; // in drawing order: the last drawn wins
    int64_t last_drawn = 0;
};

inline constexpr double toast_life_ms = 5000, toast_life_buttons_ms = 12000;

// Adds the toast as the newest; one with an equal key leaves first.
void toast_push(Toast_Stack& st, std::string_view key, std::string_view title,
                const Toast_Action (&actions)[2], std::string_view body, std::string_view who);
void toast_dismiss(Toast_Stack& st, int64_t id);
void toasts_clear(Toast_Stack& st);
// Ages the toasts by the time since the last tick (`now_ms` on the monotonic clock), except the
// one under the pointer; true when this emptied the stack (one more drawing clears it).
bool toasts_tick(Toast_Stack& st, double now_ms);
// The body's lines at the size within max_width: at most three, a word wider than the box kept
// whole, the third ending in "…" when words are left over.
std::vector<std::string> toast_lines(Painter& p, std::string_view text, float size,
                                     float max_width);

// The window the stack is drawn in: its size in pixels, and whether its splits show a status
// row under them.
struct Toast_Place {
    float width = 0, height = 0;
    bool status_line = true;
    int64_t now_ns = 0;
    // The program's avatar disc for a name (the sender's, else the title; "+N" on the "more"
    // card); none: a plain disc in the accent colour with the name's first letter.
    void (*avatar)(void* user, render::UI_Batch& b, std::string_view name, float cx, float cy,
                   float radius) = nullptr;
    void* avatar_user = nullptr;
};
// Lays the stack out, draws it through the painter (its colours, scale and pointer) and records
// the hit regions and the card under the pointer.
void toasts_draw(Toast_Stack& st, Painter& p, const Toast_Place& place);

} // namespace uikit
