// The overlays kept from a whole pass: the copy appended again as drawn (after splits of any
// length, with its clips, refused where it cannot be), and a window's frames through the kept
// copy against the same frames drawn whole over a sequence of interface and output changes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "render/ui_draw.h"
#include "src/app/card_note.h"
#include "src/app/card_notif.h"
#include "src/app/card_toasts.h"
#include "src/app/frame.h"
#include "src/app/overlay_kept.h"
#include "src/app/test/windows_fixture.h"
#include "src/app/windows.h"
#include "term/host/snapshot.h"

namespace {

using render::UI_Batch;

// A list as its consumers see it: per command its kind, clip, ink and vertices.
struct Flat {
    std::vector<std::string> cmds;
    bool operator==(const Flat&) const = default;
};

template <class V>
std::string bytes_of(const base::Array<V>& a, uint32_t first, uint32_t count) {
    if (count == 0) return {};
    return std::string(reinterpret_cast<const char*>(a.data + first), sizeof(V) * count);
}

Flat flat_of(const UI_Batch& b, int64_t from = 0) {
    Flat f;
    for (int64_t i = from; i < b.cmds.len; ++i) {
        const render::UI_Cmd& c = b.cmds[i];
        char head[160];
        std::snprintf(head, sizeof head, "%d %p %u %u %g %g %g %g %d %d %g %d %d|",
                      (int)render::ui_cmd_kind(c), (void*)c.texture, c.count, c.atlas, c.clip[0],
                      c.clip[1], c.clip[2], c.clip[3], c.ink, c.push, c.fade, c.blend, c.effect);
        f.cmds.push_back(head + (c.glyph ? bytes_of(b.glyph_verts, c.first, c.count)
                                         : bytes_of(b.verts, c.first, c.count)));
    }
    return f;
}

// Splits of n commands, then "overlays": meshes and glyphs under changing clips.
void splits_draw(UI_Batch& b, int n) {
    for (int i = 0; i < n; ++i) {
        render::ui_rect(b, 0, (float)i * 10, 100, (float)i * 10 + 9, {0.1f, 0.2f, 0.3f, 1});
        render::ui_glyph_quad(b, 0, 1, (float)i * 10, 8, (float)i * 10 + 8, {0, 0}, {1, 1},
                              {1, 1, 1, 1});
    }
}

void overlays_draw(UI_Batch& b, int kind) {
    render::ui_rect(b, 0, 0, 50, 20, {0.1f, 0.2f, 0.3f, 1}); // folds with a split's, unsealed
    if (kind >= 1) {
        b.clip[0] = 10, b.clip[2] = 40;
        render::ui_glyph_quad(b, 1, 12, 2, 20, 12, {0, 0}, {0.5f, 0.5f}, {1, 0, 0, 1});
        render::ui_round_rect(b, 10, 10, 40, 30, 4, {0, 1, 0, 0.5f});
    }
    if (kind >= 2) {
        std::copy(b.clip, b.clip + 4, b.clip);
        b.clip[0] = 0, b.clip[2] = 200;
        render::ui_circle(b, {60, 60}, 9, {0, 0, 1, 1});
        render::ui_glyph_quad(b, 0, 30, 30, 38, 40, {0, 0}, {1, 1}, {1, 1, 1, 1});
    }
}

TEST(KeptOverlays, CopiesAppendAsDrawn) {
    struct Case {
        const char* what;
        int splits_then, splits_now, kind;
    } cases[] = {
        {"nothing over the splits", 3, 3, -1},
        {"one mesh, the same splits", 3, 3, 0},
        {"meshes and glyphs under clips, more splits", 2, 7, 1},
        {"clips changed twice, fewer splits", 9, 1, 2},
        {"over no splits at all", 4, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UI_Batch then, now, whole;
        app::Kept_Overlays k;
        render::ui_batch_reset(then, 300, 200);
        splits_draw(then, c.splits_then);
        app::Overlay_Start s = app::overlays_begin(then);
        if (c.kind >= 0) overlays_draw(then, c.kind);
        ASSERT_TRUE(app::overlays_keep(k, then, s, 42));
        EXPECT_TRUE(app::overlays_same(k, then, s));
        // The whole pass's overlays are one run the renderer keeps, under the copy's serial.
        if (then.cmds.len > s.cmds) {
            ASSERT_EQ(then.kept.len, 1);
            EXPECT_EQ(then.kept[0].first_cmd, s.cmds);
            EXPECT_EQ(then.kept[0].end_cmd, then.cmds.len);
            EXPECT_EQ(then.kept[0].serial, k.serial);
        }
        // The next frame: other splits, then the copy, against the overlays drawn again.
        render::ui_batch_reset(now, 300, 200);
        splits_draw(now, c.splits_now);
        app::Overlay_Start n = app::overlays_begin(now);
        ASSERT_TRUE(app::overlays_replay(k, now));
        render::ui_batch_reset(whole, 300, 200);
        splits_draw(whole, c.splits_now);
        app::Overlay_Start w = app::overlays_begin(whole);
        if (c.kind >= 0) overlays_draw(whole, c.kind);
        EXPECT_EQ(flat_of(now), flat_of(whole));
        EXPECT_TRUE(std::equal(now.clip, now.clip + 4, whole.clip));
        EXPECT_TRUE(app::overlays_same(k, whole, w));
        EXPECT_EQ(now.kept.len, then.kept.len);
        if (now.kept.len) EXPECT_EQ(now.kept[0].serial, k.serial);
        (void)n;
        render::ui_batch_free(then), render::ui_batch_free(now), render::ui_batch_free(whole);
    }
}

// What cannot be appended again as it was is never kept, and a copy that differs from the
// whole pass is told.
TEST(KeptOverlays, RefusesWhatCannotBeKept) {
    struct Case {
        const char* what;
        std::function<void(UI_Batch&)> draw;
    } cases[] = {
        {"a picture",
         [](UI_Batch& b) {
             render::ui_image_rect(b, reinterpret_cast<render::Texture*>(&b), 0, 0, 9, 9, {0, 0},
                                   {1, 1});
         }},
        {"a pixel effect",
         [](UI_Batch& b) {
             render::UI_Push p{};
             render::ui_effect_rect(b, p, 0, 0, 9, 9);
         }},
        {"a glyph not made yet",
         [](UI_Batch& b) { ASSERT_TRUE(base::array_push(b.glyph_reqs, render::Glyph_Job{})); }},
        {"a font still loading", [](UI_Batch& b) { b.fonts_pending = true; }},
        {"a layer split moved", [](UI_Batch& b) { b.split = b.cmds.len; }},
        {"a kept run of its own",
         [](UI_Batch& b) {
             render::ui_rect(b, 0, 0, 5, 5, {1, 1, 1, 1});
             ASSERT_TRUE(render::ui_batch_kept(b, b.cmds.len - 1, b.cmds.len, 7));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UI_Batch b;
        app::Kept_Overlays k;
        render::ui_batch_reset(b, 300, 200);
        splits_draw(b, 2);
        app::Overlay_Start s = app::overlays_begin(b);
        overlays_draw(b, 1);
        c.draw(b);
        EXPECT_FALSE(app::overlays_keep(k, b, s, 42));
        EXPECT_FALSE(k.valid);
        UI_Batch again;
        EXPECT_FALSE(app::overlays_replay(k, again));
        render::ui_batch_free(b), render::ui_batch_free(again);
    }
    // A whole pass unlike the copy: one vertex's colour, one clip, one more command.
    for (int change = 0; change < 3; ++change) {
        SCOPED_TRACE(change);
        UI_Batch b, c;
        app::Kept_Overlays k;
        render::ui_batch_reset(b, 300, 200);
        app::Overlay_Start s = app::overlays_begin(b);
        overlays_draw(b, 2);
        ASSERT_TRUE(app::overlays_keep(k, b, s, 1));
        render::ui_batch_reset(c, 300, 200);
        app::Overlay_Start t = app::overlays_begin(c);
        overlays_draw(c, 2);
        EXPECT_TRUE(app::overlays_same(k, c, t));
        if (change == 0) c.verts[c.verts.len - 1].color.g ^= 1;
        if (change == 1) c.cmds[t.cmds + 1].clip[2] += 1;
        if (change == 2) render::ui_rect(c, 0, 0, 1, 1, {1, 1, 1, 1});
        EXPECT_FALSE(app::overlays_same(k, c, t));
        render::ui_batch_free(b), render::ui_batch_free(c);
    }
}

// ---- a window's frames ----

// Text as a box per byte whose colour is the byte: a changed word changes the list.
float label_stand_in(app::App&, UI_Batch& b, float x, float baseline, float px,
                     std::string_view text, render::UI_Color c) {
    float at = x;
    for (unsigned char ch : text) {
        render::ui_rect(b, at, baseline - px, at + px / 2, baseline,
                        {c.r, (float)ch / 255, c.b, 1});
        at += px / 2;
    }
    return at - x;
}

float label_width_stand_in(app::App&, float px, std::string_view text) {
    return (float)text.size() * px / 2;
}

std::map<const app::Pane*, term::Snapshot>& snapshots() {
    static std::map<const app::Pane*, term::Snapshot> m;
    return m;
}

const term::Snapshot* snapshot_stand_in(app::App&, const app::Pane& p) {
    auto it = snapshots().find(&p);
    return it == snapshots().end() ? nullptr : &it->second;
}

struct Step {
    const char* what;
    std::function<void(app::App&, app::Window&)> change;
    bool marks;   // the change marks the window (else only a split's output came)
    bool kept_ok; // the kept copy may be used for this frame
};

// Each step changes one thing and draws a frame the way the program does; the frame is then
// drawn again whole, and both lists must be the same, command for command and vertex for
// vertex. Steps whose inputs did not change must take the kept copy.
TEST(KeptOverlays, FramesEqualWholeOnes) {
    kivo_test::One_Window f;
    app::App& app = f.app;
    app::Window& w = *f.w;
    app.wins.view.label = label_stand_in;
    app.wins.view.label_width = label_width_stand_in;
    app.wins.view.snapshot = snapshot_stand_in;
    // What other tests left on the program's own cards.
    app::notif_items().clear();
    app::toasts().toasts.clear();
    const_cast<app::Arrange_Note&>(app::arrange_note()).shown = false;
    snapshots().clear();
    app.wins.view.cell_size = [](app::App&, const app::Window&, const app::Pane&, int* cw,
                                 int* ch) { *cw = 8, *ch = 16; };
    auto pane = [&](int i) { return app::panes_of(app, w.current_tab)[(size_t)i]; };
    auto snapshot_of = [&](int i) -> term::Snapshot& { return snapshots()[pane(i)]; };
    // The scroll bar always shown, so that its thumb is part of every frame.
    app.settings.vars.scrollbar = 2;
    snapshot_of(0).rows = 40;
    snapshot_of(0).sb_lines = 100;
    snapshot_of(0).title = "cat";
    const Step steps[] = {
        {"the first frame", [](app::App&, app::Window&) {}, true, false},
        {"output only", [](app::App&, app::Window&) {}, false, true},
        {"output again", [](app::App&, app::Window&) {}, false, true},
        {"the program's title", [&](app::App&, app::Window&) { snapshot_of(0).title = "vim"; },
         false, false},
        {"its folder", [&](app::App&, app::Window&) { pane(0)->folder = "/usr/share"; }, false,
         false},
        {"its program", [&](app::App&, app::Window&) { pane(0)->program_name = "less"; }, false,
         false},
        {"a notice", [&](app::App&, app::Window&) { pane(0)->notice = "Copied 12 characters"; },
         false, false},
        {"output after the notice", [](app::App&, app::Window&) {}, false, true},
        {"keep running",
         [&](app::App&, app::Window&) { pane(0)->keep_running = !pane(0)->keep_running; }, false,
         false},
        {"the pointer over the strip",
         [](app::App&, app::Window& w) { w.pointer_x = 40, w.pointer_y = 10; }, true, false},
        {"output under the still pointer", [](app::App&, app::Window&) {}, false, true},
        // Away from the strip: a tab's tip waits there, drawn again until it shows.
        {"the pointer leaves", [](app::App&, app::Window& w) { w.pointer_x = w.pointer_y = -1; },
         true, false},
        {"a tab added",
         [](app::App& a, app::Window& w) { (void)app::tab_make(a, w, "/tmp", "", "", true); }, true,
         false},
        {"the tab renamed",
         [](app::App& a, app::Window& w) { app::tab_set_name(a, w.tabs.back(), "build"); }, true,
         false},
        {"the tab's mark",
         [](app::App&, app::Window& w) { w.tabs.back()->mark = app::Tab_Mark::Done_Failed; }, false,
         false},
        {"the first tab again", [](app::App& a, app::Window& w) { app::tab_select(a, w.tabs[0]); },
         true, false},
        {"a split to the right",
         [](app::App& a, app::Window& w) { app::split_focused(a, w, arrange::Split::Right); }, true,
         false},
        {"output in four splits",
         [](app::App& a, app::Window& w) {
             app::split_focused(a, w, arrange::Split::Down);
             app::split_focused(a, w, arrange::Split::Right);
         },
         true, false},
        {"output in one of four", [](app::App&, app::Window&) {}, false, true},
        {"a notice in the third", [&](app::App&, app::Window&) { pane(2)->notice = "Pasted"; },
         false, false},
        {"a waiting notification",
         [](app::App&, app::Window&) {
             app::notif_items().push_back({1, "conv_added", "{}", 0});
         },
         false, false},
        {"a toast",
         [](app::App&, app::Window&) {
             const uikit::Toast_Action none[2] = {};
             uikit::toast_push(app::toasts(), "test:done", "Done", none, "ok", "x");
         },
         true, false},
        // Its time runs down frame by frame.
        {"output while the toast shows", [](app::App&, app::Window&) {}, false, false},
        {"the toast goes", [](app::App&, app::Window&) { app::toasts().toasts.clear(); }, true,
         false},
        {"output after the toast", [](app::App&, app::Window&) {}, false, true},
        {"the window's size", [](app::App&, app::Window&) { kivo_test::fb_w = 1300; }, false,
         false},
        {"the interface scale", [](app::App&, app::Window& w) { w.ui_scale = 2; }, false, false},
        {"output at the new scale", [](app::App&, app::Window&) {}, false, true},
        {"the focus comes", [](app::App&, app::Window& w) { w.has_focus = true; }, false, false},
        {"output in a steady window", [](app::App&, app::Window&) {}, false, true},
        // The scroll bar follows output that grows the scroll-back or moves the view.
        {"the scroll-back grows", [&](app::App&, app::Window&) { snapshot_of(0).sb_lines = 300; },
         false, false},
        {"output below it", [](app::App&, app::Window&) {}, false, true},
        {"a marked line", [&](app::App&, app::Window&) { snapshot_of(0).marks_gen++; }, false,
         false},
        {"the view scrolled back",
         [&](app::App&, app::Window&) { snapshot_of(0).scroll_offset = 120; }, false, false},
        {"output while the bar fades", [](app::App&, app::Window&) {}, false, false},
        {"a note that goes by itself",
         [](app::App&, app::Window&) { app::arrange_note_show("Tabs arranged", "Undo"); }, true,
         false},
        {"output while the note shows", [](app::App&, app::Window&) {}, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change(app, w);
        if (s.marks) w.dirty = true;
        else w.dirty.output();
        app::layout_apply(app, w);
        const int64_t hits = w.overlays.hits;
        const float fw = (float)kivo_test::fb_w, fh = (float)kivo_test::fb_h;
        app::overlay_draw(app, w, fw, fh);
        const Flat drawn = flat_of(w.batch);
        const bool kept = w.overlays.hits > hits;
        if (!s.kept_ok) EXPECT_FALSE(kept);
        // The frame's bookkeeping, as the program does after drawing.
        w.dirty = w.redraw_again;
        w.redraw_again = false;
        // The same frame drawn whole.
        const bool was_valid = w.overlays.valid;
        w.overlays.valid = false;
        app::overlay_draw(app, w, fw, fh);
        EXPECT_EQ(drawn.cmds.size(), flat_of(w.batch).cmds.size());
        EXPECT_TRUE(drawn == flat_of(w.batch));
        w.dirty = w.redraw_again;
        w.redraw_again = false;
        // Output-only steps after a steady frame take the copy.
        if (s.kept_ok) EXPECT_TRUE(kept) << "valid " << was_valid;
        EXPECT_EQ(w.overlays.stale, 0);
    }
    app::toasts().toasts.clear();
    app::notif_items().clear();
    snapshots().clear();
}

} // namespace
