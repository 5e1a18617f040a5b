// Fuzz target over the picture readers: the first byte chooses a kitty graphics string, an
// iTerm2 file text or a sixel string (with two DCS parameters from the next bytes); the rest is
// handed over as the parser would. Several strings may follow one another (cut at 0xFF bytes)
// so chunked transfers, replacements and deletes meet. The model's invariants must hold and
// the picture bytes held must stay within the budget.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "term/ops.h"
#include "term/session/picture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto t = std::make_unique<term::Terminal>();
    term::terminal_init(*t, 40, 12, 50);
    t->cell_px.w = 7;
    t->cell_px.h = 13;
    t->pictures.decoder = term::picture_file_decode;
    std::string_view all(reinterpret_cast<const char*>(data), size);
    while (!all.empty()) {
        size_t cut = all.find('\xff');
        std::string_view one = all.substr(0, cut);
        all = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
        if (one.size() < 3) continue;
        uint8_t kind = (uint8_t)one[0] % 3;
        if (kind == 0) {
            term::kitty_apc(*t, "G" + std::string(one.substr(1)));
        } else if (kind == 1) {
            term::iterm_dispatch(*t, one.substr(1));
        } else {
            int32_t params[2] = {(uint8_t)one[1] % 3, (uint8_t)one[2] % 3};
            term::sixel_decode(*t, params, 2, one.substr(3));
        }
        t->outbox.replies.clear();
        std::string bad = term::check_invariants(*t);
        if (!bad.empty()) {
            std::fprintf(stderr, "invariant broken: %s\n", bad.c_str());
            std::abort();
        }
        if (t->pictures.bytes_in_use > term::picture_budget) {
            std::fprintf(stderr, "over the picture budget\n");
            std::abort();
        }
    }
    return 0;
}
