// The byte parser alone: a trace of the actions a byte stream makes, for tests that look at
// the parser without a screen. The parser that drives a Terminal is parse_bytes (terminal.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "term/ops.h"

namespace term {

// One line per action: "print 41", "exec 0a", "esc (0", "csi ?1;2h", "csi 38:2::1:2:3m",
// "osc bel 0;title", "dcs $q m", "apc Gx", "drop" (string of SOS, PM or an ignored DCS).
std::vector<std::string> parser_trace(Parser& p, const uint8_t* bytes, size_t n);

// Number of parameters a dispatcher may read (a sequence with a 33rd parameter counts 32).
inline int64_t param_n(const Parser& p) {
    return p.param_count < max_params ? p.param_count : max_params;
}
// Parameter i (0-based), 0 when missing.
inline int32_t param(const Parser& p, int64_t i) { return i < param_n(p) ? p.params[i] : 0; }

} // namespace term
