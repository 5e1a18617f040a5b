// Fuzz target over the state dump's reader: any input either gives a message or a terminal
// whose invariants hold; a terminal that read is written and read back without an error, and
// from then on writing and reading give the same bytes (the first round may still drop what a
// hostile dump held beyond a line's recorded width); and it takes further program output. Dumps
// asking for screens above 256 x 256 are skipped (their reading is the same, their memory is not).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/bytes.h"
#include "term/state.h"
#include "term/terminal.h"

static void check(const term::Terminal& t, const char* when) {
    std::string bad = term::check_invariants(t);
    if (bad.empty()) return;
    std::fprintf(stderr, "invariant broken %s: %s\n", when, bad.c_str());
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view dump(reinterpret_cast<const char*>(data), size);
    for (size_t at = 19; at + 10 <= size;) {
        uint32_t len = base::load_le32(data + at + 6);
        if (len > size - at - 10) break;
        if (dump.substr(at, 4) == "HEAD" && len >= 16) {
            if (base::load_le64(data + at + 10) > 256 || base::load_le64(data + at + 18) > 256)
                return 0;
            break;
        }
        at += 10 + (size_t)len;
    }
    auto t = std::make_unique<term::Terminal>();
    std::string error = term::state_read_into(*t, dump);
    if (t->cols < 1) return 0;
    check(*t, "after reading");
    if (!error.empty()) return 0;
    std::string first = term::state_write(*t);
    auto u = std::make_unique<term::Terminal>();
    error = term::state_read_into(*u, first);
    if (!error.empty()) {
        std::fprintf(stderr, "a written dump does not read: %s\n", error.c_str());
        std::abort();
    }
    std::string second = term::state_write(*u);
    auto v = std::make_unique<term::Terminal>();
    if (!term::state_read_into(*v, second).empty() || term::state_write(*v) != second) {
        std::fprintf(stderr, "a written dump reads back differently\n");
        std::abort();
    }
    term::parse_bytes(*u, "text \033[5b\xe4\xb8\xad\033[2;3r\n\n\n\033[L\033[2J\033[3J\r\n");
    check(*u, "after more output");
    return 0;
}
