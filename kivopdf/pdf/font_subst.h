// The program's two tables of font knowledge, held as text and parsed once: the substitution
// map (families to try in place of a family a document names) and the script table (each
// writing system's code-point ranges and the families to try for it).
// Entry points: tables_read, tables_parse, script_of. Covered by
// kivopdf/pdf/test/font_scan_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pdf {

enum class Subst_Match : uint8_t { Look = 0, Near = 1, Same = 2 };

struct Subst_Entry {
    std::string family;
    std::string kind;
    Subst_Match match = Subst_Match::Look;
    float ratio = 0; // width of a sample text in the substitute over the original
    float error = 0; // mean difference of a letter's width, as a fraction
    std::vector<std::string> substitutes;
};

struct Script_Entry {
    std::string key;
    std::string name; // shown in place of text no font draws
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::vector<std::string> packs;
    std::vector<std::string> families;
    int64_t index = 0;
};

struct Font_Tables {
    std::unordered_map<std::string, size_t> map; // family -> index in list
    std::vector<Subst_Entry> list;               // file order
    std::vector<Script_Entry> scripts;           // table order
};

// Parses the two texts (tab-separated lines; malformed lines and items are dropped).
void tables_parse(std::string_view subst_text, std::string_view script_text, Font_Tables& out);
// The program's tables, parsed on first use (safe from any thread).
const Font_Tables& tables_read();
// The first script whose ranges hold cp, null when none.
const Script_Entry* script_of(const Font_Tables& t, uint32_t cp);

} // namespace pdf
