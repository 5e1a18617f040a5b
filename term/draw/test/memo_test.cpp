// The kept part of a split: across a sequence of changes to two splits drawn into one list
// after an interface rectangle, the list built with kept parts and cached rows equals the one
// built wholly anew (every row rebuilt, nothing kept) command for command and vertex for
// vertex, and a part is kept exactly when nothing it shows changed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "render/glyph/glyph_cache.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "term/draw/pass.h"
#include "term/draw/test/draw_fixture.h"

namespace {

// The differences of two lists, "" when they are the same.
std::string list_diff(const render::UI_Batch& a, const render::UI_Batch& b) {
    auto arrays = [](const auto& x, const auto& y, const char* name) -> std::string {
        if (x.len != y.len)
            return std::string(name) + " " + std::to_string(x.len) + " vs " + std::to_string(y.len);
        for (int64_t i = 0; i < x.len; ++i)
            if (std::memcmp(&x[i], &y[i], sizeof x[i]) != 0)
                return std::string(name) + " differ at " + std::to_string(i);
        return "";
    };
    if (std::string d = arrays(a.verts, b.verts, "vertices"); !d.empty()) return d;
    if (std::string d = arrays(a.glyph_verts, b.glyph_verts, "glyph vertices"); !d.empty())
        return d;
    if (std::string d = arrays(a.image_verts, b.image_verts, "image vertices"); !d.empty())
        return d;
    if (a.cmds.len != b.cmds.len)
        return "commands " + std::to_string(a.cmds.len) + " vs " + std::to_string(b.cmds.len);
    for (int64_t i = 0; i < a.cmds.len; ++i) {
        const render::UI_Cmd &x = a.cmds[i], &y = b.cmds[i];
        bool same = x.glyph == y.glyph && x.texture == y.texture && x.first == y.first &&
                    x.count == y.count && x.atlas == y.atlas && x.ink == y.ink &&
                    x.push == y.push && x.fade == y.fade && x.blend == y.blend &&
                    x.effect == y.effect && std::memcmp(x.clip, y.clip, sizeof x.clip) == 0;
        if (!same) return "command " + std::to_string(i) + " differs";
    }
    if (a.glyph_reqs.len != b.glyph_reqs.len) return "glyph requests differ";
    return "";
}

// A renderer's part as far as a list's bare runs go: it keeps every run it is handed, by
// serial, and gives a list back with the bare runs' vertices where drawing them whole would
// put them, every command's vertices in command order (the order the views append them in).
struct Holder {
    struct Run {
        std::vector<render::UI_Cmd> cmds;
        std::vector<std::vector<uint8_t>> bytes; // each command's vertices
    };
    std::map<uint64_t, Run> runs;
    int64_t bare_seen = 0;

    template <class V>
    static void put(base::Array<V>& to, const uint8_t* from, size_t n, render::UI_Cmd& c) {
        c.first = uint32_t(to.len);
        if (n == 0) return;
        V* p = base::array_extend(to, int64_t(n / sizeof(V)));
        ASSERT_TRUE(p);
        std::memcpy(p, from, n);
    }
    static std::vector<uint8_t> of(const render::UI_Batch& in, const render::UI_Cmd& c) {
        auto take = [&](const auto& a) {
            using V = std::remove_cvref_t<decltype(a[0])>;
            if (int64_t(c.first) + c.count > a.len) return std::vector<uint8_t>{};
            const uint8_t* p = reinterpret_cast<const uint8_t*>(a.data + c.first);
            return std::vector<uint8_t>(p, p + c.count * sizeof(V));
        };
        switch (render::ui_cmd_kind(c)) {
        case render::UI_Cmd_Kind::Glyph: return take(in.glyph_verts);
        case render::UI_Cmd_Kind::Image: return take(in.image_verts);
        default: return take(in.verts);
        }
    }
    // The list as drawn; the runs handed over kept for the next; the batch told it holds them,
    // or with `forget`, told it holds none (a new target).
    void expand(render::UI_Batch& in, render::UI_Batch& out, bool forget = false) {
        render::ui_batch_reset(out, 2000, 2000);
        out.glyph_reqs.len = 0;
        int64_t r = 0;
        std::map<uint64_t, Run> next;
        for (int64_t c = 0; c < in.cmds.len; ++c) {
            while (r < in.kept.len && in.kept[r].end_cmd <= c) ++r;
            const render::UI_Kept* k =
                r < in.kept.len && in.kept[r].first_cmd <= c ? &in.kept[r] : nullptr;
            render::UI_Cmd cmd = in.cmds[c];
            std::vector<uint8_t> bytes;
            if (k && k->bare) {
                auto it = runs.find(k->serial);
                ASSERT_NE(it, runs.end()) << "a bare run it was not given";
                const int64_t j = c - k->first_cmd;
                ASSERT_LT(j, int64_t(it->second.cmds.size()));
                EXPECT_EQ(it->second.cmds[size_t(j)].count, cmd.count);
                bytes = it->second.bytes[size_t(j)];
                ++bare_seen;
            } else {
                bytes = of(in, cmd);
            }
            if (k) {
                Run& keep = next[k->serial];
                keep.cmds.push_back(cmd);
                keep.bytes.push_back(bytes);
            }
            switch (render::ui_cmd_kind(cmd)) {
            case render::UI_Cmd_Kind::Glyph:
                put(out.glyph_verts, bytes.data(), bytes.size(), cmd);
                break;
            case render::UI_Cmd_Kind::Image:
                put(out.image_verts, bytes.data(), bytes.size(), cmd);
                break;
            default: put(out.verts, bytes.data(), bytes.size(), cmd); break;
            }
            ASSERT_TRUE(base::array_push(out.cmds, cmd));
        }
        runs = std::move(next);
        in.held.len = 0;
        if (!forget) {
            for (const render::UI_Kept& k : in.kept) {
                ASSERT_TRUE(base::array_push(in.held, k.serial));
            }
        }
        in.held_hint = 0;
        out.glyph_reqs.len = in.glyph_reqs.len;
    }
};

struct Pair {
    drawtest::Split sp{40, 12, 50, true};
    termdraw::Term_View ref_a, ref_b, kept_b; // kept_b draws the second split beside sp.v
    // The same two splits into a list whose renderer holds the runs of the last one.
    termdraw::Term_View bare_a, bare_b;
    render::UI_Batch kept, whole, bare, bare_drawn, whole_drawn;
    Holder holder, whole_holder;
    termdraw::Split_Place place_b;

    Pair() {
        for (termdraw::Term_View* v : {&ref_a, &ref_b, &kept_b, &bare_a, &bare_b}) {
            drawtest::view_9x18(*v, drawtest::mono_font());
            v->glyphs = drawtest::warm_host();
        }
        ref_a.memo.off = ref_b.memo.off = true;
        place_b = sp.place;
        place_b.x0 += 400, place_b.x1 += 400;
        place_b.focused = false;
    }
    ~Pair() {
        for (render::UI_Batch* b : {&kept, &whole, &bare, &bare_drawn, &whole_drawn})
            render::ui_batch_free(*b);
    }
    // One frame both ways: an interface rectangle, then the two splits.
    void frame(render::UI_Batch& out, termdraw::Term_View& a, termdraw::Term_View& b,
               bool rebuild) {
        render::ui_batch_reset(out, 2000, 2000);
        render::ui_rect(out, 0, 0, 2000, 4, {0.2f, 0.3f, 0.4f, 1});
        if (rebuild) termdraw::cache_clear(a), termdraw::cache_clear(b);
        termdraw::view_draw_split(a, out, sp.snap, sp.place);
        termdraw::view_draw_split(b, out, sp.snap, place_b);
    }
};

TEST(SplitMemo, KeptFramesEqualWholeOnes) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Pair p;
    termdraw::Find_Match matches[] = {{3, 2, 6, false}, {5, 0, 4, false}};
    struct Step {
        const char* name;
        std::function<void(Pair&)> change;
        bool kept_a, kept_b; // whether each split's part is kept
    };
    auto both_views = [](Pair& q, const std::function<void(termdraw::Term_View&)>& f) {
        for (termdraw::Term_View* v :
             {&q.sp.v, &q.kept_b, &q.ref_a, &q.ref_b, &q.bare_a, &q.bare_b})
            f(*v);
    };
    const Step steps[] = {
        {"first frame",
         [](Pair& q) {
             std::string s;
             for (int i = 0; i < 10; ++i)
                 s += "row " + std::to_string(i) + " \x1b[1;32mgreen\x1b[0m text\r\n";
             q.sp.feed(s + "$ ");
         },
         false, false},
        {"a typed character", [](Pair& q) { q.sp.feed("x"); }, false, false},
        {"nothing changed after it", [](Pair&) {}, true, true},
        {"a row rewritten", [](Pair& q) { q.sp.feed("\x1b[3;5Hchanged\x1b[11;3H"); }, false, false},
        {"steady cursor", [](Pair& q) { q.sp.feed("\x1b[2 q"); }, false, false},
        {"blink phase off, steady cursor",
         [](Pair& q) { q.sp.place.blink_on = q.place_b.blink_on = false; }, true, true},
        {"blink phase on, steady cursor",
         [](Pair& q) { q.sp.place.blink_on = q.place_b.blink_on = true; }, true, true},
        {"blinking cursor", [](Pair& q) { q.sp.feed("\x1b[1 q"); }, false, false},
        // The window's phase, given to every split, shows in the focused split's blinking
        // cursor only; the other shows an outline either way.
        {"blink phase off", [](Pair& q) { q.sp.place.blink_on = q.place_b.blink_on = false; },
         false, true},
        {"blink phase on", [](Pair& q) { q.sp.place.blink_on = q.place_b.blink_on = true; }, false,
         true},
        {"selection",
         [](Pair& q) {
             q.sp.snap.row_select[2] = term::Select_Span{3, 9};
         },
         false, false},
        {"selection gone", [](Pair& q) { q.sp.snap.row_select[2] = term::Select_Span{}; }, false,
         false},
        {"output scrolls the screen", [](Pair& q) { q.sp.feed("\r\none\r\ntwo\r\nthree\r\n$ "); },
         false, false},
        {"find matches on the first split",
         [&](Pair& q) { q.sp.place.matches = matches, q.sp.place.current_match = 1; }, false, true},
        {"focus moves to the second split",
         [](Pair& q) { q.sp.place.focused = false, q.place_b.focused = true; }, false, false},
        {"smooth scrolling shows the line above", [](Pair& q) { q.sp.place.scroll_px = 7; }, false,
         true},
        {"the split is narrowed", [](Pair& q) { q.sp.place.x1 -= 90; }, false, true},
        {"the split is made shorter", [](Pair& q) { q.place_b.y1 -= 60; }, true, false},
        {"a new theme",
         [&](Pair& q) {
             both_views(q, [](termdraw::Term_View& v) {
                 v.colours.fg = {0.9f, 0.8f, 0.1f, 1};
                 termdraw::cache_clear(v);
             });
         },
         false, false},
        // The blank rows below the text, passed over while they stay blank.
        {"a blank row erased in a colour",
         [](Pair& q) { q.sp.feed("\x1b[12;1H\x1b[44m\x1b[2K\x1b[0m"); }, false, false},
        {"the selection over blank rows",
         [](Pair& q) {
             q.sp.snap.row_select[9] = term::Select_Span{0, 30};
             q.sp.snap.row_select[10] = term::Select_Span{0, 30};
         },
         false, false},
        {"the selection gone again",
         [](Pair& q) { q.sp.snap.row_select[9] = q.sp.snap.row_select[10] = term::Select_Span{}; },
         false, false},
        {"text on a blank row", [](Pair& q) { q.sp.feed("\x1b[11;4Hlate\x1b[12;3H"); }, false,
         false},
        {"the screen cleared", [](Pair& q) { q.sp.feed("\x1b[2J\x1b[H$ "); }, false, false},
        {"a blank screen scrolls", [](Pair& q) { q.sp.feed("\r\n\r\n\r\n$ "); }, false, false},
        // Typing at the prompt changes one row; the rows drawn at their places before are taken
        // from there, and each change must show however the row came back.
        {"text typed at the prompt", [](Pair& q) { q.sp.feed("echo hi"); }, false, false},
        {"a character erased", [](Pair& q) { q.sp.feed("\b\x1b[K"); }, false, false},
        {"the same character typed again", [](Pair& q) { q.sp.feed("i"); }, false, false},
        {"erased again, the row as two frames ago", [](Pair& q) { q.sp.feed("\b\x1b[K"); }, false,
         false},
        {"a row above recoloured, its text the same",
         [](Pair& q) { q.sp.feed("\x1b[s\x1b[1;1H\x1b[35m$ \x1b[0m\x1b[u"); }, false, false},
        // Hidden, so that the rows need no glyph the test host lacks.
        {"wide and combining cells",
         [](Pair& q) { q.sp.feed(" \x1b[8m\xe6\xbc\xa2\xe5\xad\x97 e\xcc\x81\x1b[0m"); }, false,
         false},
        {"the cursor moved onto a row drawn before", [](Pair& q) { q.sp.feed("\x1b[2;1H"); }, false,
         false},
        {"the selection over a row drawn at its place",
         [](Pair& q) {
             q.sp.snap.row_select[11] = term::Select_Span{0, 4};
         },
         false, false},
        {"the selection gone from it",
         [](Pair& q) { q.sp.snap.row_select[11] = term::Select_Span{}; }, false, false},
        {"a hovered link id", [](Pair& q) { q.sp.v.hover_link = 3; }, false, true},
        {"nothing changed at last", [](Pair&) {}, true, true},
    };
    std::set<uint64_t> last_serials;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change(p);
        p.ref_a.hover_link = p.bare_a.hover_link = p.sp.v.hover_link;
        // A changed part is kept from the third frame on (the second one with its key keeps it).
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            p.frame(p.kept, p.sp.v, p.kept_b, false);
            EXPECT_EQ(p.sp.v.memo.kept, frame == 0 ? s.kept_a : frame == 2 || s.kept_a);
            EXPECT_EQ(p.kept_b.memo.kept, frame == 0 ? s.kept_b : frame == 2 || s.kept_b);
            p.frame(p.whole, p.ref_a, p.ref_b, true);
            EXPECT_FALSE(p.ref_a.memo.kept || p.ref_b.memo.kept);
            EXPECT_EQ(list_diff(p.kept, p.whole), "");
            // With the runs the renderer holds appended bare, it draws the same list, and the
            // parts are kept as they are without.
            // Every other step, the last frame's renderer holds nothing: a part kept bare is
            // drawn anew then.
            const bool forgot = frame == 2 && (&s - steps) % 2 == 1;
            p.frame(p.bare, p.bare_a, p.bare_b, false);
            if (!forgot) {
                EXPECT_EQ(p.bare_a.memo.kept, p.sp.v.memo.kept);
                EXPECT_EQ(p.bare_b.memo.kept, p.kept_b.memo.kept);
            }
            p.holder.expand(p.bare, p.bare_drawn, frame == 1 && (&s - steps) % 2 == 1);
            p.whole_holder.expand(p.whole, p.whole_drawn);
            p.whole.held.len = 0;
            EXPECT_EQ(list_diff(p.bare_drawn, p.whole_drawn), "");
            // Rows are named to the renderer as runs, drawn anew or kept; a kept split names
            // its rows by the serials they had, so the renderer finds every run of the last
            // frame again when both splits are kept.
            std::set<uint64_t> now;
            for (const render::UI_Kept& k : p.kept.kept) now.insert(k.serial);
            EXPECT_EQ(int64_t(now.size()), p.kept.kept.len);
            if (p.sp.v.memo.kept && p.kept_b.memo.kept) {
                for (uint64_t s : last_serials) { EXPECT_TRUE(now.count(s)) << s; }
            }
            last_serials = now;
            EXPECT_GE(p.kept.kept.len, p.whole.kept.len);
        }
    }
    EXPECT_GT(p.holder.bare_seen, 1000);
}

// A view that builds every row whole: what an edited row's build is compared with.
void whole_build_view(termdraw::Term_View& v) {
    drawtest::view_9x18(v, drawtest::mono_font());
    v.glyphs = drawtest::warm_host();
    v.memo.off = true;
}

// A changed row is built from its first changed column on, the columns before it taken from
// the row last built there; the list equals a whole build's after each edit, and the columns
// taken are exactly those before the change (none where the old row or the key do not allow).
TEST(RowPrefix, EditedRowsEqualWholeBuilds) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    drawtest::Split sp(24, 4, 0, true);
    termdraw::Term_View whole_view;
    whole_build_view(whole_view);
    render::UI_Batch whole;
    struct Edit {
        const char* name;
        std::function<void(drawtest::Split&)> change;
        int64_t kept; // columns taken from the row before
    };
    auto feed = [](const char* bytes) { return [bytes](drawtest::Split& s) { s.feed(bytes); }; };
    const Edit edits[] = {
        {"first text", feed("$ hello world"), 0},
        {"a typed character", feed("!"), 13},
        {"another", feed("?"), 14},
        {"typed in the middle", feed("\x1b[1;5HL"), 4},
        {"a colour change in the middle", feed("\x1b[1;7H\x1b[31mo\x1b[0m"), 6},
        {"a background in the middle", feed("\x1b[1;3H\x1b[44mH\x1b[0m"), 2},
        {"typed after the background", feed("\x1b[1;16Hx"), 15},
        {"the background taken back", feed("\x1b[1;3HH"), 2},
        {"the first column", feed("\x1b[1;1H#"), 0},
        // Wide characters, hidden so that the rows need no glyph the test host lacks, with an
        // underline drawn across both halves.
        {"wide characters", feed("\x1b[2;1Habc\x1b[4;8m\xe6\xbc\xa2\xe5\xad\x97\x1b[0m"), 0},
        {"typed after them", feed("z"), 7},
        {"the right half of the second overwritten", feed("\x1b[2;7Hy"), 5},
        {"typed before them", feed("\x1b[2;2HB"), 1},
        // A cluster's pool text may change under the same cell: the row is taken up to it.
        {"a combining mark", feed("\x1b[3;1Hab e\xcc\x81 cd"), 0},
        {"typed after it", feed("\x1b[3;8Hq"), 0},
        {"a selection over the row",
         [](drawtest::Split& s) {
             s.snap.row_select[0] = {2, 9};
         },
         0},
        {"typed inside the selection",
         [](drawtest::Split& s) {
             s.feed("\x1b[1;6HZ");
             s.snap.row_select[0] = {2, 9};
         },
         5},
        {"typed after the selection",
         [](drawtest::Split& s) {
             s.feed("\x1b[1;17HW");
             s.snap.row_select[0] = {2, 9};
         },
         16},
        {"the selection moved",
         [](drawtest::Split& s) {
             s.feed("\x1b[1;18HV");
             s.snap.row_select[0] = {3, 9};
         },
         0},
        {"no selection again", feed("\x1b[1;19HU"), 0},
        {"typed at the end", feed("\x1b[1;20HT"), 19},
        // The row before is known only up to its last cell that is not empty.
        {"a background past the text", feed("\x1b[1;23H\x1b[42m \x1b[0m"), 22},
        {"the end erased", feed("\x1b[1;10H\x1b[K"), 9},
        {"typed past the erased end", feed("\x1b[1;15Hk"), 14},
        {"typed after a blank run", feed("\x1b[1;22Hm"), 21},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        e.change(sp);
        sp.draw();
        EXPECT_EQ(sp.v.cols_kept, e.kept);
        render::ui_batch_reset(whole, 2000, 2000);
        termdraw::cache_clear(whole_view);
        termdraw::view_draw_split(whole_view, whole, sp.snap, sp.place);
        EXPECT_EQ(list_diff(sp.out, whole), "");
    }
    render::ui_batch_free(whole);
}

// Rows the cache let go of are built again as new rows for later keys: whatever the old rows
// held (finished, with commands and requests, provisional, waiting on glyphs) the new ones
// draw what a view that never had them draws.
TEST(RowPrefix, SpareRowsDrawAsNewOnes) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    const struct {
        const char* name;
        void (*dirty)(termdraw::Row_Batch&);
    } olds[] = {
        {"finished with commands",
         [](termdraw::Row_Batch& rb) {
             rb.ready = true;
             render::ui_rect(rb.batch, 0, 0, 50, 18, render::UI_Color{1, 0, 0, 1});
             rb.bg_end = rb.batch.cmds.len;
             rb.batch.fonts_pending = true;
         }},
        {"provisional, missing glyphs",
         [](termdraw::Row_Batch& rb) {
             rb.ready = rb.provisional = true;
             rb.missing_cycles = 5;
             rb.run_serial = 99;
             render::ui_rect(rb.batch, 0, 0, 9, 18, render::UI_Color{0, 1, 0, 1});
         }},
    };
    for (const auto& o : olds) {
        SCOPED_TRACE(o.name);
        drawtest::Split sp(24, 4, 0, true);
        termdraw::Term_View whole_view;
        whole_build_view(whole_view);
        render::UI_Batch whole;
        sp.feed("$ ");
        sp.draw();
        // Rows last drawn long ago, over the cache's limit: the next pass lets them go.
        for (uint64_t k = 0; k < 300; ++k) {
            auto* rb = new termdraw::Row_Batch;
            o.dirty(*rb);
            sp.v.cache[0xABC000 + k * 2] = rb;
        }
        for (const char* key : {"a", "b", "c", "\x1b[31md\x1b[0m", "\r\n$ ", "e"}) {
            sp.feed(key);
            sp.draw();
            render::ui_batch_reset(whole, 2000, 2000);
            termdraw::cache_clear(whole_view);
            termdraw::view_draw_split(whole_view, whole, sp.snap, sp.place);
            EXPECT_EQ(list_diff(sp.out, whole), "") << key;
        }
        EXPECT_GT(sp.v.spare_rows.len + int64_t(sp.v.cache.size()), 256);
        render::ui_batch_free(whole);
    }
}

// The ground folds into the command before the split exactly when drawing it does: after a
// rectangle of another clip it starts a command of its own.
TEST(SplitMemo, GroundFoldsAsDrawn) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Pair p;
    p.sp.feed("hello");
    for (int clipped = 0; clipped < 2; ++clipped) {
        SCOPED_TRACE(clipped ? "other clip before" : "same clip before");
        for (int pass = 0; pass < 3; ++pass) {
            for (auto [out, v, rebuild] :
                 {std::tuple{&p.kept, &p.sp.v, false}, std::tuple{&p.whole, &p.ref_a, true}}) {
                render::ui_batch_reset(*out, 2000, 2000);
                if (clipped) out->clip[2] = 1000;
                render::ui_rect(*out, 0, 0, 100, 4, {0.2f, 0.3f, 0.4f, 1});
                out->clip[2] = 2000;
                if (rebuild) termdraw::cache_clear(*v);
                termdraw::view_draw_split(*v, *out, p.sp.snap, p.sp.place);
            }
            // Kept from the third frame on, also where the frame before it folded the ground.
            EXPECT_EQ(p.sp.v.memo.kept, clipped == 1 || pass == 2);
            EXPECT_EQ(p.kept.cmds.len, p.whole.cmds.len);
            EXPECT_EQ(list_diff(p.kept, p.whole), "");
        }
    }
}

// An echo's frame, drawn by the CPU renderer, changes only the tiles of the typed character and
// the cursor; a kept frame changes none.
TEST(SplitMemo, EchoDirtiesItsTilesOnly) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    render::Renderer r;
    ASSERT_TRUE(render::soft_init(r));
    render::Render_Target* t = render::soft_target_offscreen();
    drawtest::Split sp(80, 24, 0, true);
    std::string text;
    for (int i = 0; i < 5; ++i) text += "some text on row " + std::to_string(i) + "\r\n";
    sp.feed(text + "$ ");
    const int64_t w = 80 * 9 + 16, h = 24 * 18 + 16;
    auto frame = [&] {
        sp.draw();
        render::Soft_Frame* f =
            render::soft_frame_make(r, t, sp.out, w, h, render::soft_clear_word({0, 0, 0, 1}));
        render::soft_frame_submit(r, f);
        render::soft_flush(r);
        render::soft_wait_idle(r);
        return t->stats;
    };
    EXPECT_GT(frame().dirty_tiles, 0);
    EXPECT_EQ(frame().dirty_tiles, 0);
    render::Frame_Stats kept = frame();
    EXPECT_TRUE(sp.v.memo.kept);
    EXPECT_EQ(kept.dirty_tiles, 0);
    struct Echo {
        const char* bytes;
        int64_t most_tiles;
    };
    // The prompt's row 5 lies within the second row of tiles (y 98 to 116); its cursor starts
    // in column 2 (x 26), the first tile, and column 11 (x 107) lies in the second.
    const Echo echoes[] = {{"a", 1}, {"b", 1}, {"\x1b[12G", 2}, {"cd", 2}};
    for (const Echo& e : echoes) {
        SCOPED_TRACE(e.bytes);
        sp.feed(e.bytes);
        render::Frame_Stats s = frame();
        EXPECT_GE(s.dirty_tiles, 1);
        EXPECT_LE(s.dirty_tiles, e.most_tiles);
        EXPECT_FALSE(sp.v.memo.kept);
    }
    render::soft_target_free(t);
    render::renderer_destroy(r);
}

// The same frames drawn by the CPU renderer: the list with kept parts and rows as kept runs,
// drawn frame after frame into one target (only the tiles that may have changed listed and
// hashed), equals the list built wholly anew drawn whole, pixel for pixel, through typing,
// erasing, cursor moves, a selection, output that scrolls, the blink phase, focus and a
// narrowed split.
TEST(SplitMemo, ChangedTileFramesEqualWholeOnes) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    render::Renderer r;
    ASSERT_TRUE(render::soft_init(r));
    // A glyph host of its own, whose pages become this renderer's textures.
    auto* host = drawtest::new_warm_host();
    const render::Glyph_Texture_Ops ops = render::renderer_glyph_ops(r);
    render::glyph_cache_upload(&host->cache, ops);
    {
        Pair p;
        for (termdraw::Term_View* v : {&p.sp.v, &p.kept_b, &p.ref_a, &p.ref_b}) v->glyphs = host;
        render::Render_Target* kept_t = render::soft_target_offscreen();
        render::Render_Target* whole_t = render::soft_target_offscreen();
        const int64_t w = 820, h = 240;
        const uint32_t clear = render::soft_clear_word({0.1f, 0.1f, 0.1f, 1});
        auto draw = [&](render::Render_Target* t, const render::UI_Batch& b) {
            std::vector<uint8_t> shot(size_t(w * h * 4));
            render::Capture c{shot.data(), int64_t(shot.size())};
            render::Soft_Frame* f = render::soft_frame_make(r, t, b, w, h, clear);
            f->capture = &c;
            render::soft_frame_submit(r, f);
            render::soft_flush(r);
            render::soft_wait_idle(r);
            return shot;
        };
        struct Step {
            const char* name;
            std::function<void(Pair&)> change;
        };
        const Step steps[] = {
            {"first frame",
             [](Pair& q) {
                 std::string s;
                 for (int i = 0; i < 9; ++i)
                     s += "row " + std::to_string(i) +
                          " \x1b[1;32mgreen\x1b[0m \x1b[44mblue\x1b[0m\r\n";
                 q.sp.feed(s + "$ ");
             }},
            {"typed", [](Pair& q) { q.sp.feed("ls"); }},
            {"typed again", [](Pair& q) { q.sp.feed(" -l"); }},
            {"nothing", [](Pair&) {}},
            {"erased", [](Pair& q) { q.sp.feed("\b\b\x1b[K"); }},
            {"cursor moved", [](Pair& q) { q.sp.feed("\x1b[4;9H"); }},
            {"a row rewritten in colour", [](Pair& q) { q.sp.feed("\x1b[31mred\x1b[0m"); }},
            {"selection",
             [](Pair& q) {
                 q.sp.snap.row_select[2] = term::Select_Span{3, 12};
             }},
            {"selection gone", [](Pair& q) { q.sp.snap.row_select[2] = term::Select_Span{}; }},
            {"output scrolls", [](Pair& q) { q.sp.feed("\x1b[12;1H\r\none\r\ntwo\r\n$ "); }},
            {"blink phase off", [](Pair& q) { q.sp.place.blink_on = q.place_b.blink_on = false; }},
            {"blink phase on", [](Pair& q) { q.sp.place.blink_on = q.place_b.blink_on = true; }},
            {"focus moves", [](Pair& q) { q.sp.place.focused = false, q.place_b.focused = true; }},
            {"typed unfocused", [](Pair& q) { q.sp.feed("x"); }},
            {"narrowed", [](Pair& q) { q.sp.place.x1 -= 90; }},
            {"nothing at last", [](Pair&) {}},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            s.change(p);
            for (int frame = 0; frame < 3; ++frame) {
                SCOPED_TRACE(frame);
                p.frame(p.kept, p.sp.v, p.kept_b, false);
                p.frame(p.whole, p.ref_a, p.ref_b, true);
                const std::vector<uint8_t> got = draw(kept_t, p.kept);
                whole_t->hashes_valid.store(false); // every tile drawn from the whole list
                EXPECT_TRUE(got == draw(whole_t, p.whole));
            }
        }
        render::soft_target_free(kept_t);
        render::soft_target_free(whole_t);
    }
    render::glyph_cache_destroy(&host->cache, ops);
    delete host;
    render::renderer_destroy(r);
}

} // namespace
