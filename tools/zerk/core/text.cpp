// The character model of texts and the text built-ins: length and search, splitting and
// joining, trimming and padding, case, slicing, characters and bytes, grapheme clusters and
// terminal width. Entry points in text.h and handlers.h; covered by
// tools/zerk/core/test/text_test.cpp.
#include "tools/zerk/core/text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "simdscan/simdscan.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/text_tables.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// pad_start and pad_end make at most this many columns: wide enough for any table, small
// enough that a mistaken width can't ask for gigabytes.
constexpr int64_t k_max_pad_width = 1048576;
// Unicode's code points, without the halves of UTF-16 surrogate pairs.
constexpr int64_t k_max_code_point = 0x10FFFF;
constexpr int64_t k_first_surrogate = 0xD800;
constexpr int64_t k_last_surrogate = 0xDFFF;

bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }
bool in(unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

const unsigned char* ubytes(Text_Obj* t) {
    return reinterpret_cast<const unsigned char*>(t->bytes());
}

} // namespace

size_t char_len(const unsigned char* p, size_t n) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(p[1]) ? 2 : 1;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3) return 1;
        bool second =
            c == 0xE0 ? in(p[1], 0xA0, 0xBF) : (c == 0xED ? in(p[1], 0x80, 0x9F) : cont(p[1]));
        return second && cont(p[2]) ? 3 : 1;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4) return 1;
        bool second =
            c == 0xF0 ? in(p[1], 0x90, 0xBF) : (c == 0xF4 ? in(p[1], 0x80, 0x8F) : cont(p[1]));
        return second && cont(p[2]) && cont(p[3]) ? 4 : 1;
    }
    return 1;
}

uint32_t char_code(const unsigned char* p, size_t, size_t len) {
    switch (len) {
    case 1: return p[0] < 0x80 ? p[0] : 0xFFFD;
    case 2: return (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
        return (uint32_t(p[0] & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) |
               (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    }
}

int64_t count_chars(const char* s, size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    int64_t count = 0;
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                count += 8;
                continue;
            }
        }
        i += char_len(p + i, n - i);
        ++count;
    }
    return count;
}

int64_t text_count(Text_Obj* t) {
    if (uint32_t c = cached_count1(t)) return static_cast<int64_t>(c) - 1;
    int64_t n = count_chars(t->bytes(), static_cast<size_t>(t->len));
    set_text_count(t, n);
    return n;
}

int64_t char_to_byte(Text_Obj* t, int64_t k) {
    if (text_count(t) == t->len) return k;
    const unsigned char* p = ubytes(t);
    size_t n = static_cast<size_t>(t->len), i = 0;
    for (int64_t c = 0; c < k && i < n; ++c) i += char_len(p + i, n - i);
    return static_cast<int64_t>(i);
}

Value char_text(Vm* vm, const char* p, size_t len) {
    if (len == 1 && static_cast<unsigned char>(p[0]) < 0x80) {
        Value& shared = vm->one_char[static_cast<unsigned char>(p[0])];
        if (shared == k_nil) {
            shared = text_new(vm, p, 1);
            set_text_count(as_text(shared), 1);
        }
        return shared;
    }
    Value v = text_new(vm, p, len);
    set_text_count(as_text(v), 1);
    return v;
}

namespace {

// A new text of the bytes, its count set when it is known (-1 when not).
Value make_text(Vm* vm, const char* p, size_t n, int64_t count) {
    Value v = text_new(vm, p, n);
    if (count >= 0) set_text_count(as_text(v), count);
    return v;
}

bool all_one_byte(Text_Obj* t) { return text_count(t) == t->len; }

// The first offset at or after start where part occurs, or -1; an empty part is found at start.
// (The byte scanner's vector search: find, contains, split, replace and count share it.)
int64_t text_index(std::string_view hay, std::string_view part, size_t start) {
    if (start > hay.size()) return -1;
    return simdscan::index(hay, part, static_cast<int64_t>(start));
}

// The offset of the next line feed at or after b, or the text's length.
size_t next_line_end(std::string_view s, size_t b) {
    return static_cast<size_t>(simdscan::index_any3(s, static_cast<int64_t>(b), '\n', '\n', '\n'));
}

int64_t byte_to_char(Text_Obj* t, int64_t b) {
    if (all_one_byte(t)) return b;
    return count_chars(t->bytes(), static_cast<size_t>(b));
}

bool texts_ok(Vm* vm, const char* name, const Value* args, int count) {
    bool ok = true;
    for (int i = 0; i < count; ++i)
        if (!need_text(vm, name, args[i])) ok = false; // a later message replaces an earlier one
    return ok;
}

// Whether x may be compared with an item of a list by index_of and contains: same type word.
int64_t list_index_of(Vm* vm, List_Obj* l, Value x, bool* failed) {
    *failed = false;
    const char* tw = type_word(x);
    for (int64_t i = 0; i < l->len; ++i) {
        Value item = l->items[i];
        if (std::strcmp(type_word(item), tw) != 0) continue;
        bool eq;
        if (!values_equal(vm, item, x, 0, &eq)) {
            *failed = true;
            return -1;
        }
        if (eq) return i;
    }
    return -1;
}

Value find_in(Vm* vm, Value text, Value part, Value from, bool has_from) {
    Text_Obj* t = as_text(text);
    int64_t count = text_count(t);
    int64_t f = 0;
    if (has_from) {
        f = int_of(from);
        if (f < 0) f = std::max<int64_t>(0, count + f);
        if (f > count) return make_small_int(-1);
    }
    int64_t off = char_to_byte(t, f);
    int64_t at = text_index(text_view(text), text_view(part), static_cast<size_t>(off));
    if (at < 0) return make_small_int(-1);
    return make_small_int(f + count_chars(t->bytes() + off, static_cast<size_t>(at - off)));
}

bool is_split_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

Value trim_ends(Vm* vm, const char* name, Value* args, int n, bool start, bool end) {
    if (!check_count(vm, name, n, 1, 2)) return k_nil;
    if (!need_text(vm, name, args[0])) return k_nil;
    bool with_set = n == 2 && args[1] != k_nil;
    if (with_set && !need_text(vm, name, args[1])) return k_nil;
    std::string_view s = text_view(args[0]);
    std::vector<std::string_view> set;
    if (with_set) {
        std::string_view cs = text_view(args[1]);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(cs.data());
        for (size_t i = 0; i < cs.size();) {
            size_t l = char_len(p + i, cs.size() - i);
            set.push_back(cs.substr(i, l));
            i += l;
        }
    }
    auto removable = [&](std::string_view ch) {
        if (with_set) return std::find(set.begin(), set.end(), ch) != set.end();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(ch.data());
        return is_white_space(char_code(p, ch.size(), ch.size()));
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t b = 0, e = s.size();
    if (start) {
        while (b < e) {
            size_t l = char_len(p + b, e - b);
            if (!removable(s.substr(b, l))) break;
            b += l;
        }
    }
    if (end && b < e) {
        // Characters are found from the front, so walk the kept part to find where each starts.
        std::vector<size_t> starts;
        for (size_t i = b; i < e;) {
            starts.push_back(i);
            i += char_len(p + i, e - i);
        }
        size_t k = starts.size();
        while (k > 0 && removable(s.substr(starts[k - 1], e - starts[k - 1]))) {
            e = starts[k - 1];
            --k;
        }
    }
    if (b == 0 && e == s.size()) return args[0];
    int64_t cnt = all_one_byte(as_text(args[0])) ? static_cast<int64_t>(e - b) : -1;
    return make_text(vm, s.data() + b, e - b, cnt);
}

// --- grapheme clusters and widths ---

Break_Class break_class(uint32_t c) {
    if (c < 0x20) return c == '\r' ? Gcb_CR : (c == '\n' ? Gcb_LF : Gcb_Control);
    if (c < 0x7F) return Gcb_Other;
    size_t lo = 0, hi = k_break_classes_size;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (c < k_break_classes[mid].lo) hi = mid;
        else if (c > k_break_classes[mid].hi) lo = mid + 1;
        else return static_cast<Break_Class>(k_break_classes[mid].cls);
    }
    return Gcb_Other;
}

bool pictographic(uint32_t c) {
    return c >= 0xA9 && base::in_ranges(k_pictographic, k_pictographic_size, c);
}

struct Cluster_Char {
    uint32_t cp;
    size_t len;
};

// The byte length of the grapheme cluster at s[i..).
size_t cluster_len(std::string_view s, size_t i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    size_t l = char_len(p + i, n - i);
    uint32_t prev_cp = char_code(p + i, n - i, l);
    Break_Class prev = break_class(prev_cp);
    bool pict_seq = pictographic(prev_cp); // ExtPict Extend* seen so far
    bool zwj_after_pict = false;
    int ri_count = prev == Gcb_RI ? 1 : 0;
    size_t k = i + l;
    while (k < n) {
        size_t cl = char_len(p + k, n - k);
        uint32_t cp = char_code(p + k, n - k, cl);
        Break_Class cur = break_class(cp);
        bool join;
        if (prev == Gcb_CR && cur == Gcb_LF) join = true;                               // GB3
        else if (prev == Gcb_Control || prev == Gcb_CR || prev == Gcb_LF) join = false; // GB4
        else if (cur == Gcb_Control || cur == Gcb_CR || cur == Gcb_LF) join = false;    // GB5
        else if (prev == Gcb_L && (cur == Gcb_L || cur == Gcb_V || cur == Gcb_LV || cur == Gcb_LVT))
            join = true; // GB6
        else if ((prev == Gcb_LV || prev == Gcb_V) && (cur == Gcb_V || cur == Gcb_T))
            join = true;                                                          // GB7
        else if ((prev == Gcb_LVT || prev == Gcb_T) && cur == Gcb_T) join = true; // GB8
        else if (cur == Gcb_Extend || cur == Gcb_ZWJ || cur == Gcb_SpacingMark)
            join = true;                                                              // GB9, 9a
        else if (prev == Gcb_Prepend) join = true;                                    // GB9b
        else if (zwj_after_pict && prev == Gcb_ZWJ && pictographic(cp)) join = true;  // GB11
        else if (prev == Gcb_RI && cur == Gcb_RI && (ri_count % 2) == 1) join = true; // GB12, 13
        else join = false;
        if (!join) break;
        zwj_after_pict = pict_seq && cur == Gcb_ZWJ;
        if (pictographic(cp)) pict_seq = true;
        else if (cur != Gcb_Extend) pict_seq = false; // an Extend keeps the sequence going
        ri_count = cur == Gcb_RI ? ri_count + 1 : 0;
        prev = cur;
        k += cl;
    }
    return k - i;
}

int cluster_width(std::string_view c) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c.data());
    size_t l = char_len(p, c.size());
    uint32_t cp = char_code(p, c.size(), l);
    Break_Class cls = break_class(cp);
    if (cls == Gcb_Control || cls == Gcb_CR || cls == Gcb_LF || cls == Gcb_Extend || cls == Gcb_ZWJ)
        return 0;
    if (cls == Gcb_RI) return l < c.size() ? 2 : 1;
    if (cp >= 0x1100 && base::in_ranges(base::wide_ranges, base::wide_count, cp)) return 2;
    if (cp >= 0x231A &&
        base::in_ranges(base::emoji_presentation_ranges, base::emoji_presentation_count, cp))
        return 2;
    if (c.find("\xEF\xB8\x8F") != std::string_view::npos &&
        base::in_ranges(base::emoji_ranges, base::emoji_count, cp))
        return 2; // text-style emoji asked to show as a picture
    return 1;
}

int64_t text_width(std::string_view s) {
    int64_t w = 0;
    bool ascii = true;
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80 || static_cast<unsigned char>(ch) < 0x20 ||
            ch == 0x7f) {
            ascii = false;
            break;
        }
    if (ascii) return static_cast<int64_t>(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t l = cluster_len(s, i);
        w += cluster_width(s.substr(i, l));
        i += l;
    }
    return w;
}

uint32_t map_case(const Case_Pair* table, size_t n, uint32_t cp) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (table[mid].from < cp) lo = mid + 1;
        else hi = mid;
    }
    return lo < n && table[lo].from == cp ? table[lo].to : cp;
}

Value change_case(Vm* vm, const char* name, Value* args, int n, bool up) {
    if (!check_count(vm, name, n, 1, 1) || !need_text(vm, name, args[0])) return k_nil;
    std::string_view s = text_view(args[0]);
    std::string& out = vm->tb;
    out.clear();
    out.reserve(s.size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    int64_t count = 0;
    for (size_t i = 0; i < s.size(); ++count) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out += static_cast<char>(up ? (c >= 'a' && c <= 'z' ? c - 32 : c)
                                        : (c >= 'A' && c <= 'Z' ? c + 32 : c));
            ++i;
            continue;
        }
        size_t l = char_len(p + i, s.size() - i);
        uint32_t cp = char_code(p + i, s.size() - i, l);
        cp = up ? map_case(k_upper, k_upper_size, cp) : map_case(k_lower, k_lower_size, cp);
        base::utf8_append(out, cp);
        i += l;
    }
    return make_text(vm, out.data(), out.size(), count);
}

Value pad(Vm* vm, const char* name, Value* args, int n, bool at_start) {
    if (!check_count(vm, name, n, 2, 3)) return k_nil;
    if (!need_text(vm, name, args[0]) || !need_whole(vm, name, args[1])) return k_nil;
    std::string_view fill = " ";
    if (n == 3) {
        if (!need_text(vm, name, args[2])) return k_nil;
        fill = text_view(args[2]);
    }
    if (text_width(fill) != 1) {
        set_err(vm, "%s's fill is one character one column wide, not %q", {name, fill});
        return k_nil;
    }
    int64_t width = int_of(args[1]);
    if (width > k_max_pad_width) {
        set_err(vm, "%s: a width of at most %d columns, not %d", {name, k_max_pad_width, width});
        return k_nil;
    }
    std::string_view s = text_view(args[0]);
    int64_t have = text_width(s);
    if (have >= width) return args[0];
    std::string& out = vm->tb;
    out.clear();
    if (!at_start) out.append(s);
    for (int64_t k = have; k < width; ++k) out.append(fill);
    if (at_start) out.append(s);
    return make_text(vm, out.data(), out.size(), -1);
}

} // namespace

// --- the built-ins ---

Value b_len(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "len", n, 1, 1)) return k_nil;
    Value x = args[0];
    if (is_text(x)) return make_small_int(text_count(as_text(x)));
    if (is_list(x)) return make_small_int(as_list(x)->len);
    if (is_map(x)) return make_small_int(as_map(x)->count);
    set_err(vm, "%s has no length", {a_type(x)});
    return k_nil;
}

Value b_byte_len(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "byte_len", n, 1, 1) || !need_text(vm, "byte_len", args[0])) return k_nil;
    return make_small_int(as_text(args[0])->len);
}

Value b_bytes(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "bytes", n, 1, 1) || !need_text(vm, "bytes", args[0])) return k_nil;
    Text_Obj* t = as_text(args[0]);
    List_Obj* l = list_new(vm, t->len);
    for (int64_t i = 0; i < t->len; ++i) l->items[i] = make_small_int(ubytes(t)[i]);
    l->len = t->len;
    return obj_value(l);
}

Value b_chars(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "chars", n, 1, 1)) return k_nil;
    if (!is_text(args[0])) {
        set_err(vm, "chars needs a text, not %s", {a_type(args[0])});
        return k_nil;
    }
    Text_Obj* t = as_text(args[0]);
    List_Obj* l = list_new(vm, text_count(t));
    const unsigned char* p = ubytes(t);
    size_t len = static_cast<size_t>(t->len);
    for (size_t i = 0; i < len;) {
        size_t cl = char_len(p + i, len - i);
        Value ch = char_text(vm, t->bytes() + i, cl);
        list_append(vm, l, ch);
        i += cl;
    }
    return obj_value(l);
}

Value b_find(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "find", n, 2, 3) || !texts_ok(vm, "find", args, 2)) return k_nil;
    if (n == 3 && !need_whole(vm, "find", args[2])) return k_nil;
    return find_in(vm, args[0], args[1], n == 3 ? args[2] : k_nil, n == 3);
}

Value b_rfind(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "rfind", n, 2, 2) || !texts_ok(vm, "rfind", args, 2)) return k_nil;
    Text_Obj* t = as_text(args[0]);
    std::string_view s = text_view(args[0]), part = text_view(args[1]);
    if (part.empty()) return make_small_int(text_count(t));
    size_t at = s.rfind(part);
    if (at == std::string_view::npos) return make_small_int(-1);
    return make_small_int(byte_to_char(t, static_cast<int64_t>(at)));
}

Value b_index_of(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "index_of", n, 2, 2)) return k_nil;
    if (is_text(args[0])) {
        if (!need_text(vm, "find", args[1])) return k_nil;
        return find_in(vm, args[0], args[1], k_nil, false);
    }
    if (!is_list(args[0])) {
        set_err(vm, "index_of needs a list or a text, not %s", {a_type(args[0])});
        return k_nil;
    }
    bool failed;
    int64_t i = list_index_of(vm, as_list(args[0]), args[1], &failed);
    return failed ? k_nil : make_small_int(i);
}

Value b_contains(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "contains", n, 2, 2)) return k_nil;
    if (is_list(args[0])) {
        bool failed;
        int64_t i = list_index_of(vm, as_list(args[0]), args[1], &failed);
        if (failed) return k_nil;
        return i >= 0 ? k_true : k_false;
    }
    if (!texts_ok(vm, "contains", args, 2)) return k_nil;
    return text_index(text_view(args[0]), text_view(args[1]), 0) >= 0 ? k_true : k_false;
}

Value b_starts_with(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "starts_with", n, 2, 2) || !texts_ok(vm, "starts_with", args, 2))
        return k_nil;
    return text_view(args[0]).starts_with(text_view(args[1])) ? k_true : k_false;
}

Value b_ends_with(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "ends_with", n, 2, 2) || !texts_ok(vm, "ends_with", args, 2)) return k_nil;
    return text_view(args[0]).ends_with(text_view(args[1])) ? k_true : k_false;
}

Value b_count(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "count", n, 2, 2)) return k_nil;
    if (is_list(args[0])) {
        List_Obj* l = as_list(args[0]);
        int64_t c = 0;
        for (int64_t i = 0; i < l->len; ++i) {
            bool eq;
            if (values_equal(vm, l->items[i], args[1], 0, &eq)) {
                if (eq) ++c;
            } else {
                vm->message.clear(); // a pair that can't be compared is simply not equal
            }
        }
        return make_small_int(c);
    }
    if (!texts_ok(vm, "count", args, 2)) return k_nil;
    std::string_view s = text_view(args[0]), part = text_view(args[1]);
    if (part.empty()) {
        set_err(vm, "count: there is nothing to count (the part is empty)");
        return k_nil;
    }
    int64_t c = 0;
    for (int64_t at = text_index(s, part, 0); at >= 0;
         at = text_index(s, part, static_cast<size_t>(at) + part.size()))
        ++c;
    return make_small_int(c);
}

Value b_split(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "split", n, 1, 3) || !need_text(vm, "split", args[0])) return k_nil;
    int64_t limit = -1;
    if (n == 3 && args[2] != k_nil) {
        if (!need_whole(vm, "split", args[2])) return k_nil;
        limit = int_of(args[2]);
        if (limit < 1) {
            set_err(vm, "split's count is how many pieces at most: 1 or more, not %d", {limit});
            return k_nil;
        }
    }
    Text_Obj* t = as_text(args[0]);
    bool one_byte = all_one_byte(t);
    std::string_view s = text_view(args[0]);
    bool at_blanks = n == 1 || args[1] == k_nil;
    std::string_view sep;
    if (!at_blanks) {
        if (!need_text(vm, "split", args[1])) return k_nil;
        sep = text_view(args[1]);
        if (sep.empty()) {
            set_err(vm, "split needs something to split at");
            return k_nil;
        }
    }
    // Two passes over the text: the first counts the pieces, so the list is made once at its
    // final size; the second makes them. One-byte pieces are the machine's shared texts and
    // empty ones share one text, so splitting a text into single characters allocates nothing
    // per piece.
    Value empty = k_nil;
    List_Obj* out = nullptr;
    auto piece = [&](size_t b, size_t e) {
        Value v;
        if (e == b) {
            if (empty == k_nil) empty = make_text(vm, s.data(), 0, 0);
            v = empty;
        } else if (e - b == 1 && static_cast<unsigned char>(s[b]) < 0x80) {
            v = char_text(vm, s.data() + b, 1);
        } else {
            v = make_text(vm, s.data() + b, e - b, one_byte ? static_cast<int64_t>(e - b) : -1);
        }
        out->items[out->len++] = v;
    };
    auto walk = [&](bool make) {
        int64_t count = 0;
        auto take = [&](size_t b, size_t e) {
            if (make) piece(b, e);
            ++count;
        };
        if (at_blanks) {
            size_t i = 0;
            while (i < s.size()) {
                while (i < s.size() && is_split_blank(s[i])) ++i;
                if (i >= s.size()) break;
                if (limit > 0 && count == limit - 1) {
                    take(i, s.size());
                    break;
                }
                size_t b = i;
                while (i < s.size() && !is_split_blank(s[i])) ++i;
                take(b, i);
            }
            return count;
        }
        size_t b = 0;
        for (;;) {
            if (limit > 0 && count == limit - 1) break;
            int64_t at = text_index(s, sep, b);
            if (at < 0) break;
            take(b, static_cast<size_t>(at));
            b = static_cast<size_t>(at) + sep.size();
        }
        take(b, s.size());
        return count;
    };
    out = list_new(vm, walk(false));
    walk(true);
    return obj_value(out);
}

Value b_lines(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "lines", n, 1, 1) || !need_text(vm, "lines", args[0])) return k_nil;
    std::string_view s = text_view(args[0]);
    bool one_byte = all_one_byte(as_text(args[0]));
    List_Obj* out = list_new(vm, 0);
    size_t b = 0;
    while (b < s.size()) {
        size_t e = next_line_end(s, b);
        size_t end = e;
        if (end > b && s[end - 1] == '\r') --end;
        Value v =
            make_text(vm, s.data() + b, end - b, one_byte ? static_cast<int64_t>(end - b) : -1);
        list_append(vm, out, v);
        if (e == s.size()) break;
        b = e + 1;
    }
    return obj_value(out);
}

bool split_step(Vm* vm, Value* r) {
    if (!need_text(vm, "split", r[1])) return false;
    Text_Obj* t = as_text(r[1]);
    std::string_view s = text_view(r[1]);
    size_t i = static_cast<size_t>(int_of(r[2]));
    while (i < s.size() && is_split_blank(s[i])) ++i;
    if (i >= s.size()) return false;
    size_t b = i;
    while (i < s.size() && !is_split_blank(s[i])) ++i;
    if (i - b == 1 && static_cast<unsigned char>(s[b]) < 0x80)
        r[0] = char_text(vm, s.data() + b, 1);
    else
        r[0] =
            make_text(vm, s.data() + b, i - b, all_one_byte(t) ? static_cast<int64_t>(i - b) : -1);
    r[2] = make_small_int(static_cast<int64_t>(i));
    return true;
}

void take_line(Vm* vm, std::string_view s, size_t b, bool one_byte, Value* r) {
    size_t e = next_line_end(s, b);
    size_t end = e;
    if (end > b && s[end - 1] == '\r') --end;
    r[0] = make_text(vm, s.data() + b, end - b, one_byte ? static_cast<int64_t>(end - b) : -1);
    r[2] = make_small_int(static_cast<int64_t>(e == s.size() ? e : e + 1));
}

bool lines_step(Vm* vm, Value* r) {
    if (!need_text(vm, "lines", r[1])) return false;
    std::string_view s = text_view(r[1]);
    size_t b = static_cast<size_t>(int_of(r[2]));
    if (b >= s.size()) return false;
    take_line(vm, s, b, all_one_byte(as_text(r[1])), r);
    return true;
}

Value b_join(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "join", n, 1, 2) || !need_list(vm, "join", args[0])) return k_nil;
    std::string_view sep;
    if (n == 2) {
        if (!need_text(vm, "join", args[1])) return k_nil;
        sep = text_view(args[1]);
    }
    List_Obj* l = as_list(args[0]);
    std::string& out = vm->tb;
    out.clear();
    for (int64_t i = 0; i < l->len; ++i) {
        if (i) out.append(sep);
        write_value(out, l->items[i], false, 0);
    }
    return make_text(vm, out.data(), out.size(), -1);
}

Value b_replace(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "replace", n, 3, 3) || !texts_ok(vm, "replace", args, 3)) return k_nil;
    std::string_view s = text_view(args[0]), old = text_view(args[1]), with = text_view(args[2]);
    if (old.empty()) {
        set_err(vm, "replace: there is nothing to replace (old is empty)");
        return k_nil;
    }
    std::string& out = vm->tb;
    out.clear();
    size_t b = 0;
    for (int64_t at = text_index(s, old, 0); at >= 0; at = text_index(s, old, b)) {
        out.append(s.substr(b, static_cast<size_t>(at) - b));
        out.append(with);
        b = static_cast<size_t>(at) + old.size();
    }
    out.append(s.substr(b));
    return make_text(vm, out.data(), out.size(), -1);
}

Value b_repeat(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "repeat", n, 2, 2) || !need_text(vm, "repeat", args[0]) ||
        !need_whole(vm, "repeat", args[1]))
        return k_nil;
    int64_t times = int_of(args[1]);
    Text_Obj* t = as_text(args[0]);
    int64_t len = t->len;
    if (times < 0 || (len > 0 && times > (int64_t(1) << 30) / len)) {
        set_err(vm,
                "repeat: the count is 0 or more and the result at most 1 GB, not %d times %d bytes",
                {times, len});
        return k_nil;
    }
    size_t total = static_cast<size_t>(times * len);
    auto* r = static_cast<Text_Obj*>(obj_new(vm, sizeof(Text_Obj) + total, Obj_Kind::Text));
    r->hash = 0;
    r->count1 = 0;
    r->len = static_cast<int64_t>(total);
    // One copy of the text, then the part already made copied onto its end, doubling each time:
    // a few large copies instead of one small copy per repetition.
    if (total > 0) {
        std::memcpy(r->bytes(), t->bytes(), static_cast<size_t>(len));
        for (size_t done = static_cast<size_t>(len); done < total;) {
            size_t step = std::min(done, total - done);
            std::memcpy(r->bytes() + done, r->bytes(), step);
            done += step;
        }
    }
    if (uint32_t c = cached_count1(t)) set_text_count(r, (static_cast<int64_t>(c) - 1) * times);
    return obj_value(r);
}

Value b_trim(Vm* vm, Value* args, int n) { return trim_ends(vm, "trim", args, n, true, true); }
Value b_trim_start(Vm* vm, Value* args, int n) {
    return trim_ends(vm, "trim_start", args, n, true, false);
}
Value b_trim_end(Vm* vm, Value* args, int n) {
    return trim_ends(vm, "trim_end", args, n, false, true);
}

Value b_pad_start(Vm* vm, Value* args, int n) { return pad(vm, "pad_start", args, n, true); }
Value b_pad_end(Vm* vm, Value* args, int n) { return pad(vm, "pad_end", args, n, false); }

Value b_slice(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "slice", n, 2, 3)) return k_nil;
    Value x = args[0];
    if (!is_text(x) && !is_list(x)) {
        set_err(vm, "slice needs a text or a list, not %s", {a_type(x)});
        return k_nil;
    }
    if (!need_whole(vm, "slice", args[1])) return k_nil;
    if (n == 3 && !need_whole(vm, "slice", args[2])) return k_nil;
    int64_t len = is_text(x) ? text_count(as_text(x)) : as_list(x)->len;
    int64_t from = int_of(args[1]);
    int64_t to = n == 3 ? int_of(args[2]) : len;
    if (from < 0) from += len;
    if (to < 0) to += len;
    if (from < 0) from = 0;
    if (to < 0) to = 0;
    if (from > len) from = len;
    if (to < from) to = from;
    if (to > len) to = len;
    if (is_list(x)) {
        List_Obj* l = as_list(x);
        List_Obj* r = list_new(vm, to - from);
        if (to > from) std::memcpy(r->items, l->items + from, static_cast<size_t>(to - from) * 8);
        r->len = to - from;
        return obj_value(r);
    }
    Text_Obj* t = as_text(x);
    int64_t b = char_to_byte(t, from);
    int64_t e = to;
    if (!all_one_byte(t)) {
        const unsigned char* p = ubytes(t);
        size_t i = static_cast<size_t>(b);
        for (int64_t c = from; c < to; ++c) i += char_len(p + i, static_cast<size_t>(t->len) - i);
        e = static_cast<int64_t>(i);
    }
    return make_text(vm, t->bytes() + b, static_cast<size_t>(e - b), to - from);
}

Value b_upper(Vm* vm, Value* args, int n) { return change_case(vm, "upper", args, n, true); }
Value b_lower(Vm* vm, Value* args, int n) { return change_case(vm, "lower", args, n, false); }

Value b_reverse(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "reverse", n, 1, 1)) return k_nil;
    Value x = args[0];
    if (is_list(x)) {
        List_Obj* l = as_list(x);
        List_Obj* r = list_new(vm, l->len);
        for (int64_t i = 0; i < l->len; ++i) r->items[i] = l->items[l->len - 1 - i];
        r->len = l->len;
        return obj_value(r);
    }
    if (!is_text(x)) {
        set_err(vm, "reverse needs a list here, not %s", {a_type(x)});
        return k_nil;
    }
    Text_Obj* t = as_text(x);
    size_t len = static_cast<size_t>(t->len);
    std::string& out = vm->tb;
    out.assign(len, '\0');
    const unsigned char* p = ubytes(t);
    for (size_t i = 0; i < len;) {
        size_t cl = char_len(p + i, len - i);
        std::memcpy(out.data() + (len - i - cl), p + i, cl);
        i += cl;
    }
    return make_text(vm, out.data(), len,
                     cached_count1(t) ? static_cast<int64_t>(cached_count1(t)) - 1 : -1);
}

Value b_ord(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "ord", n, 1, 1)) return k_nil;
    Value x = args[0];
    if (!is_text(x) || text_count(as_text(x)) != 1) {
        set_err(vm, "ord needs a text of one character, not %s", {value_text(x)});
        return k_nil;
    }
    Text_Obj* t = as_text(x);
    const unsigned char* p = ubytes(t);
    size_t len = static_cast<size_t>(t->len);
    if (len == 1) return make_small_int(p[0]);
    return make_small_int(char_code(p, len, len));
}

Value b_chr(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "chr", n, 1, 1) || !need_whole(vm, "chr", args[0])) return k_nil;
    int64_t c = int_of(args[0]);
    if (c < 0 || c > k_max_code_point || (c >= k_first_surrogate && c <= k_last_surrogate)) {
        set_err(vm, "%d is not a character's number (0 to 1114111, without 55296 to 57343)", {c});
        return k_nil;
    }
    char buf[4];
    size_t len = base::utf8_encode(static_cast<uint32_t>(c), buf);
    return char_text(vm, buf, len);
}

Value b_graphemes(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "graphemes", n, 1, 1) || !need_text(vm, "graphemes", args[0]))
        return k_nil;
    std::string_view s = text_view(args[0]);
    List_Obj* out = list_new(vm, 0);
    for (size_t i = 0; i < s.size();) {
        size_t l = cluster_len(s, i);
        Value v = l == 1 ? char_text(vm, s.data() + i, 1) : make_text(vm, s.data() + i, l, -1);
        list_append(vm, out, v);
        i += l;
    }
    return obj_value(out);
}

Value b_width(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "width", n, 1, 1) || !need_text(vm, "width", args[0])) return k_nil;
    return make_small_int(text_width(text_view(args[0])));
}

} // namespace zerk_core
