// Fuzz target over compile and every search entry point. Input: syntax, two flag bytes, the
// whole-match byte, a separator, the pattern length, the pattern, then the text. Besides
// memory errors it checks what must always hold: spans inside the text, and is_match,
// search and find_line agreeing (on any text, for patterns that are UTF-8 themselves), and the
// first match with its groups equal to the backtracker's alone (leftmost-first patterns).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "regex/regex.h"

using namespace regex;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    Regex_Options o;
    o.syntax = regex::Syntax(data[0] % 3);
    o.flags = uint16_t((data[1] | data[2] << 8) & 0x3FF);
    o.whole = regex::Whole(data[3] % 3);
    uint8_t sep = data[4] & 0x7F;
    size_t plen = data[5];
    // Small limits keep every input quick; the limits themselves are tested elsewhere.
    o.max_insts = 4000;
    o.max_steps = 20000;
    if (size - 6 < plen) plen = size - 6;
    std::string_view pattern(reinterpret_cast<const char*>(data + 6), plen);
    std::string_view text(reinterpret_cast<const char*>(data + 6 + plen), size - 6 - plen);

    Compiled c = compile(pattern, o);
    if (!c.regex) {
        check(c.error.kind != Error_Kind::None && c.error.msg_len <= 112);
        return 0;
    }
    const Regex& re = *c.regex;
    const int64_t n = int64_t(text.size());
    const int64_t L = 2 * (re.ngroups + 1);
    (void)dump_prog(re);
    (void)dump_prog(re, true);

    Matcher m;
    matcher_init(m, c.regex);
    std::vector<int64_t> slots(size_t(L), -1);
    bool first_found = false, first_stopped = false;
    int64_t pos = 0;
    for (int i = 0; i < 16 && pos <= n; i++) {
        Find f = find_at(m, text, pos, slots);
        if (i == 0) {
            first_found = f.found;
            first_stopped = m.stopped;
        }
        if (!f.found) break;
        check(f.start >= 0 && f.start <= f.end && f.end <= n);
        for (int64_t g = 1; g <= re.ngroups; g++) {
            int64_t s = slots[size_t(2 * g)], e = slots[size_t(2 * g + 1)];
            check((s == -1) == (e == -1));
            check(s == -1 || (s >= 0 && s <= e && e <= n));
        }
        pos = f.end > f.start ? f.end : f.end + 1;
    }

    // A POSIX pattern that is not UTF-8 holds raw bytes, which the backtracker may match inside
    // a character of the text: such patterns are checked for memory errors only.
    bool valid = (re.flags & Bytes) || base::utf8_valid(pattern);
    bool im = is_match(m, text);
    bool im_stopped = m.stopped;
    if (valid && !first_stopped && !im_stopped) check(im == first_found);
    bool rim = rx_is_match(m, text);
    if (valid && !first_stopped && !m.stopped) check(rim == first_found);

    Line l = find_line(m, text, 0, sep);
    bool line_stopped = m.stopped;
    if (l.found) check(l.start >= 0 && l.start <= l.end && l.end <= n);
    Line rl = rx_find_line(m, text, 0, sep);
    if (!line_stopped && !m.stopped) {
        check(rl.found == l.found && (!l.found || (rl.start == l.start && rl.end == l.end)));
        // The first line holding a match, searched line by line.
        if (valid && n <= 512) {
            Line want;
            bool stopped = false;
            for (int64_t at = 0; at < n;) {
                int64_t end = at;
                while (end < n && uint8_t(text[size_t(end)]) != sep) end++;
                bool hit = is_match(m, text.substr(size_t(at), size_t(end - at)));
                stopped = stopped || m.stopped;
                if (hit) {
                    want = Line{true, at, end};
                    break;
                }
                at = end + 1;
            }
            if (!stopped)
                check(want.found == l.found &&
                      (!l.found || (want.start == l.start && want.end == l.end)));
        }
    }
    matcher_destroy(m);

    // The default route against the backtracker alone, on the text and on the text repeated
    // past the length where searches start with the automata.
    if (valid && !(o.flags & (Longest | No_Automaton))) {
        Regex_Options bo = o;
        bo.flags |= No_Automaton;
        Compiled bc = compile(pattern, bo);
        check(bc.regex != nullptr);
        Matcher dm, bm;
        matcher_init(dm, c.regex);
        matcher_init(bm, bc.regex);
        std::string longer(text);
        while (!text.empty() && longer.size() < 200) longer += text;
        for (std::string_view t : {text, std::string_view(longer)}) {
            std::vector<int64_t> ds(size_t(L), -1), bs(size_t(L), -1);
            Find df = find_at(dm, t, 0, ds);
            Find bf = find_at(bm, t, 0, bs);
            if (!dm.stopped && !bm.stopped) check(df.found == bf.found && ds == bs);
        }
        matcher_destroy(dm);
        matcher_destroy(bm);
        destroy(bc.regex);
    }

    Captures cap = captures_m(c.regex, text, n > 3 ? 3 : 0);
    if (cap.found) {
        check(cap.slots[0] <= cap.slots[1] && cap.slots[1] <= n);
        base::mem_free_array(base::heap_allocator(), cap.slots, size_t(cap.len));
    }
    destroy(c.regex);
    return 0;
}
