// What the sheet parser (css/parser.cpp) and the selector parser (css/selector.cpp) share: the
// state of one parse, interning, the undo mark and small token helpers.
// Covered by css/test/sheet_test.cpp and css/test/selector_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "css/css.h"

namespace css {

// Rules and selector lists nest inside each other; a parse recurses once a level. What lies
// deeper than this is dropped, so hostile sheets cannot exhaust the stack.
constexpr int k_max_nesting = 32;

struct Parser {
    Sheet* sheet = nullptr;
    std::string_view source;
    const Tokens* tokens = nullptr;
    uint32_t pos = 0;
    std::unordered_map<std::string_view, uint32_t> interned;
    std::vector<std::string_view> prefixes; // declared namespace prefixes
    bool seen_rule = false;                 // a rule other than import, namespace, layer names
    uint32_t nest_count = 0;                // "&" read so far
    int depth = 0;                          // nesting of blocks and selector lists
};

struct Undo_Mark {
    size_t rules, decls, selectors, selector_lists, steps, keyframe_offsets, layer_names,
        media_lists;
};

Undo_Mark undo_mark(const Sheet& s);
void undo(Sheet& s, const Undo_Mark& m);

uint32_t intern_string(Parser& p, std::string_view text, bool needs_copy);
uint32_t intern_token(Parser& p, uint32_t token);

// A token's value, decoded into `store` when it needs it.
std::string_view value_of(const Parser& p, uint32_t token, std::string& store);
// An ASCII-lower-cased copy when the text has capitals.
std::string to_lower(std::string_view text);

inline Token_Kind kind_at(const Parser& p, uint32_t i) { return p.tokens->kinds[i]; }
inline bool is_delim(const Parser& p, uint32_t i, uint32_t end, char c) {
    return i < end && p.tokens->kinds[i] == Token_Kind::Delim && p.tokens->extra[i] == uint8_t(c);
}
inline uint32_t skip_ws(const Parser& p, uint32_t i, uint32_t end) {
    while (i < end && p.tokens->kinds[i] == Token_Kind::Whitespace) ++i;
    return i;
}
inline bool is_block_opener(Token_Kind k) {
    return k == Token_Kind::Function || k == Token_Kind::Open_Paren ||
           k == Token_Kind::Open_Square || k == Token_Kind::Open_Curly;
}
// Past one component value at i: a block to its closing token and one further (not past the
// Eof token).
uint32_t past_component(const Parser& p, uint32_t i);

// Specificities add field by field, each field saturating at 1023.
uint32_t add_specificity(uint32_t a, uint32_t b);

// Reads the selector list in tokens [first, end); on success appends its span and returns true
// with its index in *out (0xFFFFFFFF on failure, when the caller undoes what was added).
bool parse_selector_list(Parser& p, uint32_t first, uint32_t end, int32_t owner, bool forgiving,
                         bool relative, int32_t parent_list, bool nested, uint32_t* out);
// Reads the comma-separated media list in tokens [first, end) into the sheet's media arrays;
// its index, or No_List when the range holds only white space.
int32_t parse_media_list(Parser& p, uint32_t first, uint32_t end);
// The media part of undo: the lists back to `lists` entries.
void media_store_undo(Sheet& s, size_t lists);
// Media text of one node, for dumps.
std::string media_text(const Sheet& s, int32_t node);

uint32_t list_max_specificity(const Sheet& s, uint32_t list);
bool list_has_pseudo_element(const Sheet& s, uint32_t list);

} // namespace css
