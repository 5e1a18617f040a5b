// jq's streaming form: a value as leaf events [path, leaf] and closing events [path]. The
// streaming reader behind --stream (events of a value straight from its text, so the events
// before a fault still arrive), the walk that turns a value into events, and the natives
// tostream, fromstream and truncate_stream. Covered by tools/cmd/test/jq_test.cpp.
#include <cmath>
#include <cstring>
#include <functional>

#include "tools/cmd/kt/jq/eval.h"

namespace kt::jq {

namespace {

// State of one streamed value. `path` is the path of the element being read and `out` is the
// caller's list; fail_path is a copy of the path at the first fault.
struct Stream_Gen {
    std::string_view text;
    int64_t pos = 0;
    std::vector<Jv>* out = nullptr;
    std::vector<Jv> path;
    bool failed = false;
    std::vector<Jv> fail_path;
};

void sg_skip(Stream_Gen& g) {
    while (g.pos < int64_t(g.text.size())) {
        char c = g.text[size_t(g.pos)];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        g.pos++;
    }
}

// Every level calls this again while the recursion unwinds, so only the first, innermost call
// records the path. It returns false so that callers can return it directly.
bool sg_fail(Stream_Gen& g) {
    if (!g.failed) {
        g.failed = true;
        g.fail_path = g.path;
    }
    return false;
}

// The path is copied into the event, as the generator goes on changing its own.
void sg_leaf(Stream_Gen& g, Jv v) { g.out->push_back(jv_arr({jv_arr(g.path), std::move(v)})); }

bool sg_at_end(const Stream_Gen& g) { return g.pos >= int64_t(g.text.size()); }

// The plain reader on one value at the generator's position.
bool sg_plain(Stream_Gen& g, Jv& v) {
    // A reader of its own takes over at the current position; g.pos moves only when the value was
    // read without a fault.
    Reader r;
    r.text = g.text;
    r.pos = g.pos;
    bool end = false;
    if (!jv_parse_next(r, v, &end)) return false;
    g.pos = r.pos;
    return true;
}

// Appends the events of one value in text order: {"a":[1,2]} gives [["a",0],1], [["a",1],2],
// [["a",1]] and [["a"]]. On a fault the events already appended stay in the list.
bool sg_value(Tool_Ctx& cx, Stream_Gen& g, bool top) {
    // The recursion follows the input's nesting, so running low on stack is treated as a fault in
    // the value.
    if (jq_stack_low()) return sg_fail(g);
    sg_skip(g);
    if (sg_at_end(g)) return sg_fail(g);
    char c = g.text[size_t(g.pos)];
    if (c == '{') {
        g.pos++;
        sg_skip(g);
        if (!sg_at_end(g) && g.text[size_t(g.pos)] == '}') {
            g.pos++;
            sg_leaf(g, jv_obj(Obj{}));
            return true;
        }
        for (;;) {
            // A null holds the key's place until the key is read, so a fault in the key itself is
            // reported at a path ending in null.
            g.path.push_back(Jv{});
            sg_skip(g);
            Jv key;
            if (sg_at_end(g) || g.text[size_t(g.pos)] != '"' || !sg_plain(g, key) ||
                key.kind != Kind::String)
                return sg_fail(g);
            g.path.back() = key;
            sg_skip(g);
            if (sg_at_end(g) || g.text[size_t(g.pos)] != ':') return sg_fail(g);
            g.pos++;
            if (!sg_value(cx, g, false)) return sg_fail(g);
            sg_skip(g);
            if (sg_at_end(g)) return sg_fail(g);
            char d = g.text[size_t(g.pos++)];
            if (d == ',') {
                g.path.pop_back();
                continue;
            }
            if (d != '}') return sg_fail(g);
            // The closing event carries the path of the last member, so it must be built before
            // the pop.
            g.out->push_back(jv_arr({jv_arr(g.path)}));
            g.path.pop_back();
            return true;
        }
    }
    if (c == '[') {
        g.pos++;
        sg_skip(g);
        if (!sg_at_end(g) && g.text[size_t(g.pos)] == ']') {
            g.pos++;
            sg_leaf(g, jv_arr({}));
            return true;
        }
        // The index is a double because it goes into the path as a jq number.
        for (double i = 0;; i++) {
            g.path.push_back(jv_num(i));
            if (!sg_value(cx, g, false)) return sg_fail(g);
            sg_skip(g);
            if (sg_at_end(g)) return sg_fail(g);
            char d = g.text[size_t(g.pos++)];
            if (d == ',') {
                g.path.pop_back();
                continue;
            }
            if (d != ']') return sg_fail(g);
            g.out->push_back(jv_arr({jv_arr(g.path)}));
            g.path.pop_back();
            return true;
        }
    }
    Jv v;
    if (!sg_plain(g, v)) return sg_fail(g);
    // A nested scalar running into the end of the text may be cut off (a number's digits).
    if (!top && sg_at_end(g)) return sg_fail(g);
    sg_leaf(g, std::move(v));
    return true;
}

// The check of an event that fromstream and truncate_stream share.
bool valid_event(Tool_Ctx& cx, const Jv& ev) {
    // Only the outer shape is checked: a non-empty array whose first item is an array, the path.
    if (ev.kind == Kind::Array && !ev.arr->items.empty() && ev.arr->items[0].kind == Kind::Array)
        return true;
    return jq_raise(cx, "Invalid stream event " + jq_trunc(ev, 30));
}

} // namespace

// Gives the event form from a value already built. Scalars and empty containers are leaves; other
// containers end with a closing event. `path` is the caller's buffer and is restored on every
// return, also when a false from `cb` stops the walk.
bool jq_tostream_walk(const Jv& v, std::vector<Jv>& path,
                      const std::function<bool(const Jv&)>& cb) {
    size_t n = v.kind == Kind::Array    ? v.arr->items.size()
               : v.kind == Kind::Object ? v.obj->keys.size()
                                        : 0;
    if (n == 0) return cb(jv_arr({jv_arr(path), v}));
    auto component = [&](size_t i) {
        return v.kind == Kind::Array ? jv_num(double(i)) : jv_str(v.obj->keys[i]);
    };
    for (size_t i = 0; i < n; i++) {
        path.push_back(component(i));
        bool go =
            jq_tostream_walk(v.kind == Kind::Array ? v.arr->items[i] : v.obj->vals[i], path, cb);
        path.pop_back();
        if (!go) return false;
    }
    // The closing event names the last child again; n is at least 1 here, so n - 1 is a valid
    // index.
    path.push_back(component(n - 1));
    bool go = cb(jv_arr({jv_arr(path)}));
    path.pop_back();
    return go;
}

// False means the end of the input. True means a value was consumed or a fault met; in the second
// case the events before it are kept, and the message arrives either as a last event [text, path]
// or in *msg.
bool jq_stream_next(Tool_Ctx& cx, Reader& r, bool with_errors, std::vector<Jv>& events,
                    std::string* msg) {
    msg->clear();
    std::string_view t = r.text;
    if (r.pos == 0 && t.starts_with("\xEF\xBB\xBF")) r.pos = 3;
    while (r.pos < int64_t(t.size()) && strchr(" \t\r\n", t[size_t(r.pos)])) r.pos++;
    if (r.pos >= int64_t(t.size())) return false;
    events.clear();
    Stream_Gen g;
    g.text = t;
    g.pos = r.pos;
    g.out = &events;
    if (sg_value(cx, g, true)) {
        r.pos = g.pos;
        return true;
    }
    // The generator records where it failed but no message, so the plain reader goes over the
    // value again for its error text. If that reader accepts the value, the fixed text stands in.
    Reader plain;
    plain.text = t;
    plain.pos = r.pos;
    Jv v;
    bool end = false;
    std::string text = jv_parse_next(plain, v, &end) ? std::string("Unfinished JSON term")
                                                     : jv_parse_error_text(plain);
    // The rest of the text is given up after a fault, so the next call reports the end.
    r.pos = int64_t(t.size());
    if (with_errors) events.push_back(jv_arr({jv_str(text), jv_arr(std::move(g.fail_path))}));
    else *msg = std::move(text);
    return true;
}

bool jq_stream_native(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path,
                      Out out) {
    const std::string& key = n->key;
    Path rp = result_path(path);
    if (key == "tostream/0") {
        std::vector<Jv> p;
        return jq_tostream_walk(input, p, [&](const Jv& ev) { return out(ev, rp); });
    }
    if (key == "fromstream/1") {
        // The value under construction, null between top-level values.
        Jv acc;
        auto each = [&](const Jv& ev, const Path&) {
            if (!valid_event(cx, ev)) return false;
            const auto& items = ev.arr->items;
            const auto& p = items[0].arr->items;
            if (items.size() == 1) {
                // A closing event with a one-item path ends the top-level value; longer ones close
                // inner containers and need no work. [["a"],1] followed by [["a"]] emits {"a":1}.
                if (p.size() != 1) return true;
                Jv done = std::move(acc);
                acc = Jv{};
                return out(done, rp);
            }
            // A leaf at the empty path is a whole top-level value. No closing event follows it, so
            // it is emitted at once.
            if (p.empty()) {
                acc = Jv{};
                return out(items[1], rp);
            }
            Jv next;
            if (!jq_setpath(cx, acc, p, 0, items[1], &next)) return false;
            acc = std::move(next);
            return true;
        };
        return jq_eval(cx, n->list[0], env, input, Path{}, out_of(each));
    }
    // truncate_stream/1
    if (input.kind != Kind::Number) return jq_raise(cx, type_and(input) + " number required");
    double d = std::trunc(input.num);
    auto each = [&](const Jv& ev, const Path&) {
        if (!valid_event(cx, ev)) return false;
        const auto& items = ev.arr->items;
        const auto& p = items[0].arr->items;
        // Events whose path is no longer than the depth vanish. At depth 1, [["a",0],5] becomes
        // [[0],5] and the closing event [["a"]] is dropped.
        if (double(p.size()) <= d) return true;
        std::vector<Jv> copy = items;
        // A depth of zero or less cuts nothing. The cast is in range, since d is below the path's
        // length here.
        copy[0] = jv_arr(std::vector<Jv>(p.begin() + (d > 0 ? ptrdiff_t(d) : 0), p.end()));
        return out(jv_arr(std::move(copy)), rp);
    };
    return jq_eval(cx, n->list[0], env, input, Path{}, out_of(each));
}

} // namespace kt::jq
