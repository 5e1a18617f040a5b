// The error and warning words the splits mark their lines by, the fade-in of new bands, and
// the texts of the control port's `fx list`, `fx cost` and `marks`.
// Covered by src/app/effects/test/effects_test.cpp.
#include <algorithm>
#include <chrono>
#include <memory>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

#include "base/file.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "settings/rcfile.h"
#include "src/app/effects/effects.h"
#include "term/cell.h"
#include "term/host/host.h"
#include "term/session/session.h"

namespace app {

// Turns the tint settings into one immutable word set, hands it to sessions, and reports the marks
// and frame times that come of it. A null word set means the tint is off. The set reaches sessions
// either straight from the app's panes or through a feed that a thread refreshes from the settings
// file. The fade runs per split from the marks of its visible rows, and keeps its place in the
// split's own state between frames.
std::shared_ptr<const term::Mark_Words> mark_words_make(bool on, bool builtin,
                                                        std::string_view error_words,
                                                        std::string_view warning_words) {
    if (!on) return nullptr;
    term::mark_words_index();
    auto w = std::make_shared<term::Mark_Words>();
    w->builtin = builtin;
    w->errors = term::mark_words_parse(error_words);
    w->warnings = term::mark_words_parse(warning_words);
    return w;
}

// All panes share the one set made here, and turning the tint off passes them null. A pane whose
// session pointer is still null is skipped.
void tint_rules_set(App& app, bool on, bool builtin, std::string_view error_words,
                    std::string_view warning_words) {
    std::shared_ptr<const term::Mark_Words> words =
        mark_words_make(on, builtin, error_words, warning_words);
    app.wins.mark_words = words;
    for (Pane* p : app.wins.panes)
        if (term::Session* s = p->session.load()) term::session_mark_words_set(*s, words);
}

// An empty optional means no news, while an optional holding a null pointer means the tint was
// switched off, so callers must test the outer value first.
std::optional<std::shared_ptr<const term::Mark_Words>> tint_follow_pass(Tint_Follow& f,
                                                                        const std::string& path) {
    struct stat st;
    // The time is taken before the file is read: a write landing in between leaves the older time
    // stored, and the next pass reads again.
    const bool stamped = ::stat(path.c_str(), &st) == 0;
    const int64_t mtime =
        stamped ? (int64_t)st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec : 0;
    if (f.passed && (!stamped || mtime == f.mtime_ns)) return std::nullopt;
    f.passed = true;
    auto text = base::read_file(path, 4u << 20);
    if (!text) return std::nullopt; // unreadable: the words stay as they are
    // Stored only after a successful read, so a changed file that could not be read is tried again
    // on the next pass.
    f.mtime_ns = mtime;
    bool tint = true, builtin = true;
    std::string errors, warnings;
    for (const settings::Kept_Line& l : settings::text_pairs(*text)) {
        // A key absent from the file keeps its default above, any value but "off" counts as on,
        // and the last of repeated keys wins.
        if (l.key == "scrollback_tint") tint = l.value != "off";
        else if (l.key == "tint_builtin") builtin = l.value != "off";
        else if (l.key == "tint_error_words") errors = l.value;
        else if (l.key == "tint_warning_words") warnings = l.value;
    }
    return mark_words_make(tint, builtin, errors, warnings);
}

// Never returns and renames the calling thread, so it needs a thread of its own.
void tint_host_follow(term::Mark_Words_Feed& feed, const std::string& path) {
    pthread_setname_np(pthread_self(), "tint follower");
    Tint_Follow f;
    for (;;) {
        if (auto words = tint_follow_pass(f, path)) term::mark_words_feed_set(feed, *words);
        std::this_thread::sleep_for(std::chrono::seconds(2)); // again when interrupted
    }
}

bool split_tint_fade(Split_Fx& f, std::span<const uint8_t> row_marks, int64_t top_line,
                     double fade_s, bool reduced, int64_t now, float* level, int64_t* first) {
    int64_t newest = -1;
    // Searched from the bottom up, so the first marked row met is the newest; adding top_line
    // makes it comparable between frames after scrolling.
    for (size_t r = row_marks.size(); r-- > 0;)
        if (row_marks[r] != term::Mark_None) {
            newest = (int64_t)r + top_line;
            break;
        }
    // The first call only notes the newest mark, so marks already there when the split is first
    // seen do not fade in.
    const bool primed = f.tint_primed;
    f.tint_primed = true;
    if (newest > f.tint_last_line) {
        // Marks arriving during a fade join it without restarting its clock. With the last line at
        // 100 and a new mark at 103, the fade covers lines from 101 on.
        if (primed && !f.tint_fading) {
            f.tint_fading = true;
            f.tint_first_line = f.tint_last_line + 1;
            f.tint_fade_ns = now;
        }
        f.tint_last_line = newest;
    }
    if (f.tint_fading) {
        const double elapsed = (double)(now - f.tint_fade_ns) / 1e9;
        // With fade_s 0.5 and 0.2 s gone the level is 0.4. A zero time or reduced motion ends the
        // fade in the call that began it.
        if (fade_s > 0 && !reduced && elapsed < fade_s) {
            *level = (float)(elapsed / fade_s);
            *first = f.tint_first_line;
            return true;
        }
        f.tint_fading = false;
    }
    *level = 0, *first = 0;
    return false;
}

std::string effects_list_text(App& app) {
    std::string out;
    const std::string_view page = page_name(Pref_Page::Effects);
    for (const Setting_Desc& d : setting_table()) {
        if (d.page != page) continue;
        out += base::str_printf("%.*s=%s\t%.*s\n", (int)d.key.size(), d.key.data(),
                                setting_get(app.settings, d).c_str(), (int)d.title.size(),
                                d.title.data());
    }
    return out;
}

void effects_timing_note(Fx_Timing& t, float ms) {
    t.samples[t.write] = ms;
    // A ring: after the last slot the oldest sample is overwritten, while count stops at
    // fx_samples_kept.
    t.write = (t.write + 1) % fx_samples_kept;
    t.count = std::min(t.count + 1, fx_samples_kept);
}

std::string effects_frame_stats_text(const Fx_Timing& t) {
    // Also keeps the average below from dividing by zero.
    if (t.count == 0) return "no frames yet";
    double sum = 0;
    float most = 0;
    for (int64_t i = 0; i < t.count; ++i) {
        sum += t.samples[i];
        most = std::max(most, t.samples[i]);
    }
    return base::str_printf("avg %.3f ms, max %.3f ms over %d frames", sum / (double)t.count,
                            (double)most, (int)t.count);
}

std::string effects_ticks_text(std::span<const term::Mark_Run> runs) {
    std::string out;
    for (const term::Mark_Run& r : runs)
        out += base::str_printf("%lld\t%d\t%s\n", (long long)r.line, (int)r.count,
                                r.kind == term::Mark_Error ? "error" : "warning");
    return out;
}

std::string effects_marks_text(const term::Snapshot& s) {
    std::string out;
    const int64_t n = std::min<int64_t>(s.rows, (int64_t)s.row_mark.len);
    for (int64_t r = 0; r < n; ++r) {
        const uint8_t mark = s.row_mark[(size_t)r];
        if (mark == term::Mark_None) continue;
        out += base::str_printf("%lld\t%s\t", (long long)r,
                                mark == term::Mark_Error ? "error" : "warning");
        std::string text;
        // Cells lie row after row in one array: with 80 columns, row 2 column 5 is cell 165.
        for (int64_t c = 0; c < s.cols && r * s.cols + c < s.cells.len; ++c) {
            const int32_t cp = s.cells[(size_t)(r * s.cols + c)].cp;
            if (cp == 0) {
                text += ' ';
            } else if (cp > 0 || !s.graphemes) {
                base::utf8_append(text, (uint32_t)std::max(cp, 0));
            } else {
                char buf[64];
                text += term::cell_text_utf8(cp, *s.graphemes, buf, sizeof buf);
            }
        }
        // White space off the right end.
        size_t end = 0;
        // Walked forwards because characters differ in byte length; end stays just past the last
        // one that is not blank, so "ab  " gives 2 and a blank row 0. A step of at least one byte
        // keeps the loop moving.
        for (size_t at = 0; at < text.size();) {
            base::Utf8_Decoded d = base::utf8_decode(text, at);
            const size_t step = d.len ? d.len : 1;
            if (!base::is_white_space(d.cp)) end = at + step;
            at += step;
        }
        out.append(text, 0, end);
        out += '\n';
    }
    return out;
}

} // namespace app
