// Pattern compiling with the machine's cache, searches (whole text or line by line), and the
// built-ins re_test, re_match, re_find_all, re_replace and re_split. Entry points in regex.h;
// covered by tools/zerk/core/test/regex_test.cpp and tools/zerk/core/test/regex_fuzz.cpp.
#include "tools/zerk/core/regex.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "regex/regex.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/text.h"

namespace zerk_core {

struct Pattern_Cache {
    struct Entry {
        regex::Regex* program = nullptr;
        std::unique_ptr<regex::Matcher> matcher;
    };
    // Key: the flag bits, the line mode and the pattern's bytes, as one string.
    std::unordered_map<std::string, Entry> entries;
};

namespace {

// The engine's flag bits that the letters i, x and s stand for.
constexpr uint16_t k_flag_icase = regex::Icase;
constexpr uint16_t k_flag_extended = regex::Extended;
constexpr uint16_t k_flag_dotall = regex::Dotall;

std::string cache_key(std::string_view pattern, uint16_t flags, bool line_mode) {
    std::string key;
    key.reserve(pattern.size() + 3);
    key += static_cast<char>(flags & 0xff);
    key += static_cast<char>(flags >> 8);
    key += line_mode ? '1' : '0';
    key.append(pattern);
    return key;
}

bool holds_line_end(std::string_view pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\n') return true;
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 'n') return true;
            ++i; // the escaped byte goes with the backslash
        }
    }
    return false;
}

// Whether every match must begin where the searched text begins; errs towards no.
bool is_anchored(std::string_view p) {
    size_t i = 0;
    while (i < p.size() && p[i] == '(') ++i;
    if (i >= p.size() || p[i] != '^') return false;
    bool in_brackets = false;
    int depth = 0;
    for (size_t k = 0; k < p.size(); ++k) {
        char c = p[k];
        if (c == '\\') {
            ++k;
        } else if (in_brackets) {
            if (c == ']') in_brackets = false;
        } else if (c == '[') {
            in_brackets = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '|' && depth == 0) {
            return false;
        }
    }
    return p[0] != '(' || p.find('|') == std::string_view::npos;
}

// The search confined to the window [ws, we) of the subject.
bool search_in(Vm* vm, const char* name, const Compiled_Pattern& p, std::string_view subject,
               int64_t ws, int64_t start, int64_t we, int64_t* slots, bool* found) {
    int64_t nslots = 2 * (p.groups + 1);
    std::string_view window = subject.substr(static_cast<size_t>(ws), static_cast<size_t>(we - ws));
    regex::Find f = regex::find_at(*p.matcher, window, start - ws,
                                   std::span<int64_t>(slots, static_cast<size_t>(nslots)));
    if (p.matcher->stopped) {
        set_err(vm,
                "%s: the pattern is too costly for this text (it would try too many ways); make it "
                "plainer",
                {name});
        return false;
    }
    *found = f.found;
    if (f.found)
        for (int64_t k = 0; k < nslots; ++k)
            if (slots[k] >= 0) slots[k] += ws;
    return true;
}

// Where the next search begins after a match from s to e, or -1 when none is left.
int64_t next_start(std::string_view subject, const int64_t* slots) {
    int64_t s = slots[0], e = slots[1], n = static_cast<int64_t>(subject.size());
    if (s < e) return e;
    if (e >= n) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(subject.data());
    return e + static_cast<int64_t>(char_len(p + e, static_cast<size_t>(n - e)));
}

Value match_list(Vm* vm, std::string_view subject, const int64_t* slots, int64_t groups) {
    List_Obj* l = list_new(vm, groups + 1);
    for (int64_t k = 0; k <= groups; ++k) {
        int64_t s = slots[2 * k], e = slots[2 * k + 1];
        l->items[k] =
            s >= 0 && e >= s ? text_new(vm, subject.data() + s, static_cast<size_t>(e - s)) : k_nil;
    }
    l->len = groups + 1;
    return obj_value(l);
}

// The pattern and flags of a call: texts (nil flags mean none), then compiled.
bool pattern_of(Vm* vm, const char* name, Value pattern, Value flags, Compiled_Pattern* out) {
    if (!need_text(vm, name, pattern)) return false;
    if (flags != k_nil && !need_text(vm, name, flags)) return false;
    return re_compile(vm, name, text_view(pattern),
                      flags == k_nil ? std::string_view{} : text_view(flags), out);
}

// The subject and the pattern of the built-ins that take (text, pattern, flags?).
bool subject_and_pattern(Vm* vm, const char* name, Value* args, int n, Compiled_Pattern* p) {
    return check_count(vm, name, n, 2, 3) && need_text(vm, name, args[0]) &&
           pattern_of(vm, name, args[1], n == 3 ? args[2] : k_nil, p);
}

struct Slots {
    std::vector<int64_t> v;
    explicit Slots(const Compiled_Pattern& p) : v(static_cast<size_t>(2 * (p.groups + 1)), -1) {}
    int64_t* data() { return v.data(); }
};

// Appends the template with its $ references filled from the match; false with the error set.
bool expand(Vm* vm, std::string& out, std::string_view tpl, std::string_view subject,
            const int64_t* slots, const Compiled_Pattern& p) {
    auto group = [&](int64_t g) {
        if (g > p.groups) {
            set_err(vm, "re_replace: %q names a group the pattern doesn't have", {tpl});
            return false;
        }
        int64_t s = slots[2 * g], e = slots[2 * g + 1];
        if (s >= 0 && e >= s) out.append(subject.data() + s, static_cast<size_t>(e - s));
        return true;
    };
    for (size_t i = 0; i < tpl.size(); ++i) {
        char c = tpl[i];
        if (c != '$' || i + 1 == tpl.size()) {
            out += c;
            continue;
        }
        char d = tpl[i + 1];
        if (d == '$') {
            out += '$';
            ++i;
        } else if (d >= '0' && d <= '9') {
            if (!group(d - '0')) return false;
            ++i;
        } else if (d == '{') {
            size_t close = tpl.find('}', i + 2);
            if (close == std::string_view::npos) {
                out += "${";
                ++i;
                continue;
            }
            std::string_view name = tpl.substr(i + 2, close - i - 2);
            int64_t g = -1;
            const regex::Regex* re = p.program;
            for (int64_t k = 0; k <= p.groups && g < 0; ++k)
                if (re->group_names && re->group_names[k].view() == name) g = k;
            if (g < 0) {
                bool digits = !name.empty();
                int64_t v = 0;
                for (char ch : name) {
                    if (ch < '0' || ch > '9') digits = false;
                    else if (v <= p.groups) v = v * 10 + (ch - '0');
                }
                g = digits ? v : p.groups + 1;
            }
            if (!group(g)) return false;
            i = close;
        } else {
            out += '$';
            out += d;
            ++i;
        }
    }
    return true;
}

} // namespace

bool re_compile(Vm* vm, const char* name, std::string_view pattern, std::string_view flags,
                Compiled_Pattern* out) {
    uint16_t bits = 0;
    bool line_mode = false;
    const auto* fp = reinterpret_cast<const unsigned char*>(flags.data());
    for (size_t i = 0; i < flags.size();) {
        size_t len = char_len(fp + i, flags.size() - i);
        uint32_t c = char_code(fp + i, flags.size() - i, len);
        switch (c) {
        case 'i': bits |= k_flag_icase; break;
        case 'x': bits |= k_flag_extended; break;
        case 's': bits |= k_flag_dotall; break;
        case 'm': line_mode = true; break;
        default:
            set_err(vm, "%s: %s is not a flag (i, m, s or x)",
                    {name, "'" + std::string(flags.substr(i, len)) + "'"});
            return false;
        }
        i += len;
    }
    if (line_mode && holds_line_end(pattern)) {
        set_err(vm,
                "%s: with \"m\" each line is matched on its own, so the \\n in %q never matches; "
                "leave \"m\" off (with (?m) in the pattern if ^ and $ should still match at every "
                "line)",
                {name, pattern});
        return false;
    }
    if (!vm->patterns) vm->patterns = new Pattern_Cache;
    std::string key = cache_key(pattern, bits, line_mode);
    auto it = vm->patterns->entries.find(key);
    if (it == vm->patterns->entries.end()) {
        regex::Regex_Options opts;
        opts.flags = bits;
        regex::Compiled c = regex::compile(pattern, opts);
        if (!c.regex) {
            set_err(vm,
                    "%s: the pattern %q is not a regular expression this understands: %s (at %d)",
                    {name, pattern, std::string(regex::fixed_text(c.error)), c.error.offset});
            return false;
        }
        Pattern_Cache::Entry e;
        e.program = c.regex;
        e.matcher = std::make_unique<regex::Matcher>();
        regex::matcher_init(*e.matcher, c.regex);
        it = vm->patterns->entries.emplace(std::move(key), std::move(e)).first;
    }
    out->program = it->second.program;
    out->matcher = it->second.matcher.get();
    out->line_mode = line_mode;
    out->anchored = is_anchored(pattern);
    out->groups = it->second.program->ngroups;
    return true;
}

bool re_search(Vm* vm, const char* name, const Compiled_Pattern& p, std::string_view subject,
               int64_t start, int64_t* slots, bool* found) {
    int64_t n = static_cast<int64_t>(subject.size());
    *found = false;
    if (!p.line_mode) return search_in(vm, name, p, subject, 0, start, n, slots, found);
    while (start <= n) {
        size_t nl_before = start == 0 ? std::string_view::npos
                                      : subject.rfind('\n', static_cast<size_t>(start - 1));
        int64_t line_start =
            nl_before == std::string_view::npos ? 0 : static_cast<int64_t>(nl_before) + 1;
        size_t nl = subject.find('\n', static_cast<size_t>(start));
        int64_t line_end = nl == std::string_view::npos ? n : static_cast<int64_t>(nl);
        if (start == line_start || !p.anchored) {
            if (!search_in(vm, name, p, subject, line_start, start, line_end, slots, found))
                return false;
            if (*found) return true;
        }
        if (nl == std::string_view::npos) break;
        start = line_end + 1;
    }
    return true;
}

int64_t pattern_cache_size(const Vm* vm) {
    return vm->patterns ? static_cast<int64_t>(vm->patterns->entries.size()) : 0;
}

void pattern_cache_free(Vm* vm) {
    if (!vm->patterns) return;
    for (auto& [key, e] : vm->patterns->entries) {
        regex::matcher_destroy(*e.matcher);
        regex::destroy(e.program);
    }
    delete vm->patterns;
    vm->patterns = nullptr;
}

Value b_re_test(Vm* vm, Value* args, int n) {
    Compiled_Pattern p;
    if (!subject_and_pattern(vm, "re_test", args, n, &p)) return k_nil;
    Slots slots(p);
    bool found;
    if (!re_search(vm, "re_test", p, text_view(args[0]), 0, slots.data(), &found)) return k_nil;
    return found ? k_true : k_false;
}

Value b_re_match(Vm* vm, Value* args, int n) {
    Compiled_Pattern p;
    if (!subject_and_pattern(vm, "re_match", args, n, &p)) return k_nil;
    Slots slots(p);
    bool found;
    std::string_view s = text_view(args[0]);
    if (!re_search(vm, "re_match", p, s, 0, slots.data(), &found)) return k_nil;
    return found ? match_list(vm, s, slots.data(), p.groups) : k_nil;
}

Value b_re_find_all(Vm* vm, Value* args, int n) {
    Compiled_Pattern p;
    if (!subject_and_pattern(vm, "re_find_all", args, n, &p)) return k_nil;
    Slots slots(p);
    std::string_view s = text_view(args[0]);
    List_Obj* out = list_new(vm, 0);
    args[n] = obj_value(out);
    for (int64_t pos = 0; pos >= 0 && pos <= static_cast<int64_t>(s.size());) {
        bool found;
        if (!re_search(vm, "re_find_all", p, s, pos, slots.data(), &found)) return k_nil;
        if (!found) break;
        list_append(vm, out, match_list(vm, s, slots.data(), p.groups));
        pos = next_start(s, slots.data());
    }
    return args[n];
}

Value b_re_split(Vm* vm, Value* args, int n) {
    Compiled_Pattern p;
    if (!subject_and_pattern(vm, "re_split", args, n, &p)) return k_nil;
    Slots slots(p);
    std::string_view s = text_view(args[0]);
    List_Obj* out = list_new(vm, 0);
    args[n] = obj_value(out);
    int64_t last = 0;
    for (int64_t pos = 0; pos >= 0 && pos <= static_cast<int64_t>(s.size());) {
        bool found;
        if (!re_search(vm, "re_split", p, s, pos, slots.data(), &found)) return k_nil;
        if (!found) break;
        if (slots.v[0] < slots.v[1]) {
            list_append(vm, out,
                        text_new(vm, s.data() + last, static_cast<size_t>(slots.v[0] - last)));
            last = slots.v[1];
        }
        pos = next_start(s, slots.data());
    }
    list_append(vm, out, text_new(vm, s.data() + last, s.size() - static_cast<size_t>(last)));
    return args[n];
}

Value b_re_replace(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "re_replace", n, 3, 4) || !need_text(vm, "re_replace", args[0]))
        return k_nil;
    Value with = args[2];
    if (!is_text(with) && !is_function(with)) {
        set_err(vm, "%s needs a text here, not %s", {"re_replace", a_type(with)});
        return k_nil;
    }
    Compiled_Pattern p;
    if (!pattern_of(vm, "re_replace", args[1], n == 4 ? args[3] : k_nil, &p)) return k_nil;
    Slots slots(p);
    std::string out;
    int64_t prev = 0;
    for (int64_t pos = 0; pos >= 0;) {
        // The subject is read again each round: a replacement function may run the collector,
        // but the text itself stays where it is (texts never move).
        std::string_view s = text_view(args[0]);
        if (pos > static_cast<int64_t>(s.size())) break;
        bool found;
        if (!re_search(vm, "re_replace", p, s, pos, slots.data(), &found)) return k_nil;
        if (!found) break;
        out.append(s.data() + prev, static_cast<size_t>(slots.v[0] - prev));
        if (is_text(with)) {
            if (!expand(vm, out, text_view(with), s, slots.data(), p)) return k_nil;
        } else {
            args[n] = match_list(vm, s, slots.data(), p.groups);
            Value got;
            if (!call_value(vm, args + n + 1, with, &args[n], 1, &got)) return k_nil;
            if (!is_text(got)) {
                set_err(vm, "re_replace: the function gave %s, not a text, for %q",
                        {a_type(got), s.substr(static_cast<size_t>(slots.v[0]),
                                               static_cast<size_t>(slots.v[1] - slots.v[0]))});
                return k_nil;
            }
            out.append(text_view(got));
        }
        prev = slots.v[1];
        pos = next_start(s, slots.data());
    }
    std::string_view s = text_view(args[0]);
    out.append(s.data() + prev, s.size() - static_cast<size_t>(prev));
    return text_new(vm, out);
}

} // namespace zerk_core
