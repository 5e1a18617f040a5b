// The state dump: the whole model of one terminal as one self-describing byte string (both
// screens, cursor, modes, tab stops, titles, links, colours, marks, command blocks, the
// parser in mid-sequence, the grapheme pool and every scroll-back line), and reading it back
// into a fresh terminal. A new program version takes running sessions over with it.
// Format: the magic "kivoterm-state\n", a u32 version (1), then chunks of a four-letter tag, a
// u16 chunk version and a u32 body length; integers little-endian. Entry points: state_write,
// state_read_into. Covered by term/test/state_test.cpp and the term_state_fuzz target.
#pragma once

#include <string>
#include <string_view>

#include "base/mem.h"

namespace term {

struct Terminal;

// The dump of t; reads spilled scroll-back blocks back from their file. Never fails.
std::string state_write(Terminal& t);
// Fills a terminal that was never set up (a fresh record) from a dump; empty on success, else
// why the dump cannot be read. After a failure the terminal holds what was read so far (in
// range, and freed by its destructor) and is meant to be thrown away.
std::string state_read_into(Terminal& t, std::string_view dump, base::Allocator alloc = {});

} // namespace term
