// The leak tracker: an allocator in front of another (its parent) that records every block with
// its size, alignment, tag and the place it was made; finds what is still held at exit and
// records misuse (double frees, foreign pointers, writes past a block's end or into a freed
// block, frees with a wrong size, a request to free everything). Misuse is recorded, never
// fatal; a program that tracks ends with status 70 when any was recorded.
// Entry points: init, alloc, free_block, resize, check, leaks, errors, report, destroy,
// allocator, and the process-wide tracker (process_start, process_tracker, process_exit).
// Covered by memtrack/test/memtrack_test.cpp and memtrack/test/memtrack_tsan.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/mem.h"

namespace memtrack {

constexpr int kCallers = 8;

// Where an allocation or a free happened; a line of 0 is "unknown". A program whose allocations
// come through `operator new` cannot name the place in its source: it gives the return
// addresses of the calls that led there instead (innermost first, null after the last), which
// the report names through the place procedure (place_proc_set).
struct Location {
    const char* file = "";
    int32_t line = 0;
    int32_t column = 0;
    const char* procedure = "";
    const void* callers[kCallers] = {};
};

struct Options {
    bool guard = true;         // 16 bytes of 0xA5 after each block, compared when freed
    bool poison = true;        // freed blocks filled with 0xDF, kept-back ones scanned
    int64_t keep_freed = 1024; // freed blocks held back from the parent (below 1: none)
    bool strict = false;       // a pointer never handed out is misuse, not passed on
    int64_t max_errors = 64;   // error records kept (0 or less: 64)
};

enum class Error_Kind : uint8_t {
    Double_Free = 0,
    Foreign_Pointer = 1,
    Overrun = 2,
    Use_After_Free = 3,
    Size_Mismatch = 4,
    Free_All_Asked = 5,
};
const char* error_text(Error_Kind k);

struct Track_Error {
    Error_Kind kind;
    uintptr_t address;
    int64_t size;
    Location made_at, seen_at;
};

struct Leak_Site {
    const char* file;
    int32_t line, column;
    const char* procedure;
    const char* tag;
    int64_t bytes, blocks;
    const void* callers[kCallers];
};

// What a caller's return address is in the program's source: the file and line, and whether
// that is the program's own code (not the C++ library's templates or this tracker).
struct Place {
    std::string file;
    int32_t line = 0;
    bool own = false;
};
// Names the places of return addresses, all at once (the report lists a site by its first
// caller that is the program's own; by its first caller's address when none is known).
using Place_Proc = void (*)(const void* const* addresses, size_t count, Place* out);
// The place procedure the reports of the process use (null: none).
void place_proc_set(Place_Proc proc);

constexpr int kMax_Tags = 64;
constexpr size_t kGuard_Bytes = 16;

struct Block_Info {
    uintptr_t address; // 0: free slot; 1: removed slot
    int64_t size;
    size_t alignment;
    uint16_t tag;
    Location made_at;
    bool held = false; // reachable from the roots at the last mark_held
};

struct Freed_Block {
    uintptr_t address;
    int64_t size;
    size_t alignment;
    Location made_at, freed_at;
};

struct Tracker;
struct Tag_Handle {
    Tracker* tracker;
    uint16_t tag;
};

// One tracker; never moved after init (its tag handles point back at it). Its own tables come
// from the C heap directly, never from the parent or the tracker itself.
struct Tracker {
    base::Allocator parent{};
    Options options;
    std::mutex lock;
    base::Array<Block_Info> blocks; // open addressing by address; a power of two long
    int64_t block_used = 0;         // slots that hold a block or a removal mark
    base::Array<Freed_Block> freed; // capacity keep_freed; a ring once full
    int64_t ring_next = 0;
    base::Array<Track_Error> errors;
    int64_t live_bytes = 0, live_blocks = 0, peak_bytes = 0, allocations = 0, error_count = 0;
    const char* tags[kMax_Tags] = {};
    int tag_count = 0;
    Tag_Handle handles[kMax_Tags];
};

void init(Tracker& t, base::Allocator parent, const Options& options);
// Adds a tag; its number, or -1 when all 64 are taken.
int tag_add(Tracker& t, const char* name);
// The tracker as an allocator that records blocks under `tag`.
base::Allocator allocator(Tracker& t, int tag = 0);

void* alloc(Tracker& t, int tag, size_t size, size_t align, bool zeroed, Location at);
void free_block(Tracker& t, void* p, size_t old_size, Location at);
// Every resize moves the block; a failed one leaves it untouched and gives null.
void* resize(Tracker& t, int tag, void* old, size_t old_size, size_t new_size, size_t align,
             bool zeroed, Location at);
// A request to free everything at once is recorded as misuse and refused.
void free_all(Tracker& t, Location at);

// Compares the guard bytes of live blocks and the fill of kept-back ones, recording damage.
void check(Tracker& t, Location at);
std::vector<Track_Error> errors(Tracker& t);
// Live blocks grouped by place and tag, largest first (without the held ones: held_too false).
std::vector<Leak_Site> leaks(Tracker& t, bool held_too = true);
int64_t error_count(Tracker& t);
void live(Tracker& t, int64_t* bytes, int64_t* blocks);
// A range of memory that may hold pointers to blocks (a program's global data).
struct Root {
    uintptr_t address;
    size_t size;
};
// Marks held every live block that the roots point into, and every block those point into in
// turn (a pointer to any byte of a block counts); the others are unmarked. Words are read as
// they lie, so a number that looks like an address may hold a block too.
void mark_held(Tracker& t, const Root* roots, size_t count);
// The report (nothing when there is no error and no leak); with held_left_out, the blocks the
// last mark_held marked are neither listed nor counted.
std::string report(Tracker& t, const char* name, bool held_left_out = false);
// Returns the kept-back blocks to the parent and frees the tables; live blocks stay allocated.
void destroy(Tracker& t);

// ---- the process-wide tracker ----

// Starts tracking the process when the variable's value is set and not empty: options guard,
// poison, keep_freed 1024, strict off, max_errors 64, over the C heap. True when on.
bool process_start(const char* value);
// The process's tracker, or null while tracking is off.
Tracker* process_tracker();
// At exit: the check, then the report on descriptor 2 and 70 when misuse was recorded; else,
// when the variable asked for "leaks", "<name>: held at exit: N bytes in M blocks" and the
// status unchanged.
int process_exit(const char* name, int status);
// At the terminal program's end (its static records destroyed): the check; the blocks that the
// global data of the program and its libraries still reach are held by design (caches and
// records made for the program's life); the report of misuse and of the blocks nothing
// reaches any more on descriptor 2, and 70; else the status unchanged.
int process_exit_leaks(const char* name, int status);

} // namespace memtrack
