// The history panel: the model (typing, deleting, caret steps, results by generation,
// forgetting with undo, refreshes, placeholders) and the layout (time and duration texts,
// wrapping, folders, placement rules, the empty state, the foot, hit tests), with the whole
// layout of the benchmark's demo rows compared with golden files at two scales
// (src/histpanel/test/golden/regenerate-histpanel.sh writes them again).
#include "src/histpanel/layout.h"
#include "src/histpanel/state.h"
#include "src/histpanel/tip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/file.h"

namespace {

using namespace histpanel;

Result_Row row(std::string_view command, int32_t status = 0) {
    Result_Row r;
    r.command = command;
    r.folder = "/home/u/src";
    r.status = status;
    r.duration = 1500000000;
    return r;
}

std::vector<Result_Row> rows(std::initializer_list<const char*> commands) {
    std::vector<Result_Row> out;
    for (const char* c : commands) out.push_back(row(c));
    return out;
}

std::vector<std::string> commands(const Panel_State& st) {
    std::vector<std::string> out;
    for (const auto& r : st.results) out.push_back(r.command);
    return out;
}

// Proportional text: 0.55 of the size a byte (0.6 bold); monospace: 0.6 of the size a column.
Text_Size fake_measure(float size, void*, std::string_view text, bool mono, bool bold) {
    if (mono) return {float(columns(text)) * std::round(size * 0.6f), size * 1.3f};
    return {std::round(float(text.size()) * size * (bold ? 0.6f : 0.55f)), size * 1.3f};
}

Panel_Metrics metrics(float scale) {
    Panel_Metrics m;
    m.scale = scale;
    m.measure = fake_measure;
    m.home = "/home/u";
    m.now = demo_clock_ns;
    return m;
}

TEST(HistPanel, QueryEditing) {
    Panel_State st;
    Panel_Action a;
    EXPECT_FALSE(insert_text(st, 'x', true, &a)) << "closed";
    EXPECT_TRUE(state_open(st, 7, "git", 0, false, {}));
    EXPECT_EQ(st.caret, 3);
    uint64_t gen = st.generation;
    EXPECT_FALSE(insert_text(st, 'x', false, &a)) << "split in an unfocused window";
    EXPECT_TRUE(insert_text(st, 0x07, true, &a));
    EXPECT_EQ(a.kind, Act_None);
    EXPECT_EQ(st.generation, gen);
    EXPECT_TRUE(insert_text(st, 0xD800, true, &a));
    EXPECT_EQ(a.kind, Act_Query);
    EXPECT_EQ(st.query, "git\xef\xbf\xbd");
    EXPECT_EQ(st.generation, gen + 1);
    EXPECT_EQ(query_delete(st, 2, 2).kind, Act_None);
    EXPECT_EQ(st.generation, gen + 1);
    EXPECT_EQ(query_delete(st, 3, 6).kind, Act_Query);
    EXPECT_EQ(st.query, "git");
    EXPECT_EQ(st.caret, 3);
    // With the benchmark or without integration no search is asked for at opening.
    EXPECT_FALSE(state_open(st, 7, "", 0, true, {}));
    Open_Facts bench;
    bench.demo = true;
    EXPECT_FALSE(state_open(st, 7, "", 0, false, bench));
    EXPECT_TRUE(st.output_available);

    const std::string s = "git  commit";
    EXPECT_EQ(word_start_before(s, int64_t(s.size())), 5);
    EXPECT_EQ(word_start_before(s, 5), 0);
    const std::string u = "a\xc3\xa9\xe2\x82\xac";
    EXPECT_EQ(prev_char_at(u, 6), 3);
    EXPECT_EQ(prev_char_at(u, 3), 1);
    EXPECT_EQ(prev_char_at(u, 0), 0);
    EXPECT_EQ(next_char_at(u, 1), 3);
    EXPECT_EQ(next_char_at(u, 3), 6);
    EXPECT_EQ(next_char_at(u, 9), 6);
}

TEST(HistPanel, ResultsForgettingAndUndo) {
    Panel_State st;
    state_open(st, 1, "", 0, false, {});
    uint64_t gen = st.generation;
    set_results(st, gen, rows({"a", "b", "c", "d", "e"}), 9);
    Panel_Action a;
    insert_text(st, 'x', true, &a);
    set_results(st, gen, rows({"late"}), 1); // answers the query before the keystroke
    EXPECT_EQ(commands(st), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    gen = st.generation;

    st.chosen = 2;
    a = forget_chosen(st, 100.0);
    EXPECT_EQ(a.kind, Act_Forgotten);
    EXPECT_EQ(a.text, "c");
    EXPECT_EQ(commands(st), (std::vector<std::string>{"a", "b", "d", "e"}));
    EXPECT_EQ(st.total, 8);
    set_results(st, gen, rows({"c", "a"}), 2);
    EXPECT_EQ(commands(st), std::vector<std::string>{"a"}) << "a forgotten command stays hidden";
    EXPECT_EQ(st.total, 1);
    set_results(st, gen, rows({"a", "b", "d"}), 3);
    a = undo_forget(st, 107.9);
    EXPECT_EQ(a.kind, Act_Undone);
    EXPECT_EQ(commands(st), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(st.chosen, 2);
    EXPECT_TRUE(st.hidden.empty());
    EXPECT_TRUE(take_ready(st).empty()) << "an undone forget leaves no trace";

    // A second forget makes the first final; only the second can be undone.
    st.chosen = 0;
    forget_chosen(st, 200.0);
    st.chosen = 0;
    forget_chosen(st, 201.0);
    EXPECT_EQ(st.forget_queue, std::vector<std::string>{"a"});
    EXPECT_EQ(undo_forget(st, 209.5).kind, Act_None) << "past the deadline";
    std::vector<std::string> forgets;
    EXPECT_TRUE(state_tick(st, 209.5, &forgets));
    EXPECT_EQ(forgets, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(st.hidden.size(), 1u) << "b stays hidden 3 s after it was released";
    state_tick(st, 212.6, &forgets);
    EXPECT_TRUE(st.hidden.empty());

    // Forgetting the only row.
    set_results(st, st.generation, rows({"only"}), 1);
    forget_chosen(st, 300.0);
    EXPECT_TRUE(st.results.empty());
    EXPECT_EQ(st.chosen, 0);
    EXPECT_EQ(forget_chosen(st, 300.0).kind, Act_None);

    // A refresh keeps the chosen command and the scroll offset.
    set_results(st, st.generation, rows({"x", "y", "z"}), 3);
    st.chosen = 1;
    st.scroll = 40;
    refresh_results(st, rows({"z", "x", "y"}), 3);
    EXPECT_EQ(st.chosen, 2);
    EXPECT_EQ(st.scroll, 40);
}

TEST(HistPanel, Placeholders) {
    EXPECT_EQ(fill("{n} more", {"{n}", "12"}), "12 more");
    EXPECT_EQ(fill("{n} more {m}", {"{n}", "{m}!", "{m}", "7", "{n}"}), "7! more 7");
    EXPECT_EQ(demo_positions("git checkout main"), (std::vector<uint16_t>{0, 4, 9, 13, 16}));
    EXPECT_EQ(demo_rows("/home/u").size(), 14u);
    auto out = demo_output_rows("/home/u");
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out[0].spans.size(), 1u);
    EXPECT_EQ(out[0].snippet.substr(size_t(out[0].spans[0].first), 19), "undefined reference");
}

TEST(HistPanel, TimesDurationsFoldersAndWrapping) {
    constexpr int64_t s = 1000000000;
    const int64_t midnight = 20000LL * 86400 * s; // a Friday, UTC
    const int64_t now = midnight + 10 * 60 * s;   // 00:10
    struct Case {
        int64_t start;
        std::string text;
    } times[] = {
        {now - 59900000000LL, "now"},
        {now + 5 * s, "now"},
        {now - 60 * s, "1 m"},
        {now - 3599 * s, "59 m"},
        {now - 40 * 60 * s, "40 m"},
        {now - 100 * 60 * s, "yesterday"},
        {midnight - 3 * 86400 * s, "Tue"},
        {midnight - 30 * 86400 * s, "4 Sep"},
    };
    for (const Case& c : times) EXPECT_EQ(time_text(now, c.start, 0), c.text) << c.text;
    EXPECT_EQ(time_text(now, now - 2 * 3600 * s, 3 * 3600 * s), "2 h") << "same local day";

    struct Took {
        int64_t ns;
        int32_t status;
        std::string text;
    } took[] = {
        {9960000000LL, 0, "10.0 s"},
        {59400000000LL, 0, "59 s"},
        {59600000000LL, 0, "60 s"},
        {60400000000LL, 0, "1 m 0 s"},
        {1000000, 1, "0.0 s"},
        {5 * s, INT32_MIN, ""},
        {-1, 0, ""},
    };
    for (const Took& t : took) EXPECT_EQ(duration_text(t.ns, t.status), t.text) << t.text;

    EXPECT_EQ(folder_text("/home/u", "/home/u"), "~");
    EXPECT_EQ(folder_text("/HOME/U/src", "/home/u"), "~/src");
    EXPECT_EQ(folder_text("/home/ux", "/home/u"), "/home/ux");
    EXPECT_EQ(folder_text("/srv", ""), "/srv");

    Panel_Metrics m = metrics(1);
    auto spans = [&](std::string_view text, bool mono, float width) {
        std::vector<std::string> out;
        for (const Wrap_Span& w : wrap_spans(m, text, mono, width, 13, 8))
            out.push_back(std::string(text.substr(size_t(w.start), size_t(w.end - w.start))));
        return out;
    };
    EXPECT_EQ(spans("abcdefgh", true, 24), (std::vector<std::string>{"abc", "def", "gh"}));
    EXPECT_EQ(spans("a b", true, 16), (std::vector<std::string>{"a ", "b"}));
    EXPECT_EQ(spans("one\n\ntwo", true, 100), (std::vector<std::string>{"one", "", "two"}));
    EXPECT_EQ(spans("\xe4\xb8\x80\xe4\xb8\x80x", true, 32),
              (std::vector<std::string>{"\xe4\xb8\x80\xe4\xb8\x80", "x"}));
    EXPECT_EQ(columns("\xe4\xb8\x80\xf0\x9f\x98\x80"
                      "a"),
              5);
}

TEST(HistPanel, LayoutRules) {
    Panel_Metrics m = metrics(1);
    Panel_State st;
    state_open(st, 1, "", 0, false, {});
    // Narrow: the panel keeps 240 px; the chips give way to the Filters button.
    Panel_Layout l = layout_make(st, m, 0, 0, 100, 600, 300, 320);
    EXPECT_EQ(l.panel.x1 - l.panel.x0, 240);
    EXPECT_TRUE(l.chips_hidden);
    EXPECT_TRUE(l.chips.empty());
    bool filters = false, label = false;
    for (const Pad_Box& b : l.boxes) {
        filters |= b.name == "filters";
        label |= b.name == "filters label";
    }
    EXPECT_TRUE(filters && label);
    EXPECT_TRUE(l.empty.empty()) << "no search done yet";

    // Opening side: at one third of the height above, just over it below.
    EXPECT_FALSE(layout_make(st, m, 0, 0, 1200, 600, 200, 220).opens_below);
    EXPECT_TRUE(layout_make(st, m, 0, 0, 1200, 600, 199.5f, 220).opens_below);

    // The query field keeps the caret in view.
    st.query = std::string(300, 'q') + "TAIL";
    st.caret = int64_t(st.query.size());
    l = layout_make(st, m, 0, 0, 1200, 600, 500, 520);
    EXPECT_TRUE(l.query.text.ends_with("TAIL"));
    st.caret = 0;
    l = layout_make(st, m, 0, 0, 1200, 600, 500, 520);
    EXPECT_EQ(l.query_start, 0);
    EXPECT_FALSE(l.query.text.ends_with("TAIL"));
    st.query = "\xe4\xb8\x80\xe4\xb8\x80";
    st.caret = 6;
    l = layout_make(st, m, 0, 0, 1200, 600, 500, 520);
    EXPECT_EQ(l.query.rect.x1 - l.query.rect.x0, 4 * l.cell);

    // Empty states.
    st.query.clear();
    st.caret = 0;
    st.filters = 0b101;
    set_results(st, st.generation, {}, 0);
    l = layout_make(st, m, 0, 0, 1200, 600, 500, 520);
    ASSERT_EQ(l.empty.size(), 2u);
    EXPECT_EQ(l.empty[0].text, "Nothing matches.");
    EXPECT_EQ(l.empty[1].text,
              "Filters hiding results: This folder, This split. Alt+0 clears them.");

    // The foot: copy output in output mode only, between pin and close.
    auto foot = [&](uint8_t mode) {
        st.output_mode = mode;
        std::string keys;
        for (const Panel_Text& t : layout_make(st, m, 0, 0, 1600, 600, 500, 520).foot_texts)
            if (t.role == Role_Key_Cap) keys += t.text + ",";
        return keys;
    };
    EXPECT_EQ(foot(0), "Enter,Tab,Del,Ctrl+P,Esc,Alt+Enter,");
    EXPECT_EQ(foot(1), "Enter,Tab,Del,Ctrl+P,Ctrl+Shift+C,Esc,Alt+Enter,");
    st.output_mode = 0;

    // A single row taller than the region: one row a page. Rows are hit-tested, not the gaps.
    st.filters = 0;
    set_results(st, st.generation, rows({"x"}), 1);
    st.results[0].command = std::string(40, 'l') + "\n" + std::string(40, 'm') + "\n" + "end";
    Result_Row second = row("ls");
    st.results.push_back(second);
    l = layout_make(st, m, 0, 0, 1200, 200, 150, 170);
    EXPECT_GE(l.rows_per_page, 1);
    EXPECT_TRUE(l.rows[0].multi) << "a line feed forces the multi-line form";
    float gap_y = l.rows_rect.y0 + l.rows[0].top + l.rows[0].height + 1 - st.scroll;
    EXPECT_EQ(row_at(st, l, l.rows_rect.x0 + 5, gap_y), -1);
    EXPECT_EQ(row_at(st, l, l.rows_rect.x0 + 5, l.rows_rect.y0 + l.rows[0].top + 2 - st.scroll), 0);
    EXPECT_EQ(row_at(st, l, l.rows_rect.x0 - 1, l.rows_rect.y0 + 10), -1);
}

TEST(HistPanel, LayoutGoldensAtTwoScales) {
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        Panel_State st;
        Open_Facts bench;
        bench.demo = true;
        state_open(st, 1, "gco mn", 0, false, bench);
        set_results(st, st.generation, demo_rows("/home/u"), demo_total);
        st.chosen = 0;
        st.results[1].command += "\nsecond line";
        Panel_Metrics m = metrics(scale);
        std::string dump = dump_layout(
            layout_make(st, m, 0, 0, 1280 * scale, 800 * scale, 700 * scale, 720 * scale));
        st.output_mode = 1;
        st.menu_open = true;
        set_results(st, st.generation, demo_output_rows("/home/u"), 6);
        dump += "--- output mode, narrow, menu open\n";
        dump +=
            dump_layout(layout_make(st, m, 0, 0, 420 * scale, 800 * scale, 40 * scale, 60 * scale));
        std::string path =
            std::string(KIVO_SOURCE_DIR "/src/histpanel/test/golden/histpanel_scale") +
            (scale == 1.0f ? "1" : "2") + ".txt";
        if (std::getenv("KIVO_UPDATE_GOLDENS")) {
            FILE* f = fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr) << path;
            fwrite(dump.data(), 1, dump.size(), f);
            fclose(f);
            continue;
        }
        auto want = base::read_file(path, 1 << 20);
        ASSERT_TRUE(want) << "missing " << path;
        EXPECT_EQ(dump, want.value());
    }
}

// Tooltips: the element under the pointer gives its text (a chip's filter, the output tab with
// its key, a row's folder, success mark, status and pin); the tip shows after a rest of 0.6 s,
// never within 0.6 s of a key, while a button is held (nor after, for that element), for an
// active chip, with the menu open or while the scroll bar is dragged; it is placed beside its
// element over nothing else of the panel.
TEST(HistPanel, Tooltips) {
    Panel_State st;
    Open_Facts bench;
    bench.demo = true;
    state_open(st, 1, "gco mn", 0, false, bench);
    st.output_available = true;
    std::vector<Result_Row> got = demo_rows("/home/u");
    got[0].status = 2;
    got[1].status = 0;
    got[1].pinned = true;
    set_results(st, st.generation, got, 14);
    st.filters = 1 << 4; // "Today" is on
    Panel_Metrics m = metrics(1);
    Panel_Layout l = layout_make(st, m, 0, 0, 1280, 800, 700, 720);
    ASSERT_FALSE(l.chips_hidden);
    ASSERT_EQ(l.tabs.size(), 2u);
    auto middle = [](const Rect& r) { return std::pair{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}; };
    auto pick_at = [&](const Rect& r) {
        auto [x, y] = middle(r);
        return tip_pick(st, l, x, y, "Alt+O");
    };
    EXPECT_EQ(pick_at(l.chips[0].rect).text, "Show only commands run in this folder.");
    EXPECT_FALSE(pick_at(l.chips[0].rect).active);
    EXPECT_TRUE(pick_at(l.chips[4].rect).active);
    EXPECT_EQ(pick_at(l.tabs[1].rect).text, "Search what the commands printed. Alt+O switches.");
    EXPECT_EQ(pick_at(l.title.rect).id, 0u);
    // Row parts, found by their roles in the laid-out rows.
    std::map<uint8_t, std::string> by_role;
    for (const Row_Box& row : l.rows)
        for (const Panel_Text& t : row.texts) {
            Rect r{l.rows_rect.x0 + t.rect.x0, l.rows_rect.y0 + row.top - st.scroll + t.rect.y0,
                   l.rows_rect.x0 + t.rect.x1, l.rows_rect.y0 + row.top - st.scroll + t.rect.y1};
            if (r.y1 > l.rows_rect.y1 || by_role.count(t.role)) continue;
            by_role[t.role] = pick_at(r).text;
        }
    EXPECT_EQ(by_role[Role_Folder], "Folder the command ran in.");
    EXPECT_EQ(by_role[Role_Success], "Finished without error.");
    EXPECT_EQ(by_role[Role_Status], "Exited with 2.");
    EXPECT_EQ(by_role[Role_Pin], "Pinned.");
    EXPECT_EQ(by_role[Role_Command], "");

    // Timing, as a run of frames over one element and then another.
    Tip_Pick a = pick_at(l.chips[0].rect), b = pick_at(l.chips[1].rect), none;
    const struct {
        const char* what;
        const Tip_Pick* pick;
        double now, last_key;
        bool held, menu, crowded, shows;
    } frames[] = {
        {"hover starts", &a, 10.0, -1e9, false, false, false, false},
        {"0.5 s in", &a, 10.5, -1e9, false, false, false, false},
        {"0.6 s in", &a, 10.6, -1e9, false, false, false, true},
        {"a key pressed", &a, 11.0, 10.9, false, false, false, false},
        {"0.6 s after the key", &a, 11.5, 10.9, false, false, false, true},
        {"menu open", &a, 11.6, -1e9, false, true, false, false},
        {"button held", &a, 11.7, -1e9, true, false, false, false},
        {"dismissed until it leaves", &a, 13.0, -1e9, false, false, false, false},
        {"another element", &b, 13.1, -1e9, false, false, false, false},
        {"crowded: 0.6 s is not enough", &b, 13.8, -1e9, false, false, true, false},
        {"crowded: 1.5 s", &b, 14.6, -1e9, false, false, true, true},
        {"nothing under the pointer", &none, 14.7, -1e9, false, false, false, false},
        {"back on the first", &a, 15.0, -1e9, false, false, false, false},
        {"shown again", &a, 15.6, -1e9, false, false, false, true},
    };
    Tip_State ts;
    for (const auto& f : frames) {
        SCOPED_TRACE(f.what);
        Tip_Inputs in;
        in.now = f.now;
        in.last_key = f.last_key;
        in.button_held = f.held;
        in.menu_open = f.menu;
        in.placed_free = !f.crowded;
        EXPECT_EQ(tip_step(ts, *f.pick, in), f.shows);
        if (!f.shows && f.pick->id && !f.held && !f.menu && f.now < 13.0) {
            // A redraw is asked for when it falls due.
            EXPECT_GT(ts.redraw_at, f.now);
        }
    }
    Tip_State active;
    Tip_Inputs in;
    in.now = 20;
    Tip_Pick on = pick_at(l.chips[4].rect);
    tip_step(active, on, in);
    in.now = 30;
    EXPECT_FALSE(tip_step(active, on, in));

    // Placement: below a chip when free, never over another element, inside the panel.
    Rect bounds{l.panel.x0, l.inner.y0, l.panel.x1, l.inner.y1};
    std::vector<Rect> obstacles = tip_obstacles(st, l);
    bool free = false;
    Rect box = tip_place(a.anchor, 200, 33, bounds, obstacles, 4, &free);
    EXPECT_GE(box.x0, bounds.x0);
    EXPECT_LE(box.x1, bounds.x1);
    EXPECT_GE(box.y0, bounds.y0);
    EXPECT_LE(box.y1, bounds.y1);
    if (free) {
        for (const Rect& o : obstacles)
            EXPECT_FALSE(box.x0 < o.x1 && o.x0 < box.x1 && box.y0 < o.y1 && o.y0 < box.y1);
    }
    // A box wider than the bounds is clamped to their left edge and reported as crowded.
    box = tip_place(a.anchor, 5000, 33, bounds, {}, 4, &free);
    EXPECT_FALSE(free);
    EXPECT_EQ(box.x0, bounds.x0);
    // With nothing in the way it goes right below the anchor, centred on it.
    Rect anchor{100, 100, 140, 120};
    box = tip_place(anchor, 60, 20, {0, 0, 400, 400}, {}, 4, &free);
    EXPECT_TRUE(free);
    EXPECT_FLOAT_EQ(box.y0, 124);
    EXPECT_FLOAT_EQ(box.x0, 90);
    // Blocked below: above it.
    box = tip_place(anchor, 60, 20, {0, 0, 400, 400}, {{0, 121, 400, 400}}, 4, &free);
    EXPECT_TRUE(free);
    EXPECT_FLOAT_EQ(box.y1, 96);
}

} // namespace
