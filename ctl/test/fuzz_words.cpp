// Fuzz target: any bytes as a control request's text, split into words and read as the
// commands read them (options, whole and decimal numbers, --times, typed-text escapes, regular
// expression quoting, trimming). The client's quoting of the words must split back into the
// same words.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ctl/words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ctl::Words words = ctl::split_args(ctl::trim_space(text));
    if (ctl::split_args(ctl::words_line(words)) != words) __builtin_trap();
    for (const std::string& w : words) {
        (void)ctl::whole_number(w);
        (void)ctl::decimal_number(w);
        (void)ctl::unescape(w);
        (void)ctl::regex_quote(w);
    }
    (void)ctl::times_arg(words);
    for (std::string_view option : {"--split", "--times", "--to", "--timeout"})
        (void)ctl::arg_value(words, option);
    (void)ctl::args_has(words, "--json");
    return 0;
}
