// Shared by the terminal tests: making terminals, feeding text, and a full text view of the
// state so that two terminals can be compared (cells, cursor, modes, pen, answers...).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "term/ops.h"

namespace term_test {

std::unique_ptr<term::Terminal> make_term(int64_t cols, int64_t rows, int64_t sb_lines = 1000);
void feed(term::Terminal& t, std::string_view bytes);
// Feeds one byte at a time through the state machine alone (no fast paths).
void feed_bytewise(term::Terminal& t, std::string_view bytes);
std::string screen(term::Terminal& t);
// Everything observable except activity counters, change stamps and `used` bounds.
std::string state_of(term::Terminal& t);
// Feeds bytes whole, and split in two at every offset, into fresh terminals; every split must
// leave the same state as the whole (reported as a test failure). Returns the whole's state.
std::string check_splits(int64_t cols, int64_t rows, std::string_view bytes);
std::string hex(std::string_view s);
// UTF-8 of code points.
std::string u8(std::initializer_list<uint32_t> cps);
// Standard Base64 with padding.
std::string base64(std::string_view s);

} // namespace term_test
