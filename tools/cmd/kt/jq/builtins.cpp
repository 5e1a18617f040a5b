// jq built-ins: the natives written in C++ (functions of one value, generators and functions
// with filter arguments), the definitions written in jq, and the check that every name a
// program uses is defined. Covered by tools/cmd/test/jq_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/text_rows.h"
#include "base/utf8.h"
#include "tools/cmd/kt/jq/eval.h"
#include "tools/cmd/kt/lib/run.h"

namespace kt::jq {

namespace {

// Definitions written in jq; each sees the others.
constexpr std::string_view prelude_text = R"(
def not: if . then false else true end;
def select(f): if f then . else empty end;
def map(f): [.[] | f];
def map_values(f): .[] |= f;
def recurse(f): def r: ., (f | r); r;
def recurse(f; cond): def r: ., (f | select(cond) | r); r;
def recurse: recurse(.[]?);
def values: select(. != null);
def nulls: select(. == null);
def booleans: select(type == "boolean");
def numbers: select(type == "number");
def strings: select(type == "string");
def arrays: select(type == "array");
def objects: select(type == "object");
def iterables: select(type == "array" or type == "object");
def scalars: select(type != "array" and type != "object");
def to_entries: [keys_unsorted[] as $k | {key: $k, value: .[$k]}];
def with_entries(f): to_entries | map(f) | from_entries;
def paths: path(..) | select(length > 0);
def paths(node_filter): . as $dot | paths | select(. as $p | $dot | getpath($p) | node_filter);
def del(f): delpaths([path(f)]);
def any: any(.[]; .);
def all: all(.[]; .);
def any(f): any(.[]; f);
def all(f): all(.[]; f);
def any(g; c): isempty(first(g | c | select(.))) | not;
def all(g; c): isempty(first(g | c | select(. | not)));
def nth($n): .[$n];
def first: .[0];
def last: .[-1];
def until(cond; update): def _until: if cond then . else (update | _until) end; _until;
def while(cond; update): def _while: if cond then ., (update | _while) else empty end; _while;
def in(xs): . as $x | xs | has($x);
def inside(xs): . as $x | xs | contains($x);
def combinations: if length == 0 then [] else .[0][] as $x | (.[1:] | combinations) as $w | [$x] + $w end;
def combinations(n): . as $dot | [range(n)] | map($dot) | combinations;
def walk(f): def w: if type == "object" then map_values(w) elif type == "array" then map(w) else . end | f; w;
def env: $ENV;
def index($i): indices($i) | .[0];
def rindex($i): indices($i) | .[-1:][0];
def todate: strftime("%Y-%m-%dT%H:%M:%SZ");
def todateiso8601: strftime("%Y-%m-%dT%H:%M:%SZ");
def fromdateiso8601: strptime("%Y-%m-%dT%H:%M:%SZ") | mktime;
def fromdate: fromdateiso8601;
def finites: select(isinfinite or isnan | not);
def normals: select(isnormal);
def test(re; mode): _match_impl(re; mode; true);
def test($val): ($val | type) as $vt | if $vt == "string" then test($val; null) elif $vt == "array" and ($val | length) > 1 then test($val[0]; $val[1]) elif $vt == "array" and ($val | length) > 0 then test($val[0]; null) else error($vt + " not a string or array") end;
def match(re; mode): _match_impl(re; mode; false) | .[];
def match($val): ($val | type) as $vt | if $vt == "string" then match($val; null) elif $vt == "array" and ($val | length) > 1 then match($val[0]; $val[1]) elif $vt == "array" and ($val | length) > 0 then match($val[0]; null) else error($vt + " not a string or array") end;
def capture(re; mods): match(re; mods) | _capobj;
def capture($val): ($val | type) as $vt | if $vt == "string" then capture($val; null) elif $vt == "array" and ($val | length) > 1 then capture($val[0]; $val[1]) elif $vt == "array" and ($val | length) > 0 then capture($val[0]; null) else error($vt + " not a string or array") end;
def pick(pathexps): . as $top | reduce path(pathexps) as $p (null; setpath($p; $top | getpath($p)));
def transpose: if . == [] then [] else . as $in | (map(length) | max) as $max | [range(0; $max) as $j | [range(0; $in | length) as $i | $in[$i][$j]]] end;
def IN(s): any(s == .; .);
def IN(src; s): any(src == s; .);
def INDEX(stream; idx_expr): reduce stream as $row ({}; .[$row | idx_expr | tostring] |= $row);
def INDEX(idx_expr): INDEX(.[]; idx_expr);
def bsearch($target): . as $a | [0, length - 1, null] | until(.[2] != null or .[0] > .[1]; ((.[0] + .[1]) / 2 | floor) as $m | if $a[$m] == $target then .[2] = $m elif $a[$m] < $target then .[0] = $m + 1 else .[1] = $m - 1 end) | if .[2] != null then .[2] else -1 - .[0] end;
def abs: if . < 0 then - . else . end;
def isfinite: type == "number" and (isinfinite | not);
def JOIN($idx; idx_expr): [.[] | [., $idx[idx_expr]]];
def JOIN($idx; stream; idx_expr): stream | [., $idx[idx_expr]];
def JOIN($idx; stream; idx_expr; join_expr): stream | [., $idx[idx_expr]] | join_expr;
def debug(msg): (msg | debug | empty), .;
def scan($re; $flags): match($re; "g" + $flags) | if (.captures | length) > 0 then [.captures[].string] else .string end;
def scan($re): scan($re; null);
def split($re; $flags): _split_re($re; "g" + $flags);
def splits($re; $flags): split($re; $flags) | .[];
def splits($re): splits($re; null);
def sub($re; str): sub($re; str; "");
def gsub($re; str; $flags): sub($re; str; $flags + "g");
def gsub($re; str): sub($re; str; "g");
)";

// The names and arities of the natives, for the name check.
constexpr std::string_view native_keys_source[] = {
    "empty/0",
    "error/0",
    "error/1",
    "length/0",
    "utf8bytelength/0",
    "keys/0",
    "keys_unsorted/0",
    "has/1",
    "contains/1",
    "add/0",
    "range/1",
    "range/2",
    "range/3",
    "floor/0",
    "ceil/0",
    "round/0",
    "sqrt/0",
    "fabs/0",
    "pow/2",
    "log/0",
    "log2/0",
    "log10/0",
    "exp/0",
    "exp2/0",
    "exp10/0",
    "tostring/0",
    "tonumber/0",
    "tojson/0",
    "fromjson/0",
    "type/0",
    "infinite/0",
    "nan/0",
    "isinfinite/0",
    "isnan/0",
    "isnormal/0",
    "sort/0",
    "sort_by/1",
    "group_by/1",
    "unique/0",
    "unique_by/1",
    "min/0",
    "max/0",
    "min_by/1",
    "max_by/1",
    "reverse/0",
    "explode/0",
    "implode/0",
    "ltrimstr/1",
    "rtrimstr/1",
    "startswith/1",
    "endswith/1",
    "split/1",
    "join/1",
    "ascii_downcase/0",
    "ascii_upcase/0",
    "setpath/2",
    "getpath/1",
    "delpaths/1",
    "path/1",
    "indices/1",
    "flatten/0",
    "flatten/1",
    "limit/2",
    "first/1",
    "last/1",
    "nth/2",
    "repeat/1",
    "from_entries/0",
    "isempty/1",
    "input/0",
    "inputs/0",
    "debug/0",
    "stderr/0",
    "input_filename/0",
    "halt/0",
    "halt_error/0",
    "halt_error/1",
    "format/1",
    "now/0",
    "builtins/0",
    "strftime/1",
    "mktime/0",
    "gmtime/0",
    "trunc/0",
    "significand/0",
    "tostream/0",
    "fromstream/1",
    "truncate_stream/1",
    "get_search_list/0",
    "modulemeta/0",
    "get_jq_origin/0",
    "get_prog_origin/0",
    "_match_impl/3",
    "_split_re/2",
    "_capobj/0",
    "sub/3",
    "localtime/0",
    "strflocaltime/1",
    "strptime/1",
    "input_line_number/0",
    "cbrt/0",
    "sin/0",
    "cos/0",
    "tan/0",
    "asin/0",
    "acos/0",
    "atan/0",
    "sinh/0",
    "cosh/0",
    "tanh/0",
    "asinh/0",
    "acosh/0",
    "atanh/0",
    "erf/0",
    "erfc/0",
    "expm1/0",
    "log1p/0",
    "logb/0",
    "nearbyint/0",
    "rint/0",
    "tgamma/0",
    "lgamma/0",
    "gamma/0",
    "j0/0",
    "j1/0",
    "y0/0",
    "y1/0",
    "frexp/0",
    "modf/0",
    "lgamma_r/0",
    "pow10/0",
    "atan2/2",
    "fmin/2",
    "fmax/2",
    "fmod/2",
    "ldexp/2",
    "copysign/2",
    "drem/2",
    "fdim/2",
    "hypot/2",
    "nextafter/2",
    "nexttoward/2",
    "remainder/2",
    "scalb/2",
    "scalbln/2",
    "jn/2",
    "yn/2",
    "fma/3",
};
// Both jq_native and the name check scan this table. A name listed here without a branch behind it
// passes the check and then fails when called with "is not defined". A native that has a branch
// but is not listed is reported as undefined before the program runs. So the list and the branches
// have to change together.
constexpr auto native_keys = base::text_rows<native_keys_source, base::whole_row>();

// What `builtins` lists: the library's public names, natives first, then those written in
// jq (the helpers beginning with "_" left out). Every one of them is defined here, some as a
// native where the list has a definition in jq, or the other way round.
constexpr std::string_view builtin_names_source[] = {
    "length/0",
    "utf8bytelength/0",
    "not/0",
    "keys/0",
    "keys_unsorted/0",
    "add/0",
    "type/0",
    "tostring/0",
    "tonumber/0",
    "tojson/0",
    "fromjson/0",
    "infinite/0",
    "nan/0",
    "isinfinite/0",
    "isnan/0",
    "isnormal/0",
    "sort/0",
    "reverse/0",
    "unique/0",
    "min/0",
    "max/0",
    "flatten/0",
    "explode/0",
    "implode/0",
    "ascii_downcase/0",
    "ascii_upcase/0",
    "to_entries/0",
    "from_entries/0",
    "now/0",
    "input_line_number/0",
    "env/0",
    "builtins/0",
    "input_filename/0",
    "error/0",
    "debug/0",
    "stderr/0",
    "input/0",
    "floor/0",
    "ceil/0",
    "round/0",
    "sqrt/0",
    "fabs/0",
    "trunc/0",
    "cbrt/0",
    "exp/0",
    "exp2/0",
    "exp10/0",
    "log/0",
    "log2/0",
    "log10/0",
    "sin/0",
    "cos/0",
    "tan/0",
    "asin/0",
    "acos/0",
    "atan/0",
    "sinh/0",
    "cosh/0",
    "tanh/0",
    "asinh/0",
    "acosh/0",
    "atanh/0",
    "has/1",
    "contains/1",
    "startswith/1",
    "endswith/1",
    "ltrimstr/1",
    "rtrimstr/1",
    "split/1",
    "join/1",
    "indices/1",
    "flatten/1",
    "error/1",
    "delpaths/1",
    "pow/2",
    "atan2/2",
    "fmin/2",
    "fmax/2",
    "fmod/2",
    "ldexp/2",
    "setpath/2",
    "gmtime/0",
    "localtime/0",
    "mktime/0",
    "strftime/1",
    "strflocaltime/1",
    "strptime/1",
    "erf/0",
    "erfc/0",
    "expm1/0",
    "log1p/0",
    "logb/0",
    "nearbyint/0",
    "rint/0",
    "tgamma/0",
    "lgamma/0",
    "gamma/0",
    "significand/0",
    "j0/0",
    "j1/0",
    "y0/0",
    "y1/0",
    "frexp/0",
    "modf/0",
    "lgamma_r/0",
    "pow10/0",
    "get_search_list/0",
    "get_jq_origin/0",
    "get_prog_origin/0",
    "format/1",
    "modulemeta/0",
    "copysign/2",
    "drem/2",
    "fdim/2",
    "hypot/2",
    "nextafter/2",
    "nexttoward/2",
    "remainder/2",
    "scalb/2",
    "scalbln/2",
    "jn/2",
    "yn/2",
    "fma/3",
    "sub/3",
    "empty/0",
    "select/1",
    "map/1",
    "recurse/0",
    "recurse/1",
    "recurse/2",
    "path/1",
    "getpath/1",
    "range/1",
    "range/2",
    "range/3",
    "limit/2",
    "first/1",
    "last/1",
    "nth/2",
    "until/2",
    "while/2",
    "repeat/1",
    "sort_by/1",
    "group_by/1",
    "min_by/1",
    "max_by/1",
    "unique_by/1",
    "tostream/0",
    "fromstream/1",
    "truncate_stream/1",
    "inputs/0",
    "halt/0",
    "halt_error/1",
    // Written in jq.
    "values/0",
    "nulls/0",
    "booleans/0",
    "numbers/0",
    "strings/0",
    "arrays/0",
    "objects/0",
    "iterables/0",
    "scalars/0",
    "finites/0",
    "normals/0",
    "map_values/1",
    "with_entries/1",
    "del/1",
    "paths/0",
    "paths/1",
    "pick/1",
    "isempty/1",
    "any/0",
    "any/1",
    "any/2",
    "all/0",
    "all/1",
    "all/2",
    "in/1",
    "inside/1",
    "combinations/0",
    "combinations/1",
    "walk/1",
    "transpose/0",
    "first/0",
    "last/0",
    "nth/1",
    "index/1",
    "rindex/1",
    "IN/1",
    "IN/2",
    "INDEX/2",
    "INDEX/1",
    "halt_error/0",
    "bsearch/1",
    "abs/0",
    "isfinite/0",
    "JOIN/2",
    "JOIN/3",
    "JOIN/4",
    "debug/1",
    "match/2",
    "match/1",
    "test/2",
    "test/1",
    "capture/2",
    "capture/1",
    "scan/2",
    "scan/1",
    "split/2",
    "splits/2",
    "splits/1",
    "sub/2",
    "gsub/3",
    "gsub/2",
    "todate/0",
    "todateiso8601/0",
    "fromdateiso8601/0",
    "fromdate/0",
};
// The order of these rows is the order in which `builtins` gives the names.
constexpr auto builtin_names = base::text_rows<builtin_names_source, base::whole_row>();
// Adding or removing a name means changing this count as well, so a row lost or doubled by
// accident stops the build.
static_assert(std::size(builtin_names_source) == 218);

// Appends the outputs of f on v to items, which is not cleared first. The sink accepts every
// output, so *ok is false just when the evaluation itself stopped, for example on an error. The
// outputs gathered before that stay in items. The empty Path means that f is run for its values
// and not as a path expression.
void collect(Tool_Ctx& cx, std::vector<Jv>& items, Node* f, const Env& env, const Jv& v, bool* ok) {
    auto each = [&](const Jv& x, const Path&) {
        items.push_back(x);
        return true;
    };
    *ok = jq_eval(cx, f, env, v, Path{}, out_of(each));
}

// The outputs of `f` on each element, as one array per element (the sort key of the *_by
// functions).
// The key of each item: the array of f's outputs. When f gives every item exactly one value,
// the values themselves, which order as the one-element arrays do: a million items kept a
// million small arrays (about 115 MB) alive through the sort.
bool keys_by(Tool_Ctx& cx, const Jv& in, Node* f, const Env& env, std::vector<Jv>& keys) {
    // The *_by branch of jq_native tests for an array before it calls this, and gives its own
    // message there.
    if (in.kind != Kind::Array)
        return jq_raise(cx, "Cannot index " + std::string(jv_kind_name(in.kind)) + " with number");
    const auto& items = in.arr->items;
    keys.reserve(items.size());
    std::vector<Jv> k;
    // True while every key so far is a bare value. The keys must be all bare or all arrays,
    // because jv_cmp would otherwise compare a number with an array and order them by kind.
    bool single = true;
    for (size_t i = 0; i < items.size(); i++) {
        k.clear();
        bool ok;
        collect(cx, k, f, env, items[i], &ok);
        if (!ok) return false;
        // The common case of one output. The value is moved out of k, and the clear at the top of
        // the next round makes k usable again.
        if (single && k.size() == 1) {
            keys.push_back(std::move(k[0]));
            continue;
        }
        // Reached at the first item with no output or with several, and then not again. For
        // [1,2,3] and the filter range(.), the first key is the bare 0; the second item gives 0
        // and 1, so the first key becomes [0] and the keys end as [0], [0,1], [0,1,2]. An item
        // without outputs gets the key [].
        if (single) {
            // Not one value each: the keys so far become arrays again.
            single = false;
            for (Jv& earlier : keys) earlier = jv_arr({earlier});
        }
        keys.push_back(jv_arr(std::move(k)));
        // k has just been moved from, so it gets a definite empty state before it is used again.
        k = {};
    }
    return true;
}

// Returns positions and not values, so the caller can reorder the items by keys held in a separate
// vector. The sort is stable: the keys [3,1,3,2] give [1,3,0,2], where the two 3s stay in input
// order. group_by and unique_by rely on this for the order inside a group.
std::vector<size_t> sort_order(const std::vector<Jv>& keys) {
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return jv_cmp(keys[a], keys[b]) < 0; });
    return order;
}

// `what` is the participle that goes into the message, such as "sorted". The result can be
// returned or tested directly, since raising gives false.
bool need_array(Tool_Ctx& cx, const Jv& v, const char* what) {
    if (v.kind == Kind::Array) return true;
    return jq_raise(cx, type_and(v) + " cannot be " + what + ", as it is not an array");
}

// true and false are two Kinds here but one type in jq. Without this, `true | contains(false)`
// would raise an error about types instead of giving false.
bool same_kind_name(const Jv& a, const Jv& b) {
    auto boolean = [](Kind k) { return k == Kind::True || k == Kind::False; };
    return a.kind == b.kind || (boolean(a.kind) && boolean(b.kind));
}

// Whether a contains b, in *r. Values of two kinds fail, also as the members of two objects;
// an array's element of another kind than the one looked for is passed over.
bool contains(Tool_Ctx& cx, const Jv& a, const Jv& b, bool* r) {
    // The test comes before the branches below, which read only a's kind and then use b's members
    // as if b had the same one.
    if (!same_kind_name(a, b))
        return jq_raise(cx, type_and(a) + " and " + type_and(b) +
                                " cannot have their containment checked");
    *r = true;
    // Each key of b must be in a, with a value that contains b's value. So {"a":"xyz","b":1}
    // contains {"a":"y"}. The loop ends at the first failure, so a pair of different kinds further
    // on raises no error once an earlier key is missing.
    if (a.kind == Kind::Object) {
        for (size_t i = 0; i < b.obj->keys.size() && *r; i++) {
            int64_t at = obj_find(*a.obj, b.obj->keys[i]);
            // The recursive call writes its answer into the same r. That loses nothing, because
            // the loop goes on only while r is true.
            if (at < 0) *r = false;
            else if (!contains(cx, a.obj->vals[size_t(at)], b.obj->vals[i], r)) return false;
        }
        return true;
    }
    // Each element of b needs some element of a that contains it, and one element of a may serve
    // several: ["foobar"] contains ["foo","bar"]. An empty b is contained in every array.
    if (a.kind == Kind::Array) {
        for (const Jv& y : b.arr->items) {
            bool any = false;
            for (const Jv& x : a.arr->items) {
                if (!same_kind_name(x, y)) continue;
                // A false return here is an error that has been raised, for instance by members of
                // two kinds inside nested objects. "Not contained" is told by `any` alone.
                if (!contains(cx, x, y, &any)) return false;
                if (any) break;
            }
            if (!any) {
                *r = false;
                return true;
            }
        }
        return true;
    }
    // Strings are searched as bytes for a substring. Numbers, booleans and null go on to the plain
    // equality test below.
    if (a.kind == Kind::String) {
        *r = a.text->find(*b.text) != std::string::npos;
        return true;
    }
    *r = jv_equal(a, b);
    return true;
}

// Opens arrays while depth is above zero and copies everything else to out. With depth 1,
// [1,[2,[3]]] gives 1, 2, [3]. A fraction above zero still opens one more level, so 0.5 acts like
// 1. The recursion goes as deep as the arrays that it opens.
void flatten_into(const std::vector<Jv>& items, double depth, std::vector<Jv>& out) {
    for (const Jv& x : items) {
        if (x.kind == Kind::Array && depth > 0) flatten_into(x.arr->items, depth - 1, out);
        else out.push_back(x);
    }
}

// An array's elements, or an object's values, flattened to the depth.
bool flatten_native(Tool_Ctx& cx, const Jv& in, double depth, Jv* r) {
    // `flatten` without an argument comes here with a depth of 1e9, which in practice opens every
    // level.
    if (in.kind != Kind::Array && in.kind != Kind::Object)
        return jq_raise(cx, "Cannot iterate over " + type_and(in));
    std::vector<Jv> out;
    // An object counts as a list of values at the top only. Objects met further down are copied
    // whole, as flatten_into opens nothing but arrays.
    flatten_into(in.kind == Kind::Array ? in.arr->items : in.obj->vals, depth, out);
    *r = jv_arr(std::move(out));
    return true;
}

// The entries of an array (or an object's values) as one object: the key is the first truthy
// member of key, k, name, Name, K and Key, and must be a string; the value is the member
// value, v or Value that the entry has, else null. A null entry is passed over.
bool from_entries(Tool_Ctx& cx, const Jv& in, Jv* r) {
    if (in.kind != Kind::Array && in.kind != Kind::Object)
        return jq_raise(cx, "Cannot iterate over " + type_and(in));
    Obj o;
    for (const Jv& e : in.kind == Kind::Array ? in.arr->items : in.obj->vals) {
        if (e.kind == Kind::Null) continue;
        if (e.kind != Kind::Object)
            return jq_raise(cx, "Cannot index " + std::string(jv_kind_name(e.kind)) +
                                    " with string \"key\"");
        // Stays null when every candidate is missing, null or false.
        const Jv* key = nullptr;
        for (const char* k : {"key", "k", "name", "Name", "K", "Key"}) {
            int64_t at = obj_find(*e.obj, k);
            const Jv* v = at < 0 ? nullptr : &e.obj->vals[size_t(at)];
            // This is jq's truth test, where 0 and "" count as true. {"key":null,"k":"a"} takes
            // "a", but {"key":0,"k":"a"} stops at 0, which is then refused below because it is not
            // a string.
            if (v && v->kind != Kind::Null && v->kind != Kind::False) {
                key = v;
                break;
            }
        }
        if (!key || key->kind != Kind::String)
            return jq_raise(cx, "Cannot use " +
                                    (key ? type_and(*key) : std::string("null (null)")) +
                                    " as object key");
        // Starts as null, which is what an entry without any value member gets.
        Jv value;
        for (const char* k : {"value", "v", "Value"}) {
            int64_t at = obj_find(*e.obj, k);
            // Here being present is enough, unlike for the key above:
            // {"key":"a","value":null,"v":1} gives null and not 1.
            if (at >= 0) {
                value = e.obj->vals[size_t(at)];
                break;
            }
        }
        obj_put(o, *key->text, value);
    }
    *r = jv_obj(std::move(o));
    return true;
}

// The input must be an object or an array: anything that is not an object is read through arr. The
// callers test this first. An array gives its positions 0 to n-1, in order whether or not sorting
// is asked for.
Jv keys_of(const Jv& v, bool sorted) {
    std::vector<Jv> out;
    if (v.kind == Kind::Object) {
        if (sorted)
            for (size_t i : key_order(*v.obj)) out.push_back(jv_str(v.obj->keys[i]));
        else
            for (const std::string& k : v.obj->keys) out.push_back(jv_str(k));
    } else {
        for (size_t i = 0; i < v.arr->items.size(); i++) out.push_back(jv_num(double(i)));
    }
    return jv_arr(std::move(out));
}

// A native of the input and value arguments: the arguments are evaluated with the last one
// outermost, and `fn` runs once for every combination.
template <class F>
bool value_args(Tool_Ctx& cx, Node* call, const Env& env, const Jv& input, const Path& path,
                Out out, F fn) {
    // step(k) still has the first k arguments to bind. It runs argument k-1, stores each of its
    // outputs and goes on to step(k-1); step(0) has them all and calls fn. For the arguments (1,2;
    // 10,20) fn sees (1,10), (2,10), (1,20), (2,20). A call without arguments goes straight to
    // step(0), so fn runs once.
    size_t n = call->list.size();
    // One vector is shared by all the combinations, with its slots overwritten as the generators
    // move on. fn must copy whatever it wants to keep.
    std::vector<Jv> args(n);
    std::function<bool(size_t)> step = [&](size_t k) -> bool {
        if (k == 0) {
            Jv r;
            // False from fn means that it has raised an error; false from out means that the
            // consumer wants no more. Both stop all the generators.
            if (!fn(args, &r)) return false;
            return out(r, result_path(path));
        }
        auto each = [&](const Jv& v, const Path&) {
            args[k - 1] = v;
            return step(k - 1);
        };
        // Arguments see the call's input but not its path, since they are values even when the
        // call stands inside a path expression.
        return jq_eval(cx, call->list[k - 1], env, input, Path{}, out_of(each));
    };
    return step(n);
}

// The math natives of one number, by name.
struct Math1 {
    // The name without its arity, compared as text by math1.
    const char* name;
    double (*fn)(double);
};
// The lambdas take no captures, so they convert to plain function pointers and also settle which
// overload of each std function is meant. exp10 goes through pow, and gamma is the same function
// as lgamma. significand divides out the power of two: 12 has the binary exponent 3 and gives 1.5.
// Zero, infinity and NaN are returned as they are, because they have no such exponent.
const Math1 math1_table[] = {
    {"floor", [](double x) { return std::floor(x); }},
    {"ceil", [](double x) { return std::ceil(x); }},
    {"round", [](double x) { return std::round(x); }},
    {"sqrt", [](double x) { return std::sqrt(x); }},
    {"fabs", [](double x) { return std::fabs(x); }},
    {"log", [](double x) { return std::log(x); }},
    {"log2", [](double x) { return std::log2(x); }},
    {"log10", [](double x) { return std::log10(x); }},
    {"exp", [](double x) { return std::exp(x); }},
    {"exp2", [](double x) { return std::exp2(x); }},
    {"exp10", [](double x) { return std::pow(10.0, x); }},
    {"trunc", [](double x) { return std::trunc(x); }},
    {"cbrt", [](double x) { return std::cbrt(x); }},
    {"sin", [](double x) { return std::sin(x); }},
    {"cos", [](double x) { return std::cos(x); }},
    {"tan", [](double x) { return std::tan(x); }},
    {"asin", [](double x) { return std::asin(x); }},
    {"acos", [](double x) { return std::acos(x); }},
    {"atan", [](double x) { return std::atan(x); }},
    {"sinh", [](double x) { return std::sinh(x); }},
    {"cosh", [](double x) { return std::cosh(x); }},
    {"tanh", [](double x) { return std::tanh(x); }},
    {"asinh", [](double x) { return std::asinh(x); }},
    {"acosh", [](double x) { return std::acosh(x); }},
    {"atanh", [](double x) { return std::atanh(x); }},
    {"erf", [](double x) { return std::erf(x); }},
    {"erfc", [](double x) { return std::erfc(x); }},
    {"expm1", [](double x) { return std::expm1(x); }},
    {"log1p", [](double x) { return std::log1p(x); }},
    {"logb", [](double x) { return std::logb(x); }},
    {"nearbyint", [](double x) { return std::nearbyint(x); }},
    {"rint", [](double x) { return std::rint(x); }},
    {"tgamma", [](double x) { return std::tgamma(x); }},
    {"lgamma", [](double x) { return std::lgamma(x); }},
    {"gamma", [](double x) { return std::lgamma(x); }},
    {"j0", [](double x) { return ::j0(x); }},
    {"j1", [](double x) { return ::j1(x); }},
    {"y0", [](double x) { return ::y0(x); }},
    {"y1", [](double x) { return ::y1(x); }},
    {"significand",
     [](double x) { return x == 0 || !std::isfinite(x) ? x : std::ldexp(x, -std::ilogb(x)); }},
};

// Last stop for names of no argument. The functions with two results are handled before the table,
// which can hold only functions from one double to one double.
bool math1(Tool_Ctx& cx, const std::string& name, const Jv& in, Jv* r) {
    // Tested before the kind of the input, so every input gets this same message.
    if (name == "pow10") return jq_raise(cx, "Error: pow10/0 not found at build time");
    if (in.kind != Kind::Number) return jq_raise(cx, type_and(in) + " number required");
    double x = in.num;
    // Gives a fraction and a power of two: 12 becomes [0.75, 4], as 0.75 * 2^4 is 12.
    if (name == "frexp") {
        int e = 0;
        double f = std::frexp(x, &e);
        *r = jv_arr({jv_num(f), jv_num(e)});
        return true;
    }
    // Both parts carry the sign of the input: -3.25 becomes [-0.25, -3].
    if (name == "modf") {
        double i = 0, f = std::modf(x, &i);
        *r = jv_arr({jv_num(f), jv_num(i)});
        return true;
    }
    if (name == "lgamma_r") {
        // The sign of the gamma function, which lgamma loses. Below zero it changes at each whole
        // number and is negative where the floor is odd. For -2.5 the floor is -3, so the sign is
        // -1; for -1.5 the floor is -2, so it is 1. Whole numbers and everything from zero up give
        // 1.
        bool neg =
            (x > -1 && x < 0) || (x < -1 && x != std::floor(x) && std::fmod(std::floor(x), 2) != 0);
        *r = jv_arr({jv_num(std::lgamma(x)), jv_num(neg ? -1 : 1)});
        return true;
    }
    for (const Math1& m : math1_table)
        if (name == m.name) {
            *r = jv_num(m.fn(x));
            return true;
        }
    // Reached by a name that is in native_keys but that neither one_value nor this function
    // handles.
    return jq_raise(cx, name + "/0 is not defined");
}

// The math natives of two or three numbers.
bool math2(Tool_Ctx& cx, const std::string& name, const std::vector<Jv>& a, Jv* r) {
    // These functions work on their arguments alone: the input of the call is not passed in, so
    // its kind does not matter.
    for (const Jv& x : a)
        if (x.kind != Kind::Number) return jq_raise(cx, type_and(x) + " number required");
    // fma reads a[2] further down without a test. That holds because native_keys lists fma with
    // three arguments and nothing else.
    double x = a[0].num, y = a.size() > 1 ? a[1].num : 0;
    // Brings a number into a range that int and long can hold before it is converted, since
    // converting a double that does not fit, or NaN, is undefined in C++. 5e12 becomes 1e9, and
    // NaN becomes -1e9.
    auto clamp = [](double v) {
        return std::isnan(v) ? -1000000000.0 : std::min(1e9, std::max(-1e9, v));
    };
    // fmin and fmax skip a NaN on either side: a NaN x gives y, and a NaN y fails the comparison
    // and gives x. ldexp multiplies by a power, so ldexp(3;2) is 12 and a fractional exponent
    // works too. remainder rounds the quotient to the nearest whole number where fmod cuts it off:
    // for 5 and 3 they give -1 and 2. scalb gets 0 here and its real value below.
    double z = name == "pow"                                 ? std::pow(x, y)
               : name == "atan2"                             ? std::atan2(x, y)
               : name == "fmod"                              ? std::fmod(x, y)
               : name == "fdim"                              ? std::fdim(x, y)
               : name == "hypot"                             ? std::hypot(x, y)
               : name == "fmin"                              ? (std::isnan(x) || y < x ? y : x)
               : name == "fmax"                              ? (std::isnan(x) || y > x ? y : x)
               : name == "ldexp"                             ? x * std::exp2(y)
               : name == "copysign"                          ? std::copysign(x, y)
               : name == "drem" || name == "remainder"       ? std::remainder(x, y)
               : name == "nextafter" || name == "nexttoward" ? std::nextafter(x, y)
               : name == "scalbln" ? std::scalbln(x, long(std::trunc(clamp(y))))
               : name == "jn"      ? ::jn(int(std::trunc(clamp(x))), y)
               : name == "yn"      ? ::yn(int(std::trunc(clamp(x))), y)
               : name == "fma"     ? std::fma(x, y, a[2].num)
                                   : 0;
    if (name == "scalb") {
        // NaN fails this test, as it equals nothing, and so takes the branch for fractions. An
        // infinite exponent passes it and is clamped.
        if (y == std::trunc(y)) {
            z = std::scalbln(x, long(clamp(y)));
        } else {
            // The bits of a quiet NaN. memcpy is the defined way to turn an integer's bits into a
            // double; reading one through a pointer to the other is not.
            uint64_t bits = 0x7FF8000000000001ull;
            std::memcpy(&z, &bits, sizeof z);
        }
    }
    *r = jv_num(z);
    return true;
}

// `add`: strings or arrays alone are put together in one buffer; anything else is the fold of
// `+`, where a run of objects fills one copy of the first instead of copying at every step.
bool add_all(Tool_Ctx& cx, const std::vector<Jv>& items, Jv* r) {
    // One pass finds out whether all the items are strings or all arrays, and how much room the
    // result needs. The size counts bytes for strings and elements for arrays, which is sound
    // because it is used only when the items are all of one of these kinds.
    bool strings = true, arrays = true;
    size_t size = 0;
    for (const Jv& x : items) {
        strings = strings && x.kind == Kind::String;
        arrays = arrays && x.kind == Kind::Array;
        size += x.kind == Kind::String  ? x.text->size()
                : x.kind == Kind::Array ? x.arr->items.size()
                                        : 0;
    }
    // Must come first: with no items both flags are still true, and an empty list would give ""
    // where `[] | add` is null.
    if (items.empty()) {
        *r = Jv{};
    } else if (strings) {
        std::string all;
        all.reserve(size);
        for (const Jv& x : items) all += *x.text;
        *r = jv_str(std::move(all));
    } else if (arrays) {
        std::vector<Jv> all;
        all.reserve(size);
        for (const Jv& x : items) all.insert(all.end(), x.arr->items.begin(), x.arr->items.end());
        *r = jv_arr(std::move(all));
    } else {
        // The fold starts at null, to which the first item is added with `+` like any other.
        Jv acc;
        std::optional<Obj> run; // acc's members, while objects follow each other
        for (const Jv& x : items) {
            // The first object of a list reaches acc through jq_add. The second one starts the run
            // and later ones only put their members into it. For three objects that makes one copy
            // of the members, where adding step by step would copy the growing result each time.
            if (x.kind == Kind::Object && (run || acc.kind == Kind::Object)) {
                // A copy of the members, so that the object which acc still refers to stays as it
                // was while the run is filled.
                if (!run) run = Obj{acc.obj->keys, acc.obj->vals};
                for (size_t i = 0; i < x.obj->keys.size(); i++)
                    obj_put(*run, x.obj->keys[i], x.obj->vals[i]);
                continue;
            }
            // An item of another kind ends the run, and the members go back into acc before the
            // next `+`. The exchange matters because an optional that was only moved from still
            // counts as set, and the next object would then be put into an emptied run.
            if (run) acc = jv_obj(std::move(*std::exchange(run, std::nullopt)));
            if (!jq_add(cx, acc, x, &acc)) return false;
        }
        *r = run ? jv_obj(std::move(*run)) : acc;
    }
    return true;
}

// `join`: null is the empty text, a boolean or a number its JSON; with a text separator and no
// array or object among the elements they are put together in one buffer, otherwise with `+`
// step by step (whose messages a number separator or a container element then gives).
bool join(Tool_Ctx& cx, const Jv& in, const Jv& sep, Jv* r) {
    if (in.kind != Kind::Object && in.kind != Kind::Array)
        return jq_raise(cx, "Cannot iterate over " + type_and(in));
    // For an object the values are joined and the keys play no part.
    const std::vector<Jv>& items = in.kind == Kind::Object ? in.obj->vals : in.arr->items;
    // Arrays and objects come back unchanged, so that the `+` in the slow path meets them and
    // gives its own error.
    auto piece = [](const Jv& x) {
        if (x.kind == Kind::Null) return jv_str("");
        if (x.kind == Kind::True || x.kind == Kind::False || x.kind == Kind::Number)
            return jv_str(jv_to_json(x));
        return x;
    };
    // Whether every piece is known to become text. If so, the loop below can append to one string
    // and has no error to look for.
    bool plain = sep.kind == Kind::String;
    for (const Jv& x : items) plain = plain && x.kind != Kind::Array && x.kind != Kind::Object;
    if (plain) {
        std::string all;
        for (size_t i = 0; i < items.size(); i++) {
            if (i) all += *sep.text;
            // Strings are appended straight from the element; piece would make a new value for
            // each of them.
            if (items[i].kind == Kind::String) all += *items[i].text;
            else all += *piece(items[i]).text;
        }
        *r = jv_str(std::move(all));
        return true;
    }
    // The separator is added only from the second element on. So a separator of the wrong kind
    // goes unnoticed with one element or none, and `[] | join(1)` is "".
    Jv acc = jv_str("");
    for (size_t i = 0; i < items.size(); i++)
        if ((i && !jq_add(cx, acc, sep, &acc)) || !jq_add(cx, acc, piece(items[i]), &acc))
            return false;
    *r = acc;
    return true;
}

// The natives of no argument that map one value to one value (length, keys, add, tojson,
// sort, explode, the ASCII case changes ...), found by name in one chain of tests, each with
// jq's own message when the input has the wrong kind (jq_raise, then false). A chain rather
// than a table, because most cases are a line or two and share helpers, and these run once a
// value, not per element: the cost of finding the name is small beside the work. Names not
// here fall through to math1, the one-number functions, whose own last case refuses the name.
// The generators and the natives with filter arguments are jq_native's.
bool one_value(Tool_Ctx& cx, const std::string& name, const Jv& in, Jv* r) {
    // Each case returns, so control does not run on from the switch to the tests below. The length
    // of a number is its absolute value: -5 gives 5.
    if (name == "length") {
        switch (in.kind) {
        case Kind::Null: *r = jv_num(0); return true;
        case Kind::True:
        case Kind::False: return jq_raise(cx, type_and(in) + " has no length");
        case Kind::Number: *r = jv_num(std::fabs(in.num)); return true;
        case Kind::String: {
            int64_t n = 0;
            // Counts code points by passing over the continuation bytes of UTF-8, whose top two
            // bits are 10. "é" is the bytes C3 A9; only C3 is counted, so the length is 1 while
            // utf8bytelength gives 2.
            for (char c : *in.text)
                if ((uint8_t(c) & 0xC0) != 0x80) n++;
            *r = jv_num(double(n));
            return true;
        }
        case Kind::Array: *r = jv_num(double(in.arr->items.size())); return true;
        case Kind::Object: *r = jv_num(double(in.obj->keys.size())); return true;
        }
    }
    if (name == "utf8bytelength") {
        if (in.kind != Kind::String)
            return jq_raise(cx, type_and(in) + " only strings have UTF-8 byte length");
        *r = jv_num(double(in.text->size()));
        return true;
    }
    if (name == "keys" || name == "keys_unsorted") {
        if (in.kind != Kind::Object && in.kind != Kind::Array)
            return jq_raise(cx, type_and(in) + " has no keys");
        *r = keys_of(in, name == "keys");
        return true;
    }
    if (name == "add") {
        // keys_of relies on this test, because it treats whatever is not an object as an array.
        if (in.kind != Kind::Object && in.kind != Kind::Array)
            return jq_raise(cx, "Cannot iterate over " + type_and(in));
        return add_all(cx, in.kind == Kind::Object ? in.obj->vals : in.arr->items, r);
    }
    if (name == "tostring") {
        *r = jv_str(jv_tostring(in));
        return true;
    }
    if (name == "tojson") {
        *r = jv_str(jv_to_json(in));
        return true;
    }
    // Text is turned into a number by the JSON parser, so tonumber on a string shares this branch
    // with fromjson. What differs is which message a failure gives. tonumber on any other kind is
    // handled further down.
    if (name == "fromjson" || (name == "tonumber" && in.kind == Kind::String)) {
        if (in.kind != Kind::String)
            return jq_raise(cx, type_and(in) + " only strings can be parsed");
        Reader rd;
        rd.text = *in.text;
        bool end;
        Jv v;
        std::string what = " (while parsing '" + *in.text + "')";
        bool number = name == "tonumber";
        // On false, `end` tells the two cases apart: set, the text held no value at all; clear,
        // the text is malformed and the reader holds the error and its place.
        if (!jv_parse_next(rd, v, &end)) {
            if (end && !number) return jq_raise(cx, "Expected JSON value" + what);
            if (end) {
                // Nothing to read: the number's own message, at the end of the text.
                rd.err = "Invalid numeric literal";
                rd.err_pos = rd.pos;
            }
            return jq_raise(cx, jv_parse_error_text(rd) + what);
        }
        // tonumber names the kind before looking past the value; fromjson reads what follows
        // as a second value and reports that value's own fault.
        if (number && v.kind != Kind::Number)
            return jq_raise(cx, type_and(in) + " cannot be parsed as a number");
        Jv extra;
        // A second read makes sure that nothing follows the value. For "1 x", tonumber gives the
        // message about extra values whatever the rest looks like, while fromjson passes this test
        // and reports below what is wrong with the x.
        if (jv_parse_next(rd, extra, &end) || (number && !end))
            return jq_raise(cx, "Unexpected extra JSON values" + what);
        if (!end) return jq_raise(cx, jv_parse_error_text(rd) + what);
        *r = v;
        return true;
    }
    if (name == "tonumber") {
        if (in.kind == Kind::Number) {
            *r = in;
            return true;
        }
        return jq_raise(cx, type_and(in) + " cannot be parsed as a number");
    }
    if (name == "type") {
        *r = jv_str(jv_kind_name(in.kind));
        return true;
    }
    if (name == "infinite") {
        *r = jv_num(INFINITY);
        return true;
    }
    if (name == "nan") {
        *r = jv_num(NAN);
        return true;
    }
    if (name == "isinfinite" || name == "isnan" || name == "isnormal") {
        if (in.kind != Kind::Number) return jq_raise(cx, type_and(in) + " number required");
        *r = jv_bool(name == "isinfinite" ? std::isinf(in.num)
                     : name == "isnan"    ? std::isnan(in.num)
                                          : std::isnormal(in.num));
        return true;
    }
    if (name == "sort" || name == "unique") {
        if (!need_array(cx, in, "sorted")) return false;
        // A copy, because the sort works in place and the input may still be used by other parts
        // of the program.
        std::vector<Jv> v = in.arr->items;
        jv_sort(v);
        // std::unique drops only equal neighbours, so it depends on the sort just above.
        if (name == "unique") v.erase(std::unique(v.begin(), v.end(), jv_equal), v.end());
        *r = jv_arr(std::move(v));
        return true;
    }
    if (name == "min" || name == "max") {
        if (in.kind != Kind::Array)
            return jq_raise(cx, type_and(in) + " and " + type_and(in) + " cannot be iterated over");
        const auto& items = in.arr->items;
        // An empty array has no smallest or largest element and gives null.
        if (items.empty()) {
            *r = Jv{};
            return true;
        }
        size_t best = 0;
        for (size_t i = 1; i < items.size(); i++) {
            int c = jv_cmp(items[i], items[best]);
            // Among equals, min keeps the first and max takes the last. min_by and max_by use the
            // same rule on their keys, where it shows: of two items with the same largest key, the
            // later one is returned.
            if (name == "min" ? c < 0 : c >= 0) best = i;
        }
        *r = items[best];
        return true;
    }
    if (name == "reverse") {
        // Anything but an array is indexed by numbers from its end: null, and an empty
        // string, number or object, give []; anything else cannot be indexed so.
        if (in.kind == Kind::Array) {
            // Built from the reverse iterators, so the input array is left alone.
            std::vector<Jv> v(in.arr->items.rbegin(), in.arr->items.rend());
            *r = jv_arr(std::move(v));
            return true;
        }
        if (in.kind != Kind::Null) {
            Jv len;
            // Uses the length branch of this same function, so true and false fail with its "has
            // no length" message. The number 0 has length 0 and gives [], while 5 cannot be
            // indexed.
            if (!one_value(cx, "length", in, &len)) return false;
            if (len.num != 0)
                return jq_raise(cx, "Cannot index " + std::string(jv_kind_name(in.kind)) +
                                        " with number");
        }
        *r = jv_arr({});
        return true;
    }
    if (name == "explode") {
        if (in.kind != Kind::String) return jq_raise(cx, "explode input must be a string");
        std::vector<Jv> cps;
        // i counts bytes and moves on by the decoded length, so the loop ends only if each decode
        // covers at least one byte.
        for (size_t i = 0; i < in.text->size();) {
            base::Utf8_Decoded d = base::utf8_decode(*in.text, i);
            cps.push_back(jv_num(double(d.cp)));
            i += d.len;
        }
        *r = jv_arr(std::move(cps));
        return true;
    }
    if (name == "implode") {
        if (in.kind != Kind::Array) return jq_raise(cx, "implode input must be an array");
        std::string s;
        for (const Jv& c : in.arr->items) {
            if (c.kind != Kind::Number)
                return jq_raise(
                    cx, type_and(c) + " can't be imploded, unicode codepoint needs to be numeric");
            double d = c.num;
            // Numbers outside Unicode, the surrogates D800 to DFFF and NaN, which fails the first
            // comparison, become the replacement character U+FFFD instead of an error. A fraction
            // is cut off, so 65.9 gives "A".
            uint32_t cp =
                d >= 0 && d <= 0x10FFFF && !(d >= 0xD800 && d <= 0xDFFF) ? uint32_t(d) : 0xFFFD;
            base::utf8_append(s, cp);
        }
        *r = jv_str(s);
        return true;
    }
    if (name == "ascii_downcase" || name == "ascii_upcase") {
        if (in.kind != Kind::String) return jq_raise(cx, "explode input must be a string");
        std::string s = *in.text;
        // The bytes of characters beyond ASCII lie outside both ranges, so UTF-8 text keeps its
        // other letters unchanged. 32 is the distance between the two cases in ASCII.
        for (char& c : s) {
            if (name == "ascii_downcase" && c >= 'A' && c <= 'Z') c = char(c + 32);
            if (name == "ascii_upcase" && c >= 'a' && c <= 'z') c = char(c - 32);
        }
        *r = jv_str(s);
        return true;
    }
    if (name == "flatten") return flatten_native(cx, in, 1e9, r);
    if (name == "from_entries") return from_entries(cx, in, r);
    if (name == "now") {
        *r = jv_num(double(base::wall_ns()) / 1e9);
        return true;
    }
    return math1(cx, name, in, r);
}

// Natives of one or more arguments, each already evaluated to a single value. Branches go by name
// alone and read a[0], a[1] without testing the count. This holds because jq_native lets through
// only a name with an arity that native_keys lists.
bool with_args(Tool_Ctx& cx, const std::string& name, const Jv& in, const std::vector<Jv>& a,
               Jv* r) {
    if (name == "has") {
        const Jv& k = a[0];
        if (in.kind == Kind::Object && k.kind == Kind::String)
            *r = jv_bool(obj_find(*in.obj, *k.text) >= 0);
        else if (in.kind == Kind::Array && k.kind == Kind::Number)
            *r = jv_bool(k.num >= 0 && k.num < double(in.arr->items.size()));
        else if (in.kind == Kind::Null && k.kind == Kind::String)
            *r = jv_bool(false); // so `.missing | has("x")` is false, not an error
        else
            return jq_raise(cx, "Cannot check whether " + std::string(jv_kind_name(in.kind)) +
                                    " has a " + jv_kind_name(k.kind) + " key");
        return true;
    }
    if (name == "contains") {
        bool found = false;
        if (!contains(cx, in, a[0], &found)) return false;
        *r = jv_bool(found);
        return true;
    }
    static const char* const math_names[] = {
        "pow",       "atan2", "fmin",    "fmax",  "fmod",      "ldexp",
        "copysign",  "drem",  "fdim",    "hypot", "nextafter", "nexttoward",
        "remainder", "scalb", "scalbln", "jn",    "yn",        "fma"};
    // The three-argument fma goes the same way, as math2 takes all the arguments in one vector.
    for (const char* m : math_names)
        if (name == m) return math2(cx, name, a, r);
    if (name == "ltrimstr" || name == "rtrimstr") {
        *r = in;
        // Both are lenient: if the input or the argument is no string, or the text does not match,
        // the input comes back unchanged and no error is raised. One match is removed at most, so
        // "aab" without the prefix "a" is "ab".
        if (in.kind == Kind::String && a[0].kind == Kind::String) {
            const std::string &s = *in.text, &t = *a[0].text;
            if (name == "ltrimstr" && s.starts_with(t)) *r = jv_str(s.substr(t.size()));
            if (name == "rtrimstr" && s.ends_with(t) && s.size() >= t.size())
                *r = jv_str(s.substr(0, s.size() - t.size()));
        }
        return true;
    }
    if (name == "startswith" || name == "endswith") {
        if (in.kind != Kind::String || a[0].kind != Kind::String)
            return jq_raise(cx, name + "() requires string inputs");
        *r = jv_bool(name == "startswith" ? in.text->starts_with(*a[0].text)
                                          : in.text->ends_with(*a[0].text));
        return true;
    }
    if (name == "split") {
        if (in.kind != Kind::String || a[0].kind != Kind::String)
            return jq_raise(cx, "split input and separator must be strings");
        *r = jv_arr(jq_split(*in.text, *a[0].text));
        return true;
    }
    if (name == "join") return join(cx, in, a[0], r);
    if (name == "setpath") {
        if (a[0].kind != Kind::Array) return jq_raise(cx, "Path must be specified as an array");
        // The 0 is the position in the path where the walk starts.
        return jq_setpath(cx, in, a[0].arr->items, 0, a[1], r);
    }
    if (name == "delpaths") return jq_delpaths(cx, in, a[0], r);
    if (name == "indices") {
        const Jv& i = a[0];
        // Null has no positions to look through and gives null, whatever the argument is.
        if (in.kind == Kind::Null) {
            *r = Jv{};
            return true;
        }
        if (in.kind == Kind::String && i.kind != Kind::String)
            return jq_raise(cx, "Cannot determine indices of " + std::string(jv_kind_name(i.kind)) +
                                    " in string");
        if (in.kind == Kind::String) {
            std::vector<Jv> out;
            // An empty text would be found at every position, so it gives [] instead. Otherwise
            // the search goes on one byte after each hit and finds overlapping matches: "aaa" with
            // "aa" gives [0,1]. The positions are byte offsets, so an "é" before the match counts
            // as two.
            if (!i.text->empty())
                for (size_t p = in.text->find(*i.text); p != std::string::npos;
                     p = in.text->find(*i.text, p + 1))
                    out.push_back(jv_num(double(p)));
            *r = jv_arr(std::move(out));
            return true;
        }
        // Indexing an array with an array finds where the second occurs in the first as a run. A
        // single value is wrapped to use this: [1,2,1] with 1 looks for [1] and gives [0,2].
        if (in.kind == Kind::Array)
            return jq_index(cx, in, i.kind == Kind::Array ? i : jv_arr({i}), r);
        return jq_raise(cx, "Cannot index " + std::string(jv_kind_name(in.kind)) + " with " +
                                std::string(jv_kind_name(i.kind)));
    }
    if (name == "flatten") {
        // A fraction is allowed and acts as described at flatten_into.
        if (a[0].kind != Kind::Number || a[0].num < 0)
            return jq_raise(cx, "flatten depth must not be negative");
        return flatten_native(cx, in, a[0].num, r);
    }
    // The argument is raised as a value, so an error can carry an object or an array and not just
    // text.
    if (name == "error") return jq_raise_value(cx, a[0]);
    if (name == "format") {
        if (a[0].kind != Kind::String)
            return jq_raise(cx, type_and(a[0]) + " is not a valid format");
        std::string s;
        // The formats are looked up by the name they have in a program, so `format("csv")` becomes
        // "@csv".
        if (!jq_format(cx, "@" + *a[0].text, in, &s)) return false;
        *r = jv_str(s);
        return true;
    }
    return jq_raise(cx, name + "/" + std::to_string(a.size()) + " is not defined");
}

} // namespace

// The environment as an object, in the order of its entries; of a name given twice the first
// entry counts, as for a program that looks the name up.
Jv jq_env_object(Tool_Ctx& cx) {
    // Made on the first use and kept in the run state, so later calls return the same object and
    // do not read the environment again.
    Run_State& s = rs(cx);
    if (s.env_made) return s.env_object;
    Obj o;
    for (const std::string& e : run_environ(cx)) {
        size_t eq = e.find('=');
        // Entries without a "=" or with nothing before it are left out. The split is at the first
        // "=", so "A=b=c" gives A the value "b=c".
        if (eq == std::string::npos || eq == 0) continue;
        std::string k = e.substr(0, eq);
        if (obj_find(o, k) < 0) obj_put(o, k, jv_str(e.substr(eq + 1)));
    }
    s.env_object = jv_obj(std::move(o));
    s.env_made = true;
    return s.env_object;
}

// A call of a native built-in, by its name and arity (key, "range/2"), in one chain of tests:
// first the natives that are not plain functions of values, because they run their filter
// arguments themselves or produce any number of outputs (empty, path, range, limit, first,
// the *_by sorts, input, halt, the stream, regex and date families, each handing its results
// to out one at a time so a generator stops as soon as its consumer does); then any other
// native key, whose arguments are evaluated to values and every combination of them passed to
// with_args, or, without arguments, the input to one_value. A key no native has is jq's "is not
// defined" error. The definitions written in jq are found before this, by the evaluator.
bool jq_native(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path, Out out) {
    // In this function true means "carry on" and false means "stop". False covers an error, a
    // break, a halt and a consumer that has had enough. The flags in s tell these apart, which the
    // natives that stop a generator on purpose have to do.
    Run_State& s = rs(cx);
    const std::string& key = n->key;
    const std::string& name = n->name;
    // No output and no failure: the caller goes on with whatever comes next.
    if (key == "empty/0") return true;
    if (key == "error/0") return jq_raise_value(cx, input);
    // Runs the filter with tracking on, starting from an empty path, and turns the path that
    // arrives with each output into an array. An output that was computed and not reached through
    // the input has no path and is an error. `path(.)` has no items and gives [].
    if (key == "path/1") {
        auto each = [&](const Jv& v, const Path& p) {
            if (p.mode != Path_Mode::Tracking)
                return jq_raise(cx, "Invalid path expression with result " + jq_trunc(v, 30));
            return out(jv_arr(p.items ? *p.items : std::vector<Jv>{}), result_path(path));
        };
        return jq_eval(cx, n->list[0], env, input, Path{Path_Mode::Tracking, nullptr},
                       out_of(each));
    }
    if (key == "getpath/1") {
        auto each = [&](const Jv& p, const Path&) {
            if (p.kind != Kind::Array) return jq_raise(cx, "Path must be specified as an array");
            // Inside a path expression the input must itself have a path, or there is nothing that
            // the new keys could be added to.
            if (path.mode == Path_Mode::Not_Path)
                return jq_raise(cx, "Invalid path expression near attempt to access element " +
                                        jq_trunc(p, 30) + " of " + jq_trunc(input, 30));
            Jv r;
            if (!jq_getpath(cx, input, p.arr->items, &r)) return false;
            Path np = path;
            // The keys are pushed one at a time onto a copy of the input's path, so `path(.a |
            // getpath(["b","c"]))` is ["a","b","c"]. Each output of the argument starts from the
            // input's path again.
            for (const Jv& k : p.arr->items) np = path_push(np, k);
            return out(r, np);
        };
        return jq_eval(cx, n->list[0], env, input, Path{}, out_of(each));
    }
    if (key == "range/1" || key == "range/2" || key == "range/3") {
        // Value arguments, the first outermost, as a definition with $parameters would bind them.
        size_t na = n->list.size();
        std::vector<Jv> a(na);
        // The reverse of the order in value_args, which is why this does not use it. range(0,1;
        // 3,4) runs 0 to 3, 0 to 4, 1 to 3 and 1 to 4, in that order.
        std::function<bool(size_t)> step = [&](size_t k) -> bool {
            if (k == na) {
                // With one argument the start is 0 and the argument is the end; the step is 1
                // unless a third one is given. range(5) therefore has from 0, upto 5 and by 1.
                double from = na == 1 ? 0 : a[0].num, upto = na == 1 ? a[0].num : a[1].num,
                       by = na == 3 ? a[2].num : 1;
                // All the bounds are tested before the first output, so a bad one gives no partial
                // range.
                for (const Jv& x : a)
                    if (x.kind != Kind::Number) return jq_raise(cx, "Range bounds must be numeric");
                // The end is left out: range(0;10;3) gives 0, 3, 6, 9. A step of 0 enters neither
                // loop and gives nothing. Each value is the one before plus the step, so
                // fractional steps gather rounding errors.
                if (by > 0)
                    for (double x = from; x < upto; x += by)
                        if (!out(jv_num(x), result_path(path))) return false;
                if (by < 0)
                    for (double x = from; x > upto; x += by)
                        if (!out(jv_num(x), result_path(path))) return false;
                return true;
            }
            auto each = [&](const Jv& v, const Path&) {
                a[k] = v;
                return step(k + 1);
            };
            return jq_eval(cx, n->list[k], env, input, Path{}, out_of(each));
        };
        return step(0);
    }
    if (key == "limit/2") {
        // 0 takes nothing; a negative limit or one that is no number takes everything;
        // otherwise the limit is truncated (at most 10^15, NaN too), so 0.5 takes one output.
        auto each_n = [&](const Jv& lim, const Path&) {
            if (lim.kind == Kind::Number && lim.num == 0) return true;
            // The caller's own out is passed on, so this acts just like the filter without a
            // limit.
            if (lim.kind != Kind::Number || lim.num < 0)
                return jq_eval(cx, n->list[1], env, input, path, out);
            double m = std::isnan(lim.num) ? 1e15 : std::trunc(std::min(lim.num, 1e15));
            double count = 0;
            // Set when this limit ended the generator itself, as opposed to the consumer ending
            // it.
            bool mine = false;
            auto each = [&](const Jv& v, const Path& p) {
                if (!out(v, p)) return false;
                // Counted after the output is handed on, so the filter stops at the last wanted
                // output and does not work out one more. `limit(1; 1, error)` gives 1 and does not
                // reach the error.
                if (++count >= m) {
                    mine = true;
                    return false;
                }
                return true;
            };
            if (jq_eval(cx, n->list[1], env, input, path, out_of(each))) return true;
            // Ending the filter makes jq_eval return false even though all went well. That is
            // turned back into true so that whatever encloses the limit goes on, for instance with
            // the next output of the first argument. A real error, break or halt still has to pass
            // through as false.
            return mine && !s.has_error && !s.break_label && !s.halted;
        };
        return jq_eval(cx, n->list[0], env, input, Path{}, out_of(each_n));
    }
    if (key == "nth/2") {
        auto each_n = [&](const Jv& at, const Path&) {
            if (at.kind != Kind::Number) return jq_raise(cx, "Cannot index with non-number");
            if (at.num < 0) return jq_raise(cx, "nth doesn't support negative indices");
            if (std::isnan(at.num)) return true; // names no output
            // The position is cut to a whole number, so 1.9 names the second output.
            double target = std::trunc(at.num), count = 0;
            bool found = false;
            Jv kept;
            Path kept_path;
            auto each = [&](const Jv& v, const Path& p) {
                // Passes over the first `target` outputs: for 2 it skips two, keeps the third and
                // stops the filter.
                if (count++ < target) return true;
                found = true;
                kept = v;
                kept_path = p;
                return false;
            };
            // The kept output is handed on after the filter has unwound, so a false from out below
            // can only be the consumer's.
            bool ran = jq_eval(cx, n->list[1], env, input, path, out_of(each));
            // False after a find is this native's own stop and is fine. False without one means
            // that the filter failed, and the flags catch an error, break or halt in either case.
            if ((!ran && !found) || s.has_error || s.break_label || s.halted) return false;
            // A filter with too few outputs gives nothing, not null.
            return found ? out(kept, kept_path) : true;
        };
        return jq_eval(cx, n->list[0], env, input, Path{}, out_of(each_n));
    }
    if (key == "repeat/1") {
        // f on the same input, pass after pass, while a pass has outputs.
        for (;;) {
            bool any = false;
            auto each = [&](const Jv& v, const Path& p) {
                any = true;
                return out(v, p);
            };
            // A consumer that stops is what normally ends this loop: `limit(3; repeat(1))` gives
            // 1, 1, 1 and the false then comes back through here. Without such a consumer it runs
            // as long as f has outputs.
            if (!jq_eval(cx, n->list[0], env, input, path, out_of(each))) return false;
            if (!any) return true;
        }
    }
    // One run of the filter serves both, as each needs to see no more than the first output. any
    // and all in the jq text are built on these two, and that is how they stop at the first
    // element that decides the answer.
    if (key == "first/1" || key == "isempty/1") {
        bool got = false;
        Jv first;
        Path fp;
        auto each = [&](const Jv& v, const Path& p) {
            got = true;
            first = v;
            fp = p;
            return false;
        };
        // isempty drops the path because its result is a new boolean, so the filter need not be a
        // path expression there.
        bool r =
            jq_eval(cx, n->list[0], env, input, key == "first/1" ? path : Path{}, out_of(each));
        // `got` separates the two reasons for a false: the sink above stopped the filter on
        // purpose, or the filter failed before it gave anything.
        if (!r && !got) return false;
        if (got && (s.has_error || s.break_label || s.halted)) return false;
        if (key == "isempty/1") return out(jv_bool(!got), result_path(path));
        // `first(empty)` has no output, unlike last below, which gives null for an empty filter.
        return got ? out(first, fp) : true;
    }
    if (key == "last/1") {
        // The latest output keeps its path, so path(last(f)) is the path of f's last output.
        bool got = false;
        Jv latest;
        Path lp;
        // Has to take every output, since the last one is known only when the filter ends. An
        // endless generator does not finish here.
        auto each = [&](const Jv& v, const Path& p) {
            got = true;
            latest = v;
            lp = p;
            return true;
        };
        if (!jq_eval(cx, n->list[0], env, input, path, out_of(each))) return false;
        return got ? out(latest, lp) : out(Jv{}, result_path(path));
    }
    if (key == "sort_by/1" || key == "group_by/1" || key == "unique_by/1" || key == "min_by/1" ||
        key == "max_by/1") {
        std::vector<Jv> keys;
        if (input.kind != Kind::Array)
            return jq_raise(cx, "Cannot iterate over " + type_and(input));
        // keys[i] belongs to items[i] from here on. The keys are made once before any comparison,
        // so the filter runs once for each item.
        if (!keys_by(cx, input, n->list[0], env, keys)) return false;
        const auto& items = input.arr->items;
        if (key == "min_by/1" || key == "max_by/1") {
            if (items.empty()) return out(Jv{}, result_path(path));
            size_t best = 0;
            for (size_t i = 1; i < items.size(); i++) {
                int c = jv_cmp(keys[i], keys[best]);
                // Ties go as for min and max: the first item with the smallest key, the last with
                // the largest.
                if (key == "min_by/1" ? c < 0 : c >= 0) best = i;
            }
            return out(items[best], result_path(path));
        }
        std::vector<size_t> order = sort_order(keys);
        std::vector<Jv> res;
        if (key == "sort_by/1") {
            for (size_t i : order) res.push_back(items[i]);
        } else {
            std::vector<Jv> group;
            // After sorting, equal keys stand next to each other, so a group ends where the key
            // differs from the one before. The keys 1, 2, 1 give the order 0, 2, 1 and the groups
            // of items (0, 2) and (1). unique_by takes the first of each group, which is the
            // earliest in the input because the sort is stable.
            for (size_t k = 0; k < order.size(); k++) {
                if (k && jv_cmp(keys[order[k]], keys[order[k - 1]]) != 0) {
                    res.push_back(key == "group_by/1" ? jv_arr(group) : group[0]);
                    group.clear();
                }
                group.push_back(items[order[k]]);
            }
            // The loop closes a group only when the next one begins, so the last is closed here.
            // An empty input has no group and gives [].
            if (!group.empty()) res.push_back(key == "group_by/1" ? jv_arr(group) : group[0]);
        }
        return out(jv_arr(std::move(res)), result_path(path));
    }
    if (key == "input/0") {
        Jv v;
        // Having no source and getting nothing from it end in the same error, so a program can
        // catch the end of the input with try.
        if (!s.next_input || !s.next_input(cx, v)) return jq_raise(cx, "break");
        return out(v, result_path(path));
    }
    if (key == "inputs/0") {
        if (!s.next_input) return true;
        for (Jv v; s.next_input(cx, v);)
            if (!out(v, result_path(path))) return false;
        // next_input returns false at the end of the input and also after a failure; the error
        // flag tells which it was.
        return !s.has_error;
    }
    if (key == "debug/0") {
        // The message goes to the error output, and the input goes on with its path unchanged. So
        // debug can stand in the middle of a path expression, as in `path(.a | debug)`.
        jq_write_err(cx, "[\"DEBUG:\"," + jv_to_json(input) + "]\n");
        return out(input, path);
    }
    if (key == "stderr/0") {
        // Unlike debug this adds neither a label nor a line end.
        jq_write_err(cx, jv_to_json(input));
        return out(input, path);
    }
    if (key == "input_filename/0") {
        // A missing callback and an empty name both give null.
        std::string nm = s.input_name ? s.input_name(cx) : "";
        return out(nm.empty() ? Jv{} : jv_str(nm), result_path(path));
    }
    if (key == "input_line_number/0")
        return out(jv_num(double(s.input_line ? s.input_line(cx) : 0)), result_path(path));
    if (key == "halt/0") {
        // Returning false unwinds the evaluation as an error would. The flag is what tells a halt
        // from an error, and limit, nth and first test it so that they do not take the stop for
        // their own.
        s.halted = true;
        s.halt_status = 0;
        return false;
    }
    if (key == "halt_error/0" || key == "halt_error/1") {
        auto fin = [&](const Jv& code) {
            if (code.kind != Kind::Number) return jq_raise(cx, "halt_error/1: number required");
            // A string is written as it is, without quotes or a line end; any other value is
            // written as JSON with one. This must come before the unwinding starts.
            jq_write_err(cx, input.kind == Kind::String ? *input.text : jv_to_json(input) + "\n");
            s.halted = true;
            s.halt_status = int(code.num);
            return false;
        };
        // Without an argument the exit status is 5.
        if (key == "halt_error/0") return fin(jv_num(5));
        // fin returns false in every case, so only the first output of the argument counts:
        // `halt_error(1,2)` ends with status 1.
        auto each = [&](const Jv& c, const Path&) { return fin(c); };
        return jq_eval(cx, n->list[0], env, input, Path{}, out_of(each));
    }
    if (key == "builtins/0") {
        std::vector<Jv> names;
        for (std::string_view k : builtin_names) names.push_back(jv_str(std::string(k)));
        return out(jv_arr(std::move(names)), result_path(path));
    }
    if (key == "tostream/0" || key == "fromstream/1" || key == "truncate_stream/1")
        return jq_stream_native(cx, n, env, input, path, out);
    if (key == "sub/3") return jq_regex_sub(cx, n, env, input, path, out);
    // mktime and its like take no arguments; value_args then calls the function once with an empty
    // vector, so one branch serves all of them.
    if (key == "gmtime/0" || key == "localtime/0" || key == "mktime/0" || key == "strftime/1" ||
        key == "strflocaltime/1" || key == "strptime/1")
        return value_args(cx, n, env, input, path, out, [&](const std::vector<Jv>& a, Jv* r) {
            return jq_date_value(cx, key, input, a, r);
        });
    if (key == "_match_impl/3" || key == "_split_re/2" || key == "_capobj/0")
        return value_args(cx, n, env, input, path, out, [&](const std::vector<Jv>& a, Jv* r) {
            return jq_regex_value(cx, key, input, a, r);
        });
    if (key == "get_search_list/0" || key == "modulemeta/0" || key == "get_jq_origin/0" ||
        key == "get_prog_origin/0")
        return jq_module_native(cx, n, input, path, out);
    // Goes by name and arity together, while one_value and with_args look at the name alone.
    // Without this test a call such as has/2 would be run as has/1, and pow/1 would be computed
    // with a made-up second number.
    bool known = false;
    for (std::string_view k : native_keys)
        if (key == k) known = true;
    if (!known) return jq_raise(cx, key + " is not defined");
    if (n->list.empty()) {
        Jv r;
        if (!one_value(cx, name, input, &r)) return false;
        return out(r, result_path(path));
    }
    return value_args(cx, n, env, input, path, out, [&](const std::vector<Jv>& a, Jv* r) {
        return with_args(cx, name, input, a, r);
    });
}

namespace {

// Letters, digits and "_" in ASCII. "$" is not among them, so `$foo` in a program counts as the
// word foo.
bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Adds the words of `text` (names, keywords, anything spelled like them) to `words`.
void add_words(std::string_view text, std::unordered_set<std::string_view>& words) {
    // The words are views into the text, not copies. The text has to outlive the set, as the
    // program's text and the constant prelude both do in prelude_for.
    for (size_t i = 0; i < text.size();) {
        if (!word_char(text[i])) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < text.size() && word_char(text[j])) j++;
        words.insert(text.substr(i, j - i));
        i = j;
    }
}

// The definitions written in jq that a program spelled `uses` can reach: each line of the text
// is one definition, kept when its name is a word of the program or of a kept definition.
// Every name the program calls is a word of it, so nothing it calls is left out; a word that
// only looks like a name costs a definition read in vain. Imports bring code not seen here,
// and `builtins` lists every name: then all are kept.
std::string prelude_for(std::string_view uses) {
    std::unordered_set<std::string_view> words;
    add_words(uses, words);
    if (words.count("import") || words.count("include") || words.count("builtins"))
        return std::string(prelude_text);
    std::vector<std::string_view> lines;
    for (size_t i = 0; i < prelude_text.size();) {
        size_t nl = prelude_text.find('\n', i);
        // A last line without a line end still counts as a line.
        if (nl == std::string_view::npos) nl = prelude_text.size();
        // Leaves out empty lines, such as the one at the start of the text, where the raw string
        // opens with a line break.
        if (nl > i) lines.push_back(prelude_text.substr(i, nl - i));
        i = nl + 1;
    }
    // Needs a line that begins with "def ". The loop below tests that first and calls this only
    // afterwards.
    auto name_of = [](std::string_view line) {
        size_t b = 4; // after "def "
        size_t e = b;
        while (e < line.size() && word_char(line[e])) e++;
        return line.substr(b, e - b);
    };
    std::vector<bool> kept(lines.size(), false);
    // Keeping a definition brings in the words of its body, which may name definitions higher up,
    // so the passes repeat until one adds nothing. A program with `splits` first keeps the two
    // splits lines; their word `split` then brings in `def split` on the next pass. Arity is not
    // looked at, so all the definitions of a name are kept together.
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < lines.size(); i++)
            if (!kept[i] && lines[i].starts_with("def ") && words.count(name_of(lines[i]))) {
                kept[i] = true;
                add_words(lines[i], words);
                grew = true;
            }
    }
    std::string out;
    // The lines come out in the order of the full text, not in the order in which they were found.
    for (size_t i = 0; i < lines.size(); i++)
        if (kept[i]) {
            out += lines[i];
            out += '\n';
        }
    return out;
}

} // namespace

bool jq_init_prelude(Tool_Ctx& cx, std::string_view uses, bool all) {
    Run_State& s = rs(cx);
    // Owns the parsed definitions. The run state and the frames below hold plain pointers into it,
    // so they are good only until the next call on the same thread replaces the program.
    static thread_local std::unique_ptr<Program> prog;
    prog = std::make_unique<Program>();
    int64_t ep;
    std::string text = all ? std::string(prelude_text) : prelude_for(uses);
    std::string err = jq_parse(cx, *prog, text, &ep);
    if (!err.empty()) return false;
    s.prelude = prog.get();
    s.prelude_defs.clear();
    Env env;
    // The parsed text is a chain in which each definition holds the rest of the program in b. The
    // walk ends at the first node that is no definition.
    for (Node* d = prog->main; d && d->kind == Node_Kind::Def; d = d->b) {
        auto f = std::make_shared<Frame>();
        // Each frame links to the one before, so the last definition is innermost and is met first
        // by a lookup along the chain.
        f->next = env;
        f->kind = Bind::Def;
        f->name = d->name;
        f->arity = int64_t(d->params.size());
        f->node = d;
        env = f;
        // The same definitions by name and arity. The name check looks here, so a definition that
        // prelude_for left out counts as undefined.
        s.prelude_defs[d->name + "/" + std::to_string(d->params.size())] = d;
    }
    s.prelude_env = env;
    return true;
}

// ---- Name check ------------------------------------------------------------------------------

namespace {

// What can be seen at one place in the program. Each inner construct works on a copy, so the names
// it adds are gone again when the check returns from it. Variable names are kept without their
// "$".
struct Scope {
    std::vector<std::string> funcs; // name/arity
    std::vector<std::string> vars;
    std::vector<std::string> labels;
    // Module definitions made visible by imports, by name/arity; checked when first called.
    std::unordered_map<std::string, Env> aliases;
};

// The names that nothing defines, and where the check is: the program, or the module of an
// imported definition.
struct Checker {
    const Run_State& run;
    std::vector<Undefined> bad;
    std::string module;
    const std::string* text = nullptr;
    // The definitions of modules already looked at, by the address of their frame. This saves
    // repeated work and repeated messages, and it ends the recursion when definitions call each
    // other.
    std::unordered_set<const Frame*> checked;
    // A break whose label nothing defines ends the check: its "$*label-" name.
    std::string label;
    // Each name is stored with the module and text that are current at that moment, so these must
    // be set before a body is checked.
    void add(std::string name, int64_t pos) { bad.push_back({std::move(name), pos, module, text}); }
};

// Has the same form as the key of a call node, so the two can be compared as text.
std::string key_of(const Frame* f) { return f->name + "/" + std::to_string(f->arity); }

// The scope a chain of bindings gives, innermost first.
Scope scope_of(const Env& env) {
    Scope sc;
    for (const Frame* f = env.get(); f; f = f->next.get()) {
        // Labels have no case here, so a scope made from a chain starts without any. emplace keeps
        // the first alias of a key, and as the chain is walked from the inside out, an inner
        // import hides an outer one with the same name.
        if (f->kind == Bind::Var) sc.vars.push_back(f->name);
        else if (f->kind == Bind::Def) sc.funcs.push_back(key_of(f));
        else if (f->kind == Bind::Alias) sc.aliases.emplace(key_of(f), f->env);
    }
    return sc;
}

// Declared ahead because the functions call each other: check goes into definition bodies, and
// these lead back to check.
void check(Node* n, Scope& sc, Checker& ck);

void check_def_body(Node* d, const Scope& sc, Checker& ck) {
    // The caller must have put the definition's own name in sc already, or a recursive call in its
    // body would be reported.
    Scope inner = sc;
    for (const std::string& p : d->params) {
        // A parameter written `$x` can be used in the body both as the variable $x and as the
        // function x, so it is entered twice. A plain parameter is a filter and is entered as a
        // function without arguments.
        if (p[0] == '$') {
            inner.vars.push_back(p.substr(1));
            inner.funcs.push_back(p.substr(1) + "/0");
        } else {
            inner.funcs.push_back(p + "/0");
        }
    }
    check(d->a, inner, ck);
}

// A definition of a module, checked once, in its module's scope and with its messages naming
// that module.
void check_imported(const Env& def, Checker& ck) {
    // Marked before the body is walked and not after, so that a definition which calls itself does
    // not come round again without end.
    if (!ck.checked.insert(def.get()).second) return;
    const Run_State& s = ck.run;
    auto it = s.def_modules.find(def.get());
    const Module* m = it == s.def_modules.end() ? nullptr : it->second;
    // The caller's module and text are put back afterwards, since the walk goes on in the caller
    // and later names belong to it.
    std::string keep_module = ck.module;
    const std::string* keep_text = ck.text;
    ck.module = m ? m->path : "";
    ck.text = m ? &m->text : nullptr;
    // The binding's own chain: the definition, the ones before it, its module's imports.
    check_def_body(def->node, scope_of(def), ck);
    ck.module = keep_module;
    ck.text = keep_text;
}

void check(Node* n, Scope& sc, Checker& ck) {
    // Optional parts of a node are null, so callers pass them without a test. Once an undefined
    // label is set, every further call returns here and the walk dies out.
    if (!n || !ck.label.empty()) return;
    const Run_State& s = ck.run;
    switch (n->kind) {
    case Node_Kind::Var:
        // $__prog_args passes here; only a binding of it makes it defined when it runs.
        if (n->name != "ENV" && n->name != "__prog_args" &&
            std::find(sc.vars.begin(), sc.vars.end(), n->name) == sc.vars.end())
            ck.add("$" + n->name, n->pos);
        return;
    case Node_Kind::Call: {
        // Arguments are checked in the scope of the call and before the called name, so an
        // undefined name in an argument is listed ahead of one for the call itself.
        for (Node* a : n->list) check(a, sc, ck);
        // Names are tried from the nearest to the farthest: definitions and parameters in scope,
        // then imports, then the definitions written in jq, then the natives.
        if (std::find(sc.funcs.begin(), sc.funcs.end(), n->key) != sc.funcs.end()) return;
        if (auto it = sc.aliases.find(n->key); it != sc.aliases.end()) {
            check_imported(it->second, ck);
            return;
        }
        bool found = s.prelude_defs.count(n->key);
        for (std::string_view k : native_keys)
            if (n->key == k) found = true;
        if (!found) ck.add(n->key, n->pos);
        return;
    }
    case Node_Kind::Def: {
        // The new name is visible in its own body, which allows recursion, and in what follows it.
        // Code before the definition does not see it.
        Scope after = sc;
        after.funcs.push_back(n->name + "/" + std::to_string(n->params.size()));
        check_def_body(n, after, ck);
        check(n->b, after, ck);
        return;
    }
    case Node_Kind::As:
    case Node_Kind::Reduce:
    case Node_Kind::Foreach: {
        // The source expression is checked in the outer scope, as the variables are not bound yet:
        // in `$x as $x | ...` the first $x must come from outside.
        check(n->a, sc, ck);
        // Key expressions of object patterns see the scope outside the patterns; the body sees
        // the variables of every alternative.
        Scope inner = sc;
        // Walks a pattern, adding its variables to the inner scope. An entry of `list` that is not
        // a pattern is a key expression and is checked as ordinary code; the entries of `list2`
        // are taken as patterns.
        std::function<void(Node*)> vars = [&](Node* p) {
            if (!p) return;
            if (p->kind == Node_Kind::Pat_Var) inner.vars.push_back(p->name);
            for (Node* c : p->list) {
                if (c->kind == Node_Kind::Pat_Var || c->kind == Node_Kind::Pat_Array ||
                    c->kind == Node_Kind::Pat_Object)
                    vars(c);
                else check(c, sc, ck);
            }
            for (Node* c : p->list2) vars(c);
        };
        for (Node* p : n->list) vars(p);
        if (n->kind == Node_Kind::As) {
            check(n->b, inner, ck);
        } else {
            // The starting value of reduce and foreach is worked out before any element is bound,
            // so it sees the outer scope. The update and the extraction see the variables; where
            // there is no extraction, d is null and the call returns at once.
            check(n->b, sc, ck);
            check(n->c, inner, ck);
            check(n->d, inner, ck);
        }
        return;
    }
    case Node_Kind::Label: {
        Scope inner = sc;
        // The label is known only inside the part that it encloses, so a break placed outside is
        // reported as undefined.
        inner.labels.push_back(n->name);
        check(n->a, inner, ck);
        return;
    }
    case Node_Kind::Break:
        // Definition bodies are checked with a copy of the surrounding scope, so a break inside a
        // function finds a label set around its definition.
        if (std::find(sc.labels.begin(), sc.labels.end(), n->name) == sc.labels.end())
            ck.label = "$*label-" + n->name;
        return;
    default: break;
    }
    // Node kinds without a rule of their own bind no names, so all their children are checked in
    // the same scope.
    check(n->a, sc, ck);
    check(n->b, sc, ck);
    check(n->c, sc, ck);
    check(n->d, sc, ck);
    for (Node* c : n->list) check(c, sc, ck);
    for (Node* c : n->list2) check(c, sc, ck);
}

} // namespace

std::vector<Undefined> jq_check(Tool_Ctx& cx, Node* root, const Env& env) {
    // env holds what is bound before the program runs; its variables, definitions and imports
    // count as defined from the start.
    Scope sc = scope_of(env);
    // Only the run state is given. The module name and text stay empty, which stands for the
    // program itself.
    Checker ck{rs(cx)};
    check(root, sc, ck);
    // The undefined label comes last, shown with the whole program.
    if (!ck.label.empty()) ck.bad.push_back({ck.label, -1, "", nullptr});
    // The list is a member of a local object and not the local object itself, so it would be
    // copied without the explicit move.
    return std::move(ck.bad);
}

} // namespace kt::jq
