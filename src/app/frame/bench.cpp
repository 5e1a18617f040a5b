// The benches inside the window program: latency of typed keys, pointer moves over the window
// menu, cat and splits, their report (the renderer's device, frame times, dropped presents,
// the focused split's reader, its timeline and its scroll-back).
// Covered by src/app/frame/test/bench_test.cpp and src/app/program/test/kivoterm_test.cpp.
#include "src/app/frame/bench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

#include "base/file.h"
#include "base/text.h"
#include "render/soft/renderer.h"
#include "src/app/core/app.h"
#include "src/app/platform/build_info.h"
#include "src/app/platform/platform.h"
#include "src/app/strip/window_menu.h"
#include "src/app/windows/manage.h"
#include "term/host/link.h"
#include "term/session/session.h"

namespace app {

namespace {

// Nothing is typed before this much of the run has passed: the shell draws its prompt first.
constexpr int64_t bench_settle_ns = 2 * ns_per_s;
// The split's output must have rested this long before the first key.
constexpr int64_t quiet_before_keys_ns = 700'000'000;
// A key whose echo is not presented by then is given up, without a sample.
constexpr int64_t give_up_ns = 2 * ns_per_s;
// A tick sends the next key only when strictly more than this has passed since the last one, and
// only once that key's echo was presented or given up.
constexpr int64_t key_gap_ns = 120'000'000;
// The cat and splits benches end by this time whatever their programs do.
constexpr int64_t cat_limit_ns = 30 * ns_per_s;

// Null unless a window has the focus and its focused split has a session, so a caller that gets a
// split may go on to use its session.
Pane* focused_split(App& app) {
    Window* w = app.wins.focused;
    return w && w->focused && w->focused->session.load() ? w->focused : nullptr;
}

// The generation of the split's screen copy as the frame last took it (0 before the first).
uint64_t screen_generation(App& app, const Pane& p) {
    // The snapshot hook may be unset, which reads as generation 0 like a split without a copy.
    const term::Snapshot* v = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    return v ? v->generation : 0;
}

// Splits without a session are left out, so the list can be shorter than the panes and even empty.
// The pointers are borrowed, not owned.
std::vector<term::Session*> sessions(App& app) {
    std::vector<term::Session*> out;
    for (Pane* p : app.wins.panes)
        if (term::Session* s = p->session.load()) out.push_back(s);
    return out;
}

void report_write(App& app, double seconds) {
    Bench_Run& b = app.wins.bench;
    if (b.written) return;
    // Besides keeping the report to one copy, this flag makes bench_tick return at once, so no
    // bench goes on after its report.
    b.written = true;
    std::string text = bench_report_text(app, seconds);
    const std::string& file = app.cl.bench.report;
    if (file.empty()) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    } else {
        (void)base::write_file_atomic(file, text, 0644);
    }
}

// The report comes first because the failure branch never returns to the caller.
void bench_end(App& app, double seconds) {
    report_write(app, seconds);
    // A failed wheel test ends the process at once with status 1.
    if (app.cl.bench.kind == Bench_Kind::Wheel && app.wins.bench.wheel.failed) {
        // _Exit runs no exit handlers and need not flush stdio, so buffered output, such as a
        // report on stdout, is pushed out by hand.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // Set before the wake, so that whatever the wake starts already finds the request.
    app.st.quit_requested = true;
    main_wake();
}

// Keeps at most one key in flight. It stores the screen generation and sends the key,
// bench_frame_handed stamps the serial of the frame that shows the echo, and a later tick here
// takes the sample once that serial is presented. The time runs to that tick, not to the moment of
// presentation.
void latency_tick(App& app, int64_t now, int64_t since_start) {
    Bench_Run& b = app.wins.bench;
    Pane* p = focused_split(app);
    if (since_start < bench_settle_ns || !p) return;
    term::Session& s = *p->session.load();
    // The frame that shows the echo was presented: one sample.
    int64_t presented = app.wins.gfx.presented ? app.wins.gfx.presented(app) : b.echo_serial;
    // A serial of 0 means no frame has shown the echo yet; without that test, 0 >= 0 would yield a
    // sample at once. When the presented hook is unset, both sides are equal, so a frame counts as
    // soon as it is handed over.
    if (b.pending && b.echo_serial > 0 && presented >= b.echo_serial) {
        b.samples.push_back(float(double(now - b.sent_ns) / 1e6));
        b.pending = false;
    }
    // The key was counted in `done` when it was sent, so a lost echo uses up one of the `count`
    // keys and the report has fewer samples.
    if (b.pending && now - b.sent_ns > give_up_ns) b.pending = false;
    if (b.pending) return;
    int64_t count = app.cl.bench.count;
    if (b.done < count) {
        // Only the first key waits for quiet; bench_output moves quiet_since_ns forward with each
        // output of the split until then.
        if (b.done == 0 && now - b.quiet_since_ns < quiet_before_keys_ns) return;
        if (b.last_key_ns != 0 && now - b.last_key_ns <= key_gap_ns) return;
        b.pending = true;
        b.echo_serial = 0;
        // Taken before the key is sent: the echo is recognised by the generation differing from
        // this one, so a value read later could already include it.
        b.key_screen = screen_generation(app, *p);
        b.sent_ns = b.last_key_ns = now;
        ++b.done;
        term::session_text(s, "x");
        return;
    }
    // One delete for each key typed: with a count of 50, 50 "x" went out and 50 deletes clear them
    // from the prompt. The last key is no longer pending here.
    term::session_text(s, std::string((size_t)count, '\x7f'));
    bench_end(app, double(since_start) / 1e9);
}

// KIVOTERM_MENU_SLOW: each move waits for the last one's presentation and this long after it.
constexpr int64_t menu_slow_gap_ns = 30'000'000;

// The middles of the menu's entries as last drawn, of those the menu can highlight.
std::vector<float> menu_targets(App& app, Window& w) {
    std::vector<float> out;
    const Menu_State& m = w.ui.menu;
    const float s = w.ui_scale;
    // The rows start 8 scaled units below the card's top, rounded to whole pixels. With the top at
    // 100, scale 1 and a first row 30 high, its middle is 108 + 15 = 123 and the next row starts
    // at 138.
    float top = m.card.y0 + std::round(8 * s);
    for (const Menu_Entry& e : menu_entries(app, w)) {
        const float h = menu_row_height(e.kind, s, m.compact);
        // Separators and headings give no target, yet their height must still be added below or
        // every later middle would be too high up.
        if (e.kind != Entry_Kind::Sep && e.kind != Entry_Kind::Heading) out.push_back(top + h / 2);
        top += h;
    }
    return out;
}

// Opens the menu, waits until it is drawn, then moves the pointer from entry to entry. The
// sampling works as in latency_tick, except that the next frame drawn is enough to show the
// change. If the menu closes during the run, it is opened again.
void menu_tick(App& app, int64_t now, int64_t since_start) {
    Bench_Run& b = app.wins.bench;
    Window* w = app.wins.focused;
    if (since_start < bench_settle_ns || !w || !w->handle) return;
    if (!w->ui.menu_open) {
        menu_open(app, *w, 40 * w->ui_scale, 40 * w->ui_scale);
        w->dirty = true;
        return;
    }
    int64_t presented = app.wins.gfx.presented ? app.wins.gfx.presented(app) : b.echo_serial;
    if (b.pending && b.echo_serial > 0 && presented >= b.echo_serial) {
        b.samples.push_back(float(double(now - b.sent_ns) / 1e6));
        b.pending = false;
    }
    if (b.pending && now - b.sent_ns > give_up_ns) b.pending = false;
    static const bool slow = env_set("KIVOTERM_MENU_SLOW");
    // Without the slow setting, moves go on at each tick even while a highlight is awaited; the
    // running sample keeps its start time.
    if (slow && (b.pending || now - b.last_key_ns <= menu_slow_gap_ns)) return;
    if (b.done < app.cl.bench.count) {
        const Menu_State& m = w->ui.menu;
        if (m.card.x1 <= m.card.x0) return; // not drawn yet: no entry has a place
        std::vector<float> targets = menu_targets(app, *w);
        if (targets.empty()) return;
        ++b.menu_moves;
        const float x = (m.card.x0 + m.card.x1) / 2;
        // The counter is raised before use, so with 5 targets the first move goes to index 1, and
        // the fifth wraps to index 0.
        const float y = targets[(size_t)(b.menu_moves % (int64_t)targets.size())];
        w->pointer_x = x, w->pointer_y = y;
        const int64_t at = menu_entry_at(app, *w, x, y);
        const bool changed = at != w->ui.menu.hover;
        if (changed) {
            w->ui.menu.hover = at;
            w->dirty = true;
        }
        b.last_key_ns = now;
        // A move counts towards `count` only if it changed the highlight and no earlier one is
        // still awaited, so there can be more moves than samples.
        if (changed && !b.pending) {
            b.pending = true;
            b.echoed = true; // the next frame drawn shows the new highlight
            b.echo_serial = 0;
            b.sent_ns = now;
            ++b.done;
        }
        return;
    }
    // The last highlight must be presented or given up before the report, or its sample would be
    // missing.
    if (!b.pending) bench_end(app, double(since_start) / 1e9);
}

void cat_tick(App& app, int64_t since_start) {
    Bench_Run& b = app.wins.bench;
    // A negative mark means the first tick. The mark is the number of the first frame to count:
    // with 10 frames drawn so far it is 11, and at 310 frames the report gets 310 - 11 + 1 = 300.
    // A present mark of -1 makes bench_dropped_frames skip the gaps.
    if (b.frame_mark < 0) {
        b.frame_mark = (app.wins.focused ? app.wins.focused->frames : 0) + 1;
        b.present_mark = app.wins.gfx.present_count ? app.wins.gfx.present_count(app) : -1;
    }
    // A split whose program is still being started is waited for.
    bool starting = std::any_of(app.wins.panes.begin(), app.wins.panes.end(),
                                [](Pane* p) { return p->starting.load(); });
    std::vector<term::Session*> list = sessions(app);
    // all_of is true for an empty list, so the `starting` test below keeps the bench from ending
    // before the first session exists.
    bool all_ended =
        std::all_of(list.begin(), list.end(), [](term::Session* s) { return s->ended.load(); });
    if ((!starting && all_ended) || since_start > cat_limit_ns)
        bench_end(app, double(since_start) / 1e9);
}

} // namespace

// Replaces the command to run with cat of the bench file; the other benches leave it as it was.
void bench_start(App& app) {
    Bench_Options& o = app.cl.bench;
    if (o.kind != Bench_Kind::Cat && o.kind != Bench_Kind::Splits) return;
    app.cl.run = {"/bin/cat", o.file};
    app.cl.run_set = true;
}

// The splits bench's grid of n splits: c columns (the smallest with c x c >= n) and as many
// rows as it takes, filled from the top, only the last row possibly short; each split then has
// an equal share of the window.
void bench_layout(App& app, Window& w, int n) {
    if (n < 2 || !w.focused) return;
    // For n = 5, c becomes 3 and r = (5 + 2) / 3 = 2. The two rows count as 2 splits made, the
    // first row gets 2 more and the second 1, which gives rows of 3 and 2.
    int c = 1;
    while (c * c < n) ++c;
    int r = (n + c - 1) / c;
    std::vector<Pane*> rows{w.focused};
    // The rows are made before any column, so that each spans the full width. This relies on
    // split_focused leaving the new split focused.
    for (int i = 1; i < r; ++i) {
        split_focused(app, w, arrange::Split::Down);
        rows.push_back(w.focused);
    }
    int made = r;
    for (Pane* row : rows) {
        // Focus goes back to the row's own split, since the loop before left it on the last row
        // and each filled row leaves it at its right end.
        split_focus(app, row);
        for (int k = 1; k < c && made < n; ++k, ++made)
            split_focused(app, w, arrange::Split::Right);
    }
    // Shares are evened out only after the last split exists, and the layout is refreshed from the
    // final shares.
    arrange::equalize(w.root);
    layout_refresh(app, w);
}

// Does nothing once the report is written. One clock reading serves the whole tick, so `now` and
// the time since the start agree.
void bench_tick(App& app) {
    Bench_Kind kind = app.cl.bench.kind;
    if (kind == Bench_Kind::None || app.wins.bench.written) return;
    int64_t now = monotonic_ns();
    int64_t since = now - app.st.start_ns;
    switch (kind) {
    case Bench_Kind::Latency: latency_tick(app, now, since); break;
    case Bench_Kind::Cat:
    case Bench_Kind::Splits: cat_tick(app, since); break;
    case Bench_Kind::Wheel:
        if (wheel_tick(app, now, since)) bench_end(app, double(since) / 1e9);
        break;
    case Bench_Kind::Menu: menu_tick(app, now, since); break;
    case Bench_Kind::None: break;
    }
}

void bench_output(App& app, const Pane& p) {
    Bench_Run& b = app.wins.bench;
    if (app.cl.bench.kind != Bench_Kind::Latency || &p != focused_split(app)) return;
    // Output while a key is pending may be its echo, so it does not restart the quiet time.
    if (!b.pending) b.quiet_since_ns = monotonic_ns();
}

void bench_frame_handed(App& app, const Window& w, int64_t serial) {
    // The menu bench: the first frame drawn after the move shows the new highlight. The
    // latency bench: the first frame whose screen copy took output since the key (whichever
    // pull of the frame took it) shows its echo.
    Bench_Run& b = app.wins.bench;
    // Only the first matching frame is stamped; a later one would otherwise push the serial on and
    // lengthen the sample.
    if (!b.pending || b.echo_serial != 0 || &w != app.wins.focused) return;
    if (app.cl.bench.kind == Bench_Kind::Latency) {
        Pane* p = focused_split(app);
        if (!p || screen_generation(app, *p) == b.key_screen) return;
    } else if (!b.echoed) {
        return;
    }
    b.echo_serial = serial;
}

// Takes the samples by value because it sorts them. With 200 samples the median is index 100, 95%
// is index 190 and 99% is index 198; with 2, the median is the larger one.
std::string bench_latency_line(std::vector<float> v, const char* label) {
    if (v.empty()) return "latency: no echo seen\n";
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    float sum = 0;
    for (float x : v) sum += x;
    auto at = [&](size_t i) { return (double)v[std::min(n - 1, i)]; };
    return base::str_printf("%s, %zu moves or keys: min %.1f ms, median %.1f ms, mean %.1f ms, "
                            "95%% %.1f ms, 99%% %.1f ms, max %.1f ms\n",
                            label, n, (double)v[0], at(n / 2), (double)(sum / (float)n),
                            at(n * 95 / 100), at(n * 99 / 100), (double)v[n - 1]);
}

std::string bench_frames_line(const Frame_Record& r) {
    // The count can exceed what the arrays hold, so it is capped at their size. Their order does
    // not matter, as both copies are sorted, each on its own: the two medians may come from
    // different frames.
    const int64_t n = std::min(r.count, Frame_Record::frames_kept);
    if (n <= 0) return {};
    std::vector<float> build(r.build_ms, r.build_ms + n), apart(r.gap_ms, r.gap_ms + n);
    std::sort(build.begin(), build.end());
    std::sort(apart.begin(), apart.end());
    const size_t mid = size_t(n / 2), last = size_t(n - 1);
    return base::str_printf("the last %lld frames: build median %.2f ms, max %.2f ms; apart "
                            "median %.1f ms, max %.1f ms\n",
                            (long long)n, (double)build[mid], (double)build[last],
                            (double)apart[mid], (double)apart[last]);
}

std::string bench_dropped_line(const std::vector<double>& gaps, double hz, int64_t* dropped) {
    *dropped = 0;
    if (gaps.empty()) return "dropped frames: no presents counted (the CPU or OpenGL path)\n";
    // Written this way round, the test also catches a NaN rate, besides zero and negative ones.
    if (!(hz > 0)) hz = display_hz_default;
    const double interval = 1000 / hz, limit = 1.5 * interval;
    double worst = 0;
    for (double g : gaps) {
        // At 60 Hz the interval is 16.67 ms and the limit 25 ms, so a gap of 33.3 ms counts as
        // one. A gap of 100 ms also counts as one, however many intervals it spans.
        if (g > limit) ++*dropped;
        worst = std::max(worst, g);
    }
    return base::str_printf("dropped frames: %lld of %zu presents had a gap over 1.5 display "
                            "intervals (display %.0f Hz, %.2f ms; limit %.2f ms), worst gap "
                            "%.1f ms\n",
                            (long long)*dropped, gaps.size(), hz, interval, limit, worst);
}

std::string bench_dropped_frames(App& app, int64_t mark, int64_t* presents, int64_t* dropped) {
    std::vector<double> gaps;
    if (mark >= 0 && app.wins.gfx.present_gaps) gaps = app.wins.gfx.present_gaps(app, mark);
    // Stays 0 without a monitor list, and bench_dropped_line then uses its default rate.
    double hz = 0;
    if (app.wins.sys.monitors) {
        // The window system lists the primary monitor first.
        std::vector<Monitor> list = app.wins.sys.monitors();
        if (!list.empty()) hz = list.front().refresh;
    }
    *presents = (int64_t)gaps.size();
    return bench_dropped_line(gaps, hz, dropped);
}

std::string bench_reader_lines(const term::Session_Stats& s, int64_t start_ns) {
    const int64_t reads = s.chunks.load(), bytes = s.bytes.load();
    auto secs = [](int64_t ns) { return double(ns) / 1e9; };
    // A time stamp of 0 or less means the event was not recorded and prints as -1.00 s.
    auto at = [&](int64_t ns) { return ns > 0 ? double(ns - start_ns) / 1e9 : -1.0; };
    std::string out = base::str_printf(
        "reader: %lld reads, %.1f MB (%.0f bytes a read); waiting for output %.2f s, for the lock "
        "%.3f s, parsing %.2f s\n",
        (long long)reads, double(bytes) / 1e6, double(bytes) / double(std::max<int64_t>(reads, 1)),
        secs(s.read_ns.load()), secs(s.lock_wait_ns.load()), secs(s.locked_ns.load()));
    out += base::str_printf("reader after each read: %.2f s (notify %.2f s), %lld naps gathering "
                            "a flood\n",
                            secs(s.parse_wake_ns.load()), secs(s.wake_ns.load()),
                            (long long)s.naps.load());
    out += base::str_printf("timeline: first output %.2f s, last %.2f s, program ended %.2f s, "
                            "console closed %.2f s\n",
                            at(s.first_output_ns.load()), at(s.last_output_ns.load()),
                            at(s.exit_ns.load()), at(s.closed_ns.load()));
    return out;
}

std::string bench_scrollback_line(const term::Sb_Stats& st) {
    const double mb = double(st.bytes_in_memory + st.bytes_on_disk) / 1e6;
    // For 250 000 lines in 50 MB this gives 20 MB. The divisor is at least 1, so an empty
    // scroll-back does not divide by zero.
    return base::str_printf("scroll-back: %lld lines in %.1f MB (%.1f MB per 100 000 lines)\n",
                            (long long)st.lines, mb,
                            mb / double(std::max<int64_t>(st.lines, 1)) * 100000);
}

std::string bench_report_text(App& app, double seconds) {
    const Bench_Options& o = app.cl.bench;
    Bench_Run& b = app.wins.bench;
    const render::Renderer* r = app.wins.gfx.renderer ? app.wins.gfx.renderer(app) : nullptr;
    const std::string device =
        r && !r->plan.device.empty() ? r->plan.device : std::string("the processor");
    std::string out = base::str_printf("KivoTerm %s on %s\n", build_version, device.c_str());
    switch (o.kind) {
    case Bench_Kind::Latency:
        out += bench_latency_line(b.samples, "key to screen (echo presented)");
        break;
    case Bench_Kind::Menu:
        out += bench_latency_line(b.samples, "pointer to highlight (presented)");
        break;
    case Bench_Kind::Cat:
    case Bench_Kind::Splits: {
        // Keeps the divisions for the rates below away from zero.
        double t = std::max(seconds, 0.001);
        struct stat st;
        // A file that cannot be examined counts as 0 MB, which also makes the throughput 0.
        double mb = ::stat(o.file.c_str(), &st) == 0 ? double(st.st_size) / 1e6 : 0;
        std::vector<term::Session*> list = sessions(app);
        bool all_ended =
            std::all_of(list.begin(), list.end(), [](term::Session* s) { return s->ended.load(); });
        // The fixed text mirrors cat_limit_ns and must change with it: a session still running
        // here means the limit ended the bench.
        std::string took = all_ended ? base::str_printf("%.2f s", t) : std::string("> 30 s");
        Pane* p = focused_split(app);
        term::Session* fs = p ? p->session.load() : nullptr;
        const bool hosted = fs && term::session_remote_id(*fs) != 0 && !o.local;
        // Each split prints the whole file, so the rate is for all of them together: 100 MB in 4
        // splits over 8 s is 50 MB/s.
        out += base::str_printf("cat of %.1f MB in %zu split(s), sessions %s: %s (%.1f "
                                "MB/s through the shells and the terminal)\n",
                                mb, list.size(), hosted ? "in the session host" : "in-process",
                                took.c_str(), mb * double(list.size()) / t);
        int64_t frames = app.wins.focused ? app.wins.focused->frames - b.frame_mark + 1 : 0;
        out += base::str_printf("frames drawn meanwhile: %lld (%.0f a second)\n", (long long)frames,
                                double(frames) / t);
        if (app.wins.focused) out += bench_frames_line(app.wins.focused->timing);
        int64_t presents = 0, dropped = 0;
        out += bench_dropped_frames(app, b.present_mark, &presents, &dropped);
        // The reader and scroll-back figures cover the focused split only, and are left out if it
        // has no session.
        if (fs) {
            out += bench_reader_lines(fs->stats, app.st.start_ns);
            out += bench_scrollback_line(term::session_scrollback_stats(*fs));
        }
        break;
    }
    case Bench_Kind::Wheel: out += wheel_report(app); break;
    case Bench_Kind::None: break;
    }
    out += base::str_printf("first frame %.0f ms after start\n",
                            app.wins.first_frame_ns > 0
                                ? double(app.wins.first_frame_ns - app.st.start_ns) / 1e6
                                : 0.0);
    return out;
}

} // namespace app
