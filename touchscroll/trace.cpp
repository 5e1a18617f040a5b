// Scroll traces: the recorder and the reader. Entry points: recorder_open, record_event,
// record_frame, recorder_flush, trace_parse. Covered by touchscroll/test/trace_test.cpp.
#include "touchscroll/trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace touchscroll {

namespace {

// Keeps the buffer under its limit by dropping whole lines from the front.
void keep_within(Recorder& r) {
    if (r.buffer.size() <= recorder_buffer_max) return;
    // Cuts down to half the limit, not just below it, so the costly erase from the front runs once
    // per many appended lines. With a 4 MiB limit and 10 bytes too many, the cut falls at 2 MiB +
    // 10 and at most 2 MiB stay.
    size_t cut = r.buffer.size() - recorder_buffer_max / 2;
    // The cut moves on to the next line end so that the kept text starts with a whole line; with
    // no line end after it, everything goes.
    size_t nl = r.buffer.find('\n', cut);
    size_t end = nl == std::string::npos ? r.buffer.size() : nl + 1;
    r.dropped_lines += (int64_t)std::count(r.buffer.begin(), r.buffer.begin() + (long)end, '\n');
    r.buffer.erase(0, end);
}

void append(Recorder& r, const char* line) {
    r.buffer += line;
    keep_within(r);
}

bool number(std::string_view field, double* out) {
    // strtod needs a terminated string, which a view into the trace text is not.
    std::string s(field);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // The whole field must be a number: "12x" and an empty field fail. strtod also reads "nan" and
    // "inf", hence the finite check.
    if (end == s.c_str() || *end != 0 || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool integer(std::string_view field, int64_t* out) {
    double v;
    // "2" and "2.0" pass, "2.5" does not. The clamp comes before the cast because converting a
    // double outside the integer's range is undefined.
    if (!number(field, &v) || v != std::trunc(v)) return false;
    *out = (int64_t)std::clamp(v, -1e9, 1e9);
    return true;
}

} // namespace

void recorder_open(Recorder& r, std::string path) {
    // Forgets the previous run's state, so the next event writes a header again and times restart
    // from 0.
    r = Recorder{};
    r.path = std::move(path);
}

void record_event(Recorder& r, const Scroll_Event& e) {
    if (r.path.empty()) return;
    // The header waits for the first event, so a run without scrolling leaves the buffer empty and
    // nothing is written.
    if (!r.started) {
        r.started = true;
        r.t0 = e.t;
        append(r, trace_header);
        append(r, "\n");
    }
    char line[160];
    std::snprintf(line, sizeof line, "E %.4f %.3f %.3f %d %d %d\n", e.t - r.t0, e.dx, e.dy,
                  e.precise ? 1 : 0, (int)e.phase, (int)e.momentum);
    append(r, line);
    r.last_event = e.t;
}

void record_frame(Recorder& r, double now, double shown, State state) {
    // Before the first event there is no t0 to count from. A frame exactly 3 s after the last
    // event is still kept.
    if (r.path.empty() || !r.started || now - r.last_event > frames_after_event) return;
    char line[160];
    std::snprintf(line, sizeof line, "F %.4f %.3f %s\n", now - r.t0, shown, state_name(state));
    append(r, line);
}

bool recorder_flush(Recorder& r, double now, double idle) {
    if (r.path.empty() || r.buffer.empty() || now - r.last_event < idle) return false;
    // Appending keeps the traces of earlier runs; the mode applies only when the file is created.
    int fd = open(r.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text;
    // The note starts with "#", so trace_parse passes over it.
    if (r.dropped_lines > 0) {
        char note[96];
        std::snprintf(note, sizeof note,
                      "# %lld lines dropped while the file could not be written\n",
                      (long long)r.dropped_lines);
        text = note;
    }
    text += r.buffer;
    size_t done = 0;
    // write may take fewer bytes than asked, so it goes on from where the last call stopped.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fd);
    if (done < text.size()) return false;
    r.buffer.clear();
    r.dropped_lines = 0;
    return true;
}

Trace trace_parse(std::string_view text) {
    Trace t;
    if (text.size() > trace_bytes_max) text = text.substr(0, trace_bytes_max);
    bool have_base = false, have_note = false;
    double base = 0;
    // The first line to get here sets the base: with times 10.5 and then 10.6, the results are 0
    // and 0.1. Callers check their numbers first, so a skipped line never becomes the base.
    auto relative = [&](double v) {
        if (!have_base) {
            base = v;
            have_base = true;
        }
        return v - base;
    };
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        at = nl + 1;
        std::vector<std::string_view> f;
        // Empty pieces are not stored, so repeated spaces count as one separator.
        for (size_t p = 0; p <= line.size();) {
            size_t sp = line.find(' ', p);
            if (sp == std::string_view::npos) sp = line.size();
            if (sp > p) f.push_back(line.substr(p, sp - p));
            p = sp + 1;
        }
        if (f.empty() || f[0].starts_with("#")) continue;
        if (f[0] == "E" && f.size() >= 7 && t.events.size() < trace_events_max) {
            Scroll_Event e;
            int64_t precise, phase, momentum;
            if (!number(f[1], &e.t) || !number(f[2], &e.dx) || !number(f[3], &e.dy) ||
                !integer(f[4], &precise) || !integer(f[5], &phase) || !integer(f[6], &momentum))
                continue;
            e.t = relative(e.t);
            e.precise = precise != 0;
            // Clamped before narrowing: 9 becomes 5, while a bare cast would turn 256 into 0.
            e.phase = (uint8_t)std::clamp<int64_t>(phase, 0, 5);
            e.momentum = (uint8_t)std::clamp<int64_t>(momentum, 0, 5);
            t.events.push_back(e);
        } else if (f[0] == "F" && f.size() >= 3 && t.frames.size() < trace_frames_max) {
            Trace_Frame fr;
            if (!number(f[1], &fr.t) || !number(f[2], &fr.shown)) continue;
            fr.t = relative(fr.t);
            // A missing or unknown state name still keeps the frame, as Rest with state_known
            // false.
            for (int s = 0; f.size() >= 4 && s <= (int)State::Ease; ++s)
                if (f[3] == state_name((State)s)) {
                    fr.state = (State)s;
                    fr.state_known = true;
                }
            t.frames.push_back(fr);
        } else if (f[0] == "S" && !have_note) {
            // An "S" line without words also counts as the first, and later ones are ignored.
            have_note = true;
            for (size_t i = 1; i < f.size(); ++i) t.note += (i > 1 ? " " : "") + std::string(f[i]);
        }
    }
    return t;
}

} // namespace touchscroll
