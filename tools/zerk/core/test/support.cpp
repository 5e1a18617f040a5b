// Test support: in-process compile and run. Declared in support.h.
#include "tools/zerk/core/test/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unordered_map>

#include "tools/zerk/core/ops.h"

namespace zerk_core::testing {

// Script text is compiled, and where asked run, on a machine that lives for one call. run_source
// copies the results into a Ran before its Test_Vm is freed, and expect_script_cases checks a
// table through it. first_error and disassemble stop after compiling; dump_of and shape_of are
// disassemble without and with registers renumbered.
Test_Vm::Test_Vm() {
    if (!vm_init(&vm)) std::abort();
}

Test_Vm::~Test_Vm() { vm_free(&vm); }

Ran run_source(std::string_view source, bool stress, const Compile_Options& options) {
    Ran r;
    Test_Vm t;
    if (stress) {
        // Both are set before compile, so they hold for compiling as well as for the run.
        t->heap.collect_always = true;
        t->heap.threshold = -1;
    }
    t->script_name = "t.zk";
    Proto* top = nullptr;
    r.errors = compile(t.get(), source, "t.zk", &top, options);
    // ok is still false and error empty here, so a caller has to look at errors before it reads
    // the rest.
    if (!r.errors.empty()) return r;
    r.ok = run_script(t.get(), top);
    r.out = t->out;
    r.error = t->message;
    r.error_line = line_of(t->err_line);
    r.exit_code = t->exit_code;
    r.exiting = t->exiting;
    return r;
}

void expect_script_cases(const std::vector<Script_Case>& cases) {
    for (const Script_Case& c : cases) {
        SCOPED_TRACE(c.src);
        Ran r = run_source(c.src);
        if (!r.errors.empty()) {
            ADD_FAILURE() << "does not compile: " << r.errors[0].message;
            // The remaining cases still run after one that doesn't compile.
            continue;
        }
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.ok ? "" : r.error, c.error);
    }
}

std::string first_error(std::string_view source) {
    Test_Vm t;
    Proto* top = nullptr;
    std::vector<Compile_Error> errors = compile(t.get(), source, "t.zk", &top);
    return errors.empty() ? std::string() : errors[0].message;
}

namespace {

std::string disassemble(std::string_view source, std::string_view fn, bool renumber) {
    Test_Vm t;
    Proto* top = nullptr;
    std::vector<Compile_Error> errors = compile(t.get(), source, "t.zk", &top);
    // A compile error, like an unknown name below, comes back as text, so a test comparing dumps
    // shows it as the difference.
    if (!errors.empty()) return "error: " + errors[0].message;
    for (Proto* p : t->functions) {
        if (p->name != fn) continue;
        if (!renumber) return dump_proto(t.get(), p);
        Proto copy;
        copy.name = p->name;
        // Parameters keep their numbers (they are where the caller puts them).
        std::unordered_map<uint32_t, uint32_t> number;
        for (uint32_t r = 0; r < static_cast<uint32_t>(p->most_args); ++r) number[r] = r;
        auto renamed = [&](uint32_t reg) {
            // The size is taken before the insertion, so a new register gets the next free number
            // and a known one keeps its own. With two parameters, registers 7, 4, 7 become 2, 3,
            // 2.
            auto it = number.try_emplace(reg, static_cast<uint32_t>(number.size())).first;
            return it->second;
        };
        for (uint64_t ins : p->code) {
            // A field that isn't a register for this operation is copied as it stands.
            uint8_t fields = op_register_fields(static_cast<Op>(ins_op(ins)));
            uint32_t a = ins_a(ins), b = ins_b(ins), c = ins_c(ins);
            if (fields & k_reg_a) a = renamed(a);
            if (fields & k_reg_b) b = renamed(b);
            if (fields & k_reg_c) c = renamed(c);
            copy.code.push_back(make_ins(static_cast<Op>(ins_op(ins)), a, b, c));
        }
        return dump_proto(t.get(), &copy);
    }
    return "no function " + std::string(fn);
}

} // namespace

std::string dump_of(std::string_view source, std::string_view fn) {
    return disassemble(source, fn, false);
}

std::string shape_of(std::string_view source, std::string_view fn) {
    return disassemble(source, fn, true);
}

} // namespace zerk_core::testing
