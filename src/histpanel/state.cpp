// The history panel's model: query editing, results by generation, forgetting with undo, the
// hidden commands and the forget queue, placeholders and the demo rows.
// Covered by src/histpanel/test/histpanel_test.cpp.
#include "src/histpanel/state.h"

#include <algorithm>

namespace histpanel {

namespace {

// Appends one code point as UTF-8. Surrogates and values above 0x10FFFF become U+FFFD first, so
// the query never receives a sequence that UTF-8 forbids. U+20AC, for example, takes the
// three-byte branch and gives E2 82 AC.
void put_utf8(std::string& out, uint32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Judges by the lead byte alone: 0xE2 gives 3. A continuation byte (0x80 to 0xBF) gives 1 just as
// ASCII does, so callers that must tell them apart test for it themselves.
int utf8_length(uint8_t b) { return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1; }

// Compares whole commands exactly and ignores the entry's time: an expired entry goes on hiding
// its command until state_tick removes it.
bool is_hidden(const Panel_State& st, std::string_view command) {
    for (const Hidden_Entry& h : st.hidden)
        if (h.command == command) return true;
    return false;
}

// Every edit of the query must end here. The new generation makes set_results drop answers to the
// earlier query, and the old rows stay in place, marked stale, until matching ones arrive.
void query_changed(Panel_State& st) {
    st.generation++;
    st.stale = true;
    st.touched = true;
}

// Ages count back from the fixed demo clock, not the wall clock, so an age of 240 s always gives
// the same start time.
Result_Row make_row(std::string_view command, std::string_view folder, int64_t age_s,
                    int64_t duration_ms, int32_t status, bool pinned) {
    Result_Row r;
    r.command = command;
    r.folder = folder;
    r.start = demo_clock_ns - age_s * 1000000000LL;
    r.duration = duration_ms * 1000000LL;
    r.status = status;
    r.pinned = pinned;
    r.runs = 3;
    r.positions = demo_positions(command);
    return r;
}

} // namespace

// Resets the query, choice and scroll, but leaves the results, the pending undo, the hidden
// commands and the forget queue as they are, so a row forgotten before reopening can still be
// brought back until its deadline.
bool state_open(Panel_State& st, int64_t split, std::string_view text, uint8_t filters,
                bool integration_off, const Open_Facts& facts) {
    st.split = split;
    st.key_hints = true;
    st.demo = facts.demo;
    st.demo_made = false;
    st.output_available = facts.demo || facts.keep_and_capture || facts.output_exists;
    st.open = true;
    st.integration_off = integration_off;
    st.initial_text = text;
    st.query = text;
    st.caret = int64_t(st.query.size());
    st.filters = filters;
    st.chosen = 0;
    st.hovered = -1;
    st.touched = false;
    st.scroll = 0;
    st.menu_open = false;
    // Results still under way for the previous opening carry the old number and are ignored when
    // they arrive.
    st.generation++;
    st.stale = true;
    return !integration_off && !facts.demo;
}

bool insert_text(Panel_State& st, uint32_t code_point, bool focused, Panel_Action* out) {
    *out = Panel_Action{};
    // The focus only matters for a real split; with split 0 an open panel takes the character
    // regardless.
    if (!st.open || (st.split != 0 && !focused)) return false;
    // Control characters are swallowed: the caller sees them as taken, but the query, the
    // generation and the action stay unchanged.
    if (code_point < 0x20 || code_point == 0x7F) return true;
    std::string bytes;
    put_utf8(bytes, code_point);
    // The caret is a byte offset and must lie within 0 to the query's size, since insert throws
    // beyond the end. It advances by the encoded length, so a three-byte character moves it by 3.
    st.query.insert(size_t(st.caret), bytes);
    st.caret += int64_t(bytes.size());
    query_changed(st);
    out->kind = Act_Query;
    return true;
}

// Removes the bytes from `from` up to but not including `to`. Both should lie on character
// boundaries, as prev_char_at and next_char_at give for valid text. An empty or reversed range
// returns no action and starts no new generation. The caret lands on `from` wherever it was
// before.
Panel_Action query_delete(Panel_State& st, int64_t from, int64_t to) {
    if (from >= to) return {};
    st.query.erase(size_t(from), size_t(to - from));
    st.caret = from;
    query_changed(st);
    return {Act_Query, {}};
}

// Walks back over at most three continuation bytes and accepts the byte it reaches only if its
// length ends exactly at n. In "a" followed by a three-byte character, n = 4 walks to 1, and 1 + 3
// == 4, so the result is 1. Malformed text fails that test and is stepped over one byte at a time.
// n must not exceed the text's size.
int64_t prev_char_at(std::string_view text, int64_t n) {
    if (n < 1) return 0;
    if (uint8_t(text[size_t(n - 1)]) < 0x80) return n - 1;
    int64_t at = n - 1;
    while (at > 0 && n - at < 4 && (uint8_t(text[size_t(at)]) & 0xC0) == 0x80) at--;
    return at + utf8_length(uint8_t(text[size_t(at)])) == n ? at : n - 1;
}

// A stray continuation byte counts as one step, and a character cut off by the end of the text is
// clamped to its length.
int64_t next_char_at(std::string_view text, int64_t n) {
    int64_t len = int64_t(text.size());
    if (n >= len) return len;
    uint8_t b = uint8_t(text[size_t(n)]);
    int step = b < 0x80 || (b & 0xC0) == 0x80 ? 1 : utf8_length(b);
    return std::min(len, n + step);
}

// Skips the spaces before n, then the word before them: "git log" with two trailing spaces and n =
// 9 goes to 7, then 4. Only the space character separates words, so a tab belongs to its word.
int64_t word_start_before(std::string_view text, int64_t n) {
    while (n > 0 && text[size_t(n - 1)] == ' ') n--;
    while (n > 0 && text[size_t(n - 1)] != ' ') n--;
    return n;
}

void set_results(Panel_State& st, uint64_t generation, std::vector<Result_Row> rows,
                 int64_t total) {
    // Only an answer to the current query is accepted; a late one changes nothing, and the stale
    // mark stays.
    if (generation != st.generation) return;
    st.results.clear();
    int64_t dropped = 0;
    for (Result_Row& r : rows) {
        if (is_hidden(st, r.command)) {
            dropped++;
            continue;
        }
        st.results.push_back(std::move(r));
    }
    // The total may count matches beyond the rows passed in, so only the hidden ones met here are
    // subtracted: 44 matches with 14 rows, one of them hidden, leave 13 rows and a total of 43. It
    // never falls below the number of rows held.
    st.total = std::max<int64_t>(int64_t(st.results.size()), total - dropped);
    st.results_ready = true;
    st.stale = false;
    st.chosen = 0;
    st.hovered = -1;
    st.scroll = 0;
}

// Replaces the rows for the same query while keeping the user's place. The choice follows the
// command rather than the index, because rows may have moved; if the command is gone, the first
// row stays chosen.
void refresh_results(Panel_State& st, std::vector<Result_Row> rows, int64_t total) {
    // Copied before set_results, which clears the rows and resets both the choice and the scroll.
    std::string chosen = st.chosen >= 0 && st.chosen < int64_t(st.results.size())
                             ? st.results[size_t(st.chosen)].command
                             : std::string();
    float scroll = st.scroll;
    set_results(st, st.generation, std::move(rows), total);
    for (size_t i = 0; i < st.results.size(); i++) {
        if (st.results[i].command != chosen) continue;
        st.chosen = int64_t(i);
        break;
    }
    st.scroll = scroll;
}

Panel_Action forget_chosen(Panel_State& st, double now) {
    if (st.chosen < 0 || st.chosen >= int64_t(st.results.size())) return {};
    // There is a single undo slot, so an earlier forgotten row is released to the queue before
    // this one overwrites it. That leaves the results alone, so the chosen index checked above
    // still holds.
    release_undo(st, now);
    st.undo.present = true;
    st.undo.row = std::move(st.results[size_t(st.chosen)]);
    st.undo.index = st.chosen;
    st.undo.deadline = now + undo_seconds;
    st.results.erase(st.results.begin() + st.chosen);
    // Time 0 keeps the command hidden through every tick, until an undo removes the entry or
    // release_undo gives it an end.
    hide(st, st.undo.row.command, 0);
    st.total = std::max<int64_t>(0, st.total - 1);
    // Removing the last of five rows moves the choice from 4 to 3. An empty list leaves 0, which
    // is no valid index, hence the range check at the top.
    st.chosen =
        std::clamp<int64_t>(st.chosen, 0, std::max<int64_t>(0, int64_t(st.results.size()) - 1));
    st.touched = true;
    return {Act_Forgotten, st.undo.row.command};
}

Panel_Action undo_forget(Panel_State& st, double now) {
    if (!st.undo.present || now >= st.undo.deadline) return {};
    // The results may have been replaced by a shorter list since the row was forgotten.
    int64_t at = std::clamp<int64_t>(st.undo.index, 0, int64_t(st.results.size()));
    // Copied because the row is moved into the results on the next line, and the command is still
    // needed for the hidden entry and the returned action.
    std::string command = st.undo.row.command;
    st.results.insert(st.results.begin() + at, std::move(st.undo.row));
    // Without this the next set_results would filter the restored row out again. One removal is
    // enough, as hide keeps a single entry per command.
    for (size_t i = 0; i < st.hidden.size(); i++) {
        if (st.hidden[i].command != command) continue;
        st.hidden.erase(st.hidden.begin() + int64_t(i));
        break;
    }
    st.undo = Pending_Undo{};
    st.total++;
    st.chosen = at;
    st.reveal_chosen = true;
    st.touched = true;
    return {Act_Undone, command};
}

// The point of no return: only now is the command queued for the history. Its hidden entry changes
// from open-ended to a limited time, so results that still contain the command during that time do
// not bring the row back.
void release_undo(Panel_State& st, double now) {
    if (!st.undo.present) return;
    st.forget_queue.push_back(st.undo.row.command);
    hide(st, st.undo.row.command, now + hide_after_release_seconds);
    st.undo = Pending_Undo{};
}

// Keeps one entry per command: hiding it again replaces the time, whether that is longer, shorter
// or 0.
void hide(Panel_State& st, std::string_view command, double until) {
    for (Hidden_Entry& h : st.hidden) {
        if (h.command != command) continue;
        h.until = until;
        return;
    }
    st.hidden.push_back({std::string(command), until});
}

std::vector<std::string> take_ready(Panel_State& st) {
    std::vector<std::string> out;
    // The swap empties the queue, so each queued command is handed out once.
    out.swap(st.forget_queue);
    return out;
}

bool state_tick(Panel_State& st, double now, std::vector<std::string>* forgets) {
    bool redraw = false;
    // Runs before the queue is taken below, so a forget released on this tick goes out in the same
    // call.
    if (st.undo.present && now >= st.undo.deadline) {
        release_undo(st, now);
        redraw = true;
    }
    for (size_t i = 0; i < st.hidden.size();) {
        if (st.hidden[i].until > 0 && st.hidden[i].until <= now) {
            // Fills the gap with the last entry, as the order of hidden commands does not matter.
            // The index stays put because the entry moved in has not been tested yet.
            st.hidden[i] = std::move(st.hidden.back());
            st.hidden.pop_back();
        } else {
            i++;
        }
    }
    // With a null pointer the queue is kept for a later call; otherwise the caller's vector is
    // overwritten, not appended to.
    if (forgets) *forgets = take_ready(st);
    return redraw;
}

std::string fill(std::string_view templ, const std::vector<std::string_view>& pairs) {
    std::string s(templ);
    for (size_t p = 0; p + 1 < pairs.size(); p += 2) {
        std::string_view key = pairs[p], value = pairs[p + 1];
        // An empty key matches at every position, so the loop below would never end.
        if (key.empty()) continue;
        // The search resumes after the inserted value, so a value containing its own key is not
        // expanded again. Later pairs do see it: if {a} becomes "{b}", a following pair for {b}
        // replaces that too.
        for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
            s.replace(at, key.size(), value);
    }
    return s;
}

// Matches the query's letters greedily from the left, ignoring ASCII case and the query's spaces:
// "git checkout main" gives 0, 4, 9, 13, 16. A command that runs out of letters returns what
// matched so far, so "go test ./... -run Main", which has no c, gives just 0.
std::vector<uint16_t> demo_positions(std::string_view command) {
    static constexpr std::string_view query = "gco mn";
    std::vector<uint16_t> out;
    size_t q = 0;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    for (size_t i = 0; i < command.size() && q < query.size(); i++) {
        while (q < query.size() && query[q] == ' ') q++;
        if (q >= query.size()) break;
        if (lower(command[i]) == lower(query[q])) {
            out.push_back(uint16_t(std::min<size_t>(i, 0xFFFF)));
            q++;
        }
    }
    return out;
}

namespace {

constexpr int64_t minute_s = 60, hour_s = 3600, day_s = 86400;

// The home folder without trailing separators.
std::string demo_home(std::string_view home) {
    while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.remove_suffix(1);
    return std::string(home);
}

} // namespace

// The samples point at the folder strings built here, so those must outlive the table. Trailing
// separators are trimmed from the home first, so "/home/u/" gives "/home/u/repos/kivoterm".
std::vector<Result_Row> demo_rows(std::string_view home) {
    const std::string h = demo_home(home), repo = h + "/repos/kivoterm";
    const std::string src = repo + "/src", cases = repo + "/tools/cmd/tests/cases";
    const std::string mail = h + "/repos/kivomail", find = h + "/repos/kivofind";
    struct Sample {
        const char* command;
        const std::string* folder;
        int64_t age_s, duration_ms;
        int32_t status;
        bool pinned;
    } samples[] = {
        {"git checkout main", &repo, 4 * minute_s, 100, 0, true},
        {"git checkout main && git pull --ff-only", &repo, 26 * hour_s, 1800, 0, false},
        {"git checkout -b mac-port-notes", &src, 3 * day_s, 100, 0, false},
        {"git commit -m \"KT-17j step 3: jq faster than jq 1.7 on all 24 bench lines\"", &cases,
         2 * hour_s, 400, 0, false},
        {"git cherry-pick origin/main", &repo, 17 * day_s, 900, 1, false},
        {"gh pr checkout 41 && make run", &repo, 26 * day_s, 130000, 0, false},
        {"git checkout main -- docs/PLAN.md", &repo, 6 * hour_s, 200, 0, false},
        {"git checkout master && git merge main", &repo, 5 * day_s, 2100, 0, false},
        {"gh pr checkout 38 && make clean", &mail, 9 * day_s, 18000, 0, false},
        {"git commit -m \"mac menu\"", &repo, 11 * day_s, 600, 0, false},
        {"git checkout -b mac-menu origin/main", &repo, 12 * day_s, 300, 0, false},
        {"git cherry-pick -x 0083bbc origin/main", &repo, 14 * day_s, 700, 128, false},
        {"gh pr create --base main --title \"KT-17h\"", &repo, 20 * day_s, 2400, 0, false},
        {"go test ./... -run Main", &find, 30 * day_s, 42000, 1, false},
    };
    std::vector<Result_Row> out;
    for (const Sample& s : samples)
        out.push_back(make_row(s.command, *s.folder, s.age_s, s.duration_ms, s.status, s.pinned));
    return out;
}

std::vector<Result_Row> demo_output_rows(std::string_view home) {
    static constexpr std::string_view phrase = "undefined reference";
    const std::string h = demo_home(home), repo = h + "/repos/kivoterm";
    const std::string src = repo + "/src", icon = repo + "/tools/icon";
    const std::string mail = h + "/repos/kivomail", find = h + "/repos/kivofind";
    struct Sample {
        const char* command;
        const std::string* folder;
        const char* output;
        int64_t age_s, duration_ms;
        int32_t status;
        uint64_t run;
    } samples[] = {
        {"cmake --build build --target kivoterm -- src/app", &repo,
         "ld: src/app/frame.o: in function `draw': undefined reference to `frobnicate_widget' "
         "while linking kivoterm",
         4 * minute_s, 3200, 1, 161},
        {"make -j8", &repo,
         "ld: error: undefined reference to `glfwGetWindowContentScale' (first referenced in "
         "render.o)",
         3 * hour_s, 41000, 2, 162},
        {"cargo build --release", &mail,
         "error[E0425]: cannot find value `scale`; undefined reference to symbol `memcpy' in "
         "libcore",
         26 * hour_s, 18000, 101, 163},
        {"go test ./...", &find,
         "/usr/bin/ld: cache.o: undefined reference to `sqlite3_open_v2' collect2: error: ld "
         "returned 1",
         3 * day_s, 12000, 1, 164},
        {"gcc -o demo demo.c", &src, "demo.c:(.text+0x1f): undefined reference to `main_loop'",
         9 * day_s, 300, 1, 165},
        {"zig build", &icon, "error: lld-link: undefined reference to symbol __imp_CreateFileW",
         17 * day_s, 6000, 1, 166},
    };
    std::vector<Result_Row> out;
    for (const Sample& s : samples) {
        Result_Row r;
        r.command = s.command;
        r.folder = *s.folder;
        r.start = demo_clock_ns - s.age_s * 1000000000LL;
        r.duration = s.duration_ms * 1000000LL;
        r.status = s.status;
        r.runs = 1;
        r.run_id = s.run;
        r.snippet = s.output;
        // Records every occurrence of the phrase as a byte range with an exclusive end. In the
        // "zig build" sample the phrase starts after 17 bytes and is 19 long, giving 17 to 36.
        for (size_t at = r.snippet.find(phrase); at != std::string::npos;
             at = r.snippet.find(phrase, at + phrase.size()))
            r.spans.push_back({int64_t(at), int64_t(at + phrase.size())});
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace histpanel
