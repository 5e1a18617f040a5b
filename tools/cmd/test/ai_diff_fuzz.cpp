// Fuzz target for the line differ and ai patch's diff reader: the input, read as a diff, must
// parse or fail cleanly; split at its first zero byte into an old and a new text (carriage
// returns left out, as the differ does not see them), the unified diff of the two must parse
// back into one file whose hunks, applied at the lines they name, turn the old lines into the
// new ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cmd/kt/ai/line_diff.h"
#include "tools/cmd/kt/ai/patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    std::vector<kt::Patch_File> files;
    std::string error;
    if (!kt::parse_diff(raw, files, error) && error.empty()) std::abort();

    std::string bytes;
    for (char c : raw)
        if (c != '\r') bytes += c;
    size_t zero = bytes.find('\0');
    if (zero == std::string::npos) return 0;
    std::string old_text = bytes.substr(0, zero), new_text = bytes.substr(zero + 1);
    kt::Unified_Diff d = kt::ai_unified_diff(old_text, new_text, "a/f", "b/f");
    if (!d.ok || d.text.empty()) return 0;
    if (!kt::parse_diff(d.text, files, error) || files.size() != 1) std::abort();
    std::vector<std::string_view> old_lines = kt::split_lines(old_text);
    std::vector<std::string_view> want = kt::split_lines(new_text), got;
    size_t at = 0;
    for (const kt::Hunk& h : files[0].hunks) {
        size_t start = size_t(h.old_count ? h.old_start - 1 : h.old_start);
        if (start < at || start > old_lines.size()) std::abort();
        got.insert(got.end(), old_lines.begin() + long(at), old_lines.begin() + long(start));
        at = start;
        for (const kt::Hunk_Line& l : h.lines) {
            if (l.kind != '+' && (at >= old_lines.size() || old_lines[at++] != l.text))
                std::abort();
            if (l.kind != '-') got.push_back(l.text);
        }
    }
    got.insert(got.end(), old_lines.begin() + long(at), old_lines.end());
    if (got != want) std::abort();
    return 0;
}
