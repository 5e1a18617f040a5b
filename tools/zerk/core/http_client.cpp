// The http built-in over the shared HTTP client (http/client.h): one request with the script's
// method, headers and body; the answer comes back as a map of its status, body and headers.
// Entry point b_http (handlers.h); covered by tools/zerk/test/http_test.cpp.
#include <string>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/http.h"
#include "tools/zerk/core/json.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// The result points into the bytes it was given, so it lives only as long as they do. CR counts as
// blank here beside space and tab: " text/html\t\r" gives "text/html".
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

// The options are read in full before anything is sent, so a refused one returns nil with the
// error pending and no request made. A request that fails is no script error: the map still comes
// back, with status 0 and an "error" text.
Value b_http(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "http", n, 2, 3) || !need_text(vm, "http", args[0]) ||
        !need_text(vm, "http", args[1]))
        return k_nil;
    // block gathers the request's header lines, each ended by a single "\n", in the order the
    // options map gives them.
    std::string block, body;
    double seconds = 30;
    if (n == 3 && args[2] != k_nil) {
        if (!is_map(args[2])) {
            set_err(vm, "http's third value is a map of body, json, headers and timeout, not %s",
                    {a_type(args[2])});
            return k_nil;
        }
        Map_Obj* m = as_map(args[2]);
        for (int64_t i = 0; i < m->used; ++i) {
            const Map_Entry& e = m->entries[i];
            // A removed key leaves a hole that used still counts, so the walk has to pass over it.
            if (e.key == k_removed) continue;
            if (!is_text(e.key)) {
                set_err(vm, "%s's options are named by texts, not %s", {"http", a_type(e.key)});
                return k_nil;
            }
            std::string_view key = text_view(e.key);
            if (key == "headers") {
                if (!is_map(e.val)) {
                    set_err(vm, "http's headers are a map, not %s", {a_type(e.val)});
                    return k_nil;
                }
                Map_Obj* hm = as_map(e.val);
                for (int64_t k = 0; k < hm->used; ++k) {
                    const Map_Entry& he = hm->entries[k];
                    if (he.key == k_removed) continue;
                    std::string name, value;
                    if (!header_pair(vm, "http", he.key, he.val, &name, &value)) return k_nil;
                    // header_pair has refused CR and LF in both parts, so the "\n" added here is
                    // the line's only end and a value can't start a second header.
                    block += name + ": " + value + "\n";
                }
            } else if (key == "timeout") {
                if (!need_number(vm, "http", e.val)) return k_nil;
                seconds = is_float(e.val) ? as_float(e.val) : double(int_of(e.val));
            } else if (key == "body") {
                if (!need_text(vm, "http", e.val)) return k_nil;
                // body and json fill the same string: when a script gives both, the one later in
                // the map is sent.
                body.assign(text_view(e.val));
            } else if (key == "json") {
                std::string text;
                if (!json_write(vm, text, e.val, 0, 0)) return k_nil;
                body = std::move(text);
                block += "Content-Type: application/json\n";
            } else {
                set_err(vm, "http takes body, json, headers and timeout, not %q", {key});
                return k_nil;
            }
        }
    }
    if (!flush_output(vm)) return k_nil;
    Http_Answer a = http_request(text_view(args[0]), text_view(args[1]), body,
                                 int64_t(wait_seconds(seconds) * 1000), block);
    Map_Obj* out = map_new(vm);
    Value result = obj_value(out);
    // Keeps the map, and what is hung from it, reachable for the collector while it is filled. No
    // return may come between this and the pop_back below.
    vm->kept.push_back(result);
    map_set_text_key(vm, out, "status", make_int(vm, a.status));
    map_set_text_key(vm, out, "body", text_new(vm, a.body));
    map_set_text_key(vm, out, "ok", a.status >= 200 && a.status <= 299 ? k_true : k_false);
    Map_Obj* headers = map_new(vm);
    // Hung from the kept map while still empty, so that the header texts added below are reachable
    // too.
    map_set_text_key(vm, out, "headers", obj_value(headers));
    std::string_view rest = a.header;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t colon = line.find(':');
        // Passes over blank lines and a status line such as "HTTP/1.1 200 OK", which has no colon.
        if (colon == std::string_view::npos || colon == 0) continue;
        std::string name(trim(line.substr(0, colon)));
        // Names differing only in ASCII case meet under one key, which the repeat check and the
        // "set-cookie" test below rely on.
        for (char& ch : name) ch = char(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        std::string_view value = trim(line.substr(colon + 1));
        Value key = text_new(vm, name);
        Map_Entry* had = map_find(headers, key);
        // A cookie may hold a comma in its expiry date, so joined cookies couldn't be told apart:
        // they go in a list, even when there is just one.
        if (name == "set-cookie") {
            if (!had) {
                map_set(vm, headers, key, obj_value(list_new(vm, 1)));
                // map_set returns no entry, so the new one is looked up for the append below.
                had = map_find(headers, key);
            }
            list_append(vm, as_list(had->val), text_new(vm, value));
        } else if (had) {
            // Each value but set-cookie's is stored as a text, so text_view holds here. Repeats
            // join in order of arrival: "a" then "b" gives "a, b".
            std::string joined(text_view(had->val));
            joined += ", ";
            joined += value;
            map_set(vm, headers, key, text_new(vm, joined));
        } else {
            map_set(vm, headers, key, text_new(vm, value));
        }
    }
    if (a.status == 0) map_set_text_key(vm, out, "error", text_new(vm, http::last_error()));
    vm->kept.pop_back();
    return result;
}

} // namespace zerk_core
