// The JSON reader: recursive descent over the text, strings decoded to UTF-8.
// Covered by base/test/json_read_test.cpp.
#include "base/json_read.h"

#include "base/number.h"
#include "base/utf8.h"

namespace base {

namespace {

// Walks the text once with a single cursor, i, that every method advances past what it accepts.
// value skips white space, checks the depth and records the span, while value_here picks the form
// by the first byte and calls value again for nested items. A false return ends the whole read, so
// a method that fails may leave the cursor anywhere. json_read starts it at depth 0 and then
// requires the cursor to reach the end of the text.
struct Reader {
    std::string_view s;
    const Json_Options& o;
    size_t i = 0;

    void space() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    // Moves only on a full match, so callers can try one word after another. Near the end substr
    // gives a shorter piece, which cannot match.
    bool word(std::string_view w) {
        if (s.substr(i, w.size()) != w) return false;
        i += w.size();
        return true;
    }
    // The value of four hex digits, or -1, which no valid escape can give.
    int hex4() {
        if (i + 4 > s.size()) return -1;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[i++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else return -1;
        }
        return v;
    }
    // A string literal; `out` null only checks it.
    bool string(std::string* out) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (i < s.size()) {
            const char c = s[i++];
            if (c == '"') return true;
            // The cast keeps bytes from 0x80 out of this test where char is signed; they are
            // copied without a UTF-8 check.
            if ((unsigned char)c < 0x20) return false;
            if (c != '\\') {
                if (out) *out += c;
                continue;
            }
            if (i >= s.size()) return false;
            char plain = 0;
            switch (s[i++]) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                int cp = hex4();
                if (cp < 0) return false;
                if (cp >= 0xD800 && cp < 0xDC00 && word("\\u")) {
                    const int lo = hex4();
                    // The -1 of hex4 is below 0xDC00 too, so bad digits fail the same test.
                    if (lo < 0xDC00 || lo >= 0xE000) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xD800 && cp < 0xE000) {
                    if (!o.lone_surrogates) return false;
                    cp = 0xFFFD;
                }
                if (out) utf8_append(*out, uint32_t(cp));
                // Goes on with the outer loop, past the append of plain, which is still 0 here.
                continue;
            }
            default: return false;
            }
            if (out) *out += plain;
        }
        return false;
    }
    bool number(Json& v, bool kept) {
        const size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        const size_t digits = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        // A lone zero passes, as in 0, -0 or 0.5, but 012 has three digits after a leading zero
        // and is refused.
        if (i == digits || (s[digits] == '0' && i - digits > 1)) return false;
        bool integral = true;
        if (i < s.size() && s[i] == '.') {
            integral = false;
            const size_t f = ++i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            if (i == f) return false;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            integral = false;
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            const size_t e = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            if (i == e) return false;
        }
        v.kind = Json::Kind::Number;
        if (!kept) return true;
        v.text.assign(s.substr(start, i - start));
        // An integer that parse_int does not take is still a valid number; the caller then has
        // only its text, with integral left false.
        if (integral) {
            if (auto n = parse_int(v.text)) {
                v.integral = true;
                v.integer = *n;
            }
        }
        return true;
    }
    bool value(Json& v, int depth) {
        // Tested before any descent, which bounds the recursion. The top level is depth 0, so a
        // value at max_depth itself is still read.
        if (depth > o.max_depth) return false;
        space();
        if (i >= s.size()) return false;
        // Taken after the white space, so the span holds the value alone: in [1, 22] the second
        // item has at 4 and size 2.
        v.at = i;
        if (!value_here(v, depth)) return false;
        v.size = i - v.at;
        return true;
    }
    bool value_here(Json& v, int depth) {
        // A container's items are built above build_depth; a value at it is still read.
        const bool build = depth < o.build_depth, kept = depth <= o.build_depth;
        const char c = s[i];
        if (c == '{') {
            ++i;
            v.kind = Json::Kind::Object;
            space();
            // The empty object is settled before the loop, which demands a name each time round; a
            // comma before the closing brace is therefore refused.
            if (i < s.size() && s[i] == '}') return ++i, true;
            for (;;) {
                space();
                std::string name;
                if (!string(build ? &name : nullptr)) return false;
                space();
                if (!word(":")) return false;
                // Read even when it will not be stored, since parsing it is what checks it and
                // moves the cursor past it.
                Json m;
                if (!value(m, depth + 1)) return false;
                if (build) v.members.push_back({std::move(name), std::move(m)});
                space();
                if (word("}")) return true;
                if (!word(",")) return false;
            }
        }
        if (c == '[') {
            ++i;
            v.kind = Json::Kind::Array;
            space();
            if (i < s.size() && s[i] == ']') return ++i, true;
            for (;;) {
                Json item;
                if (!value(item, depth + 1)) return false;
                if (build) v.items.push_back(std::move(item));
                space();
                if (word("]")) return true;
                if (!word(",")) return false;
            }
        }
        if (c == '"') {
            v.kind = Json::Kind::String;
            return string(kept ? &v.text : nullptr);
        }
        if (word("true")) return v.kind = Json::Kind::Bool, v.flag = true, true;
        if (word("false")) return v.kind = Json::Kind::Bool, true;
        // Kind is Null by default, so nothing needs setting.
        if (word("null")) return true;
        // Whatever is left must be a number; a stray letter fails there for want of a digit.
        return number(v, kept);
    }
};

} // namespace

// Scans in order, so the first of duplicate names wins. The pointer leads into members and lasts
// only until that vector changes or goes away.
const Json* Json::member(std::string_view name) const {
    for (const auto& [k, v] : members)
        if (k == name) return &v;
    return nullptr;
}

bool json_read(std::string_view text, Json* out, const Json_Options& options) {
    Reader r{text, options};
    // Built apart and moved out at the end, so a failed read leaves *out as it was.
    Json v;
    if (!r.value(v, 0)) return false;
    r.space();
    // Refuses leftovers such as the second number in "1 2".
    if (r.i != text.size()) return false;
    *out = std::move(v);
    return true;
}

} // namespace base
