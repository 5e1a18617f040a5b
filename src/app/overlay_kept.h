// The overlays drawn over a window's splits, kept from the last whole pass: what the pass
// appended to the window's list is copied aside with the key of what it was drawn from, and
// while the key stands the next frames append the copy instead of drawing the overlays again,
// as one run the renderer keeps. Entry points: overlays_begin, overlays_keep, overlays_replay,
// overlays_same. Covered by src/app/test/overlay_kept_test.cpp and
// src/app/test/kivoterm_window_test.cpp.
#pragma once

#include <cstdint>

#include "render/ui_draw.h"
#include "src/app/win.h"

namespace app {

// Where the overlays' drawing begins in each of the list's arrays.
struct Overlay_Start {
    int64_t cmds = 0, verts = 0, glyph_verts = 0, image_verts = 0, pushes = 0, scene = 0;
    int64_t glyph_reqs = 0, emoji_reqs = 0, kept = 0, split = 0;
    bool fonts_pending = false;
};

// Seals the list, so that no overlay's command folds into the splits' last one, and tells
// where the overlays begin.
Overlay_Start overlays_begin(render::UI_Batch& b);
// Copies what was drawn since `start` into k under `key` and marks it in b as a run the
// renderer keeps. Returns false (k left invalid) when it cannot be appended again as it was:
// pictures, pixel effects, glyphs or emoji not made yet, a moved layer split, runs of its own,
// or no memory.
bool overlays_keep(Kept_Overlays& k, render::UI_Batch& b, const Overlay_Start& start, uint64_t key);
// Appends k's commands and vertices to b as the whole pass drew them, marked with k's serial,
// and leaves b's clip, weight, ink and blend as the pass did. False when memory ran out: b is
// then as it was and the caller draws the overlays whole.
bool overlays_replay(const Kept_Overlays& k, render::UI_Batch& b);
// True when what was drawn since `start` is k's content command for command and vertex for
// vertex (a check of the kept copy against a whole pass).
bool overlays_same(const Kept_Overlays& k, const render::UI_Batch& b, const Overlay_Start& start);

} // namespace app
