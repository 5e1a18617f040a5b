// tr: translates, deletes or squeezes bytes of standard input, chosen by one or two sets that
// are parsed (tr_parse), expanded (tr_expand) and turned into three 256-entry tables streamed
// over the input (tr_run). Rows in tools/cmd/test/filters_test.cpp.
#include <cstring>
#include <string>
#include <vector>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

enum class Tr_Elem_Kind : uint8_t { Chars = 0, Class = 1, Equiv = 2, Repeat = 3 };

struct Tr_Elem {
    Tr_Elem_Kind kind = Tr_Elem_Kind::Chars;
    std::vector<uint8_t> bytes;
    std::string name;
    int64_t count = 0;
    int64_t start = 0;
};

struct Tr_Set {
    std::vector<Tr_Elem> elements;
    int64_t zero_repeats = 0;
    bool has_class = false;
    bool has_equiv = false;
    bool has_other_class = false;
};

// Repeat counts stop growing here.
constexpr int64_t Max_Repeat = 1073741824;
constexpr size_t Tr_Buf = 65536;

constexpr Opt_Spec tr_opts[] = {
    {'c', "complement", Opt_Arg::None, 1},      {'C', {}, Opt_Arg::None, 1},
    {'d', "delete", Opt_Arg::None, 2},          {'s', "squeeze-repeats", Opt_Arg::None, 3},
    {'t', "truncate-set1", Opt_Arg::None, 4},   {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char tr_help[] =
    "Usage: tr [OPTION]... STRING1 [STRING2]\n"
    "Translate, squeeze, and/or delete characters from standard input,\n"
    "writing to standard output.  STRING1 and STRING2 specify arrays of\n"
    "characters ARRAY1 and ARRAY2 that control the action.\n"
    "\n"
    "  -c, -C, --complement    use the complement of ARRAY1\n"
    "  -d, --delete            delete characters in ARRAY1, do not translate\n"
    "  -s, --squeeze-repeats   replace each sequence of a repeated character\n"
    "                            that is listed in the last specified ARRAY,\n"
    "                            with a single occurrence of that character\n"
    "  -t, --truncate-set1     first truncate ARRAY1 to length of ARRAY2\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "ARRAYs are specified as strings of characters.  Most represent themselves.\n"
    "Interpreted sequences are:\n"
    "\n"
    "  \\NNN            character with octal value NNN (1 to 3 octal digits)\n"
    "  \\\\              backslash\n"
    "  \\a              audible BEL\n"
    "  \\b              backspace\n"
    "  \\f              form feed\n"
    "  \\n              new line\n"
    "  \\r              return\n"
    "  \\t              horizontal tab\n"
    "  \\v              vertical tab\n"
    "  CHAR1-CHAR2     all characters from CHAR1 to CHAR2 in ascending order\n"
    "  [CHAR*]         in ARRAY2, copies of CHAR until length of ARRAY1\n"
    "  [CHAR*REPEAT]   REPEAT copies of CHAR, REPEAT octal if starting with 0\n"
    "  [:alnum:]       all letters and digits\n"
    "  [:alpha:]       all letters\n"
    "  [:blank:]       all horizontal whitespace\n"
    "  [:cntrl:]       all control characters\n"
    "  [:digit:]       all digits\n"
    "  [:graph:]       all printable characters, not including space\n"
    "  [:lower:]       all lower case letters\n"
    "  [:print:]       all printable characters, including space\n"
    "  [:punct:]       all punctuation characters\n"
    "  [:space:]       all horizontal or vertical whitespace\n"
    "  [:upper:]       all upper case letters\n"
    "  [:xdigit:]      all hexadecimal digits\n"
    "  [=CHAR=]        all characters which are equivalent to CHAR\n"
    "\n"
    "Translation occurs if -d is not given and both STRING1 and STRING2 appear.\n"
    "-t may be used only when translating.  ARRAY2 is extended to length of\n"
    "ARRAY1 by repeating its last character as necessary.  Excess characters\n"
    "of ARRAY2 are ignored.  Character classes expand in unspecified order;\n"
    "while translating, [:lower:] and [:upper:] may be used in pairs to\n"
    "specify case conversion.  Squeezing occurs after translation or deletion.\n";

void usage_hint_line(Tool_Ctx& cx, std::string_view text) {
    std::string s;
    if (!text.empty()) s.append(text).push_back('\n');
    s.append("Try '").append(cx.prog).append(" --help' for more information.\n");
    err_write(cx, s);
}

void add_char(std::vector<Tr_Elem>& els, uint8_t b) {
    if (els.empty() || els.back().kind != Tr_Elem_Kind::Chars) els.push_back({});
    els.back().bytes.push_back(b);
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The byte the characters at `at` stand for, and how many characters that took.
uint8_t tr_char(Tool_Ctx& cx, std::string_view s, size_t at, size_t* used) {
    if (s[at] != '\\') {
        *used = 1;
        return uint8_t(s[at]);
    }
    if (at + 1 >= s.size()) {
        fail(cx, "warning: an unescaped backslash at end of string is not portable");
        *used = 1;
        return '\\';
    }
    char c = s[at + 1];
    if (is_octal(c)) {
        unsigned v = unsigned(c - '0');
        size_t i = at + 2;
        while (i < s.size() && i < at + 4 && is_octal(s[i]) && v <= 31)
            v = v * 8 + unsigned(s[i++] - '0');
        *used = i - at;
        return uint8_t(v);
    }
    *used = 2;
    switch (c) {
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return uint8_t(c);
    }
}

bool class_bytes(std::string_view name, std::vector<uint8_t>& out) {
    auto add_if = [&](bool (*pred)(int)) {
        for (int b = 0; b < 128; b++)
            if (pred(b)) out.push_back(uint8_t(b));
    };
    auto upper = [](int b) { return b >= 'A' && b <= 'Z'; };
    auto lower = [](int b) { return b >= 'a' && b <= 'z'; };
    auto digit = [](int b) { return b >= '0' && b <= '9'; };
    if (name == "alnum")
        add_if([](int b) {
            return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
        });
    else if (name == "alpha")
        add_if([](int b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); });
    else if (name == "blank") add_if([](int b) { return b == 9 || b == 32; });
    else if (name == "cntrl") add_if([](int b) { return b < 32 || b == 127; });
    else if (name == "digit") add_if(digit);
    else if (name == "graph") add_if([](int b) { return b >= 33 && b <= 126; });
    else if (name == "lower") add_if(lower);
    else if (name == "print") add_if([](int b) { return b >= 32 && b <= 126; });
    else if (name == "punct")
        add_if([](int b) {
            return b >= 33 && b <= 126 &&
                   !((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'));
        });
    else if (name == "space") add_if([](int b) { return (b >= 9 && b <= 13) || b == 32; });
    else if (name == "upper") add_if(upper);
    else if (name == "xdigit")
        add_if([](int b) {
            return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
        });
    else return false;
    return true;
}

bool tr_parse(Tool_Ctx& cx, std::string_view s, Tr_Set& set) {
    size_t i = 0, n = s.size();
    while (i < n) {
        if (s[i] == '[' && i + 1 < n && s[i + 1] == ':') {
            size_t close = s.find(":]", i + 2);
            if (close != std::string_view::npos) {
                std::string name(s.substr(i + 2, close - i - 2));
                Tr_Elem e;
                e.kind = Tr_Elem_Kind::Class;
                if (!class_bytes(name, e.bytes)) {
                    fail(cx, "invalid character class %s", quote(name).data());
                    return false;
                }
                e.name = name;
                set.has_class = true;
                if (name != "upper" && name != "lower") set.has_other_class = true;
                set.elements.push_back(std::move(e));
                i = close + 2;
                continue;
            }
        }
        if (s[i] == '[' && i + 1 < n && s[i + 1] == '=') {
            size_t close = s.find("=]", i + 2);
            if (close != std::string_view::npos) {
                std::string_view inner = s.substr(i + 2, close - i - 2);
                size_t used = 0;
                uint8_t b = inner.empty() ? 0 : tr_char(cx, inner, 0, &used);
                if (inner.empty() || used != inner.size()) {
                    std::string t(inner);
                    fail(cx, "%s: equivalence class operand must be a single character", t.c_str());
                    return false;
                }
                Tr_Elem e;
                e.kind = Tr_Elem_Kind::Equiv;
                e.bytes.push_back(b);
                set.has_equiv = true;
                set.elements.push_back(std::move(e));
                i = close + 2;
                continue;
            }
        }
        if (s[i] == '[' && i + 1 < n) {
            size_t used = 0;
            uint8_t c = tr_char(cx, s, i + 1, &used);
            size_t star = i + 1 + used;
            size_t close =
                star < n && s[star] == '*' ? s.find(']', star + 1) : std::string_view::npos;
            if (close != std::string_view::npos) {
                std::string_view text = s.substr(star + 1, close - star - 1);
                int64_t count = 0;
                bool octal = !text.empty() && text[0] == '0';
                for (char d : text) {
                    if (octal ? !is_octal(d) : !(d >= '0' && d <= '9')) {
                        fail(cx, "invalid repeat count %s in [c*n] construct", quote(text).data());
                        return false;
                    }
                    count = count * (octal ? 8 : 10) + (d - '0');
                    if (count > Max_Repeat) count = Max_Repeat;
                }
                Tr_Elem e;
                e.kind = Tr_Elem_Kind::Repeat;
                e.bytes.push_back(c);
                e.count = count;
                if (count == 0) set.zero_repeats++;
                set.elements.push_back(std::move(e));
                i = close + 1;
                continue;
            }
        }
        size_t used = 0;
        uint8_t c = tr_char(cx, s, i, &used);
        size_t next = i + used;
        if (next + 1 < n && s[next] == '-') {
            size_t used2 = 0;
            uint8_t end = tr_char(cx, s, next + 1, &used2);
            size_t after = next + 1 + used2;
            if (end < c) {
                fail(cx, "range-endpoints of %s are in reverse collating sequence order",
                     quote(s.substr(i, after - i)).data());
                return false;
            }
            for (unsigned b = c; b <= end; b++) add_char(set.elements, uint8_t(b));
            i = after;
            continue;
        }
        add_char(set.elements, c);
        i = next;
    }
    return true;
}

std::vector<uint8_t> tr_expand(Tr_Set& set, int64_t fill) {
    std::vector<uint8_t> out;
    for (Tr_Elem& e : set.elements) {
        e.start = int64_t(out.size());
        if (e.kind == Tr_Elem_Kind::Repeat) {
            int64_t times = e.count ? e.count : fill;
            out.insert(out.end(), size_t(times), e.bytes[0]);
        } else {
            out.insert(out.end(), e.bytes.begin(), e.bytes.end());
        }
    }
    return out;
}

int tr_run(Tool_Ctx& cx, const uint8_t* map, const bool* del, const bool* sq, bool deleting,
           bool squeezing) {
    bool identity = true;
    for (int b = 0; b < 256; b++) identity &= map[b] == b;
    Mem_Buf in(cx, Tr_Buf), out(cx, Tr_Buf);
    int last = -1;
    for (;;) {
        Io_Result r = in_read(cx, &cx.in, in.data(), Tr_Buf);
        if (r.err) {
            fail(cx, "read error: %s", std::string(err_text(r.err)).c_str());
            return 1;
        }
        if (r.count == 0) return 0;
        auto* p = reinterpret_cast<uint8_t*>(in.data());
        size_t n = size_t(r.count);
        if (!deleting && !squeezing) {
            if (!identity)
                for (size_t i = 0; i < n; i++) p[i] = map[p[i]];
            out_bytes(cx, {in.data(), n});
            continue;
        }
        auto* o = reinterpret_cast<uint8_t*>(out.data());
        size_t k = 0;
        if (deleting && !squeezing) {
            for (size_t i = 0; i < n; i++) {
                o[k] = p[i];
                k += !del[p[i]];
            }
        } else if (squeezing && !deleting && identity) {
            for (size_t i = 0; i < n; i++) {
                int b = p[i];
                if (b == last && sq[b]) continue;
                o[k++] = uint8_t(b);
                last = b;
            }
        } else {
            for (size_t i = 0; i < n; i++) {
                uint8_t b = p[i];
                if (deleting && del[b]) continue;
                uint8_t c = map[b];
                if (squeezing && sq[c] && c == last) continue;
                o[k++] = c;
                last = c;
            }
        }
        out_bytes(cx, {out.data(), k});
    }
}

int tr_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {tr_opts, 0, true});
    if (!r.ok) return 1;
    bool complement = false, deleting = false, squeezing = false, truncate = false;
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, tr_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case 1: complement = true; break;
        case 2: deleting = true; break;
        case 3: squeezing = true; break;
        case 4: truncate = true; break;
        }
    }
    const auto& ops = r.operands;
    if (ops.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    if (ops.size() == 1 && !(deleting != squeezing)) {
        fail(cx, "missing operand after %s", quote(ops[0]).data());
        usage_hint_line(cx,
                        deleting && squeezing
                            ? "Two strings must be given when both deleting and squeezing repeats."
                            : "Two strings must be given when translating.");
        return 1;
    }
    size_t max_ops = deleting && !squeezing ? 1 : 2;
    if (ops.size() > max_ops) {
        fail(cx, "extra operand %s", quote(ops[max_ops]).data());
        usage_hint_line(
            cx, deleting && !squeezing
                    ? "Only one string may be given when deleting without squeezing repeats."
                    : "");
        return 1;
    }

    Tr_Set set1, set2;
    if (!tr_parse(cx, ops[0], set1)) return 1;
    bool two = ops.size() == 2;
    if (two && !tr_parse(cx, ops[1], set2)) return 1;
    if (set1.zero_repeats) {
        fail(cx, "the [c*] repeat construct may not appear in string1");
        return 1;
    }
    std::vector<uint8_t> array1 = tr_expand(set1, 0);
    bool in1[256] = {};
    for (uint8_t b : array1) in1[b] = true;
    if (complement) {
        array1.clear();
        for (int b = 0; b < 256; b++)
            if (!in1[b]) array1.push_back(uint8_t(b));
        for (bool& x : in1) x = !x;
    }

    uint8_t map[256];
    bool del[256] = {}, sq[256] = {};
    for (int b = 0; b < 256; b++) map[b] = uint8_t(b);

    if (deleting || !two) {
        if (deleting) {
            std::memcpy(del, in1, sizeof del);
            if (squeezing && two)
                for (uint8_t b : tr_expand(set2, 0)) sq[b] = true;
        } else {
            std::memcpy(sq, in1, sizeof sq);
        }
    } else {
        if (set2.has_equiv) {
            fail(cx, "[=c=] expressions may not appear in string2 when translating");
            return 1;
        }
        if (set2.has_other_class) {
            fail(cx, "when translating, the only character classes that may appear in\n"
                     "string2 are 'upper' and 'lower'");
            return 1;
        }
        if (set2.zero_repeats >= 2) {
            fail(cx, "only one [c*] repeat construct may appear in string2");
            return 1;
        }
        int64_t fixed = 0;
        for (const Tr_Elem& e : set2.elements)
            fixed += e.kind == Tr_Elem_Kind::Repeat ? e.count : int64_t(e.bytes.size());
        int64_t fill = int64_t(array1.size()) - fixed;
        if (fill < 0) fill = 0;
        std::vector<uint8_t> array2 = tr_expand(set2, fill);
        if (truncate && array1.size() > array2.size()) array1.resize(array2.size());
        if (array1.size() > array2.size()) {
            if (array2.empty()) {
                fail(cx, "when not truncating set1, string2 must be non-empty");
                return 1;
            }
            if (!set2.elements.empty() && set2.elements.back().kind == Tr_Elem_Kind::Class) {
                fail(cx, "when translating with string1 longer than string2,\n"
                         "the latter string must not end with a character class");
                return 1;
            }
            array2.resize(array1.size(), array2.back());
        }
        if (complement && set1.has_class) {
            for (size_t i = 1; i < array1.size(); i++)
                if (array2[i] != array2[0]) {
                    fail(cx, "when translating with complemented character classes,\n"
                             "string2 must map all characters in the domain to one");
                    return 1;
                }
        }
        for (const Tr_Elem& e : set2.elements) {
            if (e.kind != Tr_Elem_Kind::Class || (e.name != "upper" && e.name != "lower")) continue;
            if (e.start >= int64_t(array1.size())) continue;
            bool aligned = false;
            if (!complement)
                for (const Tr_Elem& f : set1.elements)
                    if (f.kind == Tr_Elem_Kind::Class && (f.name == "upper" || f.name == "lower") &&
                        f.start == e.start)
                        aligned = true;
            if (!aligned) {
                fail(cx, "misaligned [:upper:] and/or [:lower:] construct");
                return 1;
            }
        }
        for (size_t i = 0; i < array1.size(); i++) map[array1[i]] = array2[i];
        if (squeezing)
            for (uint8_t b : array2) sq[b] = true;
    }
    return tr_run(cx, map, del, sq, deleting, squeezing);
}

} // namespace

Tool_Cmd tr_cmd() { return {"tr", tr_main, "translate or delete characters", false, tr_help}; }

} // namespace kt
