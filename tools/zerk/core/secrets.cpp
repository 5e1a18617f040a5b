// Secrets made from a text or an environment variable, and reveal, the one way back to a text.
// A secret prints as ***, is refused in texts, command arguments and JSON, and leaves a script
// only through a command's standard input or environment. Handlers declared in handlers.h;
// covered by tools/zerk/core/test/run_test.cpp.
#include <cstdlib>
#include <cstring>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"

namespace zerk_core {

namespace {

Value make_secret(Vm* vm, std::string_view bytes) {
    Value s = text_new(vm, bytes);
    as_obj(s)->kind = Obj_Kind::Secret;
    return s;
}

} // namespace

Value b_secret(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "secret", n, 1, 1)) return k_nil;
    if (is_secret(args[0])) return args[0];
    if (!need_text(vm, "secret", args[0])) return k_nil;
    return make_secret(vm, text_view(args[0]));
}

Value b_secret_env(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "secret_env", n, 1, 1) || !need_text(vm, "secret_env", args[0]))
        return k_nil;
    std::string name(text_view(args[0]));
    const char* v = name.find('\0') == std::string::npos ? std::getenv(name.c_str()) : nullptr;
    if (!v) {
        set_err(vm, "the environment has no %s for secret_env", {name});
        return k_nil;
    }
    return make_secret(vm, std::string_view(v, std::strlen(v)));
}

Value b_reveal(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "reveal", n, 1, 1)) return k_nil;
    if (!is_secret(args[0])) {
        set_err(vm, "reveal needs a secret, not %s", {a_type(args[0])});
        return k_nil;
    }
    return text_new(vm, text_view(args[0]));
}

} // namespace zerk_core
