// The static dictionary's bytes, embedded from dictionary.bin (made by gen-dictionary).
// Covered by brotli/test/brotli_test.cpp.
#include "brotli/brotli.h"

#define KIVO_STR2(x) #x
#define KIVO_STR(x) KIVO_STR2(x)

asm(".section .rodata\n"
    ".balign 16\n"
    ".global kivo_brotli_dictionary\n"
    "kivo_brotli_dictionary:\n"
    ".incbin \"" KIVO_STR(BROTLI_DICTIONARY_FILE) "\"\n"
                                                  ".global kivo_brotli_dictionary_end\n"
                                                  "kivo_brotli_dictionary_end:\n"
                                                  ".previous\n");

extern "C" const uint8_t kivo_brotli_dictionary[];
extern "C" const uint8_t kivo_brotli_dictionary_end[];

namespace brotli {

std::span<const uint8_t> static_dictionary() {
    return {kivo_brotli_dictionary, size_t(kivo_brotli_dictionary_end - kivo_brotli_dictionary)};
}

} // namespace brotli
