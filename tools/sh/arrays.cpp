// Indexed and associative arrays: element reads and writes with the integer attribute and `+=`
// rules, subscripts and their limits, listings of values and keys, emptying, element removal
// and the compaction of associative arrays.
// Entry points: var_find, arr_of, arr_clear, elem_get, index_set, assoc_set, elem_assign,
// elem_unset, arr_values, arr_keys. Covered by tools/sh/test/arrays_test.cpp.
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

// An associative array is squeezed once it has more than this many slots and fewer than half
// of them hold an element: removals leave holes so that listing keeps insertion order.
constexpr size_t kCompact_Min_Slots = 32;

bool integer_combine(Shell& sh, const Var* v, const std::string* old, std::string_view value,
                     bool append, std::string* out) {
    if (v && v->integer) {
        int64_t n = 0;
        if (!(append && old ? arith_append(sh, *old, value, &n)
                            : arith_integer_text(sh, value, &n)))
            return false;
        *out = int_text(n);
        return true;
    }
    *out = append && old ? *old + std::string(value) : std::string(value);
    return true;
}

// Removes the trailing holes of an indexed array, so its slot count is again one past the
// highest element.
void trim_holes(Arr& a) {
    size_t n = a.present.size();
    while (n > 0 && !a.present[n - 1]) --n;
    a.present.resize(n);
    a.values.resize(n);
}

void assoc_compact(Arr& a) {
    size_t to = 0;
    for (size_t from = 0; from < a.present.size(); ++from) {
        if (!a.present[from]) continue;
        if (to != from) {
            a.values[to] = std::move(a.values[from]);
            a.keys[to] = std::move(a.keys[from]);
            a.present[to] = 1;
            a.index.put(a.keys[to].view(), int64_t(to));
        }
        ++to;
    }
    a.values.resize(to);
    a.keys.resize(to);
    a.present.resize(to);
}

} // namespace

const Var* var_find(const Shell& sh, std::string_view name) {
    Nameref_Target t = nameref_target(sh.vars, name);
    return sh.vars.find(t.name);
}

Var* arr_of(Shell& sh, std::string_view name, Var_Kind kind) {
    Var& v = sh.vars.slot(name);
    if (v.readonly) {
        shell_error(sh, "%.*s: readonly variable", int(name.size()), name.data());
        return nullptr;
    }
    if (!v.arr) {
        v.arr = std::make_unique<Arr>();
        if (v.set) {
            if (kind == Var_Kind::Indexed) arr_index_put(*v.arr, 0, v.value.view());
            else arr_assoc_put(*v.arr, "0", v.value.view());
            v.value = Str();
        }
        v.kind = kind;
    }
    v.set = true;
    return &v;
}

Var* arr_clear(Shell& sh, std::string_view name, Var_Kind kind) {
    Var* v = arr_of(sh, name, kind);
    if (!v) return nullptr;
    *v->arr = Arr();
    return v;
}

bool elem_get(Shell& sh, std::string_view name, std::string_view subscript, std::string* out) {
    const Var* v = var_find(sh, name);
    if (v && v->kind == Var_Kind::Assoc && v->arr) {
        std::string key;
        if (!expand_single(sh, subscript, false, &key)) return false;
        const int64_t* slot = v->arr->index.find(key);
        if (!slot || !v->arr->present[size_t(*slot)]) return false;
        out->assign(v->arr->values[size_t(*slot)].view());
        return true;
    }
    std::string sub;
    if (!expand_single(sh, subscript, false, &sub)) return false;
    int64_t idx = 0;
    if (!arith_eval(sh, sub, "", &idx)) return false;
    v = var_find(sh, name); // the evaluation may have changed the table
    if (!v) return false;
    if (!v->arr) {
        if (idx < 0) idx += v->set ? 1 : 0;
        if (idx != 0 || !v->set || v->nameref) return false;
        out->assign(v->value.view());
        return true;
    }
    if (v->kind == Var_Kind::Assoc) return false;
    const Arr& a = *v->arr;
    if (idx < 0) idx += int64_t(a.present.size());
    if (idx < 0 || size_t(idx) >= a.present.size() || !a.present[size_t(idx)]) return false;
    out->assign(a.values[size_t(idx)].view());
    return true;
}

bool index_set(Shell& sh, std::string_view name, int64_t index, std::string_view value,
               bool append) {
    const Var* v = sh.vars.find(name);
    int64_t written = index;
    if (v && v->arr) {
        if (index < 0) index += int64_t(v->arr->present.size());
    } else if (v && v->set && index < 0) {
        index += 1;
    }
    if (index < 0) {
        shell_error(sh, "%.*s[%lld]: bad array subscript", int(name.size()), name.data(),
                    (long long)written);
        return false;
    }
    if (index > kMax_Array_Index) {
        shell_error(sh, "%.*s[%lld]: array index is too large for kivosh", int(name.size()),
                    name.data(), (long long)index);
        return false;
    }
    std::string old;
    bool have_old = false;
    if (v && v->arr) {
        const Arr& a = *v->arr;
        if (size_t(index) < a.present.size() && a.present[size_t(index)]) {
            old.assign(a.values[size_t(index)].view());
            have_old = true;
        }
    } else if (v && v->set && index == 0) {
        old.assign(v->value.view());
        have_old = true;
    }
    std::string text;
    if (!integer_combine(sh, v, have_old ? &old : nullptr, value, append, &text)) return false;
    Var* a = arr_of(sh, name, Var_Kind::Indexed);
    if (!a) return false;
    arr_index_put(*a->arr, index, text);
    return true;
}

bool assoc_set(Shell& sh, std::string_view name, std::string_view key, std::string_view value,
               bool append) {
    const Var* v = sh.vars.find(name);
    std::string old;
    bool have_old = false;
    if (v && v->arr && v->kind == Var_Kind::Assoc) {
        if (const int64_t* slot = v->arr->index.find(key); slot && v->arr->present[size_t(*slot)]) {
            old.assign(v->arr->values[size_t(*slot)].view());
            have_old = true;
        }
    }
    std::string text;
    if (!integer_combine(sh, v, have_old ? &old : nullptr, value, append, &text)) return false;
    Var* a = arr_of(sh, name, Var_Kind::Assoc);
    if (!a) return false;
    arr_assoc_put(*a->arr, key, text);
    return true;
}

bool index_eval(Shell& sh, std::string_view name, std::string_view subscript, int64_t* out) {
    std::string sub;
    if (!expand_single(sh, subscript, false, &sub)) return false;
    if (!arith_eval(sh, sub, "", out)) return false;
    if (*out < 0) {
        const Var* v = sh.vars.find(name);
        if (v && v->arr) *out += int64_t(v->arr->present.size());
        else if (v && v->set) *out += 1;
    }
    return true;
}

bool elem_assign(Shell& sh, std::string_view name_in, std::string_view subscript, bool append,
                 std::string_view value) {
    std::string name(nameref_target(sh.vars, name_in).name);
    const Var* v = sh.vars.find(name);
    if (v && v->kind == Var_Kind::Assoc) {
        std::string key;
        if (!expand_single(sh, subscript, false, &key)) return false;
        if (key.empty()) {
            shell_error(sh, "%s[%.*s]: bad array subscript", name.c_str(), int(subscript.size()),
                        subscript.data());
            return false;
        }
        return assoc_set(sh, name, key, value, append);
    }
    int64_t idx = 0;
    if (!index_eval(sh, name, subscript, &idx)) return false;
    if (idx < 0) {
        shell_error(sh, "%s[%.*s]: bad array subscript", name.c_str(), int(subscript.size()),
                    subscript.data());
        return false;
    }
    return index_set(sh, name, idx, value, append);
}

bool elem_unset(Shell& sh, std::string_view name_in, std::string_view subscript) {
    std::string name(nameref_target(sh.vars, name_in).name);
    Var* v = sh.vars.find(name);
    if (!v) return true;
    if (v->readonly) {
        shell_error(sh, "%s: cannot unset: readonly variable", name.c_str());
        return false;
    }
    auto whole = [](std::string_view sub) { return sub == "@" || sub == "*"; };
    if (v->kind == Var_Kind::Assoc && v->arr) {
        std::string key;
        if (!expand_single(sh, subscript, false, &key)) return false;
        if (whole(key)) return var_unset(sh, name);
        v = sh.vars.find(name);
        if (!v || !v->arr) return true;
        Arr& a = *v->arr;
        const int64_t* slot = a.index.find(key);
        if (!slot) return true;
        size_t at = size_t(*slot);
        a.index.erase(key);
        if (a.present[at]) {
            a.present[at] = 0;
            a.values[at] = Str();
            --a.count;
        }
        if (a.present.size() > kCompact_Min_Slots && size_t(a.count) < a.present.size() / 2)
            assoc_compact(a);
        return true;
    }
    if (whole(subscript)) return var_unset(sh, name);
    int64_t idx = 0;
    if (!index_eval(sh, name, subscript, &idx)) return false;
    if (idx < 0) {
        shell_error(sh, "%s[%.*s]: bad array subscript", name.c_str(), int(subscript.size()),
                    subscript.data());
        return false;
    }
    v = sh.vars.find(name);
    if (!v || !v->arr) return true; // a scalar has no element to remove
    Arr& a = *v->arr;
    if (size_t(idx) < a.present.size() && a.present[size_t(idx)]) {
        a.present[size_t(idx)] = 0;
        a.values[size_t(idx)] = Str();
        --a.count;
        trim_holes(a);
    }
    return true;
}

std::vector<std::string> arr_values(Shell& sh, std::string_view name) {
    std::vector<std::string> out;
    const Var* v = var_find(sh, name);
    if (!v || !v->set) return out;
    if (!v->arr) {
        out.emplace_back(v->value.view());
        return out;
    }
    out.reserve(size_t(v->arr->count));
    for (size_t i = 0; i < v->arr->values.size(); ++i)
        if (v->arr->present[i]) out.emplace_back(v->arr->values[i].view());
    return out;
}

std::vector<std::string> arr_keys(Shell& sh, std::string_view name) {
    std::vector<std::string> out;
    const Var* v = var_find(sh, name);
    if (!v || !v->set) return out;
    if (!v->arr) {
        out.emplace_back("0");
        return out;
    }
    out.reserve(size_t(v->arr->count));
    for (size_t i = 0; i < v->arr->values.size(); ++i) {
        if (!v->arr->present[i]) continue;
        out.emplace_back(v->kind == Var_Kind::Assoc ? std::string(v->arr->keys[i].view())
                                                    : int_text(int64_t(i)));
    }
    return out;
}

} // namespace kivosh
