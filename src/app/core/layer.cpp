// What the features' layer rows share: their rectangles and the keys a question card answers
// to. Covered by src/app/input/test/layers_test.cpp.
#include "src/app/core/layer.h"

#include <algorithm>

#include "keymap/keymap.h"
#include "src/app/core/app.h"
#include "src/app/settings/key_bindings.h"
#include "uikit/paint.h"

namespace app {

Layer_Box layer_box(const uikit::Box& b) { return {b.x0, b.y0, b.x1, b.y1}; }
Layer_Box layer_box(const float b[4]) { return {b[0], b[1], b[2], b[3]}; }

Layer_Box layer_box_unite(const Layer_Box& a, const Layer_Box& b) {
    // Without these two checks an empty box would still pull the corners: a default {0, 0, 0, 0}
    // united with {100, 50, 300, 200} would give {0, 0, 300, 200}.
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

Layer_Box window_box(App& app, Window& w) {
    // Both sizes stay 0 without a handle or a size function, which makes the box empty, so it
    // holds no point.
    int fw = 0, fh = 0;
    if (w.handle && app.wins.sys.framebuffer_size)
        app.wins.sys.framebuffer_size(w.handle, &fw, &fh);
    return {0, 0, (float)fw, (float)fh};
}

Layer_Box splits_box(App& app, Window& w) {
    // Starts empty, so the first matching split replaces it; a tab with no splits yields an empty
    // box.
    Layer_Box out;
    for (Pane* p : app.wins.panes)
        if (p->tab == w.current_tab)
            out = layer_box_unite(out, {p->rect.x0, p->rect.y0, p->rect.x1, p->rect.y1});
    return out;
}

bool hover_redraw(App&, Window& w, float, float) {
    w.dirty = true;
    return true;
}

bool is_left_press(int button, int action) {
    return button == button_left && action == action_press;
}

Answer_Key answer_key(int key, int mods) {
    // Tested before the keys, so Ctrl+Enter answers nothing. Shift is not in the mask: Shift+Tab
    // still gives Move.
    if (mods & (glfw_mod_control | glfw_mod_super | glfw_mod_alt)) return Answer_Key::None;
    if (key == keymap::key_escape) return Answer_Key::Refuse;
    if (key == keymap::key_enter || key == keymap::key_kp_enter) return Answer_Key::Answer;
    // Move carries no direction; a caller that needs one has to look at the key and mods itself.
    if (key == keymap::key_tab || key == keymap::key_left || key == keymap::key_right)
        return Answer_Key::Move;
    return Answer_Key::None;
}

} // namespace app
