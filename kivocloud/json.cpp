// JSON glue; see json.h. Numbers are written back as they were read, so re-serialising a value
// changes nothing but white space. Covered by kivocloud/test/request_test.cpp.
#include "kivocloud/json.h"

#include <cmath>
#include <cstdlib>

#include "base/base64.h"
#include "base/json.h"

namespace kivocloud {

namespace {

void write(std::string& out, const Json& v) {
    switch (v.kind) {
    case Json::Kind::Null: out += "null"; break;
    case Json::Kind::Bool: out += v.flag ? "true" : "false"; break;
    case Json::Kind::Number: out += v.text; break;
    case Json::Kind::String: base::json_quote(out, v.text); break;
    case Json::Kind::Array:
        out += '[';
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

void json_escape(std::string& out, std::string_view text) {
    size_t at = out.size();
    base::json_quote(out, text);
    out.erase(at, 1);
    out.pop_back();
}

std::string json_escape(std::string_view text) {
    std::string out;
    json_escape(out, text);
    return out;
}

std::string json_str(const Json* v, std::string_view key) {
    const Json* m = member(v, key);
    return m && m->kind == Json::Kind::String ? m->text : std::string();
}

int64_t json_int(const Json* v, std::string_view key) {
    const Json* m = member(v, key);
    if (!m || m->kind != Json::Kind::Number) return -1;
    if (m->integral) return m->integer;
    double d = std::trunc(std::strtod(m->text.c_str(), nullptr));
    if (!(d > -9.2e18)) return INT64_MIN; // also NaN
    if (d > 9.2e18) return INT64_MAX;
    return int64_t(d);
}

std::string json_bytes(const Json* v, std::string_view key) {
    const Json* m = member(v, key);
    std::string out;
    if (!m || m->kind != Json::Kind::String || m->text.empty()) return out;
    if (!base::base64_decode(out, m->text, base::Base64_Mode::Strict)) out.clear();
    return out;
}

} // namespace kivocloud
