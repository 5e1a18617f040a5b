// The jq evaluator in continuation style: every node hands each output with its path to a
// callback; errors, breaks and stops travel back as a false answer. Also path tracking and
// update assignment, indexing and slices, the operators and string formats. Built-in functions
// are in builtins.cpp. Covered by tools/cmd/test/jq_test.cpp.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <pthread.h>

#include "base/base64.h"
#include "tools/cmd/kt/jq/eval.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt::jq {

// The cast is unchecked, so cmd_run must point to a Run_State before anything here runs. The error
// value, the target of a break, the halt flag and the pending tail call all travel in that one
// struct rather than through return values.
Run_State& rs(Tool_Ctx& cx) { return *static_cast<Run_State*>(cx.cmd_run); }

bool jq_raise(Tool_Ctx& cx, std::string msg) { return jq_raise_value(cx, jv_str(std::move(msg))); }

// The false it returns is the stop answer of the whole evaluator, so a caller raises and unwinds
// with one `return jq_raise(...)`. The flag is kept apart from the value because any value can be
// raised, null included, so the value alone can't tell whether an error is set. A second raise
// replaces the first.
bool jq_raise_value(Tool_Ctx& cx, Jv v) {
    Run_State& s = rs(cx);
    s.error = std::move(v);
    s.has_error = true;
    return false;
}

std::string type_and(const Jv& v) {
    return std::string(jv_kind_name(v.kind)) + " (" + jq_trunc(v, 15) + ")";
}

// Environments are linked lists that grow at the head. The frame passed in isn't changed, so
// several outputs of one expression can each push their own binding onto the same env without
// seeing one another's.
Env env_push_var(const Env& env, const std::string& name, Jv v) {
    auto f = std::make_shared<Frame>();
    f->next = env;
    f->kind = Bind::Var;
    f->name = name;
    f->value = std::move(v);
    return f;
}

// Copies the components before appending, since sibling outputs extend the same parent path: for
// `.a[]` the paths ["a",0] and ["a",1] both start from ["a"]. A null items pointer stands for the
// empty path. When the mode isn't Tracking the component is dropped and the path goes back as it
// came.
Path path_push(const Path& p, Jv component) {
    if (p.mode != Path_Mode::Tracking) return p;
    auto items = std::make_shared<std::vector<Jv>>();
    if (p.items) *items = *p.items;
    items->push_back(std::move(component));
    Path r;
    r.mode = Path_Mode::Tracking;
    r.items = std::move(items);
    return r;
}

// The path for a freshly computed value, which has no place in the input. Outside path tracking
// nothing changes; while tracking, the result is marked Not_Path, so that a later attempt to index
// it, iterate over it or collect it as a path raises an error.
Path result_path(const Path& p) {
    if (p.mode == Path_Mode::Off) return p;
    return Path{Path_Mode::Not_Path, nullptr};
}

// One guard for each thread, because every thread has its own stack to measure. Its state pointer
// must be set on the thread before evaluation starts, as jq_too_deep reaches the Run_State through
// it and has no context argument.
thread_local Stack_Guard jq_stack_guard;

// Leaves an ordinary error behind, so `try` and `//` treat running out of stack like any other
// failure of their body.
bool jq_too_deep() {
    Run_State& s = *jq_stack_guard.state;
    s.error = jv_str("program nested or recursing too deeply");
    s.has_error = true;
    return false;
}

// ---- Indexing --------------------------------------------------------------------------------

bool slice_bounds(Tool_Ctx& cx, const Jv& s, const Jv& e, int64_t n, int64_t* from, int64_t* to) {
    auto bound = [&](const Jv& v, bool start, int64_t* out) {
        if (v.kind == Kind::Null) {
            *out = start ? 0 : n;
            return true;
        }
        if (v.kind != Kind::Number) return false;
        double d = v.num;
        if (std::isnan(d)) {
            *out = start ? 0 : n;
            return true;
        }
        // The start rounds down and the end rounds up, so fractional bounds widen the slice:
        // `[1.7:2.2]` covers 1 to 3. Negative values then count from the end, and whatever is
        // still outside is clamped. The clamping is done on the double, before the cast, so
        // infinities and huge numbers become 0 or n instead of overflowing the integer.
        d = start ? std::floor(d) : std::ceil(d);
        if (d < 0) d += double(n);
        if (d < 0) d = 0;
        if (d > double(n)) d = double(n);
        *out = int64_t(d);
        return true;
    };
    if (!bound(s, true, from) || !bound(e, false, to)) {
        jq_raise(cx, "Array/string slice indices must be integers");
        return false;
    }
    if (*to < *from) *to = *from;
    return true;
}

namespace {

// Byte offset of the code point numbered cps, or the size of the string if it has fewer. Bytes of
// the form 10xxxxxx continue a character, so they are skipped along with the byte that leads them.
size_t utf8_offset(const std::string& s, int64_t cps) {
    size_t i = 0;
    for (int64_t k = 0; k < cps && i < s.size(); k++) {
        i++;
        while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) i++;
    }
    return i;
}

// Counts the bytes that start a character. Slice bounds are worked out from this number and then
// turned into bytes by utf8_offset, so both functions must agree on what a character is.
int64_t utf8_len(const std::string& s) {
    int64_t n = 0;
    for (char c : s)
        if ((uint8_t(c) & 0xC0) != 0x80) n++;
    return n;
}

// An array position: truncated toward zero; NaN, the infinities and numbers too large for
// 64 bits become the lowest position, which no count from the end brings back to 0.
int64_t key_pos(double d) {
    // The comparison is written negated so that NaN, which fails every comparison, takes this
    // branch too. Casting such a value to int64_t would be undefined.
    if (!(std::fabs(d) < 9223372036854775808.0)) return INT64_MIN;
    return int64_t(std::trunc(d));
}

} // namespace

bool jq_slice(Tool_Ctx& cx, const Jv& v, const Jv& from, const Jv& to, Jv* out) {
    // Null slices to null before the bounds are looked at, so bounds of a wrong kind raise no
    // error here.
    if (v.kind == Kind::Null) {
        *out = Jv{};
        return true;
    }
    if (v.kind == Kind::Array) {
        int64_t f, t;
        if (!slice_bounds(cx, from, to, int64_t(v.arr->items.size()), &f, &t)) return false;
        *out = jv_arr(std::vector<Jv>(v.arr->items.begin() + f, v.arr->items.begin() + t));
        return true;
    }
    if (v.kind == Kind::String) {
        // Strings are sliced by code point, not by byte. For "añb" and `[1:2]` the bounds are 1
        // and 2, the byte offsets 1 and 3, and the result is the two bytes of "ñ".
        int64_t f, t;
        if (!slice_bounds(cx, from, to, utf8_len(*v.text), &f, &t)) return false;
        size_t a = utf8_offset(*v.text, f), b = utf8_offset(*v.text, t);
        *out = jv_str(v.text->substr(a, b - a));
        return true;
    }
    return jq_raise(cx, "Cannot index " + std::string(jv_kind_name(v.kind)) + " with object");
}

bool jq_index(Tool_Ctx& cx, const Jv& v, const Jv& k, Jv* out) {
    // Null can be indexed by a string, number, object or null and gives null. Chains such as
    // `.a.b.c` over missing fields rest on this, as does jq_setpath when it creates containers on
    // the way down.
    if (v.kind == Kind::Null && (k.kind == Kind::String || k.kind == Kind::Number ||
                                 k.kind == Kind::Object || k.kind == Kind::Null)) {
        *out = Jv{};
        return true;
    }
    if (k.kind == Kind::String && v.kind == Kind::Object) {
        *out = obj_get(v, *k.text);
        return true;
    }
    if (k.kind == Kind::Number && v.kind == Kind::Array) {
        // A negative position counts from the end: with three items, -1 becomes 2 and -4 becomes
        // -1. Anything outside the array reads as null, not as an error.
        int64_t n = int64_t(v.arr->items.size()), i = key_pos(k.num);
        if (i < 0) i += n;
        *out = i >= 0 && i < n ? v.arr->items[size_t(i)] : Jv{};
        return true;
    }
    if (k.kind == Kind::Object && (v.kind == Kind::Array || v.kind == Kind::String)) {
        // An object as key is a slice in its path form, {"start":..,"end":..}, the component that
        // the Slice node records. Both fields must be present, though either may be null for an
        // open end.
        int64_t si = obj_find(*k.obj, "start"), ei = obj_find(*k.obj, "end");
        if (si < 0 || ei < 0) return jq_raise(cx, "Array/string slice indices must be integers");
        return jq_slice(cx, v, k.obj->vals[size_t(si)], k.obj->vals[size_t(ei)], out);
    }
    // An array as key searches for that array as a run of consecutive items and gives the
    // positions where it starts. Matches may overlap: [1,1,1] indexed by [1,1] gives [0,1].
    if (k.kind == Kind::Array && v.kind == Kind::Array) {
        std::vector<Jv> idx;
        const auto &a = v.arr->items, &b = k.arr->items;
        // An empty search array would match at every position, so it is left out and the result is
        // an empty array.
        if (!b.empty())
            for (size_t i = 0; i + b.size() <= a.size(); i++) {
                bool m = true;
                for (size_t j = 0; j < b.size() && m; j++) m = jv_equal(a[i + j], b[j]);
                if (m) idx.push_back(jv_num(double(i)));
            }
        *out = jv_arr(std::move(idx));
        return true;
    }
    if (k.kind == Kind::String && v.kind != Kind::Object)
        return jq_raise(cx, "Cannot index " + std::string(jv_kind_name(v.kind)) +
                                " with string \"" + *k.text + "\"");
    return jq_raise(cx, "Cannot index " + std::string(jv_kind_name(v.kind)) + " with " +
                            jv_kind_name(k.kind));
}

// ---- Paths: get, set, delete -----------------------------------------------------------------

bool jq_setpath(Tool_Ctx& cx, const Jv& v, const std::vector<Jv>& p, size_t at, const Jv& x,
                Jv* out) {
    // Recursion reads its way down and rebuilds on the way back up. Past the last component the
    // new value stands in for whatever was there, so an empty path replaces the whole input.
    if (at == p.size()) {
        *out = x;
        return true;
    }
    const Jv& k = p[at];
    Jv child;
    if (k.kind == Kind::Object && (v.kind == Kind::Array || v.kind == Kind::Null)) {
        // A slice: the new value must be an array that replaces the slice.
        Jv cur;
        // The rest of the path applies inside the slice, so the slice is read first, changed as an
        // array of its own and then spliced back. It may change in length: setting `.[1:3]` of
        // [1,2,3,4] to ["x"] gives [1,"x",4].
        if (!jq_index(cx, v, k, &cur)) return false;
        Jv nv;
        if (!jq_setpath(cx, cur, p, at + 1, x, &nv)) return false;
        if (nv.kind != Kind::Array)
            return jq_raise(cx, "A slice of an array can only be assigned another array");
        int64_t si = obj_find(*k.obj, "start"), ei = obj_find(*k.obj, "end");
        Jv s = si >= 0 ? k.obj->vals[size_t(si)] : Jv{},
           e = ei >= 0 ? k.obj->vals[size_t(ei)] : Jv{};
        // A null container counts as an empty array. The bounds are taken against the container as
        // it was before the change, not against the new slice.
        std::vector<Jv> base = v.kind == Kind::Array ? v.arr->items : std::vector<Jv>{};
        int64_t f, t;
        if (!slice_bounds(cx, s, e, int64_t(base.size()), &f, &t)) return false;
        std::vector<Jv> r(base.begin(), base.begin() + f);
        r.insert(r.end(), nv.arr->items.begin(), nv.arr->items.end());
        r.insert(r.end(), base.begin() + t, base.end());
        *out = jv_arr(std::move(r));
        return true;
    }
    // A missing child comes back as null, and the recursion turns null into an object or an array
    // to suit the next key. Setting ["a",0] to 1 on null therefore gives {"a":[1]}.
    if (!jq_index(cx, v, k, &child)) return false;
    Jv nv;
    if (!jq_setpath(cx, child, p, at + 1, x, &nv)) return false;
    if (k.kind == Kind::String && (v.kind == Kind::Object || v.kind == Kind::Null)) {
        *out = obj_set(v, *k.text, std::move(nv));
        return true;
    }
    if (k.kind == Kind::Number && (v.kind == Kind::Array || v.kind == Kind::Null)) {
        std::vector<Jv> items = v.kind == Kind::Array ? v.arr->items : std::vector<Jv>{};
        // This p is a position and hides the path of the same name, which isn't needed any more at
        // this level. A negative position must land inside the existing array, since there is
        // nothing to pad in front: -1 sets the last of two items but is an error on an empty
        // array.
        int64_t p = key_pos(k.num);
        if (p < 0) p += int64_t(items.size());
        if (p < 0) return jq_raise(cx, "Out of bounds negative array index");
        // The resize below allocates every slot up to the index, so the limit keeps one large
        // number in a program from asking for a huge array.
        if (p >= 536870912) return jq_raise(cx, "Array index too large");
        size_t i = size_t(p);
        // The gap is filled with nulls: setting index 3 of [1] to 9 gives [1,null,null,9].
        if (i >= items.size()) items.resize(i + 1);
        items[i] = std::move(nv);
        *out = jv_arr(std::move(items));
        return true;
    }
    // Reached by keys that can be read but not written, such as a slice of a string or an array
    // used as a search key. The jq_index call above accepts those, so the refusal has to come
    // here.
    return jq_raise(cx, "Cannot index " + std::string(jv_kind_name(v.kind)) + " with " +
                            jv_kind_name(k.kind));
}

namespace {

// The path from `at` on must hold at least one component; jq_delpaths deals with the empty path
// itself. Deleting inside null succeeds and changes nothing, whatever the key is.
bool delpath(Tool_Ctx& cx, const Jv& v, const std::vector<Jv>& p, size_t at, Jv* out) {
    if (v.kind == Kind::Null) {
        *out = v;
        return true;
    }
    const Jv& k = p[at];
    if (at + 1 == p.size()) {
        if (v.kind == Kind::Object) {
            if (k.kind != Kind::String)
                return jq_raise(cx, std::string("Cannot delete ") + jv_kind_name(k.kind) +
                                        " field of object");
            *out = obj_del(v, *k.text);
            return true;
        }
        if (v.kind == Kind::Array) {
            std::vector<Jv> items = v.arr->items;
            if (k.kind == Kind::Number) {
                // A position outside the array is ignored, so deleting an item that isn't there is
                // no error, unlike setting one at a negative position that falls before the start.
                int64_t n = int64_t(items.size()), i = key_pos(k.num);
                if (i < 0) i += n;
                if (i >= 0 && i < n) items.erase(items.begin() + i);
            } else if (k.kind == Kind::Object) {
                int64_t si = obj_find(*k.obj, "start"), ei = obj_find(*k.obj, "end");
                Jv s = si >= 0 ? k.obj->vals[size_t(si)] : Jv{},
                   e = ei >= 0 ? k.obj->vals[size_t(ei)] : Jv{};
                int64_t f, t;
                if (!slice_bounds(cx, s, e, int64_t(items.size()), &f, &t)) return false;
                items.erase(items.begin() + f, items.begin() + t);
            } else {
                return jq_raise(cx, std::string("Cannot delete ") + jv_kind_name(k.kind) +
                                        " element of array");
            }
            *out = jv_arr(std::move(items));
            return true;
        }
        return jq_raise(cx, std::string("Cannot delete fields from ") + jv_kind_name(v.kind));
    }
    Jv child;
    if (!jq_index(cx, v, k, &child)) return false;
    // Stops at a missing child. Going on would end in the write-back below, which would add the
    // absent key with a null value and so turn a deletion into an insertion.
    if (child.kind == Kind::Null) {
        *out = v;
        return true;
    }
    Jv nc;
    if (!delpath(cx, child, p, at + 1, &nc)) return false;
    // Puts the shortened child back with a path of one step, which also covers slices: deleting
    // `.[1:3][0]` from [1,2,3,4] shortens the slice [2,3] to [3] and gives [1,3,4].
    std::vector<Jv> single{k};
    return jq_setpath(cx, v, single, 0, nc, out);
}

} // namespace

bool jq_delpaths(Tool_Ctx& cx, const Jv& v, const Jv& paths, Jv* out) {
    if (paths.kind != Kind::Array) return jq_raise(cx, "Paths must be specified as an array");
    // Works on a sorted copy from the last path to the first, so that removing an item doesn't
    // shift the positions still to be removed. For [0] and [2] on ["a","b","c"], item 2 goes first
    // and then item 0, leaving ["b"]. In ascending order, position 2 would already be past the
    // end.
    std::vector<Jv> ps = paths.arr->items;
    jv_sort(ps);
    Jv cur = v;
    for (size_t i = ps.size(); i-- > 0;) {
        if (ps[i].kind != Kind::Array)
            return jq_raise(cx, std::string("Path must be specified as array, not ") +
                                    jv_kind_name(ps[i].kind));
        // The empty path names the whole value, and deleting that leaves null.
        if (ps[i].arr->items.empty()) {
            cur = Jv{};
            continue;
        }
        Jv n;
        if (!delpath(cx, cur, ps[i].arr->items, 0, &n)) return false;
        cur = std::move(n);
    }
    *out = std::move(cur);
    return true;
}

// ---- Operators -------------------------------------------------------------------------------

namespace {

bool binop_error(Tool_Ctx& cx, const Jv& a, const Jv& b, const char* tail) {
    return jq_raise(cx, type_and(a) + " and " + type_and(b) + " " + tail);
}

// The deep merge behind `*` on objects. It recurses where both sides hold an object under the same
// key, and in other cases the value from b wins: {"a":{"b":1}} * {"a":{"c":2}} gives
// {"a":{"b":1,"c":2}}, while {"a":1} * {"a":{"c":2}} gives {"a":{"c":2}}.
Jv merge(const Jv& a, const Jv& b) {
    Jv r = a;
    for (size_t i = 0; i < b.obj->keys.size(); i++) {
        const std::string& k = b.obj->keys[i];
        Jv v = b.obj->vals[i];
        Jv old = obj_get(r, k);
        if (v.kind == Kind::Object && old.kind == Kind::Object) v = merge(old, v);
        r = obj_set(r, k, std::move(v));
    }
    return r;
}

} // namespace

// Null is the neutral element on either side, whatever the kind of the other. That lets `.count +=
// 1` and a reduce that starts from null work without a special first step. It has to be tested
// before the kinds are compared.
bool jq_add(Tool_Ctx& cx, const Jv& a, const Jv& b, Jv* out) {
    if (a.kind == Kind::Null) {
        *out = b;
        return true;
    }
    if (b.kind == Kind::Null) {
        *out = a;
        return true;
    }
    if (a.kind == Kind::Number && b.kind == Kind::Number) {
        *out = jv_num(a.num + b.num);
        return true;
    }
    if (a.kind == Kind::String && b.kind == Kind::String) {
        *out = jv_str(*a.text + *b.text);
        return true;
    }
    if (a.kind == Kind::Array && b.kind == Kind::Array) {
        // With one side empty, the other array is the answer as it stands and nothing has to be
        // joined.
        if (b.arr->items.empty()) *out = a;
        else if (a.arr->items.empty()) *out = b;
        else *out = jv_arr_items(Items::joined(a.arr->items, b.arr->items));
        return true;
    }
    if (a.kind == Kind::Object && b.kind == Kind::Object) {
        if (b.obj->keys.empty()) {
            *out = a;
            return true;
        }
        Obj o;
        o.keys = a.obj->keys;
        o.vals = a.obj->vals;
        for (size_t i = 0; i < b.obj->keys.size(); i++) obj_put(o, b.obj->keys[i], b.obj->vals[i]);
        *out = jv_obj(std::move(o));
        return true;
    }
    return binop_error(cx, a, b, "cannot be added");
}

// An empty input gives no pieces at all, while a separator at the end leaves an empty last piece:
// "a,b," on "," gives "a", "b" and "".
std::vector<Jv> jq_split(const std::string& s, const std::string& sep) {
    std::vector<Jv> out;
    if (s.empty()) return out;
    // Splitting on an empty separator gives one piece for each code point. It needs its own loop,
    // because find would match the empty separator at p again and again without moving on.
    if (sep.empty()) {
        for (size_t i = 0; i < s.size();) {
            size_t n = 1;
            while (i + n < s.size() && (uint8_t(s[i + n]) & 0xC0) == 0x80) n++;
            out.push_back(jv_str(s.substr(i, n)));
            i += n;
        }
        return out;
    }
    size_t p = 0;
    for (;;) {
        size_t q = s.find(sep, p);
        if (q == std::string::npos) {
            out.push_back(jv_str(s.substr(p)));
            return out;
        }
        out.push_back(jv_str(s.substr(p, q - p)));
        p = q + sep.size();
    }
}

// The case numbers are those handed out by op_code, and eval_update uses 1 to 5 directly. A change
// in the order of one must be made in all three places.
bool jq_binop(Tool_Ctx& cx, int op, const Jv& a, const Jv& b, Jv* out) {
    switch (op) {
    case 1: return jq_add(cx, a, b, out);
    case 2:
        if (a.kind == Kind::Number && b.kind == Kind::Number) {
            *out = jv_num(a.num - b.num);
            return true;
        }
        if (a.kind == Kind::Array && b.kind == Kind::Array) {
            std::vector<Jv> r;
            // Drops the items of a that equal some item of b and keeps the rest in order, repeats
            // included: [1,2,2,3] - [2] gives [1,3].
            for (const Jv& x : a.arr->items) {
                bool found = false;
                for (const Jv& y : b.arr->items)
                    if (jv_equal(x, y)) {
                        found = true;
                        break;
                    }
                if (!found) r.push_back(x);
            }
            *out = jv_arr(std::move(r));
            return true;
        }
        return binop_error(cx, a, b, "cannot be subtracted");
    case 3: {
        if (a.kind == Kind::Object && b.kind == Kind::Object) {
            *out = merge(a, b);
            return true;
        }
        // Either order of string and number repeats the string. A count below zero or NaN gives
        // null, and a fraction is cut off, so 2.7 repeats twice and 0.5 gives an empty string.
        const Jv* s = a.kind == Kind::String && b.kind == Kind::Number   ? &a
                      : a.kind == Kind::Number && b.kind == Kind::String ? &b
                                                                         : nullptr;
        if (s) {
            double n = s == &a ? b.num : a.num;
            if (n < 0 || std::isnan(n)) {
                *out = Jv{};
                return true;
            }
            // The length is checked in floating point before the count is cast or memory reserved,
            // as the product of a long string and a large count may not fit an integer.
            if (double(s->text->size()) * n > 536870911.0)
                return jq_raise(cx, "Repeat string result too long");
            int64_t k = int64_t(n);
            std::string r;
            r.reserve(s->text->size() * size_t(k));
            for (int64_t i = 0; i < k; i++) r += *s->text;
            *out = jv_str(std::move(r));
            return true;
        }
        if (a.kind == Kind::Number && b.kind == Kind::Number) {
            *out = jv_num(a.num * b.num);
            return true;
        }
        return binop_error(cx, a, b, "cannot be multiplied");
    }
    case 4:
        if (a.kind == Kind::String && b.kind == Kind::String) {
            *out = jv_arr(jq_split(*a.text, *b.text));
            return true;
        }
        if (a.kind == Kind::Number && b.kind == Kind::Number) {
            if (b.num == 0)
                return binop_error(cx, a, b, "cannot be divided because the divisor is zero");
            *out = jv_num(a.num / b.num);
            return true;
        }
        return binop_error(cx, a, b, "cannot be divided");
    case 5: {
        if (a.kind != Kind::Number || b.kind != Kind::Number)
            return binop_error(cx, a, b, "cannot be divided (remainder)");
        // A NaN operand gives NaN; the operands are truncated to 64-bit integers, saturating.
        if (std::isnan(a.num) || std::isnan(b.num)) {
            *out = jv_num(NAN);
            return true;
        }
        auto to_int = [](double d) -> int64_t {
            if (d >= 9223372036854775808.0) return INT64_MAX;
            if (d < -9223372036854775808.0) return INT64_MIN;
            return int64_t(d);
        };
        int64_t x = to_int(a.num), y = to_int(b.num);
        // Any integer leaves remainder 0 when divided by -1. The early answer matters for the
        // smallest 64-bit value, which the clamp above can produce and whose division by -1
        // overflows.
        if (y == -1) {
            *out = jv_num(0);
            return true;
        }
        // Tests the truncated divisor, so 5 % 0.5 is an error as well as 5 % 0.
        if (y == 0)
            return binop_error(cx, a, b,
                               "cannot be divided (remainder) because the divisor is zero");
        *out = jv_num(double(x % y)); // the sign of the dividend
        return true;
    }
    default: {
        // Comparisons accept every mix of kinds, because jv_cmp orders any two values, and so they
        // raise no error where arithmetic would.
        int c = jv_cmp(a, b);
        bool r = op == 6    ? c == 0
                 : op == 7  ? c != 0
                 : op == 8  ? c < 0
                 : op == 9  ? c <= 0
                 : op == 10 ? c > 0
                            : c >= 0;
        *out = jv_bool(r);
        return true;
    }
    }
}

// ---- Formats ---------------------------------------------------------------------------------

// The string formats (@text, @json, @html, @uri, @csv, @tsv, @sh, @base64, @base32 and their
// decoders) of one value into *out, by name. A "@fmt \"...\"" string applies its format to
// each interpolated value, not to the literal text around it, so this takes one value and is
// called once an interpolation. Every format but @json, @csv, @tsv and @sh first turns the value
// into text as tostring does; those four work on the value itself and refuse the kinds they
// cannot quote with jq's words. Decoded bytes that are not UTF-8 are made valid (jv_valid_utf8),
// as jq strings are text. An unknown name is "is not a valid format".
bool jq_format(Tool_Ctx& cx, const std::string& name, const Jv& v, std::string* out) {
    out->clear();
    if (name == "@text") {
        *out = jv_tostring(v);
        return true;
    }
    if (name == "@json") {
        *out = jv_to_json(v);
        return true;
    }
    if (name == "@html") {
        // The input's markup characters become entities one byte at a time. Bytes of longer UTF-8
        // characters match none of the cases and pass through unchanged.
        for (char c : jv_tostring(v)) {
            switch (c) {
            case '<': *out += "&lt;"; break;
            case '>': *out += "&gt;"; break;
            case '&': *out += "&amp;"; break;
            case '\'': *out += "&apos;"; break;
            case '"': *out += "&quot;"; break;
            default: out->push_back(c);
            }
        }
        return true;
    }
    if (name == "@uri") {
        // Escapes byte by byte, as percent-encoding is defined, so "é" becomes %C3%A9. The uint8_t
        // cast keeps a char with its top bit set from being widened to a negative int, which would
        // print more than two digits.
        for (char c : jv_tostring(v)) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~') {
                out->push_back(c);
            } else {
                char b[4];
                snprintf(b, sizeof b, "%%%02X", uint8_t(c));
                *out += b;
            }
        }
        return true;
    }
    if (name == "@csv" || name == "@tsv") {
        bool csv = name == "@csv";
        if (v.kind != Kind::Array)
            return jq_raise(cx, type_and(v) + " cannot be " + (csv ? "csv" : "tsv") +
                                    "-formatted, only array");
        bool first = true;
        for (const Jv& x : v.arr->items) {
            if (!first) out->push_back(csv ? ',' : '\t');
            first = false;
            switch (x.kind) {
            case Kind::Null: break;
            case Kind::True: *out += "true"; break;
            case Kind::False: *out += "false"; break;
            // A number that carries its own text is written with that text; only one without it is
            // formatted from the double.
            case Kind::Number: *out += x.text ? *x.text : jv_format_double(x.num); break;
            case Kind::String:
                // CSV strings are put in quotes with inner quotes doubled, so a"b becomes "a""b".
                // TSV has no quotes and escapes the backslash, tab and line ends instead, which
                // keeps a row on one line with its columns intact.
                if (csv) {
                    out->push_back('"');
                    for (char c : *x.text) {
                        if (c == '"') out->push_back('"');
                        out->push_back(c);
                    }
                    out->push_back('"');
                } else {
                    for (char c : *x.text) {
                        if (c == '\\') *out += "\\\\";
                        else if (c == '\t') *out += "\\t";
                        else if (c == '\n') *out += "\\n";
                        else if (c == '\r') *out += "\\r";
                        else out->push_back(c);
                    }
                }
                break;
            default: return jq_raise(cx, type_and(x) + " is not valid in a csv row");
            }
        }
        return true;
    }
    if (name == "@sh") {
        auto word = [&](const Jv& x) {
            if (x.kind == Kind::Array || x.kind == Kind::Object)
                return jq_raise(cx, type_and(x) + " can not be escaped for shell");
            if (x.kind != Kind::String) {
                *out += jv_to_json(x);
                return true;
            }
            out->push_back('\'');
            for (char c : *x.text) {
                // Nothing can be escaped inside single quotes in a shell, so the quote is closed,
                // a backslashed quote is added and a new quote is opened: it's becomes 'it'\''s'.
                if (c == '\'') *out += "'\\''";
                else out->push_back(c);
            }
            out->push_back('\'');
            return true;
        };
        // An array becomes separate words with a space between them, each quoted on its own. An
        // array or object inside it is refused by `word`.
        if (v.kind == Kind::Array) {
            bool first = true;
            for (const Jv& x : v.arr->items) {
                if (!first) out->push_back(' ');
                first = false;
                if (!word(x)) return false;
            }
            return true;
        }
        return word(v);
    }
    if (name == "@base64") {
        base::base64_encode(*out, jv_tostring(v));
        return true;
    }
    if (name == "@base64d") {
        std::string s = jv_tostring(v);
        if (!base::base64_decode(*out, s, base::Base64_Mode::Padding_Anywhere))
            return jq_raise(cx, type_and(v) + " is not valid base64 data");
        // A lone symbol decodes to nothing; five, nine, ... symbols lose their last one quietly.
        if (out->empty() && (s.size() - size_t(std::count(s.begin(), s.end(), '='))) % 4 == 1)
            return jq_raise(cx, type_and(v) + " trailing base64 byte found");
        *out = jv_valid_utf8(*out);
        return true;
    }
    if (name == "@base32") {
        static const char* al = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
        std::string s = jv_tostring(v);
        uint32_t acc = 0;
        int bits = 0;
        for (char c : s) {
            // Old bits are shifted out at the top of acc and may be lost, since only the lowest
            // `bits` of them are still to be written. At most 4 wait before a byte is added, so 12
            // is the most in use.
            acc = acc << 8 | uint8_t(c);
            bits += 8;
            while (bits >= 5) {
                bits -= 5;
                out->push_back(al[acc >> bits & 31]);
            }
        }
        // Left-over bits are filled up with zeros on the right to make a last symbol. For "a",
        // 01100 gives M, and the remaining 001 becomes 00100, which gives E; padding then makes it
        // ME======.
        if (bits) out->push_back(al[acc << (5 - bits) & 31]);
        while (out->size() % 8) out->push_back('=');
        return true;
    }
    if (name == "@base32d") {
        std::string s = jv_tostring(v);
        uint32_t acc = 0;
        int bits = 0;
        for (char c : s) {
            int d = c >= 'A' && c <= 'Z'   ? c - 'A'
                    : c >= 'a' && c <= 'z' ? c - 'a'
                    : c >= '2' && c <= '7' ? c - '2' + 26
                    : c == '='             ? -2
                                           : -1;
            // Padding is skipped wherever it stands. Bits left at the end that don't fill a byte
            // are dropped: ME holds ten bits, of which the first eight are "a".
            if (d == -2) continue;
            if (d < 0) return jq_raise(cx, type_and(v) + " is not valid base32 data");
            acc = acc << 5 | uint32_t(d);
            bits += 5;
            if (bits >= 8) {
                bits -= 8;
                out->push_back(char(acc >> bits & 255));
            }
        }
        *out = jv_valid_utf8(*out);
        return true;
    }
    return jq_raise(cx, name.substr(1) + " is not a valid format");
}

// ---- Evaluation ------------------------------------------------------------------------------

namespace {

const Frame* find_var(const Env& env, const std::string& name) {
    // Walks from the innermost frame outward, so the latest binding of a name hides the earlier
    // ones. Frames of other kinds with the same name are passed over, which keeps `$x` apart from
    // a function x.
    for (const Frame* f = env.get(); f; f = f->next.get())
        if (f->kind == Bind::Var && f->name == name) return f;
    return nullptr;
}

// Codes start at 1 because 0 has a second meaning: a Binop node whose cache is 0 hasn't been
// looked up yet.
int op_code(const std::string& op) {
    static const char* const names[] = {"+", "-", "*", "/", "%", "==", "!=", "<", "<=", ">", ">="};
    for (int i = 0; i < 11; i++)
        if (op == names[i]) return i + 1;
    return 0;
}

// Sits between a body and its consumer. `stopped` records that the consumer gave the false answer,
// so that a catch can tell the consumer's failure from the body's. `emitted` tells `//` whether
// anything came through. The flags are read after the evaluation, so the object must outlive it
// and be passed on by reference.
struct Guard {
    Out down;
    bool stopped = false;
    bool emitted = false;
    bool truthy_only = false;
    bool operator()(const Jv& v, const Path& p) {
        // Dropped outputs answer true, so the body goes on to its next output; for `//` a null or
        // false is skipped, not treated as the end.
        if (truthy_only && !jv_truthy(v)) return true;
        emitted = true;
        if (!down(v, p)) {
            stopped = true;
            return false;
        }
        return true;
    }
};

bool eval_access(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path, Out out);
bool eval_update(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path, Out out);
bool eval_call(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path, Out out);

bool bind_pattern(Tool_Ctx& cx, Node* pat, const Jv& value, const Env& env, const Jv& base,
                  void* data, Bind_Cont k);

// The progress through one array or object pattern, with i as the element being bound. It borrows
// its pointers from frames further up the stack, which is sound because the continuation k runs to
// its end before those frames return.
struct Pat_State {
    Node* pat;
    const Jv* value;
    const Jv* base;
    void* data;
    Bind_Cont k;
    size_t i;
};

bool bind_from(Tool_Ctx& cx, Pat_State& st, const Env& env);

bool bind_next(Tool_Ctx& cx, void* d, const Env& env) {
    // Works on a copy, because a key expression with several outputs comes back here once for each
    // of them with the same state. Raising i in the shared state would make the second output skip
    // an element.
    Pat_State st = *static_cast<Pat_State*>(d);
    st.i++;
    return bind_from(cx, st, env);
}

bool bind_from(Tool_Ctx& cx, Pat_State& st, const Env& env) {
    Node* pat = st.pat;
    if (pat->kind == Node_Kind::Pat_Array) {
        if (st.i == pat->list.size()) return st.k(cx, st.data, env);
        if (st.value->kind != Kind::Array && st.value->kind != Kind::Null)
            return jq_raise(cx, "Cannot index " + std::string(jv_kind_name(st.value->kind)) +
                                    " with number");
        // The element lives in this frame while the nested pattern, the remaining elements and
        // finally the body all run inside the call below. Items past the end of the array, or any
        // item of a null value, bind to null.
        Jv el;
        if (!jq_index(cx, *st.value, jv_num(double(st.i)), &el)) return false;
        return bind_pattern(cx, pat->list[st.i], el, env, *st.base, &st, bind_next);
    }
    // Object pattern.
    if (st.i == pat->list.size()) return st.k(cx, st.data, env);
    Node* key = pat->list[st.i];
    Node* vp = pat->list2[st.i];
    if (key->kind == Node_Kind::Pat_Var) {
        Jv m;
        if (!jq_index(cx, *st.value, jv_str(key->name), &m)) return false;
        // The form `{$name}` binds the field to the variable of that name, and an optional nested
        // pattern then takes the same value apart. The variable is pushed first, so key
        // expressions in later parts can use it.
        Env e2 = env_push_var(env, key->name, m);
        if (vp) return bind_pattern(cx, vp, m, e2, *st.base, &st, bind_next);
        return bind_next(cx, &st, e2);
    }
    if (key->kind == Node_Kind::Literal) {
        Jv m;
        if (!jq_index(cx, *st.value, key->value, &m)) return false;
        return bind_pattern(cx, vp, m, env, *st.base, &st, bind_next);
    }
    auto each = [&](const Jv& k, const Path&) {
        if (k.kind != Kind::String)
            return jq_raise(cx, "Cannot index " + std::string(jv_kind_name(st.value->kind)) +
                                    " with " + jv_kind_name(k.kind));
        Jv m;
        if (!jq_index(cx, *st.value, k, &m)) return false;
        return bind_pattern(cx, vp, m, env, *st.base, &st, bind_next);
    };
    // A computed key is evaluated against the `.` that surrounds the whole `as`, not against the
    // value being taken apart. Several key outputs run the rest of the pattern, and so the body,
    // once for each.
    return jq_eval(cx, key, env, *st.base, Path{}, out_of(each));
}

bool bind_pattern(Tool_Ctx& cx, Node* pat, const Jv& value, const Env& env, const Jv& base,
                  void* data, Bind_Cont k) {
    if (pat->kind == Node_Kind::Pat_Var) return k(cx, data, env_push_var(env, pat->name, value));
    if (pat->kind != Node_Kind::Pat_Array && pat->kind != Node_Kind::Pat_Object)
        return jq_raise(cx, "bad pattern");
    if (pat->kind == Node_Kind::Pat_Object && value.kind != Kind::Object &&
        value.kind != Kind::Null)
        return jq_raise(cx, "Cannot index " + std::string(jv_kind_name(value.kind)) + " with \"" +
                                (pat->list[0]->kind == Node_Kind::Pat_Var ? pat->list[0]->name
                                                                          : std::string("")) +
                                "\"");
    Pat_State st{pat, &value, &base, data, k, 0};
    return bind_from(cx, st, env);
}

// Collects the variables a pattern binds, without repeats. Key expressions in p->list are passed
// over as they aren't patterns, and a null entry in list2 belongs to a `{$name}` key without a
// nested pattern.
void pattern_vars(Node* p, std::vector<std::string>& names) {
    if (!p) return;
    auto add = [&](const std::string& n) {
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    };
    if (p->kind == Node_Kind::Pat_Var) add(p->name);
    for (Node* c : p->list)
        if (c->kind == Node_Kind::Pat_Var || c->kind == Node_Kind::Pat_Array ||
            c->kind == Node_Kind::Pat_Object)
            pattern_vars(c, names);
    for (Node* c : p->list2) pattern_vars(c, names);
}

bool eval_str(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path, Out out,
              std::vector<std::string>& slots, int64_t i) {
    // Parts are filled in from last to first, so the last interpolation is the outer loop and the
    // first varies fastest: "\(1,2)-\(3,4)" gives 1-3, 2-3, 1-4, 2-4.
    if (i < 0) {
        std::string s;
        for (const std::string& x : slots) s += x;
        return out(jv_str(std::move(s)), result_path(path));
    }
    Node* part = n->list[size_t(i)];
    // A cache of 1 marks literal text of the string itself, which skips the format. An
    // interpolated literal without the mark is formatted like any other value.
    if (part->kind == Node_Kind::Literal && part->cache == 1) {
        slots[size_t(i)] = *part->value.text;
        return eval_str(cx, n, env, input, path, out, slots, i - 1);
    }
    std::string fmt = n->name.empty() ? "@text" : n->name;
    auto each = [&](const Jv& v, const Path&) {
        std::string text;
        if (!jq_format(cx, fmt, v, &text)) return false;
        slots[size_t(i)] = std::move(text);
        return eval_str(cx, n, env, input, path, out, slots, i - 1);
    };
    return jq_eval(cx, part, env, input, Path{}, out_of(each));
}

bool eval_object(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path, Out out,
                 std::vector<std::pair<std::string, Jv>>& acc, size_t i) {
    if (i == n->list.size()) {
        Obj o;
        for (auto& [k, v] : acc) obj_put(o, k, v);
        return out(jv_obj(std::move(o)), result_path(path));
    }
    auto with_key = [&](const std::string& key) {
        auto each_val = [&](const Jv& v, const Path&) {
            // acc works as a stack along the recursion. The entry has to be taken off again,
            // whatever the answer, before the next output of this value puts its own in the same
            // place. The first key is the outer loop: {a:(1,2), b:(3,4)} gives b = 3 and 4 for a =
            // 1 before it goes on to a = 2.
            acc.emplace_back(key, v);
            bool r = eval_object(cx, n, env, input, path, out, acc, i + 1);
            acc.pop_back();
            return r;
        };
        return jq_eval(cx, n->list2[i], env, input, Path{}, out_of(each_val));
    };
    Node* key = n->list[i];
    if (key->kind == Node_Kind::Literal && key->value.kind == Kind::String)
        return with_key(*key->value.text);
    auto each_key = [&](const Jv& k, const Path&) {
        if (k.kind != Kind::String) return jq_raise(cx, "Object keys must be strings");
        return with_key(*k.text);
    };
    return jq_eval(cx, key, env, input, Path{}, out_of(each_key));
}

} // namespace

int jq_op_code(const std::string& op) { return op_code(op); }

bool jq_bind_pattern(Tool_Ctx& cx, Node* pat, const Jv& value, const Env& env, const Jv& base,
                     void* data, Bind_Cont k) {
    return bind_pattern(cx, pat, value, env, base, data, k);
}

// Why continuation style: a jq expression makes any number of outputs (none, one, or a stream
// that need not end, as `repeat` or `range(1e9)`), and each must reach the rest of the program
// before the next is made, so `first(f)` and `limit` stop a producer after what they need and no
// list is ever built. So every node hands each output to `out`, with its path when a path
// expression (`path`, `|=`, `del`) is being evaluated; a false answer from `out` or from a node
// unwinds every level at once, and the Run_State says why: an error (caught by `try`, `?` and
// `//` unless a break or a halt is passing through), a `break` to a label, or a halt. A Guard in
// front of `out` tells an error of the body from a stop asked for by what consumes it, which no
// catch may swallow. A binary operator runs its right side first and its left side for each of
// those outputs, the order jq gives the products; a literal right side skips that loop. reduce
// and foreach are in fold.cpp.
bool jq_eval(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path, Out out) {
    Run_State& s = rs(cx);
    // Checked on entry to every node, since nested programs, recursion and the chain of callbacks
    // all use the same native stack.
    if (jq_stack_low()) [[unlikely]]
        return jq_too_deep();
    switch (n->kind) {
    case Node_Kind::Identity: return out(input, path);
    case Node_Kind::Literal: return out(n->value, result_path(path));
    case Node_Kind::Format: {
        std::string text;
        if (!jq_format(cx, n->name, input, &text)) return false;
        return out(jv_str(std::move(text)), result_path(path));
    }
    case Node_Kind::Loc: {
        Obj o;
        o.keys = {"file", "line"};
        o.vals = {jv_str("<top-level>"), jv_num(double(n->line))};
        return out(jv_obj(std::move(o)), result_path(path));
    }
    case Node_Kind::Array: {
        std::vector<Jv> items;
        if (n->a) {
            // Items are gathered here and nothing is passed on until the body has finished, so an
            // error or a break halfway leaves no partial array. The fresh Path{} keeps the body
            // out of any path being tracked.
            auto each = [&](const Jv& v, const Path&) {
                items.push_back(v);
                return true;
            };
            if (!jq_eval(cx, n->a, env, input, Path{}, out_of(each))) return false;
        }
        return out(jv_arr(std::move(items)), result_path(path));
    }
    case Node_Kind::Comma:
        if (!jq_eval(cx, n->a, env, input, path, out)) return false;
        return jq_eval(cx, n->b, env, input, path, out);
    case Node_Kind::Pipe: {
        auto each = [&](const Jv& v, const Path& p) { return jq_eval(cx, n->b, env, v, p, out); };
        return jq_eval(cx, n->a, env, input, path, out_of(each));
    }
    // Computed results take result_path, whereas Comma, Pipe and the branches of If hand the path
    // on, because their outputs may still be places in the input.
    case Node_Kind::Neg: {
        auto each = [&](const Jv& v, const Path&) {
            if (v.kind != Kind::Number) return jq_raise(cx, type_and(v) + " cannot be negated");
            return out(jv_num(-v.num), result_path(path));
        };
        return jq_eval(cx, n->a, env, input, Path{}, out_of(each));
    }
    case Node_Kind::Binop: {
        // Workers share the tree: each computes the same code and stores it.
        std::atomic_ref<int64_t> cache(n->cache);
        int op = int(cache.load(std::memory_order_relaxed));
        if (!op) cache.store(op = op_code(n->name), std::memory_order_relaxed);
        if (n->b->kind == Node_Kind::Literal) {
            const Jv& r = n->b->value;
            auto each = [&](const Jv& l, const Path&) {
                Jv res;
                if (!jq_binop(cx, op, l, r, &res)) return false;
                return out(res, result_path(path));
            };
            return jq_eval(cx, n->a, env, input, Path{}, out_of(each));
        }
        auto each_r = [&](const Jv& r, const Path&) {
            auto each_l = [&](const Jv& l, const Path&) {
                Jv res;
                if (!jq_binop(cx, op, l, r, &res)) return false;
                return out(res, result_path(path));
            };
            return jq_eval(cx, n->a, env, input, Path{}, out_of(each_l));
        };
        return jq_eval(cx, n->b, env, input, Path{}, out_of(each_r));
    }
    case Node_Kind::And:
    case Node_Kind::Or: {
        bool is_and = n->kind == Node_Kind::And;
        auto each = [&](const Jv& l, const Path&) {
            // Short circuit for each left output: `false and error` gives false without running
            // the right side. Unlike the arithmetic operators, the left side is the outer loop
            // here, as it decides whether the right one runs at all.
            bool t = jv_truthy(l);
            if (is_and && !t) return out(jv_bool(false), result_path(path));
            if (!is_and && t) return out(jv_bool(true), result_path(path));
            auto each_b = [&](const Jv& r, const Path&) {
                return out(jv_bool(jv_truthy(r)), result_path(path));
            };
            return jq_eval(cx, n->b, env, input, Path{}, out_of(each_b));
        };
        return jq_eval(cx, n->a, env, input, Path{}, out_of(each));
    }
    case Node_Kind::Alt: {
        Guard g{out};
        g.truthy_only = true;
        // Truthy outputs go straight through as they are made. An error of the left side merely
        // ends it: `(1, error) // 2` gives 1, and `error // 2` gives 2. The right side runs if
        // nothing truthy came out.
        if (!jq_eval(cx, n->a, env, input, path, out_of(g))) {
            if (g.stopped || !s.has_error || s.break_label || s.halted) return false;
            s.has_error = false;
            s.error = Jv{};
        }
        if (g.emitted) return true;
        return jq_eval(cx, n->b, env, input, path, out);
    }
    case Node_Kind::If: {
        auto each = [&](const Jv& c, const Path&) {
            if (jv_truthy(c)) return jq_eval(cx, n->b, env, input, path, out);
            if (n->c) return jq_eval(cx, n->c, env, input, path, out);
            // Without an else branch the input passes through together with its path, so such an
            // `if` can still be used inside a path expression.
            return out(input, path);
        };
        return jq_eval(cx, n->a, env, input, Path{}, out_of(each));
    }
    case Node_Kind::Try: {
        Guard g{out};
        if (jq_eval(cx, n->a, env, input, path, out_of(g))) return true;
        // Leaves the state untouched when the stop came from the consumer, or when a break or halt
        // is passing through. Outputs sent before the error stay sent.
        if (g.stopped || !s.has_error || s.break_label || s.halted) return false;
        // The error is taken out and cleared before the handler runs, so the handler may raise one
        // of its own. Its input is the error value, which isn't a place in the input and so gets
        // result_path.
        Jv err = std::move(s.error);
        s.error = Jv{};
        s.has_error = false;
        if (!n->b) return true;
        return jq_eval(cx, n->b, env, err, result_path(path), out);
    }
    case Node_Kind::Reduce:
    case Node_Kind::Foreach: return jq_eval_fold(cx, n, env, input, path, out);
    case Node_Kind::Def: {
        // The frame points at the node and doesn't copy the environment. eval_call later runs the
        // body with the chain that starts at this very frame, which is how a definition can see
        // itself and recurse.
        auto f = std::make_shared<Frame>();
        f->next = env;
        f->kind = Bind::Def;
        f->name = n->name;
        f->arity = int64_t(n->params.size());
        f->node = n;
        return jq_eval(cx, n->b, f, input, path, out);
    }
    case Node_Kind::Call: return eval_call(cx, n, env, input, path, out);
    case Node_Kind::Var: {
        const Frame* f = find_var(env, n->name);
        if (f) return out(f->value, result_path(path));
        // Looked up after the bindings, so a program may bind its own $ENV.
        if (n->name == "ENV") return out(jq_env_object(cx), result_path(path));
        return jq_raise(cx, "$" + n->name + " is not defined");
    }
    case Node_Kind::As: {
        // With alternatives (`?//`), every variable of every pattern is collected, so that the
        // body can name one that the pattern in use doesn't bind. A single pattern needs no such
        // list.
        std::vector<std::string> names;
        if (n->list.size() >= 2)
            for (Node* p : n->list) pattern_vars(p, names);
        struct Body {
            Node* n;
            const Jv* input;
            const Path* path;
            Out out;
        };
        auto each = [&](const Jv& v, const Path&) {
            if (n->list.size() == 1) {
                Body b{n, &input, &path, out};
                return bind_pattern(cx, n->list[0], v, env, input, &b,
                                    [](Tool_Ctx& cx, void* d, const Env& e) {
                                        Body& b = *static_cast<Body*>(d);
                                        return jq_eval(cx, b.n->b, e, *b.input, *b.path, b.out);
                                    });
            }
            Env base = env;
            // Start each variable as null underneath the pattern's own bindings, which are pushed
            // later and so found first. For `[$a] ?// $b` the body sees $b as null when the first
            // pattern fits.
            for (const std::string& nm : names) base = env_push_var(base, nm, Jv{});
            for (size_t i = 0; i < n->list.size(); i++) {
                Guard g{out};
                Body b{n, &input, &path, out_of(g)};
                bool ok = bind_pattern(cx, n->list[i], v, base, input, &b,
                                       [](Tool_Ctx& cx, void* d, const Env& e) {
                                           Body& b = *static_cast<Body*>(d);
                                           return jq_eval(cx, b.n->b, e, *b.input, *b.path, b.out);
                                       });
                if (ok) return true;
                // An error in the body, not just in the pattern, moves on to the next alternative,
                // since both run inside bind_pattern. Outputs already sent by the failed
                // alternative remain. The error of the last alternative is left set for the
                // caller.
                if (g.stopped || !s.has_error || s.break_label || s.halted) return false;
                if (i + 1 == n->list.size()) return false;
                s.has_error = false;
                s.error = Jv{};
            }
            return true;
        };
        return jq_eval(cx, n->a, env, input, Path{}, out_of(each));
    }
    case Node_Kind::Label: {
        // A new number for each evaluation, not for each label in the text, so in a recursive
        // function a break ends the activation it belongs to and not an inner one with the same
        // name.
        int64_t id = ++s.label_seq;
        auto f = std::make_shared<Frame>();
        f->next = env;
        f->kind = Bind::Label;
        f->name = n->name;
        f->label_id = id;
        if (jq_eval(cx, n->a, f, input, path, out)) return true;
        // A break meant for this label ends it normally, with the outputs so far kept. Zero means
        // that no break is under way, so it must be put back before going on. Other breaks and
        // errors pass further up.
        if (s.break_label == id) {
            s.break_label = 0;
            return true;
        }
        return false;
    }
    case Node_Kind::Break: {
        for (const Frame* f = env.get(); f; f = f->next.get())
            if (f->kind == Bind::Label && f->name == n->name) {
                s.break_label = f->label_id;
                return false;
            }
        return jq_raise(cx, "$*label-" + n->name + " is not defined");
    }
    case Node_Kind::Str: {
        std::vector<std::string> slots(n->list.size());
        return eval_str(cx, n, env, input, path, out, slots, int64_t(n->list.size()) - 1);
    }
    case Node_Kind::Object: {
        std::vector<std::pair<std::string, Jv>> acc;
        return eval_object(cx, n, env, input, path, out, acc, 0);
    }
    case Node_Kind::Update: return eval_update(cx, n, env, input, path, out);
    case Node_Kind::Field:
    case Node_Kind::Index:
    case Node_Kind::Slice:
    case Node_Kind::Iterate:
    case Node_Kind::Recurse: return eval_access(cx, n, env, input, path, out);
    default: return jq_raise(cx, "a pattern is not an expression");
    }
}

// ---- Access nodes and updates ----------------------------------------------------------------

namespace {

bool index_step(Tool_Ctx& cx, const Jv& t, const Path& p, const Jv& key, Out out) {
    // Refused before the lookup, even where the lookup would succeed: in `path(1 | .a)` the value
    // has no place in the input to record.
    if (p.mode == Path_Mode::Not_Path)
        return jq_raise(cx, "Invalid path expression near attempt to access element " +
                                jq_trunc(key, 30) + " of " + jq_trunc(t, 30));
    Jv r;
    if (!jq_index(cx, t, key, &r)) return false;
    return out(r, path_push(p, key));
}

// An access without a base, as in `.a`, works on the input itself; otherwise it works on every
// output of the base, with the path that came with it.
bool on_targets(Tool_Ctx& cx, Node* base, const Env& env, const Jv& input, const Path& path,
                Out each) {
    if (!base) return each(input, path);
    return jq_eval(cx, base, env, input, path, each);
}

// The value comes before its children, depth first, so [[1]] gives [[1]], then [1], then 1.
bool descend(const Jv& v, const Path& p, Out out) {
    if (!out(v, p)) return false;
    if (v.kind == Kind::Array) {
        for (size_t i = 0; i < v.arr->items.size(); i++)
            if (!descend(v.arr->items[i], path_push(p, jv_num(double(i))), out)) return false;
    } else if (v.kind == Kind::Object) {
        for (size_t i = 0; i < v.obj->keys.size(); i++)
            if (!descend(v.obj->vals[i], path_push(p, jv_str(v.obj->keys[i])), out)) return false;
    }
    return true;
}

bool eval_access(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path,
                 Out out) {
    switch (n->kind) {
    case Node_Kind::Field: {
        Jv key = jv_str(n->name);
        auto each = [&](const Jv& t, const Path& p) { return index_step(cx, t, p, key, out); };
        return on_targets(cx, n->a, env, input, path, out_of(each));
    }
    case Node_Kind::Index: {
        if (n->b->kind == Node_Kind::Literal) {
            const Jv& key = n->b->value;
            auto each = [&](const Jv& t, const Path& p) { return index_step(cx, t, p, key, out); };
            return on_targets(cx, n->a, env, input, path, out_of(each));
        }
        // Keys are evaluated against the node's input, not against the base: in `.a[.i]` the field
        // i is read next to a. Keys form the outer loop and the targets of the base the inner one.
        auto each_key = [&](const Jv& key, const Path&) {
            auto each = [&](const Jv& t, const Path& p) { return index_step(cx, t, p, key, out); };
            return on_targets(cx, n->a, env, input, path, out_of(each));
        };
        return jq_eval(cx, n->b, env, input, Path{}, out_of(each_key));
    }
    case Node_Kind::Slice: {
        auto with_from = [&](const Jv& from) {
            auto with_to = [&](const Jv& to) {
                auto each = [&](const Jv& v, const Path& p) {
                    if (p.mode == Path_Mode::Not_Path)
                        return jq_raise(cx,
                                        "Invalid path expression near attempt to access element " +
                                            jq_trunc(from, 30) + " of " + jq_trunc(v, 30));
                    Jv r;
                    if (!jq_slice(cx, v, from, to, &r)) return false;
                    Jv comp;
                    // Builds the {"start","end"} component when a path is recorded. It keeps the
                    // bounds as written, so jq_setpath works them out again against the array it
                    // finds.
                    if (p.mode == Path_Mode::Tracking) {
                        Obj o;
                        o.keys = {"start", "end"};
                        o.vals = {from, to};
                        comp = jv_obj(std::move(o));
                    }
                    return out(r, path_push(p, comp));
                };
                return on_targets(cx, n->a, env, input, path, out_of(each));
            };
            // A missing bound becomes null, which slice_bounds reads as the open end. Bounds with
            // several outputs run as loops, the start outside the end.
            if (!n->c) return with_to(Jv{});
            auto each_to = [&](const Jv& to, const Path&) { return with_to(to); };
            return jq_eval(cx, n->c, env, input, Path{}, out_of(each_to));
        };
        if (!n->b) return with_from(Jv{});
        auto each_from = [&](const Jv& from, const Path&) { return with_from(from); };
        return jq_eval(cx, n->b, env, input, Path{}, out_of(each_from));
    }
    case Node_Kind::Iterate: {
        auto each = [&](const Jv& v, const Path& p) {
            if (p.mode == Path_Mode::Not_Path)
                return jq_raise(cx, "Invalid path expression near attempt to iterate through " +
                                        jq_trunc(v, 30));
            if (v.kind == Kind::Array) {
                for (size_t i = 0; i < v.arr->items.size(); i++)
                    if (!out(v.arr->items[i], path_push(p, jv_num(double(i))))) return false;
                return true;
            }
            if (v.kind == Kind::Object) {
                for (size_t i = 0; i < v.obj->keys.size(); i++)
                    if (!out(v.obj->vals[i], path_push(p, jv_str(v.obj->keys[i])))) return false;
                return true;
            }
            return jq_raise(cx, "Cannot iterate over " + type_and(v));
        };
        return on_targets(cx, n->a, env, input, path, out_of(each));
    }
    default: return descend(input, path, out);
    }
}

} // namespace

// Appends to `paths` the path of each output of f; `.` itself gives an empty one. An output that
// isn't a place in the input, such as the result of `.a + 1`, is an error.
bool jq_paths_of(Tool_Ctx& cx, Node* f, const Env& env, const Jv& input,
                 std::vector<std::vector<Jv>>& paths) {
    auto each = [&](const Jv& v, const Path& p) {
        if (p.mode != Path_Mode::Tracking)
            return jq_raise(cx, "Invalid path expression with result " + jq_trunc(v, 30));
        paths.push_back(p.items ? *p.items : std::vector<Jv>{});
        return true;
    };
    return jq_eval(cx, f, env, input, Path{Path_Mode::Tracking, nullptr}, out_of(each));
}

bool jq_getpath(Tool_Ctx& cx, const Jv& v, const std::vector<Jv>& p, Jv* out) {
    Jv cur = v;
    for (const Jv& k : p) {
        // Once the value is null the rest of the path can't lead anywhere, so the answer is null
        // and the remaining keys aren't checked for their kind.
        if (cur.kind == Kind::Null) break;
        Jv next;
        if (!jq_index(cx, cur, k, &next)) return false;
        cur = std::move(next);
    }
    *out = cur;
    return true;
}

namespace {

template <class F>
bool modify(Tool_Ctx& cx, Node* lhs, const Env& env, const Jv& input, F update, Jv* out) {
    // All paths are collected from the unchanged input before the first update, so an update can't
    // alter which places are visited. The values, however, are read from the running result: `(.a,
    // .a) += 1` adds 2.
    std::vector<std::vector<Jv>> paths;
    if (!jq_paths_of(cx, lhs, env, input, paths)) return false;
    Jv result = input;
    std::vector<Jv> dels;
    for (auto& p : paths) {
        Jv cur;
        if (!jq_getpath(cx, result, p, &cur)) return false;
        bool has = false;
        Jv nv;
        if (!update(cur, &has, &nv)) return false;
        if (has) {
            Jv r;
            if (!jq_setpath(cx, result, p, 0, nv, &r)) return false;
            result = std::move(r);
        } else {
            // Deletions wait until all updates are done, because removing an item at once would
            // shift the positions in the paths still to come. `(.[] | select(. >= 2)) |= empty` on
            // [1,5,3,0,7] gives [1,0].
            dels.push_back(jv_arr(p));
        }
    }
    if (!dels.empty()) {
        Jv r;
        if (!jq_delpaths(cx, result, jv_arr(std::move(dels)), &r)) return false;
        result = std::move(r);
    }
    *out = std::move(result);
    return true;
}

bool eval_update(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path,
                 Out out) {
    Run_State& s = rs(cx);
    const std::string& op = n->name;
    if (op == "=") {
        // The right side is evaluated against the original input, so `.a = .b` reads .b from `.`,
        // and each of its outputs makes a whole new result from that input.
        auto each = [&](const Jv& v, const Path&) {
            std::vector<std::vector<Jv>> paths;
            if (!jq_paths_of(cx, n->a, env, input, paths)) return false;
            Jv r = input;
            for (auto& p : paths) {
                Jv next;
                if (!jq_setpath(cx, r, p, 0, v, &next)) return false;
                r = std::move(next);
            }
            return out(r, result_path(path));
        };
        return jq_eval(cx, n->b, env, input, Path{}, out_of(each));
    }
    if (op == "|=") {
        Jv r;
        bool ok = modify(
            cx, n->a, env, input,
            [&](const Jv& cur, bool* has, Jv* nv) {
                bool got = false;
                // Takes the first output and then answers false to stop the producer. A false from
                // jq_eval therefore doesn't mean failure by itself; the flags in Run_State decide.
                // No output at all leaves `has` false, which makes modify delete the path.
                auto first = [&](const Jv& v, const Path&) {
                    got = true;
                    *nv = v;
                    return false;
                };
                if (!jq_eval(cx, n->b, env, cur, Path{}, out_of(first)) && !got &&
                    (s.has_error || s.break_label || s.halted))
                    return false;
                if (got && (s.has_error || s.break_label || s.halted)) return false;
                *has = got;
                return true;
            },
            &r);
        if (!ok) return false;
        return out(r, result_path(path));
    }
    int code = op == "+="   ? 1
               : op == "-=" ? 2
               : op == "*=" ? 3
               : op == "/=" ? 4
               : op == "%=" ? 5
                            : 0;
    // One result for each output of the right side, each starting from the original input: with .a
    // at 1, `.a += (1,2)` gives 2 and then 3 in .a, not 4.
    auto each = [&](const Jv& v, const Path&) {
        Jv r;
        bool ok = modify(
            cx, n->a, env, input,
            [&](const Jv& cur, bool* has, Jv* nv) {
                *has = true;
                // Code 0 is left for `//=`, which keeps a truthy current value and otherwise puts
                // in v.
                if (!code) {
                    *nv = jv_truthy(cur) ? cur : v;
                    return true;
                }
                return jq_binop(cx, code, cur, v, nv);
            },
            &r);
        if (!ok) return false;
        return out(r, result_path(path));
    };
    return jq_eval(cx, n->b, env, input, Path{}, out_of(each));
}

// ---- Calls -----------------------------------------------------------------------------------

// A filter parameter: the argument, run in the caller's environment each time it is called. An
// argument that is itself a bare filter parameter passes that closure on instead of wrapping
// it, so a parameter handed down a recursion stays one closure, not a chain of them.
Env push_closure(const Env& acc, const std::string& name, Node* arg, const Env& caller) {
    auto f = std::make_shared<Frame>();
    f->next = acc;
    f->kind = Bind::Closure;
    f->name = name;
    f->node = arg;
    f->env = caller;
    if (arg->kind == Node_Kind::Call && arg->list.empty()) {
        for (const Frame* b = caller.get(); b; b = b->next.get()) {
            // Matches names as eval_call does for a call without arguments. The first match
            // settles it: if a definition or a value parameter hides the closure, the argument
            // stays wrapped with the caller's environment, where the call will find that nearer
            // binding.
            if (b->name != arg->name || b->arity != 0 || b->kind == Bind::Var ||
                b->kind == Bind::Label)
                continue;
            if (b->kind == Bind::Closure) {
                f->node = b->node;
                f->env = b->env;
            }
            break;
        }
    }
    return f;
}

// A value parameter: `$name` and the call `name` both give v.
Env push_value(const Env& acc, const std::string& name, const Jv& v) {
    auto f = std::make_shared<Frame>();
    // Two frames are needed because `$name` searches for Bind::Var frames and a plain call passes
    // those over in favour of Bind::Value.
    f->next = env_push_var(acc, name, v);
    f->kind = Bind::Value;
    f->name = name;
    f->value = v;
    return f;
}

// Runs a definition's body, then, while the body ended in a call in tail position, the body
// that call left behind, in this same frame: tail recursion runs in constant stack.
bool run_body(Tool_Ctx& cx, Node* def, const Env& env, const Jv& input, const Path& path, Out out) {
    Run_State& s = rs(cx);
    bool ok = jq_eval(cx, def->a, env, input, path, out);
    while (ok && s.tail_set) {
        // The pending call is moved out and the flag cleared before the body runs, since that body
        // may leave a tail call of its own in the same fields.
        s.tail_set = false;
        Node* next = s.tail_def;
        Env next_env = std::move(s.tail_env);
        Jv next_input = std::move(s.tail_input);
        Path next_path = std::move(s.tail_path);
        ok = jq_eval(cx, next->a, next_env, next_input, next_path, out);
    }
    s.tail_set = false;
    return ok;
}

bool call_def(Tool_Ctx& cx, Node* def, Node* call, const Env& caller, const Jv& input,
              const Path& path, Out out, size_t k, const Env& acc) {
    // Binds the parameters one by one, each recursion adding a frame to acc. Arguments are
    // evaluated in the caller's environment, so they can't see the parameters bound before them.
    // With def f($a; $b), the call f(1,2; 3,4) runs the body for 1 3, 1 4, 2 3 and 2 4.
    if (k == def->params.size()) return run_body(cx, def, acc, input, path, out);
    const std::string& p = def->params[k];
    if (p[0] != '$')
        return call_def(cx, def, call, caller, input, path, out, k + 1,
                        push_closure(acc, p, call->list[k], caller));
    std::string name = p.substr(1);
    auto each = [&](const Jv& v, const Path&) {
        return call_def(cx, def, call, caller, input, path, out, k + 1, push_value(acc, name, v));
    };
    return jq_eval(cx, call->list[k], caller, input, Path{}, out_of(each));
}

// Calls a definition whose body sees `base`. A call in tail position whose value arguments
// give one value each binds them now and leaves the body to the trampoline of the enclosing
// call (run_body); the others are made at once, a value argument of several outputs binding
// each in turn.
bool call_or_tail(Tool_Ctx& cx, Node* def, const Env& base, Node* call, const Env& caller,
                  const Jv& input, const Path& path, Out out) {
    bool tail = call->tail;
    for (size_t k = 0; tail && k < def->params.size(); k++)
        tail = def->params[k][0] != '$' || jq_single_valued(call->list[k]);
    if (!tail) return call_def(cx, def, call, caller, input, path, out, 0, base);
    Env acc = base;
    for (size_t k = 0; k < def->params.size(); k++) {
        const std::string& p = def->params[k];
        if (p[0] != '$') {
            acc = push_closure(acc, p, call->list[k], caller);
            continue;
        }
        Jv last;
        auto keep = [&](const Jv& v, const Path&) {
            last = v;
            return true;
        };
        if (!jq_eval(cx, call->list[k], caller, input, Path{}, out_of(keep))) return false;
        acc = push_value(acc, p.substr(1), last);
    }
    // Set after the last argument is evaluated, because calls inside the arguments go through
    // run_body, which uses these same fields and clears the flag. `out` isn't stored: run_body
    // sends the outputs to its own, so a call marked as tail must be one whose outputs go straight
    // to the enclosing definition's consumer.
    Run_State& s = rs(cx);
    s.tail_set = true;
    s.tail_def = def;
    s.tail_env = std::move(acc);
    s.tail_input = input;
    s.tail_path = path;
    return true;
}

bool eval_call(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path, Out out) {
    int64_t arity = int64_t(n->list.size());
    // Walked by the owning pointers, so a definition's body holds its own chain alive and no
    // more: a recursion's environments do not hold each other.
    for (const Env* at = &env; *at; at = &(*at)->next) {
        const Frame* f = at->get();
        if (f->name != n->name || f->arity != arity) continue;
        switch (f->kind) {
        // Hands over the chain from the definition's own frame, not the caller's env, so the body
        // sees what was in scope where it was defined.
        case Bind::Def: return call_or_tail(cx, f->node, *at, n, env, input, path, out);
        case Bind::Alias:
            // A module's definition sees its module's bindings, which its own binding holds.
            return call_or_tail(cx, f->env->node, f->env, n, env, input, path, out);
        // Runs the argument in the environment it came from, with the present input and path. The
        // path goes along, so a filter parameter can be used inside `path(...)` and updates.
        case Bind::Closure: return jq_eval(cx, f->node, f->env, input, path, out);
        case Bind::Value:
            if (arity == 0) return out(f->value, result_path(path));
            break;
        default: break;
        }
    }
    Run_State& s = rs(cx);
    // Asked after the program's own frames, so a program may redefine a prelude function; native
    // functions are the last resort.
    auto it = s.prelude_defs.find(n->key);
    if (it != s.prelude_defs.end())
        // Prelude definitions see each other: their environment is the chain of all of them.
        return call_or_tail(cx, it->second, s.prelude_env, n, env, input, path, out);
    return jq_native(cx, n, env, input, path, out);
}

} // namespace

} // namespace kt::jq
