// The machine: function records, frames, handlers, the pending error and every other field a
// run needs, with vm_init, set_err, the error bookkeeping (fail_at, error maps) and call_value.
// Covered by tools/zerk/core/test/interp_test.cpp.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "tools/zerk/core/value.h"

namespace zerk_core {

// One compiled function; the file's main body is one too. Never freed while its machine lives.
struct Proto {
    std::string name;   // as written; the main body's is the script's path
    int64_t index = -1; // its place in the machine's functions
    std::vector<uint64_t> code;
    std::vector<int32_t> lines; // per instruction: line in the low 24 bits, file number above
    int64_t reg_count = 0;
    int64_t most_args = 0;
    int64_t fewest_args = 0;
    int64_t top_count = 0; // main body: how many first registers are top-level variables
    // The form the interpreter runs, made from code by prepare_code: same length and indices,
    // with some pairs of instructions joined and the field guesses kept in the words (ops.h).
    // The interpreter rewrites guesses and arithmetic forms in it as it runs, so a machine on
    // another thread needs a copy of its own.
    std::vector<uint64_t> exec;
    bool has_handlers = false; // the code opens a TRY or TRYD (prepare_code)
    // Loops over split(t), lines(t) and lines(read_file(p)) that the running form steps through
    // without making the list (the compiler finds them): the FORLIST at `step` runs as the Xop
    // `how`, and the built-in calls that made its list (at `calls`, -1 for none) are passed over,
    // which leaves their first value (the text, or the path) in their register.
    struct Piece_Loop {
        int32_t step;
        int32_t calls[2];
        uint16_t how;
    };
    std::vector<Piece_Loop> piece_loops;
};

// Makes fn->exec from fn->code; called once the code is final.
void prepare_code(Proto* fn);

// The caller's state saved by a call; the record at index d resumes the call made at depth d.
struct Frame {
    Proto* fn;
    uint64_t* pc; // into fn->exec
    int64_t base;
};

// One open TRY or TRYD.
struct Handler {
    int64_t depth;
    Proto* fn;
    int64_t base;
    uint64_t* target; // into fn->exec
    uint16_t reg;
    uint8_t is_defer;
};

struct Trace_Frame {
    std::string_view fn; // the function record's name
    int32_t line;        // packed as in the line table
};

// A file brought in with use; its number is its place in the list counting from 1.
struct File_Rec {
    std::string path;
    std::string text;
};

struct Heap {
    Obj* objects = nullptr;
    void* free_lists[33] = {}; // class n (1..32) holds blocks of 16 * n bytes
    char* chunk_next = nullptr;
    size_t chunk_left = 0;
    std::vector<void*> chunks;
    // The last very large block freed, kept for the next request of its size (heap.cpp).
    void* spare = nullptr;
    size_t spare_size = 0;
    int64_t bytes = 0; // live bytes: blocks and the arrays of lists and maps
    int64_t threshold = k_first_threshold;
    bool collect_wanted = false;
    bool collect_always = false;
    std::vector<Obj*> gray;
    // A machine that makes the answers of an HTTP server (a serve_http worker's) holds its
    // blocks of k_room_least bytes and more under the server's memory cap: room is told of each
    // such block before it is made (delta > 0, which may wait for room) and after it is given
    // back (delta < 0); room_held is what it holds (heap.cpp).
    void (*room)(Heap& h, int64_t delta) = nullptr;
    int64_t room_held = 0;
    static constexpr size_t k_room_least = size_t(1) << 20;
    // The first threshold, and the least one after a collection (the next is twice the live
    // bytes when that is more), for the script's machine and every worker's alike.
    static constexpr int64_t k_first_threshold = int64_t(32) << 20;
};

// A packed line, as the line tables and errors keep it: the line in the low 24 bits, in the top
// 8 the number of the used file it lies in (0 for the script that was run).
inline constexpr int k_line_bits = 24;
inline constexpr uint32_t k_line_mask = (uint32_t(1) << k_line_bits) - 1;
inline int32_t line_of(uint32_t packed) { return static_cast<int32_t>(packed & k_line_mask); }
inline int file_number_of(uint32_t packed) { return static_cast<int8_t>(packed >> k_line_bits); }
inline int32_t pack_line(int32_t line, int file) {
    return static_cast<int32_t>((static_cast<uint32_t>(line) & k_line_mask) |
                                (static_cast<uint32_t>(file) << k_line_bits));
}

// The command time limit of a new machine, in seconds.
inline constexpr double k_default_cmd_timeout = 3600.0;
// print gathers output until its buffer holds more than this, then writes it in one block.
inline constexpr size_t k_output_block = 64 * 1024;

// Registers and frame records per machine; the reservations are touched only as used.
inline constexpr int64_t k_max_registers = 1048576;
inline constexpr int64_t k_max_frames = 262144;
// A call is refused past this depth, leaving room for the frame of a built-in it may call.
inline constexpr int64_t k_max_call_depth = 262142;
// call_value nests at most this deep (a callback calling a built-in calling a callback ...).
inline constexpr int k_max_callback_nesting = 200;

struct Pattern_Cache;  // regex.cpp
struct Bus_Client;     // bus.cpp
struct Spawn_Registry; // spawn.h

struct Vm {
    Value* regs = nullptr;
    Frame* frames = nullptr;
    std::vector<Proto*> functions;
    std::vector<std::unique_ptr<File_Rec>> files;
    std::vector<std::string> global_names;
    std::vector<Value> constants;

    // The pending error: pending exactly while message is not empty.
    std::string message;
    uint32_t err_line = 0;
    std::string_view err_fn;
    Value err_value = k_nil;
    std::vector<Trace_Frame> trace;

    double cmd_timeout = k_default_cmd_timeout;
    std::vector<Handler> handlers;
    int64_t builtin_depth = 0;
    std::string script_name; // the main file as typed, or "-e"
    int64_t exit_code = 0;
    bool exiting = false;

    Heap heap;
    std::string out; // print's buffer, flushed in whole blocks
    std::string tb;  // text builder for CONCAT and the built-ins that build texts
    std::vector<std::string> script_args;

    void* reg_region = nullptr;
    size_t reg_region_size = 0;
    void* frame_region = nullptr;
    size_t frame_region_size = 0;

    Value one_char[128]; // shared one-byte texts, made on first use
    Value http_keys[6];  // the keys of the HTTP server's request maps, made on first use
    uint8_t owner = 0;   // 0 for the script's machine
    Value* globals = nullptr;
    std::vector<Value> kept; // more roots: on-handlers, worker results

    Pattern_Cache* patterns = nullptr; // compiled patterns, made on first use
    std::vector<std::unique_ptr<base::Arena>> call_arenas;
    int call_level = 0;

    // The run's bus client (bus_join), shared with the workers; null when the bus is off.
    Bus_Client* bus = nullptr;
    // The run's spawned commands, shared with the workers; made by the first spawn.
    std::shared_ptr<Spawn_Registry> spawns;

    Value last_caught = k_nil;
    std::vector<Trace_Frame> saved_trace;
    uint32_t saved_line = 0;
    std::string_view saved_fn;
};

// The message an exit leaves pending: a zero byte and the letters of exit.
inline constexpr std::string_view k_exit_message{"\0exit", 5};

// Reserves the register and frame regions and sets the starting fields. False when the system
// refuses the reservations (the machine cannot run).
bool vm_init(Vm* vm);
// Frees everything the machine owns: heap, regions, function records.
void vm_free(Vm* vm);

// One argument of a message: a text, a whole number, a float or a value.
struct Fmt_Arg {
    enum Kind : uint8_t { Str, Int, Float, Val } kind;
    std::string_view s;
    int64_t i = 0;
    double d = 0;
    Value v = k_nil;
    Fmt_Arg(std::string_view x) : kind(Str), s(x) {}
    Fmt_Arg(const char* x) : kind(Str), s(x) {}
    Fmt_Arg(const std::string& x) : kind(Str), s(x) {}
    Fmt_Arg(int x) : kind(Int), i(x) {}
    Fmt_Arg(long x) : kind(Int), i(x) {}
    Fmt_Arg(long long x) : kind(Int), i(x) {}
    Fmt_Arg(unsigned x) : kind(Int), i(x) {}
    Fmt_Arg(unsigned long x) : kind(Int), i(static_cast<int64_t>(x)) {}
    Fmt_Arg(double x) : kind(Float), d(x) {}
    static Fmt_Arg value(Value x) {
        Fmt_Arg a{std::string_view{}};
        a.kind = Val;
        a.v = x;
        return a;
    }
};

// Fills a message: %s a text as it is, %d a whole number, %q a text in double quotes with
// backslash escapes, %v a value's plain form (a float as print writes it), %c one character,
// %% a percent sign. A format given no arguments is used as it stands.
std::string format_message(std::string_view fmt, std::initializer_list<Fmt_Arg> args);

// Makes the message pending, replacing any earlier one; records no place.
void set_err(Vm* vm, std::string_view fmt, std::initializer_list<Fmt_Arg> args = {});
inline bool err_pending(const Vm* vm) { return !vm->message.empty(); }
inline bool exit_pending(const Vm* vm) {
    return vm->exiting && std::string_view(vm->message) == k_exit_message;
}

// Records where the pending error happened, once: the failing function and every caller.
void fail_at(Vm* vm, Proto* fn, const uint64_t* pc, int64_t depth);
// The map a handler receives: the error value when it is a map (else a new one) with msg,
// line and, for an error in a used file, file.
Value build_error_map(Vm* vm);
// The entry `name` of the error value when that is a map holding it, else nil.
Value map_get_text_key(Vm* vm, std::string_view name);
// The error line's file number when it names a used file (1 to the number of files), else 0.
int err_file_number(const Vm* vm, uint32_t packed_line);

// A run's starting record: the arguments already stand in R[0..] of the base.
struct Run_Start {
    int64_t depth;
    Proto* fn;
    int64_t base;
};

// Runs until the function returns at entry depth (true) or an error escapes every handler at or
// above it (false, the error left pending with its trace).
bool run_from(Vm* vm, Run_Start start, int64_t entry_depth);

// Runs the main body from pc 0: registers nil, top-level variables unset, trace emptied.
bool run_script(Vm* vm, Proto* top);

// Calls a function value from a built-in. scratch is a free register above every register the
// built-in still needs; the result goes to *out. False when an error or exit is pending.
bool call_value(Vm* vm, Value* scratch, Value f, const Value* args, int n, Value* out);

} // namespace zerk_core
