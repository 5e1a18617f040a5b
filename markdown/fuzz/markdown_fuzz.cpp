// Markdown bodies as the panel reads them: the blocks of a body, each block's inline spans and
// the dump, within the reader's limit. Seeds in markdown/test/fuzz/markdown_fuzz/.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "markdown/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<markdown::Block> blocks = markdown::md_parse(text);
    int64_t line = 0;
    for (const markdown::Block& b : blocks) {
        if (b.line < line) __builtin_trap(); // blocks come in the order of their lines
        line = b.line;
        markdown::md_inlines(b.text);
    }
    markdown::md_dump(blocks, true);
    return 0;
}
