// Toasts over the window. Covered by src/app/program/test/ctl_window_test.py.
#include "src/app/cards/toasts.h"

#include "base/text.h"
#include "kivocloud/json.h"
#include "render/ui/ui_draw.h"
#include "src/app/cards/note.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"

namespace app {

// Keeps the app's one toast stack moving and draws it as a window layer. Each overlay pass ages
// the stack, then draws it, and the drawing works with the stack's hit rectangles. Those
// rectangles are the shared state here: the layer's covered area, and the hover and press forms of
// the control command, are worked out from them, so they describe the last drawn frame. Real
// pointer presses go to the toast_click hook instead. The control command can also push test
// toasts, and otherwise lists what the stack holds.
uikit::Toast_Stack& toasts(App& app) { return held_get(app.toasts); }

void toasts_overlay(App& app, Window& w, float width, float height) {
    uikit::Toast_Stack& st = toasts(app);
    // With a focused window, the others leave before the tick, so they neither age the toasts nor
    // touch the hit rectangles. With none focused, whichever window calls goes on.
    if (&w != app.wins.focused && app.wins.focused) return;
    if (uikit::toasts_tick(st, (double)monotonic_ns() / 1e6)) w.redraw_again = true;
    if (st.toasts.empty()) {
        // Old rectangles would keep toasts_layer_covers reporting an area where nothing is drawn
        // any more.
        st.hits.clear();
        return;
    }
    uikit::Painter p = card_painter(app, w);
    uikit::Toast_Place place;
    place.width = width;
    place.height = height;
    place.status_line = app.settings.vars.status_line;
    place.now_ns = monotonic_ns();
    if (app.hooks.avatar_draw) {
        // The lambda captures nothing so that it converts to a plain function pointer; the app
        // travels through avatar_user instead.
        place.avatar = [](void* u, render::UI_Batch& b, std::string_view name, float cx, float cy,
                          float r) {
            App& a = *static_cast<App*>(u);
            a.hooks.avatar_draw(a, b, name, false, cx, cy, r);
        };
        place.avatar_user = &app;
    }
    uikit::toasts_draw(st, p, place);
    // The clocks run and the time bar moves while toasts show.
    w.redraw_again = true;
}

ctl::Answer ctl_toast(App& app, Window& w, const ctl::Words& words) {
    uikit::Toast_Stack& st = toasts(app);
    if (words.size() == 3 && words[1] == "press" && env_set("KIVO_TEST")) {
        if (words[2] == "hover") {
            // The loop runs on after a match, so with several toasts the last body rectangle sets
            // the pointer. A body from x 100 to 300 puts it at 200.
            for (const uikit::Toast_Hit_Rect& h : st.hits)
                if (h.hit == uikit::Toast_Hit::Body) {
                    w.pointer_x = (h.x0 + h.x1) / 2;
                    w.pointer_y = (h.y0 + h.y1) / 2;
                }
            w.dirty = true;
            return ctl::done("ok");
        }
        // Any word but 0 and 1 means the close part.
        uikit::Toast_Hit part = words[2] == "0"   ? uikit::Toast_Hit::Action_0
                                : words[2] == "1" ? uikit::Toast_Hit::Action_1
                                                  : uikit::Toast_Hit::Close;
        for (const uikit::Toast_Hit_Rect& h : st.hits)
            if (h.hit == part) {
                // A press at the part's middle, as the pointer would give it; without the
                // toasts' meanings (a test's bare program) the part only closes its toast.
                float x = (h.x0 + h.x1) / 2, y = (h.y0 + h.y1) / 2;
                if (!app.hooks.toast_click || !app.hooks.toast_click(app, w, x, y))
                    uikit::toast_dismiss(st, h.id);
                w.dirty = true;
                return ctl::done("ok");
            }
        return ctl::failed("no such part");
    }
    if (words.size() >= 3 && words[1] != "press" && env_set("KIVO_TEST")) {
        const uikit::Toast_Action none[2] = {};
        uikit::toast_push(st, "test:" + words[1], words[1], none, words[2], "x");
        for (uikit::Toast& t : st.toasts) t.remaining = 1e9; // none expires during a test
        w.dirty = true;
    }
    // Counted after the push above, so a toast just made is in the answer.
    std::string out = base::str_printf("toasts %zu\n", st.toasts.size());
    // A chat toast carries a friend's name and words: shown escaped, never acted on.
    for (const uikit::Toast& t : st.toasts)
        out += kivocloud::shown(t.title) + "\t" + kivocloud::shown(t.body) + "\t" +
               std::string(t.actions[0].label) + "\n";
    return ctl::done(out);
}

namespace {

void toasts_layer_draw(App& app, Window& w, const Theme&, float width, float height) {
    toasts_overlay(app, w, width, height);
}
bool toasts_layer_pointer(App& app, Window& w, int, int action, int, float x, float y) {
    return action == action_press && app.hooks.toast_click && app.hooks.toast_click(app, w, x, y);
}
// The smallest box around the hit rectangles, gaps between toasts included; with no hits it is the
// default box.
Layer_Box toasts_layer_covers(App& app, Window&) {
    Layer_Box out;
    for (const uikit::Toast_Hit_Rect& h : toasts(app).hits)
        out = layer_box_unite(out, {h.x0, h.y0, h.x1, h.y1});
    return out;
}

} // namespace

// The header's extern declaration gives this constant external linkage; a namespace-level
// constexpr alone would be private to this source.
constexpr Layer toasts_layer = {.name = "toasts",
                                .draw = toasts_layer_draw,
                                .pointer = toasts_layer_pointer,
                                .covers = toasts_layer_covers};

} // namespace app
