// The share's step once per window frame. Covered by src/watch/test/relay_test.cpp.
#include "src/watch/share.h"

#include <algorithm>

namespace watch {

namespace {

Step send_held(Hub& h, Watch_Share& s, Held_Reason r) {
    s.pause = r;
    encode_held(r, s.out);
    out_add(h, s, s.out);
    s.sent_last = false;
    return Step::Again;
}

// The lines of text the screen's rows make in the session's tail text: blank rows at the end
// make none, and a wrapped row goes on in the next.
int64_t text_lines_of(const Screen& sc) {
    int64_t last = -1;
    for (int64_t r = 0; r < sc.rows; r++) {
        bool wrapped = sc.wrapped && sc.wrapped[r];
        bool text = wrapped;
        for (int64_t c = 0; c < sc.cols && !text; c++) {
            int32_t cp = sc.cells[r * sc.cols + c].cp;
            text = cp != 0 && cp != ' ';
        }
        if (text) last = r;
    }
    int64_t lines = 0;
    for (int64_t r = 0; r <= last; r++)
        if (!(sc.wrapped && sc.wrapped[r]) || r == last) lines++;
    return lines;
}

} // namespace

Step share_step(Hub& h, Watch_Share& s, const Step_In& in) {
    if (s.ends_at != 0 && in.now >= s.ends_at) return Step::End;
    if (s.declined.load()) return Step::End_Quiet;
    bool joined = s.joined.load();
    if (joined != s.joined_seen) {
        s.joined_seen = joined;
        if (!joined) return Step::End_Quiet; // the friend left
    }
    if (!joined) return Step::Idle;
    if (s.sent_last && in.now - s.last_attempt < frame_spacing_ns) return Step::Again;
    if (!in.screen || in.screen->rows < 1) return Step::Idle;
    const Screen& sc = *in.screen;

    // Pauses: the sharer looking back, or a password prompt. Ending one sends no message: the
    // frame that follows is forced and ends the watcher's pause.
    if (in.scrolled_back) {
        if (s.pause != Held_Reason::Sharer_Scrolled)
            return send_held(h, s, Held_Reason::Sharer_Scrolled);
        s.sent_last = false;
        return Step::Idle;
    }
    if (s.hold && password_prompt(in.left_of_cursor)) {
        if (s.pause != Held_Reason::Password) return send_held(h, s, Held_Reason::Password);
        s.sent_last = false;
        return Step::Idle;
    }
    if (s.pause != Held_Reason::None) {
        s.pause = Held_Reason::None;
        s.encoder.flags = 0xFF;
        s.skip_tail_once = true;
    }

    if (pipeline_count(h) >= pipeline_max) return Step::Again;

    // Catch-up: more lines went by since the last frame than the screen holds.
    const Encoder& e = s.encoder;
    if (s.tail_busy) {
        if (s.tail_count.load() > 0) return Step::Again;
        s.tail_busy = false;
    } else if (e.has_previous && e.cols == sc.cols && e.rows == sc.rows && !e.alt && !sc.alt) {
        int64_t n = sc.top_line - e.top_line;
        if (n > e.rows) {
            if (e.hide_before > 0)
                n = std::min(n, std::max<int64_t>(sc.top_line - e.hide_before, 0));
            if (n >= 1 && !s.skip_tail_once) {
                s.tail_session = in.session;
                // The tail text drops blank rows and joins wrapped ones: skipping the rows
                // themselves would lose lines that went by.
                s.tail_rows = e.rows;
                s.tail_skip = text_lines_of(sc);
                s.tail_busy = true;
                s.tail_count.exchange(std::min(n, tail_lines_max));
                worker_wake(h);
                s.skip_tail_once = false;
                return Step::Again;
            }
        }
    }
    s.skip_tail_once = false;

    s.last_attempt = in.now;
    Frame_Result r =
        encode_frame(s.encoder, sc, s.mask ? in.masked : std::span<const uint8_t>{}, s.out);
    s.sent_last = r.send;
    if (!r.send) return Step::Idle;
    out_add(h, s, s.out);
    return Step::Sent;
}

} // namespace watch
