// The layers of a window, bottom to top: the one place that says what lies above what. The
// frame draws them in this order over the splits, and every pointer event (a press or release
// of a button, motion, the wheel) goes top down to the first open layer that takes it, then a
// button to the focused split's own takers, a second table of the same record (key mode,
// Ctrl+R's history, a film, the status line's bell and meters, the job card, the find bar, the
// scroll bar, the status line, the key bindings, copy, paste), and last to the split. A key and
// a typed character are asked of the layers of both tables in orders of their own (key_layers,
// char_layers): a card drawn under the tab strip still hears its keys before the strip does.
// Covered by src/app/input/test/layers_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "src/app/core/layer.h"

namespace app {

// The window's layers, bottom first; each feature exports its own row (core/layer.h).
std::span<const Layer* const> window_layers();
// The focused split's own takers, bottom first as well (the last is asked first). They draw
// nothing here (the split's drawing has them) and cover the whole window: each looks where it
// lies itself.
std::span<const Layer* const> split_layers();
// The order in which the layers of both tables are asked for a key, and for a typed character,
// bottom first as well.
std::span<const Layer* const> key_layers();
std::span<const Layer* const> char_layers();

// The walks over a table of layers (the window's, unless a test's), bottom to top for the
// drawing and top down for the rest.
void layers_draw(App& app, Window& w, const Theme& t, float width, float height);
// A key press or repeat; Pass when no open layer took it.
Take layers_key(App& app, Window& w, int key, int mods,
                std::span<const Layer* const> table = window_layers());
// A typed character; true when a layer took it.
bool layers_char(App& app, Window& w, uint32_t code_point,
                 std::span<const Layer* const> table = window_layers());
// The pointer's events: each walk answers the layer that took the event, null when none did.
// A button's press or release at the pointer.
const Layer* layers_pointer(App& app, Window& w, int button, int action, int mods,
                            std::span<const Layer* const> table = window_layers());
// The pointer moved to (x, y) (the window's pointer already there).
const Layer* layers_motion(App& app, Window& w, float x, float y,
                           std::span<const Layer* const> table = window_layers());
// The wheel at the pointer.
const Layer* layers_wheel(App& app, Window& w, double notches, double lines,
                          std::span<const Layer* const> table = window_layers());
// A button's press or release to the first open layer of the table that takes it, top down,
// wherever the pointer is, and nothing held for it: the split's takers keep their own drags
// (the find bar's, the scroll bar's), and a release goes by the same rule as its press.
const Layer* layers_pointer_first(App& app, Window& w, int button, int action, int mods,
                                  std::span<const Layer* const> table = split_layers());

// The width of the window's outline in pixels.
float outline_width(const App& app, const Window& w);

} // namespace app
