// Test support: in-process compile and run. Declared in support.h.
#include "tools/zerk/core/test/support.h"

#include <cstdlib>

#include "tools/zerk/core/ops.h"

namespace zerk_core::testing {

Test_Vm::Test_Vm() {
    if (!vm_init(&vm)) std::abort();
}

Test_Vm::~Test_Vm() { vm_free(&vm); }

Ran run_source(std::string_view source, bool stress) {
    Ran r;
    Test_Vm t;
    if (stress) {
        t->heap.collect_always = true;
        t->heap.threshold = -1;
    }
    t->script_name = "t.zk";
    Proto* top = nullptr;
    r.errors = compile(t.get(), source, "t.zk", &top);
    if (!r.errors.empty()) return r;
    r.ok = run_script(t.get(), top);
    r.out = t->out;
    r.error = t->message;
    r.error_line = static_cast<int32_t>(t->err_line & 0xffffff);
    r.exit_code = t->exit_code;
    r.exiting = t->exiting;
    return r;
}

std::string first_error(std::string_view source) {
    Test_Vm t;
    Proto* top = nullptr;
    std::vector<Compile_Error> errors = compile(t.get(), source, "t.zk", &top);
    return errors.empty() ? std::string() : errors[0].message;
}

std::string dump_of(std::string_view source, std::string_view fn) {
    Test_Vm t;
    Proto* top = nullptr;
    std::vector<Compile_Error> errors = compile(t.get(), source, "t.zk", &top);
    if (!errors.empty()) return "error: " + errors[0].message;
    for (Proto* p : t->functions)
        if (p->name == fn) return dump_proto(t.get(), p);
    return "no function " + std::string(fn);
}

} // namespace zerk_core::testing
