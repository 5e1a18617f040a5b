// Secrets made from a text, an environment variable, the outside secrets program or what the
// person types at the terminal, and reveal, the one way back to a text. A secret prints as ***,
// is refused in texts, command arguments and JSON, and leaves a script only through a command's
// standard input or environment. Handlers declared in handlers.h; covered by
// tools/zerk/core/test/run_test.cpp and tools/zerk/test/zerk_test.cpp (the terminal).
#include <cstdlib>
#include <cstring>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/run.h"
#include "tools/zerk/core/secret_ask.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// Builds an ordinary text and then changes only its kind, so a secret holds its bytes just as a
// text does and text_view reads either. b_reveal relies on this. The other builtins here end in
// this call when they have bytes to wrap.
Value make_secret(Vm* vm, std::string_view bytes) {
    Value s = text_new(vm, bytes);
    as_obj(s)->kind = Obj_Kind::Secret;
    return s;
}

} // namespace

Value b_secret(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "secret", n, 1, 1)) return k_nil;
    // Tested before need_text, so wrapping twice is harmless: secret(secret("a")) gives back the
    // same value.
    if (is_secret(args[0])) return args[0];
    if (!need_text(vm, "secret", args[0])) return k_nil;
    return make_secret(vm, text_view(args[0]));
}

Value b_secret_env(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "secret_env", n, 1, 1) || !need_text(vm, "secret_env", args[0]))
        return k_nil;
    std::string name(text_view(args[0]));
    // getenv stops at the first NUL, so the name "HOME\0x" would quietly read HOME; such a name
    // counts as not set. A variable that is set but empty is no failure and gives an empty secret.
    const char* v = name.find('\0') == std::string::npos ? std::getenv(name.c_str()) : nullptr;
    if (!v) {
        set_err(vm, "the environment has no %s for secret_env", {name});
        return k_nil;
    }
    return make_secret(vm, std::string_view(v, std::strlen(v)));
}

Value b_secret_op(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "secret_op", n, 1, 1)) return k_nil;
    // The is_text test comes first because text_view needs a text. A value of another type gets
    // need_text's error, a text without the prefix the message below.
    if (!is_text(args[0]) || !text_view(args[0]).starts_with("op://")) {
        if (!need_text(vm, "secret_op", args[0])) return k_nil;
        set_err(vm, "secret_op needs a reference such as op://Claude/item/field, not %q",
                {text_view(args[0])});
        return k_nil;
    }
    std::string ref(text_view(args[0]));
    Cmd_Spec spec;
    spec.stages.push_back({{k_secrets_program, "read", ref}});
    spec.timeout = k_secret_op_seconds;
    spec.capture = true;
    Cmd_Result r;
    run_command(spec, r);
    Value result = k_nil;
    // One bad sign is enough: output from a run that timed out or was interrupted is dropped even
    // if the exit code is 0.
    if (!r.start_error.empty() || r.code != 0 || r.signal != 0 || r.timed_out || r.interrupted) {
        // The program's own words come first, trimmed at both ends, then the start error, then a
        // general line.
        std::string_view why = r.err;
        while (!why.empty() && std::strchr(" \t\r\n\v\f", why.front())) why.remove_prefix(1);
        while (!why.empty() && std::strchr(" \t\r\n\v\f", why.back())) why.remove_suffix(1);
        std::string reason = !why.empty()             ? std::string(why)
                             : !r.start_error.empty() ? r.start_error
                                                      : std::string(k_secrets_program) + " failed";
        set_err(vm, "secret_op couldn't read %s: %s", {ref, reason});
    } else {
        // Every trailing line end goes, but spaces stay: "pw \r\n" becomes "pw ". The view points
        // into r.out, so the secret must be made before the wipe below.
        std::string_view v = r.out;
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
        result = make_secret(vm, v);
    }
    // The secret's bytes go no further than the secret itself.
    explicit_bzero(r.out.data(), r.out.size());
    return result;
}

Value b_secret_ask(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "secret_ask", n, 0, 1)) return k_nil;
    std::string prompt;
    if (n == 1) {
        if (!need_text(vm, "secret_ask", args[0])) return k_nil;
        prompt.assign(text_view(args[0]));
    }
    // What the script has written so far goes out before the prompt.
    flush_output(vm);
    char answer[k_answer_room];
    size_t len = 0;
    Value result = k_nil;
    // Each case breaks rather than returns, so the wipe below runs on every path. The failing ones
    // leave result nil with the error set.
    switch (ask_hidden(prompt, answer, &len)) {
    case Ask_Result::Answered: result = make_secret(vm, std::string_view(answer, len)); break;
    case Ask_Result::Cancelled: set_err(vm, "secret_ask: cancelled"); break;
    case Ask_Result::Closed:
        set_err(vm, "secret_ask: the terminal closed before the answer");
        break;
    case Ask_Result::No_Terminal:
        set_err(vm, "secret_ask needs a terminal to ask at, and there is none here: give it with "
                    "secret_env or secret_op");
        break;
    }
    // A plain memset of a buffer about to go out of scope could be optimized away; explicit_bzero
    // is not.
    explicit_bzero(answer, sizeof answer);
    return result;
}

Value b_reveal(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "reveal", n, 1, 1)) return k_nil;
    if (!is_secret(args[0])) {
        set_err(vm, "reveal needs a secret, not %s", {a_type(args[0])});
        return k_nil;
    }
    // The text is a new value; the secret itself keeps its kind.
    return text_new(vm, text_view(args[0]));
}

} // namespace zerk_core
