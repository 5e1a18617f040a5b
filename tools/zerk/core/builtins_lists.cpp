// List and map built-ins (push, pop, keys, has, get, remove, merge), the ones that call a function
// over a list (map, where, reduce, any, all, sort), sum, flat, unique and range, the number
// conversions int and float, type, min and max. Handlers declared in handlers.h; covered by
// tools/zerk/core/test/builtins_test.cpp and tools/zerk/core/test/cases_test.cpp (the data
// files under cases/).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mem.h"
#include "base/number.h"
#include "base/utf8.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/text.h"

namespace zerk_core {

namespace {

// A range makes a list of at most this many numbers (32 GiB of items).
constexpr int64_t k_max_range = int64_t(1) << 32;
// Runs of up to this many items are sorted by insertion before merging.
constexpr int64_t k_insertion_run = 200;
// where starts with room for this many items.
constexpr int64_t k_where_room = 8;

// Guards the built-ins that change their argument in place: push, pop and remove call it before
// touching the object. It reads the object's owner through as_obj, so the caller must first have
// checked that v is a list or a map. `what` goes into the message, as in "a list".
bool owned(Vm* vm, Value v, const char* what) {
    if (as_obj(v)->owner == vm->owner) return true;
    set_err(vm,
            "a par worker can't change %s that belongs to the script: build a new one and return "
            "it, and the script gets it back from par",
            {what});
    return false;
}

bool need_map(Vm* vm, const char* name, Value v) {
    if (is_map(v)) return true;
    set_err(vm, "%s needs a map, not %s", {name, a_type(v)});
    return false;
}

// get and unique ask this before they look a key up, so a value of the wrong kind ends in an error
// and not in a plain miss.
bool key_kind_ok(Vm* vm, Value key) {
    if (is_key_kind(key)) return true;
    set_err(vm, "%s can't be a map's key", {a_type(key)});
    return false;
}

// `lower` must be lowercase ASCII letters. Setting bit 0x20 turns an uppercase letter into its
// lowercase one ('N' 0x4E becomes 'n' 0x6E), and no byte but the two cases of a letter can match
// it.
bool same_letters(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != lower[i]) return false;
    return true;
}

// A float in the text's rules of float(); false when it is not one.
bool read_float(std::string_view s, double* out) {
    // nan has no sign; inf and infinity may have one.
    if (same_letters(s, "nan")) {
        *out = NAN;
        return true;
    }
    // `s` stays whole for the nan test above; from here the sign is split off, so "-inf" is
    // matched as "inf" with `negative` set.
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (same_letters(body, "inf") || same_letters(body, "infinity")) {
        *out = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    // Digits with underscores only between two digits, a fraction, an exponent; the plain form
    // goes to strtod (the C locale: its point is ".").
    std::string plain;
    // A leading plus is dropped here and a minus is carried over, so "+1_000.5" reaches strtod as
    // "1000.5".
    if (negative) plain += '-';
    size_t i = 0;
    // Copies a run of digits from body[i] into `plain`, moves i past it and tells whether it took
    // anything. An underscore is skipped when digits stand on both sides: "1_000" gives 1000,
    // while "1__0" stops after the 1 and then fails the check that the whole text was used.
    auto digits = [&](bool underscores) {
        size_t start = i;
        while (i < body.size()) {
            char c = body[i];
            if (c >= '0' && c <= '9') {
                plain += c;
                ++i;
            } else if (underscores && c == '_' && i > start && i + 1 < body.size() &&
                       body[i - 1] >= '0' && body[i - 1] <= '9' && body[i + 1] >= '0' &&
                       body[i + 1] <= '9') {
                ++i;
            } else {
                break;
            }
        }
        return i > start;
    };
    bool whole = digits(true);
    bool fraction = false;
    if (i < body.size() && body[i] == '.') {
        plain += '.';
        ++i;
        fraction = digits(true);
    }
    // One side of the point may be empty, so "5." and ".5" pass, but "." alone has no digits and
    // fails.
    if (!whole && !fraction) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) plain += body[i++];
        // An exponent needs at least one digit and takes no underscores: "1e" fails here, and
        // "1e1_0" fails on the next check.
        if (!digits(false)) return false;
    }
    // The whole text must be used up. This also keeps out forms that strtod itself would take,
    // such as hexadecimal: "0x10" stops at the x.
    if (i != body.size()) return false;
    errno = 0;
    double d = std::strtod(plain.c_str(), nullptr);
    // Infinity has been answered by name above, so an infinite result here can come just from
    // digits, as with "1e999". A value too small for a float is not refused.
    if (std::isinf(d)) return false; // a decimal too large for a float
    *out = d;
    return true;
}

// Calls f with one or two values from a built-in, its frame placed at `base`.
bool call1(Vm* vm, Value* base, Value f, Value x, Value* out) {
    return call_value(vm, base, f, &x, 1, out);
}

// There is no truthiness: an answer such as 1 or nil is an error. Callers can then compare the
// answer with k_true and take anything else as false.
bool answer_bool(Vm* vm, const char* name, Value answer) {
    if (is_bool(answer)) return true;
    set_err(vm, "the function given to %s must answer true or false, not %s",
            {name, a_type(answer)});
    return false;
}

// any and all: stops at the first answer equal to `stop_at`, which is also the result then.
Value list_test(Vm* vm, const char* name, Value* args, int n, bool stop_at) {
    // The checks run left to right and stop at the first that fails, so args[0] and args[1] are
    // not read until the count is known to be right.
    if (!check_count(vm, name, n, 2, 2) || !need_list(vm, name, args[0]) ||
        !need_function(vm, name, args[1]))
        return k_nil;
    List_Obj* l = as_list(args[0]);
    // The length and the items are read afresh on every round, because the called function may
    // change this same list.
    for (int64_t i = 0; i < l->len; ++i) {
        Value answer;
        if (!call1(vm, args + 3, args[1], l->items[i], &answer)) return k_nil;
        if (!answer_bool(vm, name, answer)) return k_nil;
        if ((answer == k_true) == stop_at) return stop_at ? k_true : k_false;
    }
    // No answer stopped the loop, so the result is the opposite of stop_at. An empty list lands
    // here too: any gives false and all gives true.
    return stop_at ? k_false : k_true;
}

// min and max: `larger` picks max.
Value list_extreme(Vm* vm, const char* name, Value* args, int n, bool larger) {
    // The candidates are either the arguments themselves or, when the one argument is a list, its
    // items. One argument that is not a list is returned as it is, with no comparison.
    const Value* cand = args;
    int64_t count = n;
    if (n == 1) {
        if (!is_list(args[0])) return args[0];
        cand = as_list(args[0])->items;
        count = as_list(args[0])->len;
    }
    // Reached with no arguments and with an empty list; cand[0] below must not be read in either
    // case.
    if (count == 0) {
        set_err(vm, "%s needs at least one value", {name});
        return k_nil;
    }
    Value best = cand[0];
    // The two calls swap their operands, so `before` means "cand[i] beats best" for both min and
    // max. The test is strict, so among equal values the earliest stays. For min of 3, 1, 2, best
    // goes from 3 to 1 and stays there.
    for (int64_t i = 1; i < count; ++i) {
        bool before;
        if (!(larger ? order(vm, best, cand[i], false, &before)
                     : order(vm, cand[i], best, false, &before)))
            return k_nil;
        if (before) best = cand[i];
    }
    return best;
}

// --- sort ---

// Stable merge sort of indices by their keys. Keys of one kind that the order compares as plain
// numbers or bytes are sorted without going through order at all.
struct Sorter {
    Vm* vm;
    const Value* keys;
    // Set by the first comparison that order refuses. The caller must look at it after sort, since
    // idx then holds an order that means nothing.
    bool failed = false;

    bool before(int64_t a, int64_t b) {
        if (failed) return false;
        bool r;
        if (!order(vm, keys[a], keys[b], false, &r)) {
            failed = true; // the message stays; every later comparison answers not before
            return false;
        }
        return r;
    }

    // Moves x left past the entries it sorts strictly before. It stops at an equal key, which
    // keeps equal items in their first order.
    void insertion(int64_t* idx, int64_t n) {
        for (int64_t i = 1; i < n; ++i) {
            int64_t x = idx[i];
            int64_t j = i;
            while (j > 0 && before(x, idx[j - 1])) {
                idx[j] = idx[j - 1];
                --j;
            }
            idx[j] = x;
        }
    }

    // Sorts idx[0..n) with `tmp` as scratch, which needs room for n / 2 entries. Both halves can
    // share it because the first is finished before the second starts. With 500 items the halves
    // of 250 are split again, into runs of 125 that insertion sorts.
    void sort(int64_t* idx, int64_t* tmp, int64_t n) {
        if (n <= k_insertion_run) {
            insertion(idx, n);
            return;
        }
        int64_t half = n / 2;
        sort(idx, tmp, half);
        sort(idx + half, tmp, n - half);
        // Compares the last index of the left half with the first of the right. When they are in
        // order the whole piece is, so sorted input costs one comparison per merge.
        if (!before(idx[half], idx[half - 1])) return; // already in order
        // Just the left half is copied out. Writing at k cannot overrun unread right entries: k
        // equals i + (j - half), which is below j while i < half. Right entries left over at the
        // end are already in place. On a tie the left entry is taken, which keeps the sort stable.
        std::memcpy(tmp, idx, static_cast<size_t>(half) * sizeof(int64_t));
        int64_t i = 0, j = half, k = 0;
        while (i < half && j < n) idx[k++] = before(idx[j], tmp[i]) ? idx[j++] : tmp[i++];
        while (i < half) idx[k++] = tmp[i++];
    }
};

enum class Key_Kind { Mixed, Ints, Floats, Texts };

// Finds whether all keys are of one kind that `<` can compare without failing. A NaN makes the
// keys Mixed, because it would break the strict ordering that std::stable_sort requires. So does a
// blend, such as small ints with floats. No keys at all counts as Mixed, where Sorter has nothing
// to do.
Key_Kind kind_of_keys(const Value* keys, int64_t n) {
    if (n == 0) return Key_Kind::Mixed;
    Key_Kind k = is_small_int(keys[0])                                 ? Key_Kind::Ints
                 : is_float(keys[0]) && !std::isnan(as_float(keys[0])) ? Key_Kind::Floats
                 : is_text(keys[0])                                    ? Key_Kind::Texts
                                                                       : Key_Kind::Mixed;
    for (int64_t i = 1; i < n && k != Key_Kind::Mixed; ++i) {
        Value v = keys[i];
        bool same = (k == Key_Kind::Ints && is_small_int(v)) ||
                    (k == Key_Kind::Floats && is_float(v) && !std::isnan(as_float(v))) ||
                    (k == Key_Kind::Texts && is_text(v));
        if (!same) k = Key_Kind::Mixed;
    }
    return k;
}

// `less` must be a strict ordering and has no way to report an error, so keys that need order() go
// to Sorter instead.
template <class Less>
void sort_by(int64_t* idx, int64_t n, Less less) {
    std::stable_sort(idx, idx + n, less);
}

} // namespace

// Changes the list in place and returns that same list, not a copy.
Value b_push(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "push", n, 2, 2) || !need_list(vm, "push", args[0]) ||
        !owned(vm, args[0], "a list"))
        return k_nil;
    list_append(vm, as_list(args[0]), args[1]);
    return args[0];
}

// Takes the last item off in place by lowering len. The empty check must come first, or len would
// become -1.
Value b_pop(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "pop", n, 1, 1) || !need_list(vm, "pop", args[0]) ||
        !owned(vm, args[0], "a list"))
        return k_nil;
    List_Obj* l = as_list(args[0]);
    if (l->len == 0) {
        set_err(vm, "this list is empty");
        return k_nil;
    }
    return l->items[--l->len];
}

Value b_keys(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "keys", n, 1, 1) || !need_map(vm, "keys", args[0])) return k_nil;
    Map_Obj* m = as_map(args[0]);
    // `used` counts the slots in the entries array, including those whose key is k_removed, while
    // `count` sizes the result. With 3 slots used and one removed, the list gets 2 keys, written
    // directly without list_append.
    List_Obj* out = list_new(vm, m->count);
    for (int64_t i = 0; i < m->used; ++i)
        if (m->entries[i].key != k_removed) out->items[out->len++] = m->entries[i].key;
    return obj_value(out);
}

Value b_has(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "has", n, 2, 2) || !need_map(vm, "has", args[0])) return k_nil;
    return map_find(as_map(args[0]), args[1]) ? k_true : k_false;
}

Value b_get(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "get", n, 3, 3)) return k_nil;
    if (is_map(args[0])) {
        if (!key_kind_ok(vm, args[1])) return k_nil;
        Map_Entry* e = map_find(as_map(args[0]), args[1]);
        // The fallback args[2] stands in for a missing entry, not for a nil value: a key stored
        // with nil still gives nil.
        return e ? e->val : args[2];
    }
    if (is_list(args[0])) {
        if (!is_int(args[1])) {
            set_err(vm, "get on a list takes a whole number, not %s", {a_type(args[1])});
            return k_nil;
        }
        List_Obj* l = as_list(args[0]);
        int64_t i = int_of(args[1]);
        // A negative index counts from the end: with 3 items, -1 becomes 2. An index still out of
        // range, such as -4 (now -1) or 3, gives the fallback and no error.
        if (i < 0) i += l->len;
        return i < 0 || i >= l->len ? args[2] : l->items[i];
    }
    set_err(vm, "get needs a map or a list, not %s", {a_type(args[0])});
    return k_nil;
}

// Changes the map in place, hence the owner check, and answers whether the key was there.
Value b_remove(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "remove", n, 2, 2) || !need_map(vm, "remove", args[0]) ||
        !owned(vm, args[0], "a map"))
        return k_nil;
    return map_remove(as_map(args[0]), args[1]) ? k_true : k_false;
}

Value b_merge(Vm* vm, Value* args, int n) {
    if (n == 0) {
        set_err(vm, "merge takes one map or more, 0 given");
        return k_nil;
    }
    // All arguments are checked before the result is made, so a wrong one late in the list leaves
    // no half-done merge.
    for (int i = 0; i < n; ++i)
        if (!is_map(args[i])) {
            set_err(vm, "merge needs maps, not %s (value %d)", {a_type(args[i]), i + 1});
            return k_nil;
        }
    // The result is a new map and the arguments are just read, so no owner check is needed. Maps
    // are copied in argument order, so for a key found in several the last map's value is set
    // last.
    Map_Obj* out = map_new(vm);
    args[n] = obj_value(out);
    for (int i = 0; i < n; ++i) {
        Map_Obj* m = as_map(args[i]);
        for (int64_t k = 0; k < m->used; ++k)
            if (m->entries[k].key != k_removed)
                map_set(vm, out, m->entries[k].key, m->entries[k].val);
    }
    return args[n];
}

Value b_map(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "map", n, 2, 2) || !need_list(vm, "map", args[0]) ||
        !need_function(vm, "map", args[1]))
        return k_nil;
    List_Obj* l = as_list(args[0]);
    List_Obj* out = list_new(vm, l->len);
    // The result sits in args[2] and the called function's frame starts at args + 3, above it. A
    // lower base would let the call overwrite the list being built.
    args[2] = obj_value(out);
    for (int64_t i = 0; i < l->len; ++i) {
        Value answer;
        if (!call1(vm, args + 3, args[1], l->items[i], &answer)) return k_nil;
        list_append(vm, out, answer);
    }
    return args[2];
}

Value b_where(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "where", n, 2, 2) || !need_list(vm, "where", args[0]) ||
        !need_function(vm, "where", args[1]))
        return k_nil;
    List_Obj* l = as_list(args[0]);
    List_Obj* out = list_new(vm, k_where_room);
    args[2] = obj_value(out);
    for (int64_t i = 0; i < l->len; ++i) {
        // Copied before the call, so the item kept is the one that was tested even if the function
        // changes the list.
        Value item = l->items[i];
        Value answer;
        if (!call1(vm, args + 3, args[1], item, &answer) || !answer_bool(vm, "where", answer))
            return k_nil;
        if (answer == k_true) list_append(vm, out, item);
    }
    return args[2];
}

Value b_reduce(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "reduce", n, 3, 3) || !need_list(vm, "reduce", args[0]) ||
        !need_function(vm, "reduce", args[1]))
        return k_nil;
    List_Obj* l = as_list(args[0]);
    // args[3] carries the running result and the frames start above it at args + 4. An empty list
    // returns the starting value untouched. Adding up 1, 2, 3 from 10 takes it through 11, 13 and
    // 16.
    args[3] = args[2];
    for (int64_t i = 0; i < l->len; ++i) {
        Value pair[2] = {args[3], l->items[i]};
        Value answer;
        if (!call_value(vm, args + 4, args[1], pair, 2, &answer)) return k_nil;
        args[3] = answer;
    }
    return args[3];
}

Value b_any(Vm* vm, Value* args, int n) { return list_test(vm, "any", args, n, true); }
Value b_all(Vm* vm, Value* args, int n) { return list_test(vm, "all", args, n, false); }

// Leaves the given list as it is and returns a new one. It sorts positions, not items: keys 3, 1,
// 2 give idx 1, 2, 0, and the result is then read from the list in that order. Equal keys keep
// their first order.
Value b_sort(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "sort", n, 1, 2) || !need_list(vm, "sort", args[0])) return k_nil;
    if (n == 2 && !need_function(vm, "sort", args[1])) return k_nil;
    List_Obj* l = as_list(args[0]);
    int64_t count = l->len;
    // The keys, kept in the register after the arguments while the key function runs.
    Value keys_v = args[0];
    if (n == 2) {
        List_Obj* keys = list_new(vm, count);
        args[n] = obj_value(keys);
        // Bounded by the length at the start and by the length now: items the key function adds
        // are not visited, and items it takes away are not read past the end.
        for (int64_t i = 0; i < count && i < l->len; ++i) {
            Value key;
            if (!call1(vm, args + 3, args[1], l->items[i], &key)) return k_nil;
            list_append(vm, keys, key);
        }
        keys_v = args[n];
        // The key function may have taken items away: sort only what is still there.
        count = std::min({count, as_list(keys_v)->len, l->len});
    }
    // Taken after the last key is appended, since the array of items may move while the keys list
    // grows.
    const Value* keys = as_list(keys_v)->items;
    // One block holds both arrays: idx in the first `count` places and the scratch space for
    // Sorter after it. The extra place keeps the size above zero for an empty list.
    int64_t* idx =
        base::mem_alloc_array<int64_t>(base::heap_allocator(), static_cast<size_t>(count) * 2 + 1);
    if (!idx) {
        set_err(vm, "sort: no memory for %d items", {count});
        return k_nil;
    }
    int64_t* tmp = idx + count;
    for (int64_t i = 0; i < count; ++i) idx[i] = i;
    bool failed = false;
    switch (kind_of_keys(keys, count)) {
    case Key_Kind::Ints:
        sort_by(idx, count,
                [&](int64_t a, int64_t b) { return small_int(keys[a]) < small_int(keys[b]); });
        break;
    case Key_Kind::Floats:
        sort_by(idx, count,
                [&](int64_t a, int64_t b) { return as_float(keys[a]) < as_float(keys[b]); });
        break;
    case Key_Kind::Texts:
        sort_by(idx, count,
                [&](int64_t a, int64_t b) { return text_view(keys[a]) < text_view(keys[b]); });
        break;
    case Key_Kind::Mixed: {
        // This path can fail, when order refuses a pair of keys. Its error is already set, so the
        // result stays nil and the block is still freed below.
        Sorter s{vm, keys};
        s.sort(idx, tmp, count);
        failed = s.failed;
        break;
    }
    }
    Value result = k_nil;
    if (!failed) {
        List_Obj* out = list_new(vm, count);
        for (int64_t i = 0; i < count; ++i) out->items[i] = l->items[idx[i]];
        out->len = count;
        result = obj_value(out);
    }
    // The size must be the one given at allocation, so `count` must not change in between, and no
    // path may return before this line.
    base::mem_free_array(base::heap_allocator(), idx, static_cast<size_t>(count) * 2 + 1);
    return result;
}

Value b_sum(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "sum", n, 1, 1) || !need_list(vm, "sum", args[0])) return k_nil;
    List_Obj* l = as_list(args[0]);
    // An empty list sums to the whole number 0.
    Value total = make_small_int(0);
    for (int64_t i = 0; i < l->len; ++i) {
        Value item = l->items[i];
        int64_t r;
        // Adds directly while both sides are small ints and the sum fits in 64 bits. Anything
        // else, such as a float or a total that has outgrown the small ints, goes to arith, whose
        // errors are seen through err_pending.
        if (is_small_int(total) && is_small_int(item) &&
            !__builtin_add_overflow(small_int(total), small_int(item), &r)) {
            total = make_int(vm, r);
            continue;
        }
        total = arith(vm, Op::ADD, total, item);
        if (err_pending(vm)) return k_nil;
    }
    return total;
}

// Opens one level: [[1, [2]], 3] becomes [1, [2], 3]. The first pass counts the room, here 2 + 1 =
// 3, so the second can write straight into the new list.
Value b_flat(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "flat", n, 1, 1) || !need_list(vm, "flat", args[0])) return k_nil;
    List_Obj* l = as_list(args[0]);
    int64_t total = 0;
    for (int64_t i = 0; i < l->len; ++i)
        total += is_list(l->items[i]) ? as_list(l->items[i])->len : 1;
    List_Obj* out = list_new(vm, total);
    for (int64_t i = 0; i < l->len; ++i) {
        Value item = l->items[i];
        if (!is_list(item)) {
            out->items[out->len++] = item;
            continue;
        }
        List_Obj* inner = as_list(item);
        // An empty list may have no array, and memcpy must not be given a null pointer even for
        // zero bytes.
        if (inner->len)
            std::memcpy(out->items + out->len, inner->items, static_cast<size_t>(inner->len) * 8);
        out->len += inner->len;
    }
    return obj_value(out);
}

// Keeps the first of each set of equal items, in list order. The items serve as keys of `seen`, so
// one that can't be a key fails the whole call. The result has room for every item, so it never
// has to grow.
Value b_unique(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "unique", n, 1, 1) || !need_list(vm, "unique", args[0])) return k_nil;
    List_Obj* l = as_list(args[0]);
    Map_Obj* seen = map_new(vm);
    List_Obj* out = list_new(vm, l->len);
    for (int64_t i = 0; i < l->len; ++i) {
        Value item = l->items[i];
        if (!key_kind_ok(vm, item)) return k_nil;
        if (map_find(seen, item)) continue;
        map_set(vm, seen, item, k_true);
        out->items[out->len++] = item;
    }
    return obj_value(out);
}

Value b_range(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "range", n, 1, 2)) return k_nil;
    for (int i = 0; i < n; ++i)
        if (!need_whole(vm, "range", args[i])) return k_nil;
    // The end is left out: range(3) gives 0, 1, 2 and range(2, 5) gives 2, 3, 4. An end at or
    // below the start gives an empty list.
    int64_t from = n == 2 ? int_of(args[0]) : 0;
    int64_t to = int_of(args[n - 1]);
    int64_t length;
    // The difference of two 64-bit numbers may itself not fit, so the subtraction is checked
    // before its result is compared with the limit.
    if (__builtin_sub_overflow(to, from, &length) || length > k_max_range) {
        set_err(vm, "this range is too long to make a list of");
        return k_nil;
    }
    if (length <= 0) return obj_value(list_new(vm, 0));
    List_Obj* out = list_new(vm, length);
    for (int64_t i = 0; i < length; ++i) out->items[i] = make_int(vm, from + i);
    out->len = length;
    return obj_value(out);
}

Value b_int(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "int", n, 1, 1)) return k_nil;
    Value x = args[0];
    if (is_int(x)) return x;
    if (is_float(x)) {
        double d = as_float(x);
        // 2^63 is the first double past the int range; -2^63 itself fits.
        if (d != d || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
            set_err(vm, "%s: %v is not a whole number that fits in 64 bits", {"int", d});
            return k_nil;
        }
        // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
        return make_int(vm, static_cast<int64_t>(d));
    }
    if (is_text(x)) {
        std::string_view s = base::utf8_trim_white_space(text_view(x));
        auto v = base::parse_int(s);
        if (v) return make_int(vm, *v);
        if (v.error() == base::Number_Error::Out_Of_Range)
            set_err(vm, "%q is not a whole number that fits in 64 bits", {s});
        else set_err(vm, "%q is not a whole number", {s});
        return k_nil;
    }
    set_err(vm, "%s can't be made a whole number", {a_type(x)});
    return k_nil;
}

Value b_float(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "float", n, 1, 1)) return k_nil;
    Value x = args[0];
    if (is_float(x)) return x;
    // A whole number beyond 2^53 may be rounded to the nearest float: 9007199254740993 becomes
    // 9007199254740992.
    if (is_int(x)) return make_float(static_cast<double>(int_of(x)));
    if (is_text(x)) {
        std::string_view s = base::utf8_trim_white_space(text_view(x));
        double d;
        if (read_float(s, &d)) return make_float(d);
        set_err(vm, "%q is not a number", {s});
        return k_nil;
    }
    set_err(vm, "%s needs a number here, not %s", {"float", a_type(x)});
    return k_nil;
}

Value b_type(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "type", n, 1, 1)) return k_nil;
    return text_new(vm, type_word(args[0]));
}

// min and max take either several values or one list, and return one of the values given, not a
// converted copy.
Value b_min(Vm* vm, Value* args, int n) { return list_extreme(vm, "min", args, n, false); }
Value b_max(Vm* vm, Value* args, int n) { return list_extreme(vm, "max", args, n, true); }

} // namespace zerk_core
