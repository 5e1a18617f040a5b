// JSON glue; see json.h. Numbers are written back as they were read, so re-serialising a value
// changes nothing but white space. Covered by kivocloud/test/request_test.cpp.
#include "kivocloud/json.h"

#include <cmath>
#include <cstdlib>

#include "base/base64.h"
#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"

namespace kivocloud {

namespace {

// Appends to out without clearing it and calls itself for nested values, so the stack depth
// follows the nesting of the value.
void write(std::string& out, const Json& v) {
    switch (v.kind) {
    case Json::Kind::Null: out += "null"; break;
    case Json::Kind::Bool: out += v.flag ? "true" : "false"; break;
    case Json::Kind::Number: out += v.text; break;
    case Json::Kind::String: base::json_quote(out, v.text); break;
    case Json::Kind::Array:
        out += '[';
        // The comma goes before every item but the first, so an empty array comes out as [] and
        // nothing has to be trimmed at the end.
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i) out += ',';
            write(out, v.items[i]);
        }
        out += ']';
        break;
    case Json::Kind::Object: {
        out += '{';
        bool first = true;
        for (const auto& [name, value] : v.members) {
            if (!first) out += ',';
            first = false;
            base::json_quote(out, name);
            out += ':';
            write(out, value);
        }
        out += '}';
        break;
    }
    }
}

// Null for a null v, for a value that is not an object and for an absent key alike, so the readers
// below need one test instead of three.
const Json* member(const Json* v, std::string_view key) {
    return v && v->kind == Json::Kind::Object ? v->member(key) : nullptr;
}

} // namespace

bool json_parse(std::string_view text, Json* out) { return base::json_read(text, out); }

std::string json_text(const Json& v) {
    std::string out;
    write(out, v);
    return out;
}

// json_quote appends the text with its quotes; the two are then taken off again. What out held
// before the call stays, which is why the start is remembered: with out holding 3 bytes, the
// opening quote is at index 3 and the closing one is last.
void json_escape(std::string& out, std::string_view text) {
    // Each byte that starts no whole character is one U+FFFD of its own.
    size_t at = out.size();
    base::json_quote(out, text, base::Json_Bad_Byte_Each | base::Json_Bad_Byte_Char);
    out.erase(at, 1);
    out.pop_back();
}

std::string json_escape(std::string_view text) {
    std::string out;
    json_escape(out, text);
    return out;
}

// An absent member, one of another kind and an empty string all read as empty; a caller that must
// tell them apart has to look at the member itself.
std::string json_str(const Json* v, std::string_view key) {
    const Json* m = member(v, key);
    return m && m->kind == Json::Kind::String ? m->text : std::string();
}

int64_t json_int(const Json* v, std::string_view key) {
    const Json* m = member(v, key);
    if (!m || m->kind != Json::Kind::Number) return -1;
    if (m->integral) return m->integer;
    // Numbers not held as an integer: 12.7 gives 12, -3.9 gives -3. Out of range they saturate, so
    // 1e30 gives INT64_MAX; converting such a double straight to int64_t would be undefined.
    double d = std::trunc(std::strtod(m->text.c_str(), nullptr));
    if (!(d > -9.2e18)) return INT64_MIN; // also NaN
    if (d > 9.2e18) return INT64_MAX;
    return int64_t(d);
}

std::string json_bytes(const Json* v, std::string_view key) {
    const Json* m = member(v, key);
    std::string out;
    if (!m || m->kind != Json::Kind::String || m->text.empty()) return out;
    // Clearing drops whatever the decoder had put in out before it failed, so a caller gets the
    // whole value or nothing.
    if (!base::base64_decode(out, m->text, base::Base64_Mode::Strict)) out.clear();
    return out;
}

std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const base::Utf8_Decoded d = base::utf8_decode(text, i);
        // A length of 0 counts as one byte, so that the loop always moves on.
        const size_t n = d.len ? d.len : 1;
        const bool control = d.valid && (d.cp < 0x20 || (d.cp >= 0x7f && d.cp <= 0x9f));
        if (d.valid && !control && d.cp != '\\') {
            out.append(text.substr(i, n));
        } else if (d.cp == '\\') {
            out += "\\\\";
        } else {
            // Works by bytes, not code points: U+009B shows as \xc2\x9b. The cast to uint8_t keeps
            // a byte of 0x80 or more from being sign-extended to eight hex digits.
            for (size_t k = 0; k < n; ++k)
                out += base::str_printf("\\x%02x", (unsigned)(uint8_t)text[i + k]);
        }
        i += n;
    }
    return out;
}

std::string shown_json(std::string_view text) {
    std::string q;
    base::json_quote(q, text, base::Json_Escape_Del);
    return shown_json_text(q);
}

std::string shown_json_text(std::string_view q) {
    // What JSON leaves as it is: DEL, and the C1 controls (U+0080 to U+009F, bytes C2 80 to C2
    // 9F), which can only stand inside strings.
    std::string out;
    out.reserve(q.size());
    for (size_t i = 0; i < q.size(); ++i) {
        const auto b = (uint8_t)q[i];
        if (b == 0xc2 && i + 1 < q.size() && (uint8_t)q[i + 1] >= 0x80 &&
            (uint8_t)q[i + 1] <= 0x9f) {
            out += base::str_printf("\\u%04x", (unsigned)(uint8_t)q[i + 1]);
            ++i;
        } else if (b == 0x7f) {
            out += "\\u007f";
        } else {
            out += q[i];
        }
    }
    return out;
}

} // namespace kivocloud
