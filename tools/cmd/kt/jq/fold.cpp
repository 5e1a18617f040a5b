// jq's reduce and foreach: each output of the init starts a fold over the source's outputs, each
// bound to the pattern and run through the update. A reduce whose update sets one member of the
// accumulator (`.k op= r`, `.[e] op= r`) changes a private copy of the object in place. Entry
// point jq_eval_fold; covered by tools/cmd/test/jq_test.cpp.
#include <atomic>

#include "tools/cmd/kt/jq/eval.h"

namespace kt::jq {

namespace {

// Node::cache of a Reduce: the decision of the first evaluation.
enum : int64_t { Fold_Undecided = 0, Fold_Slow = 1, Fold_Fast = 2 };

// A right side of an update that yields at most one output and never the accumulator itself,
// so that its first output is the whole answer and the accumulator may be changed in place.
bool fold_rhs_ok(const Node* n) {
    switch (n->kind) {
    case Node_Kind::Literal:
    case Node_Kind::Var:
    case Node_Kind::Loc: return true;
    case Node_Kind::Str:
        for (const Node* p : n->list)
            if (p->kind != Node_Kind::Literal && !jq_single_valued(p)) return false;
        return true;
    case Node_Kind::Field: return !n->a || fold_rhs_ok(n->a);
    case Node_Kind::Index: return (!n->a || fold_rhs_ok(n->a)) && jq_single_valued(n->b);
    case Node_Kind::Neg: return jq_single_valued(n->a);
    case Node_Kind::Binop:
    case Node_Kind::Alt: return fold_rhs_ok(n->a) && fold_rhs_ok(n->b);
    case Node_Kind::And:
    case Node_Kind::Or: return jq_single_valued(n->a) && jq_single_valued(n->b);
    case Node_Kind::If:
        return jq_single_valued(n->a) && fold_rhs_ok(n->b) && (!n->c || fold_rhs_ok(n->c));
    default: return false;
    }
}

bool fold_fast_applies(const Node* n) {
    const Node* up = n->c;
    if (up->kind != Node_Kind::Update) return false;
    const Node* l = up->a;
    bool left_ok = (l->kind == Node_Kind::Field && !l->a) ||
                   (l->kind == Node_Kind::Index && !l->a && jq_single_valued(l->b));
    return left_ok && (up->name == "|=" || fold_rhs_ok(up->b));
}

// Workers share the tree: each computes the same decision and stores it.
bool fold_fast(Node* n) {
    std::atomic_ref<int64_t> cache(n->cache);
    int64_t d = cache.load(std::memory_order_acquire);
    if (d == Fold_Undecided) {
        d = fold_fast_applies(n) ? Fold_Fast : Fold_Slow;
        cache.store(d, std::memory_order_release);
    }
    return d == Fold_Fast;
}

struct Fold {
    Node* n;
    Out out;
    bool is_foreach;
    bool fast;
    Jv acc;
    Path acc_path;
    // The object this fold made and alone holds besides `acc`; changed in place while `acc` is
    // that same object.
    Jv owned;
};

bool pending(Run_State& s) { return s.has_error || s.break_label || s.halted; }

// The first output of `f` on `input`; false with an error, break or halt pending.
bool first_output(Tool_Ctx& cx, Node* f, const Env& env, const Jv& input, bool* got, Jv* v) {
    *got = false;
    auto first = [&](const Jv& x, const Path&) {
        *got = true;
        *v = x;
        return false;
    };
    return jq_eval(cx, f, env, input, Path{}, out_of(first)) || *got || !pending(rs(cx));
}

enum class Step { Stop, Done, Slow };

// The update `.k op= r` of one item on the accumulator, yielding the accumulator the slow step
// would; Slow where this item needs the general update.
Step fast_step(Tool_Ctx& cx, Fold& f, const Env& item_env) {
    Node* up = f.n->c;
    Node* left = up->a;
    Node* right = up->b;
    const std::string& op = up->name;
    std::string key;
    if (left->kind == Node_Kind::Field) {
        key = left->name;
    } else if (left->b->kind == Node_Kind::Literal) {
        if (left->b->value.kind != Kind::String) return Step::Slow;
        key = jv_s(left->b->value);
    } else {
        bool got;
        Jv k;
        if (!first_output(cx, left->b, item_env, f.acc, &got, &k)) return Step::Stop;
        if (!got || k.kind != Kind::String) return Step::Slow;
        key = jv_s(k);
    }
    if (f.acc.kind != Kind::Null && f.acc.kind != Kind::Object) return Step::Slow;
    Jv old = f.acc.kind == Kind::Object ? obj_get(f.acc, key) : Jv{};
    Jv value;
    bool got;
    if (op == "|=") {
        if (!first_output(cx, right, item_env, old, &got, &value)) return Step::Stop;
        if (!got) {
            if (f.acc.kind == Kind::Object) {
                f.acc = obj_del(f.acc, key);
                f.owned = Jv{};
            }
            return Step::Done;
        }
    } else {
        Jv r;
        if (!first_output(cx, right, item_env, f.acc, &got, &r)) return Step::Stop;
        if (!got) return Step::Slow;
        if (op == "=") value = std::move(r);
        else if (op == "//=") value = jv_truthy(old) ? old : std::move(r);
        else if (!jq_binop(cx, jq_op_code(op.substr(0, op.size() - 1)), old, r, &value))
            return Step::Stop;
    }
    if (f.owned.kind != Kind::Object || !f.acc.obj.same(f.owned.obj)) f.owned = jv_obj_own(f.acc);
    obj_put_owned(f.owned, key, std::move(value));
    f.acc = f.owned;
    return Step::Done;
}

// The general step: the update runs on the accumulator; a reduce keeps its last output, a
// foreach passes each on (through the extract) and keeps it.
bool slow_step(Tool_Ctx& cx, Fold& f, const Env& item_env) {
    bool got = false;
    Jv last;
    Path last_path;
    auto each = [&](const Jv& v, const Path& p) {
        got = true;
        last = v;
        last_path = p;
        if (!f.is_foreach) return true;
        f.acc = v;
        f.acc_path = p;
        if (!f.n->d) return f.out(v, p);
        return jq_eval(cx, f.n->d, item_env, v, p, f.out);
    };
    // A copy: a foreach's accumulator changes while the update still runs on the old one.
    Jv cur = f.acc;
    Path cur_path = f.acc_path;
    if (!jq_eval(cx, f.n->c, item_env, cur, cur_path, out_of(each))) return false;
    if (got) {
        f.acc = std::move(last);
        f.acc_path = std::move(last_path);
    } else {
        f.acc = Jv{};
    }
    return true;
}

bool fold_item(Tool_Ctx& cx, void* d, const Env& item_env) {
    Fold& f = *static_cast<Fold*>(d);
    Step st = f.fast ? fast_step(cx, f, item_env) : Step::Slow;
    if (st == Step::Stop) return false;
    if (st == Step::Slow && !slow_step(cx, f, item_env)) return false;
    if (f.acc_path.mode != Path_Mode::Off) f.acc_path = Path{Path_Mode::Not_Path, nullptr};
    return true;
}

} // namespace

bool jq_eval_fold(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path,
                  Out out) {
    bool is_foreach = n->kind == Node_Kind::Foreach;
    Fold f{n, out, is_foreach, !is_foreach && fold_fast(n), {}, {}, {}};
    auto each_init = [&](const Jv& init, const Path& init_path) {
        f.acc = init;
        f.acc_path = init_path;
        auto each_item = [&](const Jv& item, const Path&) {
            return jq_bind_pattern(cx, n->list[0], item, env, Jv{}, &f, fold_item);
        };
        if (!jq_eval(cx, n->a, env, input, Path{}, out_of(each_item))) return false;
        return is_foreach || out(f.acc, f.acc_path);
    };
    return jq_eval(cx, n->b, env, input, path, out_of(each_init));
}

} // namespace kt::jq
