// A split's alarm at work. Covered by src/app/cards/test/alarms_test.cpp.
#include "src/app/cards/alarms.h"

#include <algorithm>
#include <string>

#include "base/number.h"
#include "base/text.h"
#include "src/app/cards/notice_post.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/session_file.h"
#include "src/app/windows/splitmem.h"
#include "term/host/snapshot.h"

namespace app {

namespace {

// Output that follows this much quiet wakes the alarm.
constexpr int64_t wake_after_ns = 5'000'000'000;
// The commands whose own text never counts as a match: the latest few.
constexpr size_t recent_commands = 8;

// Each kind owns one bit of alarm_kinds, at its enum value. Kinds 5 is binary 101, so bits 0 and 2
// are set, which alarm_kind_name spells "bell" and "quiet".
bool has(const Pane& p, Alarm_Trigger k) { return (p.alarm_kinds >> (int)k & 1) != 0; }

// Folds ASCII A to Z only. The bytes of other UTF-8 characters pass through unchanged, so accented
// letters still match by exact case.
std::string lower(std::string_view t) {
    std::string out(t);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

// The result must never be empty and must begin with "Alarm": alarms_tick takes an empty notice as
// a sign that the ring was seen, and alarm_stop clears only a notice with that beginning.
std::string ring_words(Alarm_Trigger k) {
    std::string_view why = alarm_reason_text(k);
    return why.empty() ? std::string("Alarm") : "Alarm: " + std::string(why);
}

// The scan for the match text over the lines not looked at yet; true when it fired.
bool match_scan(App& app, Pane& p, const term::Snapshot& v) {
    // Relies on the checks in alarms_screen: rows above zero, or the clamp below has no valid
    // range; enough cells for each row; and a match text that isn't empty, since an empty one
    // would be found in every line.
    Pane::Alarm_Run& a = p.alarm_run;
    const int64_t top = (int64_t)v.top_line;
    const int64_t cursor_line = v.sb_lines + std::clamp<int64_t>(v.cursor_row, 0, v.rows - 1);
    if (!a.scanning) {
        // Only what comes from now on counts.
        a.next_line = cursor_line;
        a.scanning = true;
        return false;
    }
    const std::string want = lower(p.alarm_text);
    // The shell echoes what is typed, so a command that contains the match text would ring its own
    // alarm. Lines holding one of these commands are passed over below.
    std::vector<std::string> typed;
    for (size_t i = v.blocks.size(); i-- > 0 && typed.size() < recent_commands;)
        if (!v.blocks[i].command.empty()) typed.push_back(lower(v.blocks[i].command));
    // Starts at the first live screen line even when next_line is further back, so lines already
    // in the scrollback are not read.
    for (int64_t line = std::max(v.sb_lines, a.next_line); line < top + v.rows; ++line) {
        const int64_t row = line - top;
        if (row < 0) continue;
        std::string text = alarm_row_text(v.cells.data + row * v.cols, v.cols, v.graphemes);
        if (text.find(want) == std::string::npos) continue;
        bool own = false;
        for (const std::string& c : typed) own = own || text.find(c) != std::string::npos;
        if (own) continue;
        a.next_line = line + 1;
        alarm_fire(app, p, Alarm_Trigger::Match);
        return true;
    }
    // The cursor's line is read again next time because it may still be half written. The max
    // keeps the place from moving back over a line that has already fired.
    a.next_line = std::max(a.next_line, cursor_line);
    return false;
}

} // namespace

// The names are indexed by enum value, so their order must follow the enum's. A value past the end
// gives "alarm".
std::string_view alarm_kind_name(Alarm_Trigger kind) {
    static constexpr std::string_view names[] = {"bell", "match", "quiet", "wake",
                                                 "done", "exit",  "memory"};
    return (size_t)kind < std::size(names) ? names[(size_t)kind] : "alarm";
}

// The row as lower-case UTF-8, ready to compare with text that went through lower. An empty cell
// becomes a space so that words keep their distance, and the tail of a wide character is skipped
// because its first cell already gave the text.
std::string alarm_row_text(const term::Cell* row, int64_t cols, const term::Grapheme_Pool* pool) {
    std::string out;
    static const term::Grapheme_Pool none;
    char buf[64];
    for (int64_t c = 0; c < cols; ++c) {
        const term::Cell& cell = row[c];
        if (cell.attrs & term::Wide_Tail) continue;
        if (cell.cp == 0) out += ' ';
        else out += term::cell_text_utf8(cell.cp, pool ? *pool : none, buf, sizeof buf);
    }
    return lower(out);
}

std::string_view alarm_reason_text(Alarm_Trigger kind) {
    switch (kind) {
    case Alarm_Trigger::Bell: return "the bell rang";
    case Alarm_Trigger::Match: return "the output holds the text";
    case Alarm_Trigger::Wake: return "output started again";
    case Alarm_Trigger::Done: return "the command finished";
    case Alarm_Trigger::Memory: return "its memory keeps growing";
    case Alarm_Trigger::Quiet: return "the output went quiet";
    case Alarm_Trigger::Exit: return "the program ended";
    default: return {};
    }
}

// The one gate for every kind: a kind that isn't set, or a snooze still running, drops the event,
// and nothing is kept to ring later.
void alarm_fire(App& app, Pane& p, Alarm_Trigger kind) {
    Pane::Alarm_Run& a = p.alarm_run;
    const int64_t now = monotonic_ns();
    if (!has(p, kind) || a.snooze_until_ns > now) return;
    // Only the start of a ring posts a notice and sets its time. Another event during the ring
    // just replaces the kind and the words over the split, so a busy split doesn't post again and
    // again.
    if (!a.ringing) {
        a.ring_ns = now;
        notice_post(app, p, notify::Alarm, "An alarm went off",
                    base::str_printf("Split %lld: %s", (long long)p.id,
                                     std::string(alarm_kind_name(kind)).c_str()));
    }
    a.ringing = true;
    a.ringing_kind = (uint8_t)kind;
    p.notice = ring_words(kind);
    if (Window* w = window_of(&p)) w->dirty = true;
}

void alarms_memory_check(App& app) {
    for (Pane* p : app.wins.panes) {
        if (!has(*p, Alarm_Trigger::Memory)) continue;
        add_up(app, *p);
        if (!mem_keeps_growing(p->mem)) continue;
        // The sample count restarts before the ring, so the same run of samples isn't judged again
        // at the next check.
        p->mem.samples = 0;
        alarm_fire(app, *p, Alarm_Trigger::Memory);
    }
}

// One step of the watch for a split. The order matters: a changed set of kinds resets the run
// first, then a seen ring is ended, and only then are the exit, the screen and the quiet time
// looked at.
void alarms_tick(App& app, Pane& p, int64_t now) {
    Pane::Alarm_Run& a = p.alarm_run;
    if (p.alarm_kinds != a.kinds_seen) {
        // Set anew: the time counts for the wake and the quiet watch, only lines from here on
        // for the match, only bells from here on for the bell, and the exit is told again.
        a.kinds_seen = p.alarm_kinds;
        a.set_ns = now;
        a.scanning = false;
        // -1 means no count is known yet: alarms_screen then just records the bell counter, and
        // bells from before the alarm was set don't ring.
        a.bells_seen = -1;
        a.quiet_told = a.exit_told = false;
        if (!p.alarm_kinds) a.ringing = false;
    }
    // The person saw it: the line over the split went with their key or press.
    if (a.ringing && p.notice.empty()) a.ringing = false;
    if (!p.alarm_kinds) return;
    term::Session* s = p.session.load();
    // The program ended: told once.
    if (has(p, Alarm_Trigger::Exit) && !a.exit_told && (p.ended.load() || (s && s->ended.load()))) {
        a.exit_told = true;
        alarm_fire(app, p, Alarm_Trigger::Exit);
    }
    // The split's screen as its session has it now, whether its tab is shown or not.
    const term::Snapshot* v = app.wins.view.screen ? app.wins.view.screen(app, p) : nullptr;
    // Must come before the quiet check, since it moves last_output_ns. Otherwise output arriving
    // right after a long pause would still be counted as quiet.
    if (v) alarms_screen(app, p, *v, now);
    // Quiet for the alarm's number of seconds since its last output (or since it was set).
    if (has(p, Alarm_Trigger::Quiet) && !a.quiet_told && p.alarm_number >= 1 && s &&
        !s->ended.load() && !p.ended.load() &&
        now - std::max(a.last_output_ns, a.set_ns) >= p.alarm_number * 1'000'000'000) {
        // One ring a quiet spell; alarms_screen clears this at the next output. With 30 seconds,
        // the alarm set at 90 s and the last output at 100 s, it rings on the first tick from 130
        // s on.
        a.quiet_told = true;
        alarm_fire(app, p, Alarm_Trigger::Quiet);
    }
}

void alarms_screen(App& app, Pane& p, const term::Snapshot& v, int64_t now) {
    Pane::Alarm_Run& a = p.alarm_run;
    // A counter that went down (a reset) rings nothing; the count follows it either way.
    if (a.bells_seen >= 0 && v.bells > a.bells_seen) alarm_fire(app, p, Alarm_Trigger::Bell);
    // Several bells between two looks make one ring: a count going from 3 to 6 fires once.
    a.bells_seen = v.bells;
    if (has(p, Alarm_Trigger::Match) && !p.alarm_text.empty() && v.rows > 0 &&
        v.scroll_offset == 0 && !v.alt_screen && v.cells.len >= v.rows * v.cols)
        match_scan(app, p, v);
    // A new generation counts as output. The first one seen is only recorded, because there is
    // nothing earlier to compare it with.
    if (v.generation != a.generation_seen) {
        const bool first = a.generation_seen == 0;
        a.generation_seen = v.generation;
        if (!first) {
            // Reads last_output_ns before it is overwritten below. With the last output at 10 s
            // and the alarm set at 12 s, output at 16 s is too early to wake, while output at 17 s
            // rings.
            if (has(p, Alarm_Trigger::Wake) &&
                now - std::max(a.last_output_ns, a.set_ns) >= wake_after_ns)
                alarm_fire(app, p, Alarm_Trigger::Wake);
            // Output again: the quiet watch waits for the next quiet spell.
            a.quiet_told = false;
            a.last_output_ns = now;
        }
    }
}

// The tick has no watch for this kind; it rings only through this call.
void alarm_done(App& app, Pane& p) { alarm_fire(app, p, Alarm_Trigger::Done); }

namespace {

void alarm_changed(Pane& p) {
    if (Window* w = window_of(&p)) w->dirty = w->state_dirty = true;
}

// With no kind left, nothing is waited for: the match text and the snooze go.
void alarm_left(Pane& p) {
    if (p.alarm_kinds) return;
    p.alarm_text.clear();
    p.alarm_run.snooze_until_ns = 0;
}

} // namespace

void alarm_toggle(Pane* p, Alarm_Trigger kind) {
    if (!p) return;
    p->alarm_kinds ^= (uint8_t)(1 << (int)kind);
    alarm_left(*p);
    alarm_changed(*p);
}

// The same number of seconds again turns the watch off, and another number only changes it. From
// 30, asking for 60 keeps it on at 60; asking for 60 once more switches it off.
void alarm_quiet_toggle(Pane* p, int64_t seconds) {
    if (!p || seconds < 1) return;
    const uint8_t bit = (uint8_t)(1 << (int)Alarm_Trigger::Quiet);
    if ((p->alarm_kinds & bit) && p->alarm_number == seconds) {
        p->alarm_kinds &= (uint8_t)~bit;
        alarm_left(*p);
    } else {
        p->alarm_kinds |= bit;
        p->alarm_number = seconds;
    }
    alarm_changed(*p);
}

void alarm_stop(Pane* p) {
    if (!p) return;
    p->alarm_run.ringing = false;
    // The notice line is shared with other messages, so only an alarm's own words are cleared.
    if (p->notice.starts_with("Alarm")) p->notice.clear();
    alarm_changed(*p);
}

// Sets the end of the snooze, then silences the present ring. The kinds stay set, so the alarm
// works again by itself when the time is up.
void alarm_snooze(Pane* p, int64_t minutes) {
    if (!p || minutes < 1) return;
    p->alarm_run.snooze_until_ns = monotonic_ns() + minutes * 60'000'000'000;
    alarm_stop(p);
}

// Words from the third on hold the verb or the flags. Flags add to the kinds already set and never
// remove one.
ctl::Answer alarm_status(App& app, Pane& p, const ctl::Words& words) {
    static constexpr std::string_view usage =
        "alarm SPLIT --bell | --match TEXT | --quiet SECONDS | --wake | --done | --exit | "
        "--memory | stop | snooze MINUTES | status";
    Pane::Alarm_Run& a = p.alarm_run;
    const std::string verb = words.size() > 2 ? words[2] : "";
    auto kinds_text = [&] {
        std::string out;
        for (int k = 0; k <= (int)Alarm_Trigger::Memory; ++k)
            if (p.alarm_kinds >> k & 1)
                out += (out.empty() ? "" : ",") + std::string(alarm_kind_name((Alarm_Trigger)k));
        return out.empty() ? std::string("none") : out;
    };
    if (verb == "status") {
        const int64_t now = monotonic_ns();
        return ctl::done(base::str_printf(
            "kinds %s\nringing %s\nkind %s\ntext %s\nsnoozed %lld", kinds_text().c_str(),
            a.ringing ? "true" : "false",
            a.ringing ? std::string(alarm_kind_name((Alarm_Trigger)a.ringing_kind)).c_str() : "-",
            p.alarm_text.c_str(),
            (long long)(a.snooze_until_ns > now ? (a.snooze_until_ns - now) / 1'000'000'000 : 0)));
    }
    if (verb == "stop" || verb == "snooze") {
        int64_t minutes = 0;
        if (verb == "snooze" &&
            (words.size() != 4 || !base::parse_int(words[3], &minutes) || minutes < 1))
            return ctl::failed(std::string(usage));
        // minutes is above zero only for a valid snooze, so it also tells the two verbs apart.
        if (minutes) alarm_snooze(&p, minutes);
        else alarm_stop(&p);
        return ctl::done(minutes ? base::str_printf("snoozed for %lld minutes", (long long)minutes)
                                 : std::string("stopped"));
    }
    uint8_t bits = 0;
    static const struct {
        std::string_view word;
        Alarm_Trigger kind;
    } flags[] = {{"--bell", Alarm_Trigger::Bell},    {"--match", Alarm_Trigger::Match},
                 {"--quiet", Alarm_Trigger::Quiet},  {"--wake", Alarm_Trigger::Wake},
                 {"--done", Alarm_Trigger::Done},    {"--exit", Alarm_Trigger::Exit},
                 {"--memory", Alarm_Trigger::Memory}};
    // Parsed into copies and stored only after the last check, so a refused command changes
    // nothing. Starting from the present values lets a lone --bell keep the text and the seconds
    // set before.
    std::string text = p.alarm_text;
    int64_t number = p.alarm_number;
    for (size_t i = 2; i < words.size(); ++i) {
        const auto* f = std::find_if(std::begin(flags), std::end(flags),
                                     [&](const auto& x) { return x.word == words[i]; });
        if (f == std::end(flags)) return ctl::failed(std::string(usage));
        bits |= (uint8_t)(1 << (int)f->kind);
        if (f->kind == Alarm_Trigger::Match || f->kind == Alarm_Trigger::Quiet) {
            if (i + 1 >= words.size()) return ctl::failed(std::string(usage));
            // The next word is taken as the value whatever it looks like: "--match --bell" watches
            // for the text "--bell" and doesn't set the bell.
            const std::string& value = words[++i];
            if (f->kind == Alarm_Trigger::Match) text = alarm_clean(value);
            else if (!base::parse_int(value, &number) || number < 1)
                return ctl::failed(std::string(usage));
        }
    }
    // No flags at all, or a match text that alarm_clean left empty, gets the usage line.
    if (!bits || ((bits >> (int)Alarm_Trigger::Match & 1) && text.empty()))
        return ctl::failed(std::string(usage));
    p.alarm_kinds |= bits;
    p.alarm_text = text;
    p.alarm_number = number;
    if (Window* w = window_of(&p)) w->state_dirty = true;
    return ctl::done("alarm " + kinds_text());
}

} // namespace app
