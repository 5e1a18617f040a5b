// Fuzz target: any text through the settings-file pair reader and the JSON quoting of the
// change path. Every pair has a key, and the quoted text holds no raw control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/app/settings/change.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const settings::Kept_Line& k : app::ini_read(text))
        if (k.key.empty()) std::abort();
    for (char c : app::json_quote(text))
        if ((unsigned char)c < 0x20) std::abort();
    return 0;
}
