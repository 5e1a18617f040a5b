// Fuzz target for jq's JSON reader and writer: any bytes are read value by value; every value
// read is written out and read back until its text stays the same, and the message of an
// error is built.
// Input: the JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/cmd/kt/jq/jq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kt::jq;
    Reader r;
    r.text = std::string_view(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < 64; i++) {
        Jv v;
        bool end = false;
        if (!jv_parse_next(r, v, &end)) {
            if (!end && jv_parse_error_text(r).empty()) std::abort();
            break;
        }
        // What is written reads back, and writing that again gives the same text (infinities
        // and NaN are written as numbers and null, so the values themselves may differ).
        // Numbers read back keep the written text as their literal, so the second writing is
        // the fixed point.
        std::string text = jv_to_json(v);
        Jv back, again;
        if (!jv_parse_whole(text, back)) std::abort();
        std::string text2 = jv_to_json(back);
        if (!jv_parse_whole(text2, again) || jv_to_json(again) != text2) std::abort();
    }
    return 0;
}
