// jq's regular-expression natives over the shared engine: _match_impl (test and match),
// _capobj, _split_re and sub with its replacement filter; test, match, capture, scan, split/2,
// splits, sub and gsub are written in jq over them. Offsets are counted in code points.
// Patterns are compiled once per thread and flag set. Covered by tools/cmd/test/jq_test.cpp.
#include <algorithm>
#include <memory>

#include "regex/regex.h"
#include "tools/cmd/kt/jq/eval.h"

namespace kt::jq {

namespace {

// Flag letters i x p l n as a five-bit set: the slot of a pattern's cache entry.
constexpr int Flag_Sets = 32;

// Pairs a compiled pattern with the matcher set up on it. The destructor releases the matcher
// before the regex, because the matcher was initialised from that regex; a null re means neither
// was set up, so nothing is released.
struct Compiled_Re {
    regex::Regex* re = nullptr;
    regex::Matcher m;
    ~Compiled_Re() {
        if (!re) return;
        regex::matcher_destroy(m);
        regex::destroy(re);
    }
};

// What is known about one pattern text, indexed by flag set. For a given set at most one side is
// filled: a compiled regex in slots, or the message of a failed compile in errors, so a bad
// pattern is not compiled again.
struct Re_Entry {
    std::unique_ptr<Compiled_Re> slots[Flag_Sets];
    std::string errors[Flag_Sets];
};

// Keyed by pattern text. Both levels sit behind unique_ptr, so a Compiled_Re* handed out by
// re_compile stays good while the map grows. The matcher inside is shared by every caller on the
// thread that uses the same pattern and flag set.
thread_local std::unordered_map<std::string, std::unique_ptr<Re_Entry>> t_cache;

// Checks the operands, turns the flag letters into a cache slot and fetches or compiles the regex.
// False means a jq error has been raised. The pointer in *out is owned by the cache, not by the
// caller.
bool re_compile(Tool_Ctx& cx, const Jv& input, const Jv& pattern, const Jv& flags,
                Compiled_Re** out, bool* global) {
    if (input.kind != Kind::String)
        return jq_raise(cx, type_and(input) + " cannot be matched, as it is not a string");
    if (pattern.kind != Kind::String) return jq_raise(cx, type_and(pattern) + " is not a string");
    // Only letters that change the compiled regex get a bit; g is handed back apart, as it steers
    // the search loop. "gi" gives set 1 with *global true, and "xn" gives 2 | 16 = 18.
    int set = 0;
    *global = false;
    if (flags.kind == Kind::String) {
        for (char c : *flags.text) {
            switch (c) {
            case 'g': *global = true; break;
            case 'i': set |= 1; break;
            case 'x': set |= 2; break;
            case 'p': set |= 4; break;
            case 'l': set |= 8; break;
            case 'n': set |= 16; break;
            // Accepted without setting a bit, so it uses the same cache slot as the other letters
            // alone.
            case 's': break;
            default: return jq_raise(cx, *flags.text + " is not a valid modifier string");
            }
        }
    } else if (flags.kind != Kind::Null) {
        return jq_raise(cx, type_and(flags) + " is not a string");
    }
    auto& entry = t_cache[*pattern.text];
    if (!entry) entry = std::make_unique<Re_Entry>();
    if (entry->slots[set]) {
        *out = entry->slots[set].get();
        return true;
    }
    // A compile that failed earlier raises the same message again without another attempt.
    if (!entry->errors[set].empty()) return jq_raise(cx, "Regex failure: " + entry->errors[set]);
    // Backtracking only: a search whose step budget runs out is an error of its own, as jq's
    // users know it, not an answer the automaton finds by another road.
    regex::Regex_Options o;
    o.syntax = regex::Syntax::Perl;
    o.flags |= regex::No_Automaton;
    if (set & 1) o.flags |= regex::Icase;
    if (set & 2) o.flags |= regex::Extended;
    if (set & 4) o.flags |= regex::Dotall;
    if (set & 8) o.flags |= regex::Longest;
    if (set & 16) o.flags |= regex::Not_Empty;
    regex::Compiled c = regex::compile(*pattern.text, o);
    if (!c.regex) {
        entry->errors[set] = std::string(regex::fixed_text(c.error));
        // An empty message would read as "not tried yet" in the check above, so a failure with no
        // text still gets one.
        if (entry->errors[set].empty()) entry->errors[set] = "invalid pattern";
        return jq_raise(cx, "Regex failure: " + entry->errors[set]);
    }
    auto cr = std::make_unique<Compiled_Re>();
    cr->re = c.regex;
    regex::matcher_init(cr->m, cr->re);
    *out = cr.get();
    // Only ownership moves here. The object stays at its heap address, so *out, taken before the
    // move, and the matcher initialised in place stay valid.
    entry->slots[set] = std::move(cr);
    return true;
}

// Byte offsets to code-point indexes and back, with cursors that move forward, so a run over
// a long text stays linear while its matches move forward.
struct Cp_Conv {
    std::string_view t;
    bool ascii = true;
    // Each cursor pairs a byte position with the code-point count up to it. The two directions
    // have separate cursors, so alternating calls do not rewind each other.
    int64_t cp_byte = 0, cp_index = 0; // cp_at's cursor
    int64_t by_index = 0, by_byte = 0; // byte_at's cursor
    explicit Cp_Conv(std::string_view text) : t(text) {
        for (unsigned char c : text)
            if (c >= 0x80) ascii = false;
    }
    // Counts the bytes before b that are not continuation bytes (10xxxxxx). For the bytes 61 C3 A9
    // 62, cp_at(3) is 2 and byte_at(2) gives 3 back.
    int64_t cp_at(int64_t b) {
        if (ascii) return b;
        // The cursor only walks forward; a request behind it starts the count again from the
        // beginning of the text.
        if (b < cp_byte) cp_byte = cp_index = 0;
        for (; cp_byte < b && cp_byte < int64_t(t.size()); cp_byte++)
            if ((static_cast<unsigned char>(t[size_t(cp_byte)]) & 0xC0) != 0x80) cp_index++;
        return cp_index;
    }
    int64_t byte_at(int64_t cp) {
        if (ascii) return cp;
        if (cp < by_index) by_index = by_byte = 0;
        for (; by_index < cp && by_byte < int64_t(t.size()); by_index++) {
            unsigned char c = static_cast<unsigned char>(t[size_t(by_byte)]);
            int64_t step = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            // The clamp keeps a sequence cut off by the end of the text from moving the position
            // past it.
            by_byte = std::min(by_byte + step, int64_t(t.size()));
        }
        return by_byte;
    }
    // Code points of a span, a byte that starts no valid sequence counting as one.
    int64_t length(int64_t from, int64_t to) {
        if (ascii) return to - from;
        int64_t n = 0;
        for (int64_t i = from; i < to;) {
            unsigned char c = static_cast<unsigned char>(t[size_t(i)]);
            int64_t need = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            // A sequence counts as a whole only if all its bytes lie inside the span and the later
            // ones are continuation bytes. The span C3 A9 C3 has length 2: one full pair, then a
            // lone lead byte counted by itself.
            bool ok = need > 1 && i + need <= to;
            for (int64_t k = 1; ok && k < need; k++)
                ok = (static_cast<unsigned char>(t[size_t(i + k)]) & 0xC0) == 0x80;
            i += ok ? need : 1;
            n++;
        }
        return n;
    }
};

// Calls `visit` with the slots of each match (only the first unless `global`). False when the
// visitor failed or the search ran out of steps.
template <class F>
bool each_match(Tool_Ctx& cx, Compiled_Re& c, std::string_view text, bool global, F&& visit) {
    // Group i has its byte range in slots[2i] and slots[2i + 1], with group 0 the whole match,
    // hence the + 1. A group that took no part stays at -1.
    std::vector<int64_t> slots(size_t(2 * (c.re->ngroups + 1)), -1);
    // The bound is inclusive so that an empty match at the very end of the text is still found.
    for (int64_t start = 0; start <= int64_t(text.size());) {
        regex::Find f = regex::find_at(c.m, text, start, slots);
        if (!f.found) {
            // A search that gave up also reports not found; m.stopped tells it apart from a true
            // "no more matches". It is read right after find_at because a visitor may use the same
            // matcher.
            if (c.m.stopped) return jq_raise(cx, "Regex failure: retry-limit-in-match over");
            return true;
        }
        if (!visit(slots) || !global) return !rs(cx).has_error;
        // After an empty match the start moves on by one, or the same match would be found
        // forever. An empty pattern on "abc" is tried at 0, 1, 2 and 3, and 4 ends the loop.
        start = f.end > f.start ? f.end : f.end + 1;
    }
    return true;
}

// Empty both for an unnamed group and for a pattern without any names, so callers need one test
// only.
std::string group_name(const Compiled_Re& c, int64_t i) {
    return c.re->group_names ? std::string(c.re->group_names[i].view()) : std::string();
}

// Builds the object for one match from its byte slots. Objects keep insertion order, so the
// differing key orders of the capture objects below show up in the output.
Jv match_object(Compiled_Re& c, Cp_Conv& cv, const std::vector<int64_t>& s) {
    int64_t t = s[0], u = s[1];
    std::string_view text = cv.t;
    std::vector<Jv> caps;
    for (int64_t i = 1; i <= c.re->ngroups; i++) {
        int64_t a = s[size_t(2 * i)], b = s[size_t(2 * i + 1)];
        // When the whole match is empty, a group that took no part is reported as an empty string
        // at the match position instead of offset -1 with a null string.
        if (t == u && (a < 0 || b < 0)) a = b = t;
        std::string name = group_name(c, i);
        Jv nm = name.empty() ? Jv{} : jv_str(name);
        Obj o;
        if (a < 0 || b < 0) {
            o.keys = {"offset", "string", "length", "name"};
            o.vals = {jv_num(-1), Jv{}, jv_num(0), nm};
        } else if (a == b) {
            o.keys = {"offset", "string", "length", "name"};
            o.vals = {jv_num(double(cv.cp_at(a))), jv_str(""), jv_num(0), nm};
        } else {
            int64_t ca = cv.cp_at(a);
            o.keys = {"offset", "length", "string", "name"};
            o.vals = {jv_num(double(ca)), jv_num(double(cv.cp_at(b) - ca)),
                      jv_str(std::string(text.substr(size_t(a), size_t(b - a)))), nm};
        }
        caps.push_back(jv_obj(std::move(o)));
    }
    Obj m;
    m.keys = {"offset", "length", "string", "captures"};
    m.vals = {jv_num(double(cv.cp_at(t))), jv_num(double(cv.length(t, u))),
              jv_str(std::string(text.substr(size_t(t), size_t(u - t)))), jv_arr(std::move(caps))};
    return jv_obj(std::move(m));
}

// The object of the named groups, a later group of a name taking its place.
Jv named_captures(const std::vector<std::pair<std::string, Jv>>& named) {
    Jv o = jv_obj(Obj{});
    for (const auto& [k, v] : named) o = obj_set(o, k, v);
    return o;
}

// The arguments are the regex, the flags and the test switch. With the switch true one search
// answers with a boolean and g has no effect; otherwise the result is an array of match objects,
// empty when nothing matched.
bool match_impl(Tool_Ctx& cx, const Jv& input, const std::vector<Jv>& a, Jv* r) {
    Compiled_Re* c;
    bool global;
    if (!re_compile(cx, input, a[0], a[1], &c, &global)) return false;
    std::string_view text = *input.text;
    if (a[2].kind == Kind::True) {
        std::vector<int64_t> slots(size_t(2 * (c->re->ngroups + 1)), -1);
        regex::Find f = regex::find_at(c->m, text, 0, slots);
        if (!f.found && c->m.stopped)
            return jq_raise(cx, "Regex failure: retry-limit-in-match over");
        *r = jv_bool(f.found);
        return true;
    }
    Cp_Conv cv(text);
    std::vector<Jv> found;
    if (!each_match(cx, *c, text, global, [&](const std::vector<int64_t>& s) {
            found.push_back(match_object(*c, cv, s));
            return true;
        }))
        return false;
    *r = jv_arr(std::move(found));
    return true;
}

// Collects the text between matches and then the remainder, so n matches give n + 1 pieces: "a,,b"
// split on "," gives "a", "" and "b". The g flag makes no difference, as the search is run
// globally in any case.
bool split_re(Tool_Ctx& cx, const Jv& input, const std::vector<Jv>& a, Jv* r) {
    Compiled_Re* c;
    bool global;
    if (!re_compile(cx, input, a[0], a[1], &c, &global)) return false;
    std::string_view text = *input.text;
    Cp_Conv cv(text);
    std::vector<Jv> pieces;
    int64_t prev = 0; // code points
    if (!each_match(cx, *c, text, true, [&](const std::vector<int64_t>& s) {
            int64_t from = cv.cp_at(s[0]), to = cv.cp_at(s[1]);
            // A match that begins before the end of the last one has no text in front of it; the
            // empty piece avoids a negative length.
            if (from < prev) {
                pieces.push_back(jv_str(""));
            } else {
                int64_t pb = cv.byte_at(prev), fb = cv.byte_at(from);
                pieces.push_back(jv_str(std::string(text.substr(size_t(pb), size_t(fb - pb)))));
            }
            prev = to;
            return true;
        }))
        return false;
    int64_t pb = cv.byte_at(prev);
    pieces.push_back(jv_str(std::string(text.substr(size_t(pb)))));
    *r = jv_arr(std::move(pieces));
    return true;
}

// Turns a match object into name-to-string pairs. Groups without a name carry a null name and are
// left out, while a named group that took no part keeps its null string.
bool capture_object(Tool_Ctx& cx, const Jv& in, Jv* r) {
    if (in.kind != Kind::Object) return jq_raise(cx, type_and(in) + " cannot be indexed");
    Jv caps = obj_get(in, "captures");
    std::vector<std::pair<std::string, Jv>> named;
    if (caps.kind == Kind::Array)
        for (const Jv& e : caps.arr->items) {
            if (e.kind != Kind::Object) continue;
            Jv nm = obj_get(e, "name");
            if (nm.kind == Kind::String) named.emplace_back(*nm.text, obj_get(e, "string"));
        }
    *r = named_captures(named);
    return true;
}

// One substitution of sub(re; replacement; flags) with one regex and one flags value.
bool sub_run(Tool_Ctx& cx, Node* call, const Env& env, const Jv& input, const Jv& re,
             const Jv& flags, const Path& path, Out out) {
    // The replacement filter may itself run this pattern and so this very matcher. That works
    // because each_match keeps its position and slots in locals of its own.
    Compiled_Re* c;
    bool global;
    if (!re_compile(cx, input, re, flags, &c, &global)) return false;
    std::string_view text = *input.text;
    Cp_Conv cv(text);
    // One text per output of the replacement filter, the k-th output of each match extending the
    // k-th text. With "ab", the regex "." with g and the replacement "1", "2", the texts end as
    // "11" and "22".
    std::vector<std::string> results;
    int64_t prev = 0;
    bool ok = each_match(cx, *c, text, global, [&](const std::vector<int64_t>& s) {
        int64_t from = cv.cp_at(s[0]);
        std::string gap;
        if (from >= prev) {
            int64_t pb = cv.byte_at(prev), fb = cv.byte_at(from);
            gap = std::string(text.substr(size_t(pb), size_t(fb - pb)));
        }
        std::vector<std::pair<std::string, Jv>> named;
        for (int64_t i = 1; i <= c->re->ngroups; i++) {
            std::string name = group_name(*c, i);
            if (name.empty()) continue;
            int64_t a = s[size_t(2 * i)], b = s[size_t(2 * i + 1)];
            named.emplace_back(
                name,
                a < 0 || b < 0 ? Jv{} : jv_str(std::string(text.substr(size_t(a), size_t(b - a)))));
        }
        // The outputs are gathered first and appended afterwards, so all of them get the same gap
        // in front.
        std::vector<Jv> reps;
        auto each = [&](const Jv& v, const Path&) {
            reps.push_back(v);
            return true;
        };
        // The replacement runs with the object of named captures as its input, not with the text
        // being searched.
        if (!jq_eval(cx, call->list[1], env, named_captures(named), Path{}, out_of(each)))
            return false;
        for (size_t k = 0; k < reps.size(); k++) {
            if (k >= results.size()) results.emplace_back();
            if (reps[k].kind == Kind::String) {
                results[k] += gap;
                results[k] += *reps[k].text;
            } else if (reps[k].kind == Kind::Null) {
                // Null adds nothing, so the matched text is dropped and only the gap before it is
                // kept.
                results[k] += gap;
            } else {
                Jv sum;
                // jq_add is called to raise its own error for a string plus this kind of value;
                // the raise after it makes sure the run ends even if the addition succeeds.
                return jq_add(cx, jv_str(gap), reps[k], &sum) && jq_raise(cx, "cannot be added");
            }
        }
        prev = cv.cp_at(s[1]);
        return true;
    });
    if (!ok) return false;
    Path rp = result_path(path);
    // Reached with no match, and also when the replacement gave no output for any match: the input
    // passes through unchanged.
    if (results.empty()) return out(input, rp);
    std::string rest(text.substr(size_t(cv.byte_at(prev))));
    for (std::string& r : results)
        if (!out(jv_str(r + rest), rp)) return false;
    return true;
}

} // namespace

// The last line takes every key not tested above it, so another native needs its test before that
// line.
bool jq_regex_value(Tool_Ctx& cx, const std::string& key, const Jv& input,
                    const std::vector<Jv>& args, Jv* result) {
    if (key == "_match_impl/3") return match_impl(cx, input, args, result);
    if (key == "_split_re/2") return split_re(cx, input, args, result);
    return capture_object(cx, input, result);
}

bool jq_regex_sub(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path,
                  Out out) {
    // Every regex, then every flags value, each a substitution of its own.
    auto each_re = [&](const Jv& re, const Path&) {
        // The nesting sets the output order: for each regex all flags values are run before the
        // next regex. The argument list holds the regex at 0, the replacement at 1 and the flags
        // at 2.
        auto each_flags = [&](const Jv& flags, const Path&) {
            return sub_run(cx, n, env, input, re, flags, path, out);
        };
        return jq_eval(cx, n->list[2], env, input, Path{}, out_of(each_flags));
    };
    return jq_eval(cx, n->list[0], env, input, Path{}, out_of(each_re));
}

} // namespace kt::jq
