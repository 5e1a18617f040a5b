// The frame-times card: the window's frame and key records, the lines made of them and of the
// renderer's choice, and the card drawn in the top right corner. Entry points in
// frame_times.h; covered by src/app/cards/test/frame_times_test.cpp.
#include "src/app/cards/frame_times.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/text.h"
#include "render/choice/choice.h"
#include "render/soft/renderer.h"
#include "render/vk/vk.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "term/session/session.h"
#include "uikit/paint.h"

namespace app {

namespace {

// Keeps rings of frame and key timings and turns them into a small text card. Frames and key
// presses write into the window's record as they happen, and frame_record_shown closes a key
// measurement once the frame that answers it is on screen. frame_times_draw collects live figures
// through the app's hooks, has frame_times_lines format them together with the record, then sizes
// and paints the card. The rectangle it leaves in the window's timing state is what the layer
// later reports as covered.
render::UI_Color uic(Colour c) { return {c.r, c.g, c.b, c.a}; }

} // namespace

void frame_record_frame(Frame_Record& r, int64_t build_ns, int64_t now, int64_t serial) {
    // The count keeps growing and only its remainder picks the slot, so once the ring is full the
    // oldest sample is overwritten.
    const int64_t slot = r.count % Frame_Record::frames_kept;
    const int64_t start = now - build_ns;
    r.build_ms[slot] = (float)((double)build_ns / 1e6);
    // The gap runs from the start of one frame to the start of the next, build time included. The
    // first frame has no predecessor and stores 0, which counts in the mean until it is
    // overwritten.
    r.gap_ms[slot] = r.last_start_ns != 0 ? (float)((double)(start - r.last_start_ns) / 1e6) : 0;
    r.last_start_ns = start;
    ++r.count;
    // Only the first frame after the key takes it; later frames leave the serial alone. It is
    // raised to at least 1 because 0 means that no frame has answered yet.
    if (r.key_pending_ns != 0 && r.key_serial == 0) r.key_serial = std::max<int64_t>(serial, 1);
}

void frame_record_key(Frame_Record& r, int64_t now) {
    // Further keys during a pending measurement do not restart it, so the time counts from the
    // earliest one.
    if (r.key_pending_ns == 0) r.key_pending_ns = now;
}

bool frame_record_shown(Frame_Record& r, int64_t presented, int64_t now, bool dropped) {
    // With a key answered by frame 42, a presented count of 41 returns false and 42 ends the
    // measurement.
    if (r.key_serial == 0 || (!dropped && presented < r.key_serial)) return false;
    // A clock reading before the key press gives no sample, yet the measurement still ends below.
    if (!dropped && now >= r.key_pending_ns) {
        r.key_ms[r.key_count % Frame_Record::keys_kept] =
            (float)((double)(now - r.key_pending_ns) / 1e6);
        ++r.key_count;
    }
    // Both fields go back to 0 together, which lets the next key press start a new measurement.
    r.key_pending_ns = r.key_serial = 0;
    return true;
}

std::vector<std::string> frame_times_lines(const Frame_Record& r, const Frame_Times_In& in) {
    // Until the ring is full only the first count slots hold samples; afterwards all of them do.
    const int64_t n = std::min(r.count, Frame_Record::frames_kept);
    float typical = 0, worst = 0, gap = 0;
    if (n > 0) {
        // Sorting works on a copy, since the record's own order decides which slot is overwritten
        // next.
        std::vector<float> sorted(r.build_ms, r.build_ms + n);
        std::sort(sorted.begin(), sorted.end());
        // This is the median, the upper of the middle two for an even number: with 4 samples it is
        // index 2.
        typical = sorted[(size_t)n / 2];
        worst = sorted[(size_t)n - 1];
        double sum = 0;
        for (int64_t i = 0; i < n; ++i) sum += r.gap_ms[i];
        gap = (float)(sum / (double)n);
    }
    std::vector<std::string> out;
    out.push_back(base::str_printf("Frame %.2f ms to build (worst %.2f), %.1f ms apart",
                                   (double)typical, (double)worst, (double)gap));
    out.push_back(base::str_printf("Rows %lld drawn afresh, %lld kept", (long long)r.rows_built,
                                   (long long)r.rows_kept));
    out.push_back("Effects " + in.effects);
    out.push_back(
        base::str_printf("Swapchains made since the start: %lld", (long long)in.rebuilds));
    if (r.key_count < 1) {
        out.push_back("Key to screen: type to measure");
    } else {
        // The mean covers the samples still in the ring, while the number printed beside it is the
        // running total of keys.
        const int64_t k = std::min(r.key_count, Frame_Record::keys_kept);
        double sum = 0;
        for (int64_t i = 0; i < k; ++i) sum += r.key_ms[i];
        const float last = r.key_ms[(r.key_count - 1) % Frame_Record::keys_kept];
        out.push_back(base::str_printf("Key to screen %.1f ms (last), %.1f ms (%lld keys)",
                                       (double)last, sum / (double)k, (long long)r.key_count));
    }
    out.push_back(in.renderer);
    out.push_back(base::str_printf("Scroll-back %lld lines, %.1f MB in memory, %.0f MB on disk",
                                   (long long)in.sb_lines, (double)in.sb_memory / 1e6,
                                   (double)in.sb_disk / 1e6));
    // Either branch adds exactly one line, which keeps the total at the eight lines the card's
    // fixed height is made for.
    if (in.split)
        out.push_back(base::str_printf("%s, %lld x %lld cells of %.0f x %.0f px, %lld splits",
                                       in.device.c_str(), (long long)in.cols, (long long)in.rows,
                                       (double)in.cell_w, (double)in.cell_h, (long long)in.splits));
    else out.push_back(in.device);
    return out;
}

void frame_times_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, float width) {
    // Cleared before the setting is checked, so a card that is switched off leaves no old
    // rectangle behind.
    std::fill(w.timing.card, w.timing.card + 4, 0.0f);
    if (!app.settings.vars.frame_times) return;
    Frame_Times_In in;
    if (app.hooks.effects_cost) in.effects = app.hooks.effects_cost(app);
    in.rebuilds = render::vk::gpu_counts.swapchain_rebuilds.load();
    if (const render::Renderer* r = app.wins.gfx.renderer ? app.wins.gfx.renderer(app) : nullptr) {
        in.renderer = renderchoice::overlay_line(r->plan);
        in.device = r->plan.device;
    } else {
        in.renderer = "No renderer";
    }
    in.splits = (int64_t)app.wins.panes.size();
    if (Pane* p = w.focused) {
        in.split = true;
        if (term::Session* s = p->session.load()) {
            // The terminal's lock is held just for reading the scroll-back figures and is released
            // before the snapshot hook is called.
            std::lock_guard hold(s->terminal_lock);
            const term::Sb_Stats st = term::sb_stats(s->terminal.scrollback);
            in.sb_lines = st.lines, in.sb_memory = st.bytes_in_memory,
            in.sb_disk = st.bytes_on_disk;
        }
        if (const term::Snapshot* snap =
                app.wins.view.snapshot ? app.wins.view.snapshot(app, *p) : nullptr) {
            in.cols = snap->cols, in.rows = snap->rows;
            // The session and the snapshot may disagree on the number of lines; the larger one is
            // shown.
            in.sb_lines = std::max(in.sb_lines, snap->sb_lines);
        }
        int cw = 0, ch = 0;
        if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, *p, &cw, &ch);
        in.cell_w = (float)cw, in.cell_h = (float)ch;
    }
    const std::vector<std::string> lines = frame_times_lines(w.timing, in);
    const float s = w.ui_scale;
    // Each length is scaled and then rounded to whole pixels on its own: at scale 1.25, 15 becomes
    // 19 and 13 becomes 16.
    auto r = [&](float v) { return std::round(v * s); };
    const float title_px = r(15), line_px = r(13);
    auto width_of = [&](float px, const std::string& text) {
        return app.wins.view.label_width ? app.wins.view.label_width(app, px, text) : 0.0f;
    };
    float widest = width_of(title_px, "Frame times");
    for (const std::string& l : lines) widest = std::max(widest, width_of(line_px, l));
    const float cw = std::ceil(2 * r(16) + widest);
    // The height is padding plus nine rows, the title and eight lines: 32 + 216 = 248 pixels at
    // scale 1. A line added to the list needs another row here.
    const float x1 = width - r(16), x0 = x1 - cw, y0 = r(16), y1 = y0 + 2 * r(16) + 9 * r(24);
    const Colour line = t.faint;
    uikit::Ui_Colours uc{t.dark, uic(t.background), uic(t.foreground), uic(t.accent), uic(line)};
    uikit::panel_shadow(b, uc, s, x0, y0, x1, y1);
    w.timing.card[0] = x0, w.timing.card[1] = y0, w.timing.card[2] = x1, w.timing.card[3] = y1;
    const Colour card = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    // Both inks are adjusted against the card's own fill, not the window background, because that
    // is what they are read on.
    const Colour title_ink = contrast_fix_2(colour_mix(t.foreground, card, 0.06f), card, 8);
    const Colour line_ink = contrast_fix_2(
        colour_mix(colour_mix(t.foreground, t.background, 0.3f), card, 0.06f), card, 5);
    if (!app.wins.view.label) return;
    float baseline = y0 + r(16) + r(16);
    app.wins.view.label(app, b, x0 + r(16), baseline, title_px, "Frame times", uic(title_ink));
    for (const std::string& l : lines) {
        baseline += r(24);
        app.wins.view.label(app, b, x0 + r(16), baseline, line_px, l, uic(line_ink));
    }
}

namespace {

void frame_times_layer_draw(App& app, Window& w, const Theme& t, float width, float) {
    frame_times_draw(app, w, w.batch, t, width);
}
// Reports the rectangle of the last draw, or an empty box while the setting is off.
Layer_Box frame_times_layer_covers(App& app, Window& w) {
    return app.settings.vars.frame_times ? layer_box(w.timing.card) : Layer_Box{};
}

} // namespace

// The extern declaration in the header gives this constant external linkage; without it a
// constexpr object would be private to this file.
constexpr Layer frame_times_layer = {
    .name = "frame times", .draw = frame_times_layer_draw, .covers = frame_times_layer_covers};

} // namespace app
