// The disassembler: one line per instruction, operands read by the operation's form; and the
// running form of a function's code that the interpreter executes.
// Entry points dump_proto() in ops.h and prepare_code() in vm.h; covered by
// tools/zerk/core/test/compile_test.cpp and interp_test.cpp.
#include "tools/zerk/core/ops.h"

#include <cstdio>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/vm.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

// Gives the mask of fields that hold register numbers. Immediates, counts, jump offsets and table
// indexes are left out: ADDI gives A and B because its C is a number, and NEWLIST gives A and B
// because its C is a count. An operation with no case here and outside the ranges below counts as
// using A alone, so a new one that names more registers needs its own entry.
uint8_t op_register_fields(Op op) {
    switch (op) {
    case Op::MOVE:
    case Op::NEG:
    case Op::NOT:
    case Op::BNOT:
    case Op::ADDI:
    case Op::SUBI:
    case Op::MULI:
    case Op::MODI:
    case Op::FORI:
    case Op::NEWLIST:
    case Op::NEWMAP:
    case Op::CONCAT: return k_reg_a | k_reg_b;
    case Op::JLT:
    case Op::JNLT:
    case Op::JLE:
    case Op::JNLE:
    case Op::JGT:
    case Op::JNGT:
    case Op::JGE:
    case Op::JNGE:
    case Op::JEQ:
    case Op::JNE: return k_reg_a | k_reg_b;
    case Op::JMP:
    case Op::LOOP:
    case Op::RET0:
    case Op::ENDTRY:
    case Op::Count_: return 0;
    default: break;
    }
    // These tests rest on the order of Op. ADDI to MODI stand just after POW and so stay outside
    // the first range; an operation inserted inside a range is taken to have three registers.
    if ((op >= Op::ADD && op <= Op::POW) || (op >= Op::BAND && op <= Op::SHR) ||
        (op >= Op::LT && op <= Op::NE) || op == Op::INDEX || op == Op::SETINDEX)
        return k_reg_a | k_reg_b | k_reg_c;
    return k_reg_a; // loads, tests against immediates, calls, returns, handlers, captures
}

// Reads fn->code, not fn->exec, so the dump shows the compiler's words and none of the
// machine-only forms.
std::string dump_proto(const Vm* vm, const Proto* fn) {
    std::string out;
    // snprintf cuts what doesn't fit, so a very long constant or function name is shortened in the
    // dump.
    char buf[160];
    for (size_t i = 0; i < fn->code.size(); ++i) {
        uint64_t ins = fn->code[i];
        uint32_t opn = ins_op(ins);
        // Checked before op_info is indexed, since the table has no row for such a number.
        if (opn >= static_cast<uint32_t>(k_op_count)) {
            std::snprintf(buf, sizeof buf, "%3zu ?%u\n", i, opn);
            out += buf;
            continue;
        }
        const Op_Info& info = op_info[opn];
        Op op = info.op;
        // Offsets count from the instruction after the jump: at index 5 an sBx of -3 leads to 5 +
        // 1 - 3 = 3.
        long target_bx = static_cast<long>(i) + 1 + ins_sbx(ins);
        long target_c = static_cast<long>(i) + 1 + ins_sc(ins);
        std::string args;
        switch (info.form) {
        case Op_Form::None: break;
        case Op_Form::A:
            std::snprintf(buf, sizeof buf, "%u", ins_a(ins));
            args = buf;
            break;
        case Op_Form::AB:
            std::snprintf(buf, sizeof buf, "%u %u", ins_a(ins), ins_b(ins));
            args = buf;
            break;
        case Op_Form::AC:
            std::snprintf(buf, sizeof buf, "%u %u", ins_a(ins), ins_c(ins));
            args = buf;
            break;
        case Op_Form::ABC:
            // B is an index into a table for these operations, so the name is printed instead; an
            // index past the table's end gives "?".
            if (op == Op::CALLF) {
                const Proto* p =
                    ins_b(ins) < vm->functions.size() ? vm->functions[ins_b(ins)] : nullptr;
                std::snprintf(buf, sizeof buf, "%u %s %u", ins_a(ins), p ? p->name.c_str() : "?",
                              ins_c(ins));
            } else if (op == Op::CALLB) {
                std::snprintf(buf, sizeof buf, "%u %s %u", ins_a(ins),
                              ins_b(ins) < static_cast<uint32_t>(k_builtin_count)
                                  ? builtin_table[ins_b(ins)].name
                                  : "?",
                              ins_c(ins));
            } else if (op == Op::CLOSURE) {
                const Proto* p =
                    ins_b(ins) < vm->functions.size() ? vm->functions[ins_b(ins)] : nullptr;
                std::snprintf(buf, sizeof buf, "%u %s %u", ins_a(ins), p ? p->name.c_str() : "?",
                              ins_c(ins));
            } else {
                std::snprintf(buf, sizeof buf, "%u %u %u", ins_a(ins), ins_b(ins), ins_c(ins));
            }
            args = buf;
            break;
        case Op_Form::AsBx:
            if (op == Op::LOADK) {
                int32_t k = ins_sbx(ins);
                std::string v = k >= 0 && static_cast<size_t>(k) < vm->constants.size()
                                    ? value_text(vm->constants[static_cast<size_t>(k)])
                                    : "?";
                std::snprintf(buf, sizeof buf, "%u %s", ins_a(ins), v.c_str());
            } else if (op == Op::LOADI || op == Op::GETM || op == Op::SETM) {
                std::snprintf(buf, sizeof buf, "%u %d", ins_a(ins), ins_sbx(ins));
            } else {
                // What is left with this form jumps: JF, JT, JNN, FORLIST, TRY and TRYD.
                std::snprintf(buf, sizeof buf, "%u -> %ld", ins_a(ins), target_bx);
            }
            args = buf;
            break;
        case Op_Form::sBx:
            std::snprintf(buf, sizeof buf, "-> %ld", target_bx);
            args = buf;
            break;
        case Op_Form::ABsC:
            // The four immediate operations share this form with the compare-and-jump ones and
            // FORI, whose C is an offset.
            if (op >= Op::ADDI && op <= Op::MODI)
                std::snprintf(buf, sizeof buf, "%u %u %d", ins_a(ins), ins_b(ins), ins_sc(ins));
            else std::snprintf(buf, sizeof buf, "%u %u -> %ld", ins_a(ins), ins_b(ins), target_c);
            args = buf;
            break;
        case Op_Form::AsBsC:
            std::snprintf(buf, sizeof buf, "%u %d -> %ld", ins_a(ins), ins_sb(ins), target_c);
            args = buf;
            break;
        }
        // The name is padded to nine columns, so an operation without operands ends in blanks
        // until the loop below strips them.
        std::snprintf(buf, sizeof buf, "%3zu %-9s", i, info.name);
        out += buf;
        out += args;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += '\n';
    }
    return out;
}

namespace {

// Swaps the low 16 bits and keeps A, B and C. The guess in bits 8-15 is cleared with them and
// starts at 0.
uint64_t with_op(uint64_t ins, Xop op) {
    return (ins & ~uint64_t(0xffff)) | static_cast<uint16_t>(op);
}

} // namespace

// Rebuilds exec from code, which stays as it was. Calling it again drops whatever the interpreter
// had since written into exec, such as guesses.
void prepare_code(Proto* fn) {
    const std::vector<uint64_t>& code = fn->code;
    std::vector<uint64_t>& exec = fn->exec;
    exec = code;
    fn->has_handlers = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        Op op = static_cast<Op>(ins_op(code[i]));
        if (op == Op::TRY || op == Op::TRYD) fn->has_handlers = true;
        if (ins_op(code[i]) >= static_cast<uint32_t>(k_op_count)) {
            // The interpreter dispatches on the low byte, so an unknown number must not get
            // through: 256 would run as operation 0, MOVE.
            exec[i] = static_cast<uint16_t>(Xop::NOP);
            continue;
        }
        // A field read is LOADK of the name, then INDEX with it as the key (of an object in
        // another register). The INDEX keeps its own word, so a jump that lands on it (none of
        // the compiler's does) runs it alone.
        if (static_cast<Op>(ins_op(code[i])) == Op::LOADK && i + 1 < code.size() &&
            static_cast<Op>(ins_op(code[i + 1])) == Op::INDEX &&
            ins_c(code[i + 1]) == ins_a(code[i]) && ins_b(code[i + 1]) != ins_a(code[i])) {
            // With the name in R[5], "INDEX 5 2 5" replaces it by the result (GETFIELD), while
            // "INDEX 6 2 5" leaves it there for later code (GETFIELDK). An INDEX whose object is
            // also R[5] isn't paired, as LOADK has just overwritten that register.
            bool overwritten = ins_a(code[i + 1]) == ins_a(code[i]);
            exec[i] = with_op(code[i], overwritten ? Xop::GETFIELD : Xop::GETFIELDK);
        }
    }
    // Runs after the pass above, so these replacements win. The step and the calls must be indexes
    // into this function's code.
    for (const Proto::Piece_Loop& l : fn->piece_loops) {
        exec[size_t(l.step)] = with_op(code[size_t(l.step)], static_cast<Xop>(l.how));
        // The calls become NOPs instead of being taken out, so every later index and jump offset
        // still holds. A negative entry names no instruction.
        for (int32_t at : l.calls)
            if (at >= 0) exec[size_t(at)] = static_cast<uint16_t>(Xop::NOP);
    }
}

} // namespace zerk_core
