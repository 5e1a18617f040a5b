// The wheel test (--wheel-test): once the focused split holds a long, settled scroll-back, 720
// wheel ticks into it and back, each drawn frame measured against where the ticks put the
// view; or (--trace FILE) a recorded scroll trace replayed through the normal routing at its
// recorded times, its frames recorded and each gesture judged; the presents dropped meanwhile
// (over 3 % fails) and the frames in the scroller's wheel state. Entry points: wheel_tick,
// wheel_frame_drawn, wheel_report. Covered by src/app/program/test/kivoterm_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "base/file.h"
#include "base/text.h"
#include "src/app/core/app.h"
#include "src/app/frame/bench.h"
#include "src/app/frame/frame.h"
#include "src/app/input/mouse.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"
#include "term/host/link.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

// Drives a scroll run from two sides: wheel_tick, called pass by pass, waits until the split is
// ready and then feeds input, while wheel_frame_drawn records what was drawn. Both work on the one
// Wheel_Run in app.wins.bench.wheel, whose ready flag and ready_ns mark the zero of the run's
// clock. Without a trace, synthetic_tick both sends the ticks and measures the frames; with one,
// trace_tick routes the events and hands the recorded frames to the judge. wheel_report comes
// last, turning the gathered figures into text and leaving the verdict in failed.
constexpr int64_t wheel_start_ns = 3 * ns_per_s;    // nothing before this much of the run
constexpr int64_t wheel_give_up_ns = 20 * ns_per_s; // not ready by then: the report says why
constexpr int64_t settled_ns = 500'000'000;         // the scroll-back's count unchanged this long
// Starting from the live screen, the 360 ticks one way stay clear of the top at up to 12 lines a
// tick (360 * 12 = 4320).
constexpr int64_t sb_lines_needed = 4500;
// At this rate the ticks take 6 s: 360 up, then 360 down. The limits 6.03 in synthetic_tick and 7
// in wheel_tick are fitted to that length and must change with it.
constexpr int ticks_total = 720, ticks_per_s = 120;
constexpr double tick_notch = 1; // a whole notch a tick

double seconds(int64_t ns) { return (double)ns / 1e9; }

// Null unless the focused split has a session, so callers take null as "nothing to scroll yet".
Pane* split_of(App& app) {
    Window* w = app.wins.focused;
    return w && w->focused && w->focused->session.load() ? w->focused : nullptr;
}

const term::Snapshot* snap_of(App& app, const Pane& p) {
    return app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
}

// Never below 1, even when no cell_size hook is set, because synthetic_tick divides by the result.
double line_height(App& app, const Window& w, const Pane& p) {
    int cw = 0, ch = 0;
    if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, p, &cw, &ch);
    return std::max(ch, 1);
}

// The shown position in pixels: the view's line plus the scroller's pixel offset.
double shown_px(const Pane& p, const term::Snapshot& snap, double ch) {
    // The scroller's part is rounded to a whole pixel before it is added: 12 lines back at 20 px
    // with an offset of 7.4 px gives 240 + 7 = 247.
    double px = std::round(pane_scroll_px(p, snap, ch));
    return (double)snap.scroll_offset * ch + px;
}

// The place the trace's note asks for: "top N" lines below the scroll-back's top, "back N"
// lines back, anything else the live screen.
int64_t note_target(const std::string& note, int64_t total) {
    // With 5000 lines held, "top 100" gives 4900 and "back 100" gives 100, both counted back from
    // the live screen. A missing, unreadable or infinite number gives 0, a negative one counts as
    // 0 lines, and neither word can lead outside 0 to total.
    std::istringstream in(note);
    std::string word;
    double n = 0;
    if (!(in >> word) || !(in >> n) || !std::isfinite(n)) return 0;
    int64_t lines = (int64_t)std::max(n, 0.0);
    if (word == "top") return std::max<int64_t>(total - lines, 0);
    if (word == "back") return std::min(lines, total);
    return 0;
}

// Positions the view for the replay; true once it is there and has rested 0.6 s.
bool replay_start(Wheel_Run& r, Pane& p, term::Session& s, const term::Snapshot& snap,
                  int64_t now) {
    if (r.trace.note.empty()) return true;
    // The first call only asks for the scroll and notes the time; later calls wait for a snapshot
    // that shows the target. The 0.6 s run from the request. If the target is never shown, ready
    // stays false and wheel_tick gives up at its 20 s limit.
    if (!r.positioning) {
        r.positioning = true;
        r.target_lines = note_target(r.trace.note, snap.sb_lines);
        p.scroller_started = false;
        term::session_scroll_to(s, r.target_lines);
        r.position_ns = now;
        return false;
    }
    return snap.scroll_offset == r.target_lines && now - r.position_ns > 600'000'000;
}

void synthetic_tick(App& app, Window& w, Pane& p, const term::Snapshot& snap, int64_t now) {
    Wheel_Run& r = app.wins.bench.wheel;
    const Setting_Vars& v = app.settings.vars;
    double t = seconds(now - r.ready_ns), ch = line_height(app, w, p);
    // Each drawn frame is measured once, and before this pass sends its ticks: the frame can only
    // show ticks of earlier passes, so measuring after the loop below would compare it with an
    // ideal it had no chance to reach. Frames later than 6.03 s, just after the last tick is due,
    // are not counted.
    if (w.frames != r.frame_seen && r.ticks > 0 && t < 6.03) {
        r.frame_seen = w.frames;
        double shown = shown_px(p, snap, ch) / ch;
        r.samples.push_back({t, shown, r.ideal});
        r.frames++;
        double gap;
        if (v.smooth_scroll) {
            gap = std::fabs(shown - r.ideal);
        } else {
            // Line-wise scrolling moves in steps, so a frame may show the place before or after
            // the last tick, or anything between. With 6 and 9 as the two places, 7 has no gap,
            // while 9.5 has a gap of 0.5 and counts as off.
            double lo = std::min(r.prev_line_ideal, r.line_ideal),
                   hi = std::max(r.prev_line_ideal, r.line_ideal);
            gap = shown < lo ? lo - shown : shown > hi ? shown - hi : 0;
            // A negative last_offset means no earlier frame to compare with, so the first one sets
            // the base without counting a direction.
            if (r.last_offset >= 0 && snap.scroll_offset != r.last_offset) {
                int dir = snap.scroll_offset > r.last_offset ? 1 : -1;
                if (dir != r.last_dir) r.turns++;
                r.last_dir = dir;
            }
            r.last_offset = snap.scroll_offset;
        }
        r.worst = std::max(r.worst, gap);
        if (gap > 0.125) r.off++;
    }
    // Ticks are due by the clock, not by the pass: at t = 0.5 s 60 are due, and a pass that comes
    // late sends all the missed ones at once. The cap ends the sending at 720.
    int64_t due = std::min<int64_t>((int64_t)std::floor(t * ticks_per_s), ticks_total);
    double lines = (double)std::max<int64_t>(v.wheel_lines, 1), total = (double)snap.sb_lines;
    while (r.ticks < due) {
        double amount = r.ticks < ticks_total / 2 ? tick_notch : -tick_notch;
        wheel_input(app, w, (float)amount);
        r.ticks++;
        // Clamped as the view is, at the live screen and at the top; otherwise ticks past an end
        // would pile up in the ideal and the way back would look wrong.
        r.ideal = std::clamp(r.ideal + amount * lines, 0.0, total);
        // The lines the line-wise path has scrolled: the sum less the part it holds back.
        r.prev_line_ideal = r.line_ideal;
        // Must follow wheel_input, which is what brings line_rest up to date for this tick.
        r.line_ideal = std::clamp(r.ideal - w.mouse.line_rest, 0.0, total);
    }
}

// Screenshots at the times KIVOTERM_WHEEL_SHOTS gives, named by their number, time and the
// position shown (in lines); one not taken (a shot in flight) is asked again on the next pass.
void wheel_shots(App& app, Window& w, Pane& p, double t) {
    Wheel_Run& r = app.wins.bench.wheel;
    std::string folder;
    std::vector<double> times;
    if (!wheel_shots_parse(std::getenv("KIVOTERM_WHEEL_SHOTS"), &folder, &times)) return;
    // The times are taken in the order given, one a call at most; when several have passed, the
    // rest follow on later passes.
    if (r.next_shot >= times.size() || t < times[r.next_shot]) return;
    const term::Snapshot* snap = snap_of(app, p);
    const double ch = line_height(app, w, p);
    const double lines = snap ? shown_px(p, *snap, ch) / std::max(ch, 1.0) : 0;
    const std::string file = base::str_printf("%s/flick-%02d-%.2fs-%.2f.png", folder.c_str(),
                                              (int)r.next_shot, times[r.next_shot], lines);
    if (shot_request(app, w, file).second) ++r.next_shot;
}

// Runs in three stages: route the events that are due, wait for the movement to end, then judge
// once. Setting judged makes wheel_tick report the end and stops wheel_frame_drawn from recording.
void trace_tick(App& app, Window& w, Pane& p, int64_t now) {
    Wheel_Run& r = app.wins.bench.wheel;
    double t = seconds(now) - r.replay_start;
    wheel_shots(app, w, p, t);
    while (r.next_event < r.trace.events.size() && r.trace.events[r.next_event].t <= t) {
        touchscroll::Scroll_Event e = r.trace.events[r.next_event++];
        touchscroll::Scroll_Event fed = e;
        // The copy for the judge carries the time the event was really handed over, on the same
        // clock as the drawn frames: one recorded at 0.500 and sent by a pass at 0.508 is kept as
        // 0.508. The routed event gets absolute seconds instead.
        fed.t = t;
        r.fed.push_back(fed);
        e.t = seconds(now);
        scroll_route(app, w, e);
    }
    if (r.next_event < r.trace.events.size()) return;
    double last = r.trace.events.empty() ? 0 : r.trace.events.back().t;
    // The view gets 1.5 s after the last event to settle, and up to 6 s while the scroller still
    // moves or is stretched past an end. With the last event at 4.0 s the judging comes between
    // 5.5 and about 10 s.
    if (t < last + 1.5) return;
    bool moving = p.scroller_started &&
                  (p.scroller.state != touchscroll::State::Rest || p.scroller.band != 0);
    if (moving && t < last + 6) return;
    const term::Snapshot* snap = snap_of(app, p);
    double ch = line_height(app, w, p);
    touchscroll::Judge_Setup setup;
    setup.cell_h = ch;
    setup.sb_lines = snap ? snap->sb_lines : 0;
    const Setting_Vars& v = app.settings.vars;
    double bottom = p.rect.y1 - (v.status_line ? std::round(status_line_height * w.ui_scale) : 0);
    setup.band_limit = std::max<double>(bottom - p.rect.y0, 1);
    setup.start_pos = (double)r.offset_at_ready * ch;
    setup.whole_lines_free = !v.scroll_snap && v.smooth_scroll;
    r.judge = touchscroll::judge(r.fed, touchscroll::gestures_of(r.fed), r.drawn, setup);
    r.judged = true;
}

// Writes nothing unless the variable names a file. E and F lines come from a replay, # lines from
// the tick run, as only synthetic_tick fills samples. A failed write does not touch the verdict.
void dump_write(const Wheel_Run& r) {
    const char* file = std::getenv("KIVOTERM_WHEEL_DUMP");
    if (!file || !*file) return;
    std::string out = std::string(touchscroll::trace_header) + "\n";
    for (const touchscroll::Scroll_Event& e : r.fed)
        out += base::str_printf("E %.4f %.3f %.3f %d %d %d\n", e.t, e.dx, e.dy, e.precise ? 1 : 0,
                                (int)e.phase, (int)e.momentum);
    for (const touchscroll::Trace_Frame& f : r.drawn)
        out += base::str_printf("F %.4f %.3f %s\n", f.t, f.shown, touchscroll::state_name(f.state));
    for (const auto& s : r.samples)
        out += base::str_printf("# %.4f shown %.4f ideal %.4f\n", s[0], s[1], s[2]);
    (void)base::write_file_atomic(file, out, 0644);
}

} // namespace

// Returns true once the run is over, whether finished, given up or without events; until then it
// expects to be called again.
bool wheel_tick(App& app, int64_t now, int64_t since) {
    Wheel_Run& r = app.wins.bench.wheel;
    const std::string& trace_file = app.cl.bench.trace;
    if (!trace_file.empty() && !r.loaded) {
        // Set before the read, so a file that cannot be read is tried once and not on every pass.
        r.loaded = true;
        auto text = base::read_file(trace_file, touchscroll::trace_bytes_max);
        if (text) r.trace = touchscroll::trace_parse(*text);
        if (r.trace.events.empty()) {
            std::fprintf(stderr, "kivoterm: no scroll events in %s\n", trace_file.c_str());
            r.failed = true;
            return true;
        }
    }
    Pane* p = split_of(app);
    Window* w = p ? window_of(p) : nullptr;
    // Stands before the checks for a split and a snapshot, so a run that never gets either still
    // ends.
    if (!r.ready && since > wheel_give_up_ns) return true; // the report gives the hint
    if (!p || !w) return false;
    w->dirty = true;
    const term::Snapshot* snap = snap_of(app, *p);
    term::Session* s = p->session.load();
    if (!snap || !s) return false;
    // Watched from the first pass on, ahead of the 3 s check, so the quiet half second may already
    // have gone by when that check lets the run start.
    if (!r.ready && snap->sb_lines != r.sb_seen) {
        r.sb_seen = snap->sb_lines;
        r.sb_changed_ns = now;
    }
    if (since < wheel_start_ns) return false;
    if (!r.ready) {
        if (snap->sb_lines < sb_lines_needed || now - r.sb_changed_ns < settled_ns) return false;
        if (!trace_file.empty() && !replay_start(r, *p, *s, *snap, now)) return false;
        r.ready = true;
        r.ready_ns = now;
        r.replay_start = seconds(now);
        r.offset_at_ready = snap->scroll_offset;
        // All three start at the line now shown, so a view that is already scrolled back is not
        // taken for a gap.
        r.ideal = r.line_ideal = r.prev_line_ideal = (double)snap->scroll_offset;
        app.wins.bench.present_mark =
            app.wins.gfx.present_count ? app.wins.gfx.present_count(app) : -1;
        // The pointer over the middle of the split, so routing finds it.
        w->pointer_x = (p->rect.x0 + p->rect.x1) / 2;
        w->pointer_y = (p->rect.y0 + p->rect.y1) / 2;
    }
    if (!trace_file.empty()) {
        trace_tick(app, *w, *p, now);
        return r.judged;
    }
    synthetic_tick(app, *w, *p, *snap, now);
    return seconds(now - r.ready_ns) > 7;
}

// Frames of windows other than the one holding the focused split are ignored. The speed figures
// are gathered in both kinds of run; the list of frames is kept for a replay only, between ready
// and judged.
void wheel_frame_drawn(App& app, const Window& w) {
    Wheel_Run& r = app.wins.bench.wheel;
    if (app.cl.bench.kind != Bench_Kind::Wheel) return;
    Pane* p = split_of(app);
    if (!p || window_of(p) != &w) return;
    if (p->scroller_started && p->scroller.state == touchscroll::State::Wheel) {
        const double speed = std::fabs(p->scroller.g.spring_vel);
        // The first frame in the wheel state has no earlier speed to differ from.
        if (r.flow_ticks > 0)
            r.flow_change = std::max(r.flow_change, std::fabs(speed - r.flow_last));
        r.flow_top = std::max(r.flow_top, speed);
        r.flow_last = speed;
        ++r.flow_ticks;
    }
    if (app.cl.bench.trace.empty() || !r.ready || r.judged) return;
    const term::Snapshot* snap = snap_of(app, *p);
    if (!snap) return;
    double ch = line_height(app, w, *p);
    touchscroll::State st = p->scroller_started ? p->scroller.state : touchscroll::State::Rest;
    // Reads the clock anew, since the frame is drawn later than the pass that fed the events.
    r.drawn.push_back(
        {seconds(monotonic_ns()) - r.replay_start, shown_px(*p, *snap, ch), st, true});
}

std::string wheel_report(App& app) {
    Wheel_Run& r = app.wins.bench.wheel;
    dump_write(r);
    Pane* p = split_of(app);
    term::Session* s = p ? p->session.load() : nullptr;
    const char* where = s && term::session_remote_id(*s) ? "in the session host" : "in-process";
    const char* smooth = app.settings.vars.smooth_scroll ? "on" : "off";
    // The dropped frames, told after the result line: more than 3 % of the presents fails.
    int64_t presents = 0, dropped = 0;
    std::string after = bench_dropped_frames(app, app.wins.bench.present_mark, &presents, &dropped);
    // Whole-number form of the 3 % limit: of 1000 presents, 30 dropped still pass (3000 against
    // 3000) and 31 fail. Without any presents this check cannot fail the run.
    const bool too_many = presents > 0 && dropped * 100 > presents * 3;
    if (too_many) after += "too many dropped frames (limit 3 % of the presents)\n";
    if (r.flow_ticks > 0)
        after += base::str_printf("wheel flow: %lld ticks, top speed %.0f px/s, the largest change "
                                  "of speed in one tick %.1f px/s\n",
                                  (long long)r.flow_ticks, r.flow_top, r.flow_change);
    std::string out;
    if (app.cl.bench.trace.empty()) {
        // One turn is allowed for, the ticks' own change of direction after the 360th; two turns
        // give one reversal and fail the run.
        int64_t reversals = std::max<int64_t>(r.turns - 1, 0);
        // An earlier failure is kept: failed goes into the verdict and is then overwritten by it,
        // so a second report cannot turn FAIL into PASS.
        bool pass = r.ready && reversals == 0 && r.off == 0 && !r.failed && !too_many;
        r.failed = !pass;
        out += base::str_printf("wheel test, sessions %s, smooth scrolling %s: %lld frames, worst "
                                "gap %.3f line, %lld frames off by more than 1/8 line, %lld "
                                "direction reversals: %s\n",
                                where, smooth, (long long)r.frames, r.worst, (long long)r.off,
                                (long long)reversals, pass ? "PASS" : "FAIL");
    } else {
        const touchscroll::Judge_Result& j = r.judge;
        bool pass = r.ready && r.judged && j.all_good && !r.failed && !too_many;
        r.failed = !pass;
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
        std::string name = app.cl.bench.trace.substr(app.cl.bench.trace.rfind('/') + 1);
        out += base::str_printf(
            "wheel replay of %s (%zu events, %lld gestures), sessions %s, smooth scrolling %s: "
            "%lld frames, worst gap %.3f line, %lld frames off by more than 1/8 line, %lld "
            "direction reversals, %lld settle or band faults: %s\n",
            name.c_str(), r.fed.size(), (long long)j.gestures, where, smooth, (long long)j.frames,
            j.worst, (long long)j.frames_off, (long long)j.extra_turns, (long long)j.failed,
            pass ? "PASS" : "FAIL");
        if (j.flick_frames > 0)
            out += base::str_printf("  %lld of the frames were at a hard flick's peak (over %.0f "
                                    "lines in 30 ms): judged within %.0f lines, worst %.2f line\n",
                                    (long long)j.flick_frames, 3.0, 2.0, j.flick_worst);
        out += j.text;
    }
    out += after;
    // A trace without an event says so on standard error: the split's scroll-back was not why.
    const bool no_events = !app.cl.bench.trace.empty() && r.trace.events.empty();
    if (!r.ready && !no_events)
        out += "the split had under 4500 lines of scroll-back: run it with -e sh -c \"seq 1 "
               "5000; sleep 30\"\n";
    return out;
}

} // namespace app
