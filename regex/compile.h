// The compiler: parse tree to program (backtracking or automaton form), and the tree and
// program analyses that give a Regex its prefilters. Internal to regex/.
#pragma once

#include <string>
#include <vector>

#include "regex/parse.h"
#include "regex/types.h"

namespace regex {

// A row of the table of Ops (compile.cpp), the single source of the dump and the docs.
struct Op_Info {
    const char* name;
    const char* operands;
    const char* meaning;
};

struct Compiler {
    Regex* regex = nullptr;
    const Parser* parser = nullptr;
    base::Array<Inst> prog; // its allocator is the Regex's
    bool automaton = false;
    bool backward = false; // automaton program of the pattern read right to left
    int64_t loops = 0;
    std::string err;
    int64_t max_insts = default_max_insts;
    // Instructions that counted repeats stand for beyond the two they take: the limit holds
    // the program as if they were written out copy by copy.
    int64_t counted_extra = 0;
};

// Repeats of a one-byte character with a bound of at least this many are counted at run time
// (Count) in the backtracking program instead of written out copy by copy.
inline constexpr int64_t count_min_copies = 16;
// A repeat with a bound past this leaves the pattern without automata: written out, each copy
// is a place in every state of the automaton, and states of tens of thousands of places cost
// more per byte than the backtracker's counter.
inline constexpr int64_t auto_max_copies = 1000;

int64_t o_emit(Compiler& c, const Inst& inst);
void o_emit_node(Compiler& c, const Node* n);
void o_emit_repeat(Compiler& c, const Node* n);

// Frees the Lit texts of an exact-size program, then the program.
void free_prog(Inst* prog, int64_t len, const base::Allocator& a);
// The same for a program under construction.
void free_prog_building(base::Array<Inst>& prog);

// The bytes a Char stands for.
void char_text(const Node* n, bool bytes, std::string& out);

std::string leading_literal(const Node* root, bool bytes);
// The literals one of which begins every match ("(foo|zz)[a-m]+" gives foo and zz), each exact
// and at least 2 bytes, at most lead_set_max of them; false when there is no such set.
inline constexpr size_t lead_set_max = 16;
bool leading_literal_set(const Node* root, bool bytes, std::vector<std::string>* out);
struct Required {
    std::string lit;
    int64_t dist = -1; // most bytes a match can read before the literal begins; -1 unbounded
    std::string last;  // the required literal that comes last in the pattern
};
Required required_literal(const Node* root, bool bytes, bool folded, bool has_expand);
// Adds the bytes a match can begin with; returns whether the node can match empty.
bool node_first_bytes(const Node* n, bool bytes, bool set[256]);
bool node_anchored_start(const Node* n);
// The fewest bytes a match of n reads (look-around and back-references count none).
int64_t node_min_bytes(const Node* n, bool bytes);
// Whether the automaton program can be made of n: no back-references, look-around, atomic
// groups, \K, possessive repeats or \G, and no repeat bound past max_copies (-1: any bound).
bool node_dfa_ok(const Node* n, bool* end_nl, int64_t max_copies = auto_max_copies);
// Whether the backtracking program counts this repeat (Count) rather than writing it out.
bool counted_repeat(const Node* n, bool bytes);
bool prog_is_ascii(const Inst* prog, int64_t len, const Regex& re);

void dump_insts(const Inst* prog, int64_t len, std::string& out);

} // namespace regex
