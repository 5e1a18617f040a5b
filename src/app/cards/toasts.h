// The toast stack of the program drawn in the focused window's bottom-right corner through the
// shared card painter, and the `toast` control command with which tests list, make and press
// toasts. Entry points: toasts_overlay, toast_show, ctl_toast.
// Covered by src/app/program/test/ctl_window_test.py.
#pragma once

#include <string_view>

#include "ctl/answer.h"
#include "uikit/toasts.h"

namespace app {

struct Layer;
struct App;
struct Window;

// The program's toasts.
uikit::Toast_Stack& toasts(App& app);
// Ages the toasts and draws them over the window when it is the focused one.
void toasts_overlay(App& app, Window& w, float width, float height);
// `toast [NAME BODY] | toast press hover|0|1|close`.
ctl::Answer ctl_toast(App& app, Window& w, const ctl::Words& words);

// The toasts: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer toasts_layer;

} // namespace app
