// JSON writing and reading, and to_json and from_json. Entry points in json.h; covered by
// tools/zerk/core/test/reference_test.cpp and tools/zerk/core/test/json_fuzz.cpp.
#include "tools/zerk/core/json.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/text.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// to_json starts its buffer with room for this many bytes.
constexpr size_t k_first_room = 256;
// A bad text is quoted in to_json's message by at most this many of its first bytes.
constexpr size_t k_quoted_prefix = 40;
// Lists start with room for this many items.
constexpr int64_t k_list_room = 4;
// Object keys up to this long are remembered during one reading, so the keys that every record
// of a document repeats are made once.
constexpr size_t k_memo_key_max = 32;
constexpr size_t k_memo_slots = 256;

// to_json makes at most this much text: shared lists nested deep stand for far more leaves
// than memory holds.
constexpr size_t k_max_json_text = size_t(2) << 30;
// The writer looks for Ctrl+C once per this many items.
constexpr int64_t k_items_per_interrupt_look = 4096;

const char k_hex[] = "0123456789abcdef";

// Between items: false (with the error or the exit pending) when the writing must stop.
bool go_on(Vm* vm, const std::string& out, int64_t item) {
    if (out.size() > k_max_json_text) {
        set_err(vm, "to_json: the JSON text would be longer than %d bytes",
                {static_cast<int64_t>(k_max_json_text)});
        return false;
    }
    return item % k_items_per_interrupt_look != k_items_per_interrupt_look - 1 ||
           !g_interrupted.load(std::memory_order_relaxed) || !check_interrupt(vm);
}

void newline(std::string& out, int64_t indent, int depth) {
    if (indent == 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent * depth), ' ');
}

// Bytes that a JSON string writes escaped: quote, backslash, controls and DEL.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == 0x7f; }

} // namespace

bool json_text(Vm* vm, std::string& out, std::string_view bytes) {
    bool ascii = true;
    for (unsigned char c : bytes)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii && !base::utf8_valid(bytes)) {
        set_err(vm, "to_json: this text is not UTF-8, which JSON needs: %q",
                {bytes.substr(0, k_quoted_prefix)});
        return false;
    }
    out += '"';
    size_t run = 0; // start of the bytes not yet copied
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (!needs_escape(c)) continue;
        out.append(bytes.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            out += "\\u00";
            out += k_hex[c >> 4];
            out += k_hex[c & 15];
        }
    }
    out.append(bytes.data() + run, bytes.size() - run);
    out += '"';
    return true;
}

bool json_write(Vm* vm, std::string& out, Value v, int64_t indent, int depth) {
    if (depth > k_json_max_depth) {
        set_err(vm, "to_json: nested more than %d deep (a list or map inside itself?)",
                {k_json_max_depth});
        return false;
    }
    if (is_small_int(v)) {
        write_int(out, small_int(v));
        return true;
    }
    if (is_float(v)) {
        double d = as_float(v);
        if (std::isnan(d) || std::isinf(d)) {
            set_err(vm, "to_json: %v has no JSON form", {d});
            return false;
        }
        write_float(out, d);
        return true;
    }
    if (v == k_true || v == k_false || v == k_nil) {
        out += v == k_true ? "true" : (v == k_false ? "false" : "null");
        return true;
    }
    switch (as_obj(v)->kind) {
    case Obj_Kind::Int: write_int(out, as_big_int(v)->value); return true;
    case Obj_Kind::Text: return json_text(vm, out, text_view(v));
    case Obj_Kind::List: {
        List_Obj* l = as_list(v);
        out += '[';
        for (int64_t i = 0; i < l->len; ++i) {
            if (i) out += ',';
            newline(out, indent, depth + 1);
            if (!go_on(vm, out, i) || !json_write(vm, out, l->items[i], indent, depth + 1))
                return false;
        }
        if (l->len) newline(out, indent, depth);
        out += ']';
        return true;
    }
    case Obj_Kind::Map: {
        Map_Obj* m = as_map(v);
        out += '{';
        bool first = true;
        for (int64_t i = 0; i < m->used; ++i) {
            const Map_Entry& e = m->entries[i];
            if (e.key == k_removed) continue;
            if (!is_text(e.key)) {
                set_err(vm, "to_json: a JSON object's keys are texts, not %s (%s)",
                        {a_type(e.key), value_text(e.key)});
                return false;
            }
            if (!first) out += ',';
            first = false;
            newline(out, indent, depth + 1);
            if (!go_on(vm, out, i) || !json_text(vm, out, text_view(e.key))) return false;
            out += ':';
            if (indent) out += ' ';
            if (!json_write(vm, out, e.val, indent, depth + 1)) return false;
        }
        if (!first) newline(out, indent, depth);
        out += '}';
        return true;
    }
    default: set_err(vm, "to_json: %s has no JSON form", {a_type(v)}); return false;
    }
}

namespace {

struct Reader_State {
    Json_Reader& r;
    std::string buf; // a string's bytes when it holds escapes
    Value memo[k_memo_slots] = {};
};

void json_error(Json_Reader& r, std::string_view fmt, std::initializer_list<Fmt_Arg> args = {}) {
    if (r.failed) return;
    r.failed = true;
    int64_t line = 1, column = 1;
    int64_t end =
        r.pos < static_cast<int64_t>(r.text.size()) ? r.pos : static_cast<int64_t>(r.text.size());
    for (int64_t i = 0; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(r.text[static_cast<size_t>(i)]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if (c < 0x80 || c >= 0xC0) {
            ++column;
        }
    }
    r.message = format_message("line %d, column %d: %s", {line, column, format_message(fmt, args)});
}

bool at_end(const Json_Reader& r) { return r.pos >= static_cast<int64_t>(r.text.size()); }
unsigned char byte_at(const Json_Reader& r) {
    return static_cast<unsigned char>(r.text[static_cast<size_t>(r.pos)]);
}

void skip_white(Json_Reader& r) {
    const char* p = r.text.data();
    int64_t n = static_cast<int64_t>(r.text.size());
    int64_t i = r.pos;
    while (i < n && (p[i] == ' ' || p[i] == '\n' || p[i] == '\r' || p[i] == '\t')) ++i;
    r.pos = i;
}

// The byte as a character, for the messages that show one.
std::string as_char(unsigned char c) {
    char b[4];
    return std::string(b, base::utf8_encode(c, b));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at the position, moved past; false when they are not there.
bool json_hex4(Json_Reader& r, uint32_t* out) {
    if (r.pos + 4 > static_cast<int64_t>(r.text.size())) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hex_digit(r.text[static_cast<size_t>(r.pos + i)]);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    r.pos += 4;
    *out = v;
    return true;
}

std::string hex_text(uint32_t v, int digits) {
    char b[8];
    std::snprintf(b, sizeof b, "%0*x", digits, v);
    return b;
}

Value make_string(Vm* vm, std::string_view bytes, bool ascii) {
    Value t = text_new(vm, bytes);
    if (ascii) set_text_count(as_text(t), static_cast<int64_t>(bytes.size()));
    return t;
}

// A string whose opening quote is at the position; as_key uses the memo of keys.
Value json_string(Reader_State& st, bool as_key) {
    Json_Reader& r = st.r;
    const char* p = r.text.data();
    const int64_t n = static_cast<int64_t>(r.text.size());
    int64_t i = ++r.pos;
    bool ascii = true;
    // The common string: no escape, copied straight from the text.
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) ascii = false;
        ++i;
    }
    if (i < n && p[i] == '"') {
        std::string_view bytes(p + r.pos, static_cast<size_t>(i - r.pos));
        if (!ascii && !base::utf8_valid(bytes)) {
            r.pos = i;
            json_error(r, "this text is not UTF-8");
            return k_nil;
        }
        r.pos = i + 1;
        if (as_key && bytes.size() <= k_memo_key_max) {
            uint32_t h = hash_bytes(bytes.data(), bytes.size());
            Value& slot = st.memo[h % k_memo_slots];
            if (slot && text_view(slot) == bytes) return slot;
            slot = make_string(r.vm, bytes, ascii);
            return slot;
        }
        return make_string(r.vm, bytes, ascii);
    }
    std::string& buf = st.buf;
    buf.assign(p + r.pos, static_cast<size_t>(i - r.pos));
    r.pos = i;
    for (;;) {
        if (at_end(r)) {
            json_error(r, "this text has no closing quote");
            return k_nil;
        }
        unsigned char c = byte_at(r);
        if (c == '"') {
            ++r.pos;
            break;
        }
        if (c < 0x20) {
            json_error(r, "a text can't hold a raw control character (write \\n, \\t or \\u00%s)",
                       {hex_text(c, 2)});
            return k_nil;
        }
        if (c != '\\') {
            if (c >= 0x80) ascii = false;
            buf += static_cast<char>(c);
            ++r.pos;
            continue;
        }
        if (r.pos + 1 >= n) {
            r.pos = n;
            json_error(r, "this text has no closing quote");
            return k_nil;
        }
        char e = p[r.pos + 1];
        r.pos += 2;
        switch (e) {
        case '"': buf += '"'; break;
        case '\\': buf += '\\'; break;
        case '/': buf += '/'; break;
        case 'b': buf += '\b'; break;
        case 'f': buf += '\f'; break;
        case 'n': buf += '\n'; break;
        case 'r': buf += '\r'; break;
        case 't': buf += '\t'; break;
        case 'u': {
            uint32_t cp = 0;
            if (!json_hex4(r, &cp)) {
                json_error(r, "\\u needs four hex digits");
                return k_nil;
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t low = 0;
                int64_t at = r.pos;
                if (r.pos + 2 <= n && p[r.pos] == '\\' && p[r.pos + 1] == 'u' &&
                    (r.pos += 2, json_hex4(r, &low)) && low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00);
                } else {
                    r.pos = at;
                    json_error(r, "the first half of a character (\\u%s) has no second half",
                               {hex_text(cp, 4)});
                    return k_nil;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                json_error(r, "the second half of a character (\\u%s) with no first",
                           {hex_text(cp, 4)});
                return k_nil;
            }
            if (cp >= 0x80) ascii = false;
            base::utf8_append(buf, cp);
            break;
        }
        default:
            r.pos -= 1;
            json_error(r, "\\%c is not a JSON escape",
                       {static_cast<int>(static_cast<unsigned char>(e))});
            return k_nil;
        }
    }
    if (!ascii && !base::utf8_valid(buf)) {
        json_error(r, "this text is not UTF-8");
        return k_nil;
    }
    return make_string(r.vm, buf, ascii);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Value json_number(Json_Reader& r) {
    const char* p = r.text.data();
    const int64_t n = static_cast<int64_t>(r.text.size());
    int64_t start = r.pos, i = r.pos;
    if (p[i] == '-') ++i;
    int64_t digits_at = i;
    while (i < n && is_digit(p[i])) ++i;
    if (i == digits_at || (i - digits_at > 1 && p[digits_at] == '0')) {
        r.pos = i;
        json_error(r, "this is not a JSON number");
        return k_nil;
    }
    bool whole = true;
    if (i < n && p[i] == '.') {
        whole = false;
        int64_t f = ++i;
        while (i < n && is_digit(p[i])) ++i;
        if (i == f) {
            r.pos = i;
            json_error(r, "a digit was expected after '.'");
            return k_nil;
        }
    }
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        whole = false;
        ++i;
        if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
        int64_t e = i;
        while (i < n && is_digit(p[i])) ++i;
        if (i == e) {
            r.pos = i;
            json_error(r, "a digit was expected in the exponent");
            return k_nil;
        }
    }
    if (i - start > k_json_max_number) {
        json_error(r, "this number is longer than %d characters", {k_json_max_number});
        return k_nil;
    }
    r.pos = i;
    if (whole) {
        int64_t v;
        auto res = std::from_chars(p + start, p + i, v);
        if (res.ec == std::errc() && res.ptr == p + i) return make_int(r.vm, v);
        // Outside the 64-bit range: read as a float instead.
    }
    double d;
    auto res = std::from_chars(p + start, p + i, d);
    if (res.ec == std::errc::result_out_of_range) {
        // Too small rounds to zero (or a subnormal); too large is refused.
        std::string copy(p + start, static_cast<size_t>(i - start));
        d = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(d)) {
            r.pos = start;
            json_error(r, "this is not a JSON number");
            return k_nil;
        }
    } else if (res.ec != std::errc()) {
        r.pos = start;
        json_error(r, "this is not a JSON number");
        return k_nil;
    }
    return make_float(d);
}

bool word_at(const Json_Reader& r, std::string_view w) {
    return r.text.substr(static_cast<size_t>(r.pos), w.size()) == w;
}

Value parse_value(Reader_State& st, int depth) {
    Json_Reader& r = st.r;
    if (depth > k_json_max_depth) {
        json_error(r, "nested more than %d deep", {k_json_max_depth});
        return k_nil;
    }
    skip_white(r);
    if (at_end(r)) {
        json_error(r, "a value is missing (the text ends here)");
        return k_nil;
    }
    unsigned char c = byte_at(r);
    if (c == '"') return json_string(st, false);
    if (c == '-' || is_digit(static_cast<char>(c))) return json_number(r);
    if (c == '[') {
        ++r.pos;
        List_Obj* l = list_new(r.vm, k_list_room);
        skip_white(r);
        if (!at_end(r) && byte_at(r) == ']') {
            ++r.pos;
            return obj_value(l);
        }
        for (;;) {
            Value item = parse_value(st, depth + 1);
            if (r.failed) return k_nil;
            list_append(r.vm, l, item);
            skip_white(r);
            if (!at_end(r) && byte_at(r) == ',') {
                ++r.pos;
                continue;
            }
            if (!at_end(r) && byte_at(r) == ']') {
                ++r.pos;
                return obj_value(l);
            }
            json_error(r, "',' or ']' was expected");
            return k_nil;
        }
    }
    if (c == '{') {
        ++r.pos;
        Map_Obj* m = map_new(r.vm);
        skip_white(r);
        if (!at_end(r) && byte_at(r) == '}') {
            ++r.pos;
            return obj_value(m);
        }
        for (;;) {
            skip_white(r);
            if (at_end(r) || byte_at(r) != '"') {
                json_error(r, "a key in quotes was expected");
                return k_nil;
            }
            Value key = json_string(st, true);
            if (r.failed) return k_nil;
            skip_white(r);
            if (at_end(r) || byte_at(r) != ':') {
                json_error(r, "':' was expected after the key");
                return k_nil;
            }
            ++r.pos;
            Value val = parse_value(st, depth + 1);
            if (r.failed) return k_nil;
            map_set(r.vm, m, key, val);
            skip_white(r);
            if (!at_end(r) && byte_at(r) == ',') {
                ++r.pos;
                continue;
            }
            if (!at_end(r) && byte_at(r) == '}') {
                ++r.pos;
                return obj_value(m);
            }
            json_error(r, "',' or '}' was expected");
            return k_nil;
        }
    }
    if (c == 't' || c == 'f' || c == 'n') {
        for (auto [w, v] : {std::pair<std::string_view, Value>{"true", k_true},
                            {"false", k_false},
                            {"null", k_nil}})
            if (word_at(r, w)) {
                r.pos += static_cast<int64_t>(w.size());
                return v;
            }
        json_error(r, "true, false or null was expected");
        return k_nil;
    }
    json_error(r, "a value was expected, not %q", {as_char(c)});
    return k_nil;
}

} // namespace

Value json_parse_value(Json_Reader& r, int depth) {
    Reader_State st{r};
    return parse_value(st, depth);
}

bool json_parse(Json_Reader& r, Value* out) {
    Reader_State st{r};
    Value v = parse_value(st, 0);
    if (!r.failed) {
        skip_white(r);
        if (!at_end(r)) json_error(r, "something more after the value");
    }
    *out = r.failed ? k_nil : v;
    return !r.failed;
}

Value b_to_json(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "to_json", n, 1, 2)) return k_nil;
    int64_t indent = 0;
    if (n == 2) {
        if (!need_whole(vm, "to_json", args[1])) return k_nil;
        indent = int_of(args[1]);
        if (static_cast<uint64_t>(indent) > static_cast<uint64_t>(k_json_max_indent)) {
            set_err(vm, "to_json's indent is 0 to 8 spaces, not %d", {indent});
            return k_nil;
        }
    }
    std::string out;
    out.reserve(k_first_room);
    if (!json_write(vm, out, args[0], indent, 0)) return k_nil;
    return text_new(vm, out);
}

Value b_from_json(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "from_json", n, 1, 1) || !need_text(vm, "from_json", args[0]))
        return k_nil;
    Json_Reader r{vm, text_view(args[0])};
    Value v;
    if (!json_parse(r, &v)) {
        set_err(vm, "from_json: %s", {r.message});
        return k_nil;
    }
    return v;
}

} // namespace zerk_core
