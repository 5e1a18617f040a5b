// The instruction set: one table of operations (name, operand form, meaning) that the compiler,
// the interpreter and the disassembler all read, and the instruction word's fields.
// Covered by tools/zerk/core/test/compile_test.cpp (bytecode shapes through dump_proto).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zerk_core {

enum class Op : uint16_t {
    MOVE,
    LOADK,
    LOADI,
    LOADNIL,
    LOADTRUE,
    LOADFALSE,
    ADD,
    SUB,
    MUL,
    DIV,
    IDIV,
    MOD,
    POW,
    ADDI,
    SUBI,
    MULI,
    MODI,
    BAND,
    BOR,
    BXOR,
    SHL,
    SHR,
    NEG,
    NOT,
    BNOT,
    LT,
    LE,
    GT,
    GE,
    EQ,
    NE,
    JMP,
    LOOP,
    JF,
    JT,
    JLT,
    JNLT,
    JLE,
    JNLE,
    JGT,
    JNGT,
    JGE,
    JNGE,
    JEQ,
    JNE,
    JLTI,
    JNLTI,
    JLEI,
    JNLEI,
    JGTI,
    JNGTI,
    JGEI,
    JNGEI,
    JEQI,
    JNEI,
    FORI,
    FORLIST,
    GETM,
    SETM,
    CALLF,
    CALLB,
    RET,
    RET0,
    TRY,
    TRYD,
    ENDTRY,
    RERAISE,
    JNN,
    CALLV,
    CLOSURE,
    GETC,
    NEWLIST,
    NEWMAP,
    INDEX,
    SETINDEX,
    CONCAT,
    Count_
};

inline constexpr int k_op_count = static_cast<int>(Op::Count_);

// How the operand fields of an operation are read (for the disassembler).
enum class Op_Form : uint8_t {
    None,  // no operands
    A,     // A
    AB,    // A B
    AC,    // A C
    ABC,   // A B C
    AsBx,  // A and a 32-bit signed B:C
    sBx,   // a 32-bit signed B:C
    ABsC,  // A B and a signed 16-bit C
    AsBsC, // A, a signed 16-bit B and a signed 16-bit C
};

struct Op_Info {
    Op op;
    const char* name;
    Op_Form form;
    const char* meaning;
};

inline constexpr Op_Info op_info[] = {
    {Op::MOVE, "MOVE", Op_Form::AB, "R[A] = R[B]"},
    {Op::LOADK, "LOADK", Op_Form::AsBx, "R[A] = K[sBx]"},
    {Op::LOADI, "LOADI", Op_Form::AsBx, "R[A] = the int sBx"},
    {Op::LOADNIL, "LOADNIL", Op_Form::A, "R[A] = nil"},
    {Op::LOADTRUE, "LOADTRUE", Op_Form::A, "R[A] = true"},
    {Op::LOADFALSE, "LOADFALSE", Op_Form::A, "R[A] = false"},
    {Op::ADD, "ADD", Op_Form::ABC, "R[A] = R[B] + R[C]; texts, lists and maps are joined"},
    {Op::SUB, "SUB", Op_Form::ABC, "R[A] = R[B] - R[C]"},
    {Op::MUL, "MUL", Op_Form::ABC, "R[A] = R[B] * R[C]"},
    {Op::DIV, "DIV", Op_Form::ABC, "R[A] = R[B] / R[C], always a float"},
    {Op::IDIV, "IDIV", Op_Form::ABC, "R[A] = R[B] // R[C], floor division"},
    {Op::MOD, "MOD", Op_Form::ABC, "R[A] = R[B] % R[C], floor remainder"},
    {Op::POW, "POW", Op_Form::ABC, "R[A] = R[B] ** R[C]"},
    {Op::ADDI, "ADDI", Op_Form::ABsC, "R[A] = R[B] + sC"},
    {Op::SUBI, "SUBI", Op_Form::ABsC, "R[A] = R[B] - sC"},
    {Op::MULI, "MULI", Op_Form::ABsC, "R[A] = R[B] * sC"},
    {Op::MODI, "MODI", Op_Form::ABsC, "R[A] = R[B] % sC"},
    {Op::BAND, "BAND", Op_Form::ABC, "R[A] = R[B] & R[C]"},
    {Op::BOR, "BOR", Op_Form::ABC, "R[A] = R[B] | R[C]"},
    {Op::BXOR, "BXOR", Op_Form::ABC, "R[A] = R[B] ^ R[C]"},
    {Op::SHL, "SHL", Op_Form::ABC, "R[A] = R[B] << R[C]"},
    {Op::SHR, "SHR", Op_Form::ABC, "R[A] = R[B] >> R[C], arithmetic"},
    {Op::NEG, "NEG", Op_Form::AB, "R[A] = -R[B]"},
    {Op::NOT, "NOT", Op_Form::AB, "R[A] = not R[B]"},
    {Op::BNOT, "BNOT", Op_Form::AB, "R[A] = ~R[B]"},
    {Op::LT, "LT", Op_Form::ABC, "R[A] = R[B] < R[C]"},
    {Op::LE, "LE", Op_Form::ABC, "R[A] = R[B] <= R[C]"},
    {Op::GT, "GT", Op_Form::ABC, "R[A] = R[B] > R[C]"},
    {Op::GE, "GE", Op_Form::ABC, "R[A] = R[B] >= R[C]"},
    {Op::EQ, "EQ", Op_Form::ABC, "R[A] = R[B] == R[C], deep"},
    {Op::NE, "NE", Op_Form::ABC, "R[A] = R[B] != R[C]"},
    {Op::JMP, "JMP", Op_Form::sBx, "pc += sBx; backwards also a safe and an interrupt point"},
    {Op::LOOP, "LOOP", Op_Form::sBx, "safe point; pc += sBx; interrupt point"},
    {Op::JF, "JF", Op_Form::AsBx, "if R[A] is false, pc += sBx (a bool is required)"},
    {Op::JT, "JT", Op_Form::AsBx, "if R[A] is true, pc += sBx (a bool is required)"},
    {Op::JLT, "JLT", Op_Form::ABsC, "if R[A] < R[B], pc += sC"},
    {Op::JNLT, "JNLT", Op_Form::ABsC, "if not R[A] < R[B], pc += sC"},
    {Op::JLE, "JLE", Op_Form::ABsC, "if R[A] <= R[B], pc += sC"},
    {Op::JNLE, "JNLE", Op_Form::ABsC, "if not R[A] <= R[B], pc += sC"},
    {Op::JGT, "JGT", Op_Form::ABsC, "if R[A] > R[B], pc += sC"},
    {Op::JNGT, "JNGT", Op_Form::ABsC, "if not R[A] > R[B], pc += sC"},
    {Op::JGE, "JGE", Op_Form::ABsC, "if R[A] >= R[B], pc += sC"},
    {Op::JNGE, "JNGE", Op_Form::ABsC, "if not R[A] >= R[B], pc += sC"},
    {Op::JEQ, "JEQ", Op_Form::ABsC, "if R[A] == R[B], pc += sC"},
    {Op::JNE, "JNE", Op_Form::ABsC, "if R[A] != R[B], pc += sC"},
    {Op::JLTI, "JLTI", Op_Form::AsBsC, "if R[A] < sB, pc += sC"},
    {Op::JNLTI, "JNLTI", Op_Form::AsBsC, "if not R[A] < sB, pc += sC"},
    {Op::JLEI, "JLEI", Op_Form::AsBsC, "if R[A] <= sB, pc += sC"},
    {Op::JNLEI, "JNLEI", Op_Form::AsBsC, "if not R[A] <= sB, pc += sC"},
    {Op::JGTI, "JGTI", Op_Form::AsBsC, "if R[A] > sB, pc += sC"},
    {Op::JNGTI, "JNGTI", Op_Form::AsBsC, "if not R[A] > sB, pc += sC"},
    {Op::JGEI, "JGEI", Op_Form::AsBsC, "if R[A] >= sB, pc += sC"},
    {Op::JNGEI, "JNGEI", Op_Form::AsBsC, "if not R[A] >= sB, pc += sC"},
    {Op::JEQI, "JEQI", Op_Form::AsBsC, "if R[A] == sB, pc += sC"},
    {Op::JNEI, "JNEI", Op_Form::AsBsC, "if R[A] != sB, pc += sC"},
    {Op::FORI, "FORI", Op_Form::ABsC,
     "R[A] += 1; if R[A] < R[B], pc += sC; safe and interrupt point"},
    {Op::FORLIST, "FORLIST", Op_Form::AsBx,
     "next item, key or character of R[A+1] from position R[A+2] into R[A]; at the end pc += sBx"},
    {Op::GETM, "GETM", Op_Form::AsBx, "R[A] = top-level variable sBx"},
    {Op::SETM, "SETM", Op_Form::AsBx, "top-level variable sBx = R[A]"},
    {Op::CALLF, "CALLF", Op_Form::ABC, "call function B with R[A..A+C-1]; result in R[A]"},
    {Op::CALLB, "CALLB", Op_Form::ABC, "call built-in B with R[A..A+C-1]; result in R[A]"},
    {Op::RET, "RET", Op_Form::A, "return R[A]"},
    {Op::RET0, "RET0", Op_Form::None, "return nil"},
    {Op::TRY, "TRY", Op_Form::AsBx, "push a handler at pc + sBx receiving the error map in R[A]"},
    {Op::TRYD, "TRYD", Op_Form::AsBx, "push a defer handler, also taken by an exit"},
    {Op::ENDTRY, "ENDTRY", Op_Form::None, "pop the newest handler"},
    {Op::RERAISE, "RERAISE", Op_Form::A, "raise the error map in R[A] again"},
    {Op::JNN, "JNN", Op_Form::AsBx, "if R[A] is not nil, pc += sBx"},
    {Op::CALLV, "CALLV", Op_Form::AC,
     "call the function value R[A] with R[A+1..A+C]; result in R[A+1]"},
    {Op::CLOSURE, "CLOSURE", Op_Form::ABC, "R[A] = function B capturing R[A..A+C-1]"},
    {Op::GETC, "GETC", Op_Form::AB, "R[A] = capture B of the running function value"},
    {Op::NEWLIST, "NEWLIST", Op_Form::ABC, "R[A] = a new list of R[B..B+C-1]"},
    {Op::NEWMAP, "NEWMAP", Op_Form::ABC, "R[A] = a new map of the C pairs from R[B]"},
    {Op::INDEX, "INDEX", Op_Form::ABC, "R[A] = R[B][R[C]]"},
    {Op::SETINDEX, "SETINDEX", Op_Form::ABC, "R[A][R[B]] = R[C]"},
    {Op::CONCAT, "CONCAT", Op_Form::ABC, "R[A] = the text forms of R[B..B+C-1] joined"},
};

static_assert(sizeof(op_info) / sizeof(op_info[0]) == static_cast<size_t>(k_op_count),
              "every operation has one row in op_info");

constexpr bool op_info_in_order() {
    for (int i = 0; i < k_op_count; ++i)
        if (static_cast<int>(op_info[i].op) != i) return false;
    return true;
}
static_assert(op_info_in_order(), "op_info rows stand in the order of Op");

// Forms the machine runs that the compiler never emits. Each function's code is copied once,
// when it is finished, into the form the interpreter runs (prepare_code, Proto::exec): one word
// per instruction at the same index, so lines, jump offsets and frames read alike in both, with
// some words replaced by these. Their numbers follow the instruction set's.
enum class Xop : uint16_t {
    NOP = k_op_count,
    GETFIELD,
    GETFIELDK,
    ADDF,
    SUBF,
    MULF,
    FORWORDS,
    FORLINES,
    FORFILE,
    Count_
};

inline constexpr int k_exec_op_count = static_cast<int>(Xop::Count_);

struct Xop_Info {
    Xop op;
    const char* name;
    Op_Form form;
    const char* meaning;
};

inline constexpr Xop_Info xop_info[] = {
    {Xop::NOP, "NOP", Op_Form::None,
     "nothing: stands for an operation number the machine does not know"},
    {Xop::GETFIELD, "GETFIELD", Op_Form::AsBx,
     "LOADK A sBx and the INDEX after it, which reads R[A] and writes A, as one step"},
    {Xop::GETFIELDK, "GETFIELDK", Op_Form::AsBx,
     "LOADK A sBx and the INDEX after it, which reads R[A] and writes another register, as one step"},
    {Xop::ADDF, "ADDF", Op_Form::ABC,
     "ADD at a place that last added two floats: floats are tried first"},
    {Xop::SUBF, "SUBF", Op_Form::ABC,
     "SUB at a place that last subtracted two floats: floats are tried first"},
    {Xop::MULF, "MULF", Op_Form::ABC,
     "MUL at a place that last multiplied two floats: floats are tried first"},
    {Xop::FORWORDS, "FORWORDS", Op_Form::AsBx,
     "FORLIST over split(R[A+1]): the next blank-separated word of the text from byte R[A+2]"},
    {Xop::FORLINES, "FORLINES", Op_Form::AsBx,
     "FORLIST over lines(R[A+1]): the next line of the text from byte R[A+2]"},
    {Xop::FORFILE, "FORFILE", Op_Form::AsBx,
     "FORLIST over lines(read_file(R[A+1])): the next line of the file, read a block (R[A+3], "
     "from byte R[A+2]) at a time, R[A+4] the file offset after the block"},
};

static_assert(sizeof(xop_info) / sizeof(xop_info[0]) ==
                  static_cast<size_t>(k_exec_op_count - k_op_count),
              "every machine-only form has one row in xop_info");

constexpr bool xop_info_in_order() {
    for (int i = 0; i < k_exec_op_count - k_op_count; ++i)
        if (static_cast<int>(xop_info[i].op) != k_op_count + i) return false;
    return true;
}
static_assert(xop_info_in_order(), "xop_info rows stand in the order of Xop");
static_assert(k_exec_op_count <= 256, "the interpreter dispatches on the word's low byte");

// In the running form, bits 8-15 of INDEX, SETINDEX, GETFIELD and GETFIELDK words hold the
// place's guess of where its key lies in the maps it meets: the number of the entry where it
// last found it (0 at first). Maps made by one literal share their layout, so one guess serves
// them all; it is checked before use, so a wrong one only costs the lookup. The operation
// itself is in bits 0-7.
inline constexpr int k_guess_shift = 8;
inline constexpr uint64_t k_guess_mask = uint64_t(0xff) << k_guess_shift;
inline constexpr uint64_t k_max_guess = 0xff;

// The instruction word: op in bits 0-15, A 16-31, B 32-47, C 48-63; sBx is B:C as one i32.
inline uint64_t make_ins(Op op, uint32_t a, uint32_t b, uint32_t c) {
    return static_cast<uint64_t>(static_cast<uint16_t>(op)) |
           (static_cast<uint64_t>(a & 0xffff) << 16) | (static_cast<uint64_t>(b & 0xffff) << 32) |
           (static_cast<uint64_t>(c & 0xffff) << 48);
}
inline uint32_t ins_op(uint64_t i) { return static_cast<uint32_t>(i & 0xffff); }
inline uint32_t ins_a(uint64_t i) { return static_cast<uint32_t>((i >> 16) & 0xffff); }
inline uint32_t ins_b(uint64_t i) { return static_cast<uint32_t>((i >> 32) & 0xffff); }
inline uint32_t ins_c(uint64_t i) { return static_cast<uint32_t>(i >> 48); }
inline int32_t ins_sb(uint64_t i) { return static_cast<int16_t>((i >> 32) & 0xffff); }
inline int32_t ins_sc(uint64_t i) { return static_cast<int16_t>(i >> 48); }
inline int32_t ins_sbx(uint64_t i) { return static_cast<int32_t>(i >> 32); }

// Operations that write register A, whose A the compiler may retarget.
inline bool op_writes_a(Op op) {
    return (op >= Op::MOVE && op <= Op::NE) || op == Op::GETM || op == Op::GETC ||
           op == Op::NEWLIST || op == Op::NEWMAP || op == Op::INDEX || op == Op::CONCAT;
}

// Which fields of an operation name registers: bit 1 for A, 2 for B, 4 for C. A field that
// starts a run of registers (NEWLIST's B, CALLF's A) is one register here.
inline constexpr uint8_t k_reg_a = 1;
inline constexpr uint8_t k_reg_b = 2;
inline constexpr uint8_t k_reg_c = 4;
uint8_t op_register_fields(Op op);

struct Vm;
struct Proto;

// One line per instruction: "index  NAME  operands  ; line", with constants and jump targets
// spelled out. Used by the tests to compare bytecode shapes.
std::string dump_proto(const Vm* vm, const Proto* fn);

} // namespace zerk_core
