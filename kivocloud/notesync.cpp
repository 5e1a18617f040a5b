// The notepad's sync records: writing, reading, ordering and merging. See notesync.h.
// Covered by kivocloud/test/notesync_test.cpp.
#include "kivocloud/notesync.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "kivocloud/json.h"

namespace kivocloud::notesync {

namespace {

bool blank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

// Only narrows the view and copies nothing, so the line that parse stores in a record still points
// into the caller's text. It also takes off the CR of a CRLF line end.
std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Byte order as unsigned bytes, a prefix first (what std::string_view::compare does).
bool record_less(const Sync_Record& a, const Sync_Record& b) {
    // A non-zero compare decides by kind alone, so "m" records stand before "n" records whatever
    // their keys are.
    if (int k = std::string_view(a.kind).compare(b.kind)) return k < 0;
    return std::string_view(a.key).compare(b.key) < 0;
}

// A missing or non-numeric time counts as 0, so in merge such a record loses to one with a
// positive time. A fraction is cut toward zero: 12.9 becomes 12.
int64_t time_of(const Json* v) {
    const Json* t = v->member("t");
    if (!t || t->kind != Json::Kind::Number) return 0;
    if (t->integral) return t->integer;
    double d = std::trunc(std::strtod(t->text.c_str(), nullptr));
    // Written as a negated range so that NaN fails it too. The bounds lie just inside the int64_t
    // range, which keeps the cast below defined.
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return int64_t(d);
}

} // namespace

void quote(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // char may be signed. Compared as it is, a UTF-8 byte such as 0xC3 would be negative, fall
        // below 0x20 and be escaped.
        auto b = static_cast<unsigned char>(ch);
        switch (ch) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (b < 0x20) {
                out += "\\u00";
                out += hex[b >> 4];
                out += hex[b & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

std::string line(std::string_view kind, std::string_view key, int64_t t, bool del,
                 const Members& extra) {
    std::string out = "{\"k\":";
    quote(out, kind);
    out += ",\"key\":";
    quote(out, key);
    out += ",\"t\":";
    out += std::to_string(t);
    // A deletion record carries no further members: extra is ignored.
    if (del) return out + ",\"del\":true}";
    for (const auto& [name, value] : extra) {
        out += ',';
        quote(out, name);
        out += ':';
        // The value goes in unquoted, so the caller must pass finished JSON text; a plain string
        // has to go through quote first.
        out += value;
    }
    out += '}';
    return out;
}

std::vector<Sync_Record> parse(std::string_view text) {
    std::vector<Sync_Record> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view l = trim(text.substr(0, nl));
        // A last line without a line feed consumes the rest of the text, which ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        Json v;
        if (l.empty() || l[0] != '{' || !json_parse(l, &v) || v.kind != Json::Kind::Object)
            continue;
        const Json* k = v.member("k");
        const Json* key = v.member("key");
        if (!k || k->kind != Json::Kind::String || (k->text != "m" && k->text != "n")) continue;
        if (!key || key->kind != Json::Kind::String || key->text.empty()) continue;
        const Json* del = v.member("del");
        // Only a JSON true deletes; "del":1 or "del":"true" leaves a live record. The record keeps
        // a view of the line, so the parsed text must outlive the returned records.
        out.push_back({k->text, key->text, time_of(&v),
                       del && del->kind == Json::Kind::Bool && del->flag, l});
    }
    return out;
}

std::string canonical(std::vector<Sync_Record> records) {
    // Records with equal kind and key are all kept, in the order they came; removing duplicates is
    // merge's work.
    std::stable_sort(records.begin(), records.end(), record_less);
    std::string out;
    for (const Sync_Record& r : records) {
        out.append(r.line);
        out += '\n';
    }
    return out;
}

std::string merge(std::string_view a, std::string_view b) {
    std::vector<Sync_Record> ra = parse(a), rb = parse(b);
    std::map<std::string, Sync_Record> by_key;
    for (auto* list : {&ra, &rb})
        for (Sync_Record& r : *list) {
            // The kind is a single letter, so the joined keys cannot collide: a note and a message
            // that share a key stay two records.
            std::string k = r.kind + ":" + r.key;
            auto it = by_key.find(k);
            if (it == by_key.end()) {
                by_key.emplace(std::move(k), r);
                continue;
            }
            const Sync_Record& kept = it->second;
            // The tie-break looks only at the lines themselves, so swapping a and b gives the same
            // winner. Duplicates inside one document pass through here as well, and the same rule
            // settles them.
            if (r.t > kept.t || (r.t == kept.t && r.line.compare(kept.line) > 0)) it->second = r;
        }
    std::vector<Sync_Record> left;
    left.reserve(by_key.size());
    for (auto& [k, r] : by_key) left.push_back(r);
    return canonical(std::move(left));
}

} // namespace kivocloud::notesync
