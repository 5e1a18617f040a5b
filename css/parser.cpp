// The style-sheet parser: a sheet's tokens into the flat, pre-ordered rule array: style rules
// and keyframe rules (qualified rules), the at-rules with their preludes checked and read
// (media lists, layer names, namespaces, import media, keyframes and property names), blocks of
// declarations mixed with nested rules, and the runs of declarations after a nested rule as
// Nested_Decls rules. A piece that cannot be used is dropped by an undo mark and parsing goes
// on after it. Entry points parse_sheet, dump_sheet. Covered by css/test/sheet_test.cpp.
#include <cstdio>

#include "css/internal.h"

namespace css {

// The sizes are given by position, so their order here has to match the fields of Undo_Mark. A
// mark stays usable as long as the sheet only grows after it was taken.
Undo_Mark undo_mark(const Sheet& s) {
    return {s.rules.size(),          s.decls.size(),      s.selectors.size(),
            s.selector_lists.size(), s.steps.size(),      s.keyframe_offsets.size(),
            s.layer_names.size(),    s.media_lists.size()};
}

// Cuts the arrays back to the marked sizes, so whatever a failed rule appended disappears at once.
// Interned strings are not rolled back: ids already handed out stay valid and a later use of the
// same text finds them again. Parser state such as p.seen_rule and p.prefixes is not restored
// either, so callers change it only once a piece has been accepted.
void undo(Sheet& s, const Undo_Mark& m) {
    s.rules.resize(m.rules);
    s.decls.resize(m.decls);
    s.selectors.resize(m.selectors);
    s.selector_lists.resize(m.selector_lists);
    s.steps.resize(m.steps);
    s.keyframe_offsets.resize(m.keyframe_offsets);
    s.layer_names.resize(m.layer_names);
    // Media lists refer to entries in a second array, media_queries, so they go back through their
    // own function and not by a plain resize.
    media_store_undo(s, m.media_lists);
}

// Equal texts share one id, which is the index in s.strings. needs_copy must be true when text
// lies in a buffer that may die before the sheet does, such as a caller's local string.
uint32_t intern_string(Parser& p, std::string_view text, bool needs_copy) {
    if (auto it = p.interned.find(text); it != p.interned.end()) return it->second;
    Sheet& s = *p.sheet;
    if (needs_copy) {
        s.owned_strings.emplace_back(text);
        // From here on the view refers to the sheet's copy, so both the string table and the map
        // key outlive the caller's buffer.
        text = s.owned_strings.back();
    }
    uint32_t id = uint32_t(s.strings.size());
    s.strings.push_back(text);
    p.interned.emplace(text, id);
    return id;
}

// The result may point into `store`, so it is valid only while `store` lives and is not reused.
std::string_view value_of(const Parser& p, uint32_t token, std::string& store) {
    return token_value(p.source, *p.tokens, token, store);
}

uint32_t intern_token(Parser& p, uint32_t token) {
    std::string store;
    std::string_view v = value_of(p, token, store);
    // A value decoded into `store`, or a URL's, may not be a slice of the source.
    bool in_source =
        v.data() >= p.source.data() && v.data() + v.size() <= p.source.data() + p.source.size();
    return intern_string(p, v, !in_source);
}

// Changes ASCII letters only; bytes outside A to Z, including those of multi-byte characters, pass
// through as they are.
std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

// Steps over one component: a single token, or a block with all its contents. For an opener, extra
// holds the index of its closing token, so "(a)" at tokens 5 to 7 gives 8. An unclosed block has
// the Eof token there, and that index is returned unchanged, so a walk made of these steps stops
// on Eof and does not run beyond the array.
uint32_t past_component(const Parser& p, uint32_t i) {
    const Tokens& t = *p.tokens;
    if (t.kinds[i] == Token_Kind::Eof) return i;
    if (is_block_opener(t.kinds[i])) {
        uint32_t close = t.extra[i];
        return t.kinds[close] == Token_Kind::Eof ? close : close + 1;
    }
    return i + 1;
}

namespace {

enum class Body_Mode : uint8_t { Rules, Nested, Declarations, Page, Keyframes };

bool is_group(Rule_Kind k) {
    return k == Rule_Kind::Media || k == Rule_Kind::Supports || k == Rule_Kind::Container ||
           k == Rule_Kind::Layer_Block || k == Rule_Kind::Scope || k == Rule_Kind::Starting_Style;
}

// Returns an index and not a reference, because adding further rules can move the array. The rule
// starts with no descendants (end is index + 1) and with an empty declaration range.
uint32_t new_rule(Sheet& s, Rule_Kind kind, int32_t parent) {
    Rule r;
    r.kind = kind;
    r.parent = parent;
    uint32_t index = uint32_t(s.rules.size());
    r.end = index + 1;
    r.decl_start = r.decl_end = uint32_t(s.decls.size());
    s.rules.push_back(r);
    return index;
}

// [first, end) without Whitespace tokens at either end.
void trim_range(const Parser& p, uint32_t* first, uint32_t* end) {
    while (*first < *end && kind_at(p, *first) == Token_Kind::Whitespace) ++*first;
    while (*end > *first && kind_at(p, *end - 1) == Token_Kind::Whitespace) --*end;
}

// The walk starts at `rule` itself, so a Style rule counts as its own ancestor here. Passing -1,
// the top level, gives false.
bool has_style_ancestor(const Sheet& s, int32_t rule) {
    for (int32_t r = rule; r >= 0; r = s.rules[size_t(r)].parent)
        if (s.rules[size_t(r)].kind == Rule_Kind::Style) return true;
    return false;
}

// At least one character must follow the dashes, so "--" alone is not a custom name.
bool is_custom_name(const Parser& p, uint32_t token) {
    std::string store;
    std::string_view v = value_of(p, token, store);
    return v.size() >= 3 && v[0] == '-' && v[1] == '-';
}

// Does nothing unless pos is on a '{', so the paths that drop a rule can call it without checking
// how the prelude ended.
void skip_block_at(Parser& p) {
    if (kind_at(p, p.pos) == Token_Kind::Open_Curly) p.pos = past_component(p, p.pos);
}

void consume_block_contents(Parser& p, uint32_t rule, Body_Mode mode);

// ---- declarations ----

// A declaration at pos (an Ident): appended to `pending` with pos on the ';', '}' or Eof that
// ends it; false, pos unchanged, when the tokens are not one.
bool read_declaration(Parser& p, std::vector<Declaration>& pending) {
    const Tokens& t = *p.tokens;
    // `last` is the index of the final Eof token and serves as the bound for skipping whitespace.
    uint32_t name = p.pos, last = uint32_t(t.size() - 1);
    if (kind_at(p, name) != Token_Kind::Ident) return false;
    uint32_t i = skip_ws(p, name + 1, last);
    if (kind_at(p, i) != Token_Kind::Colon) return false;
    uint32_t vs = skip_ws(p, i + 1, last), ve = vs;
    bool curly = false;
    // Blocks are stepped over whole, so a ';' or '}' inside brackets does not end the value. A
    // value of no tokens, as in "color:;", is accepted with an empty range.
    while (true) {
        Token_Kind k = kind_at(p, ve);
        if (k == Token_Kind::Semicolon || k == Token_Kind::Close_Curly || k == Token_Kind::Eof)
            break;
        if (k == Token_Kind::Open_Curly) curly = true;
        ve = past_component(p, ve);
    }
    // Kept before the trailing whitespace is trimmed off, because pos has to land on the
    // terminator and not on the end of the value.
    uint32_t stop = ve;
    while (ve > vs && kind_at(p, ve - 1) == Token_Kind::Whitespace) --ve;
    Declaration d{name, false, vs, ve};
    // Looks backwards for '!' and "important" with optional whitespace between them. For "red !
    // important" the walk goes from the Ident to the '!' and then past the space before it, which
    // leaves value_end just after "red".
    if (ve - vs >= 2 && kind_at(p, ve - 1) == Token_Kind::Ident &&
        token_is(p.source, t, ve - 1, "important")) {
        uint32_t j = ve - 1;
        while (j > vs && kind_at(p, j - 1) == Token_Kind::Whitespace) --j;
        if (j > vs && is_delim(p, j - 1, ve, '!')) {
            d.important = true;
            uint32_t e = j - 1;
            while (e > vs && kind_at(p, e - 1) == Token_Kind::Whitespace) --e;
            d.value_end = e;
        }
    }
    // A value holding a {} block among other components is a nested rule's prelude and block,
    // except in a custom property.
    if (curly && d.value_end > d.value_start && !is_custom_name(p, name)) {
        int components = 0;
        bool block = false;
        for (uint32_t j = d.value_start; j < d.value_end; j = past_component(p, j)) {
            if (kind_at(p, j) == Token_Kind::Whitespace) continue;
            ++components;
            if (kind_at(p, j) == Token_Kind::Open_Curly) block = true;
        }
        if (block && components >= 2) return false;
    }
    pending.push_back(d);
    p.pos = stop;
    return true;
}

// Moves every rule from `at` on one place up and puts a Nested_Decls rule for decls
// [start, end) there.
void inject_rule(Sheet& s, uint32_t parent, uint32_t at, uint32_t start, uint32_t end) {
    for (size_t r = at; r < s.rules.size(); ++r) {
        ++s.rules[r].end;
        // Only links to moved rules shift. A direct child of the enclosing rule has a parent below
        // `at` and keeps it.
        if (s.rules[r].parent >= int32_t(at)) ++s.rules[r].parent;
    }
    // Selectors carry the index of their rule, so they have to move along with the rules.
    for (Selector& sel : s.selectors)
        if (sel.rule >= int32_t(at)) ++sel.rule;
    Rule r;
    r.kind = Rule_Kind::Nested_Decls;
    r.parent = int32_t(parent);
    r.end = at + 1;
    r.decl_start = start;
    r.decl_end = end;
    s.rules.insert(s.rules.begin() + at, r);
}

// Stores the pending declarations: the first run is the rule's own, a later run (after a nested
// rule) becomes a Nested_Decls child at `at`.
void place_run(Parser& p, uint32_t rule, std::vector<Declaration>& pending, bool* placed,
               uint32_t at) {
    Sheet& s = *p.sheet;
    // With nothing pending there is no range to store, but a nested rule has still gone by.
    // Marking the run as placed makes "color: red" in ".a { .b {} color: red }" a Nested_Decls
    // rule after .b and not part of .a's own range.
    if (pending.empty()) {
        *placed = true;
        return;
    }
    uint32_t start = uint32_t(s.decls.size());
    // Declarations are stored when their run is closed, not when they are read. In ".a { x:1; .b {
    // y:2 } }" y gets slot 0 and x slot 1, so declaration ranges do not rise with the rule index.
    s.decls.insert(s.decls.end(), pending.begin(), pending.end());
    uint32_t end = uint32_t(s.decls.size());
    pending.clear();
    if (!*placed) {
        *placed = true;
        s.rules[rule].decl_start = start;
        s.rules[rule].decl_end = end;
        return;
    }
    inject_rule(s, rule, at, start, end);
}

// ---- qualified rules ----

// A keyframe rule's prelude: "from", "to" and percentages from 0 to 100, comma-separated.
bool parse_keyframe_selector(Parser& p, Rule& r, uint32_t first, uint32_t end) {
    if (first >= end) return false;
    Sheet& s = *p.sheet;
    for (uint32_t i = first;;) {
        i = skip_ws(p, i, end);
        // Reached for a prelude that ends in a comma, which makes the whole list invalid.
        if (i >= end) return false;
        float offset;
        if (kind_at(p, i) == Token_Kind::Ident && token_is(p.source, *p.tokens, i, "from")) {
            offset = 0;
        } else if (kind_at(p, i) == Token_Kind::Ident && token_is(p.source, *p.tokens, i, "to")) {
            offset = 1;
        } else if (kind_at(p, i) == Token_Kind::Percentage) {
            double v = number_value(*p.tokens, i);
            // Written as a negated range test so that a value that is not a number fails as well.
            if (!(v >= 0 && v <= 100)) return false;
            offset = float(v / 100);
        } else {
            return false;
        }
        s.keyframe_offsets.push_back(offset);
        ++r.value2;
        i = skip_ws(p, i + 1, end);
        if (i == end) return true;
        if (kind_at(p, i) != Token_Kind::Comma) return false;
        ++i;
    }
}

// 0: nothing was taken as a rule; 1: a rule was read and dropped; 2: a rule was added.
uint8_t parse_qualified(Parser& p, bool nested, bool semicolon_ends, int32_t parent) {
    Sheet& s = *p.sheet;
    uint32_t first = p.pos;
    for (;;) {
        Token_Kind k = kind_at(p, p.pos);
        if (k == Token_Kind::Eof) return 0;
        if (k == Token_Kind::Open_Curly) break;
        // pos is left on the ';' for the block loop to step over. At the top level semicolon_ends
        // is false, so a ';' becomes part of the prelude and "a; b {}" is judged as one rule.
        if (k == Token_Kind::Semicolon && semicolon_ends) return 0;
        // Inside a block the '}' belongs to the enclosing rule and must be left for it. At the top
        // level a stray one is taken into the prelude.
        if (k == Token_Kind::Close_Curly && nested) return 0;
        p.pos = past_component(p, p.pos);
    }
    uint32_t end = p.pos;
    trim_range(p, &first, &end);
    // "--x: ..." that looks like a rule is a custom property where a rule may not stand.
    if (first < end && kind_at(p, first) == Token_Kind::Ident && is_custom_name(p, first)) {
        uint32_t n = skip_ws(p, first + 1, end);
        if (n < end && kind_at(p, n) == Token_Kind::Colon) {
            if (!nested) {
                skip_block_at(p);
                return 0;
            }
            // Where declarations are allowed, read_declaration has already taken such a name, so
            // this is reached in bodies that hold rules only. Everything up to and including the
            // next ';' is passed over, or up to the '}' that ends the body.
            for (;;) {
                Token_Kind k = kind_at(p, p.pos);
                if (k == Token_Kind::Close_Curly || k == Token_Kind::Eof) return 0;
                if (k == Token_Kind::Semicolon) {
                    ++p.pos;
                    return 0;
                }
                p.pos = past_component(p, p.pos);
            }
        }
    }
    Rule_Kind pk = parent >= 0 ? s.rules[size_t(parent)].kind : Rule_Kind::Style;
    // The bodies of these kinds hold no nested qualified rules, so the block is skipped before
    // anything is added to the sheet.
    if (parent >= 0 &&
        (pk == Rule_Kind::Import || pk == Rule_Kind::Namespace || pk == Rule_Kind::Font_Face ||
         pk == Rule_Kind::Property || pk == Rule_Kind::Counter_Style || pk == Rule_Kind::Keyframe ||
         pk == Rule_Kind::Page || pk == Rule_Kind::Margin_Box)) {
        skip_block_at(p);
        return 1;
    }
    Undo_Mark mark = undo_mark(s);
    // Limits the recursion between this function, parse_atrule and consume_block_contents.
    // Skipping the block goes through the matched bracket index and does not recurse.
    if (p.depth >= k_max_nesting) {
        skip_block_at(p);
        return 1;
    }
    bool keyframe = parent >= 0 && pk == Rule_Kind::Keyframes;
    uint32_t r = new_rule(s, keyframe ? Rule_Kind::Keyframe : Rule_Kind::Style, parent);
    s.rules[r].prelude_start = first;
    s.rules[r].prelude_end = end;
    Body_Mode mode = Body_Mode::Declarations;
    if (keyframe) {
        // Must be set before the selector is read, as it records where this rule's offsets begin.
        s.rules[r].value = int32_t(s.keyframe_offsets.size());
        if (!parse_keyframe_selector(p, s.rules[r], first, end)) {
            undo(s, mark);
            skip_block_at(p);
            return 1;
        }
    } else {
        // The nearest Style ancestor supplies the parent selectors, however many group rules lie
        // between. In ".a { @media print { .b {} } }" the list handed on for .b is that of .a.
        int32_t parent_list = -1;
        for (int32_t a = parent; a >= 0; a = s.rules[size_t(a)].parent)
            if (s.rules[size_t(a)].kind == Rule_Kind::Style) {
                parent_list = s.rules[size_t(a)].selectors;
                break;
            }
        uint32_t list;
        ++p.depth;
        bool ok = parse_selector_list(p, first, end, int32_t(r), false, false, parent_list,
                                      has_style_ancestor(s, parent), &list);
        --p.depth;
        if (!ok) {
            undo(s, mark);
            skip_block_at(p);
            return 1;
        }
        s.rules[r].selectors = int32_t(list);
        // Set only after the selectors were accepted, so a dropped style rule does not shut out a
        // later @import or @namespace.
        p.seen_rule = true;
        mode = Body_Mode::Nested;
    }
    s.rules[r].flags |= Has_Block;
    ++p.pos; // the '{'
    ++p.depth;
    consume_block_contents(p, r, mode);
    --p.depth;
    // The contents end on '}' or on Eof, and Eof must not be passed.
    if (kind_at(p, p.pos) == Token_Kind::Close_Curly) ++p.pos;
    // Known only now: the descendants, including any injected Nested_Decls rules, fill the places
    // from r + 1 up to this end.
    s.rules[r].end = uint32_t(s.rules.size());
    return 2;
}

// ---- at-rules ----

const char* const k_margin_boxes[] = {
    "top-left-corner",    "top-left",    "top-center",    "top-right",    "top-right-corner",
    "bottom-left-corner", "bottom-left", "bottom-center", "bottom-right", "bottom-right-corner",
    "left-top",           "left-middle", "left-bottom",   "right-top",    "right-middle",
    "right-bottom"};

bool is_margin_box(const Parser& p, uint32_t token) {
    for (const char* name : k_margin_boxes)
        if (token_is(p.source, *p.tokens, token, name)) return true;
    return false;
}

// Reads the comma-separated names of the statement form. "a.b, c" stores "a.b" and "c" and adds 2
// to r.value2, with r.value at the first. A dot must touch the names on both sides, so "a . b"
// fails.
bool parse_layer_names(Parser& p, Rule& r, uint32_t first, uint32_t end) {
    if (first >= end) return false;
    Sheet& s = *p.sheet;
    r.value = int32_t(s.layer_names.size());
    for (uint32_t i = first;;) {
        i = skip_ws(p, i, end);
        if (i >= end || kind_at(p, i) != Token_Kind::Ident) return false;
        std::string store, name(value_of(p, i, store));
        ++i;
        while (is_delim(p, i, end, '.') && i + 1 < end && kind_at(p, i + 1) == Token_Kind::Ident) {
            name += '.';
            name += value_of(p, i + 1, store);
            i += 2;
        }
        // The name was put together in a local string, so the sheet needs its own copy.
        s.layer_names.push_back(intern_string(p, name, true));
        ++r.value2;
        i = skip_ws(p, i, end);
        if (i == end) return true;
        if (kind_at(p, i) != Token_Kind::Comma) return false;
        ++i;
        // Refuses a trailing comma, as in "a, b,".
        if (skip_ws(p, i, end) == end) return false;
    }
}

// Accepts an optional prefix and then the address as a string, a Url token or url() around a
// string. Without a prefix r.value is -1, which marks the default namespace.
bool check_namespace(Parser& p, Rule& r, uint32_t first, uint32_t end) {
    if (first >= end) return false;
    int32_t prefix = -1;
    uint32_t i = first;
    if (kind_at(p, i) == Token_Kind::Ident) {
        prefix = int32_t(intern_token(p, i));
        i = skip_ws(p, i + 1, end);
        // A prefix with no address after it is not a namespace rule.
        if (i >= end) return false;
    }
    int32_t uri;
    Token_Kind k = kind_at(p, i);
    if (k == Token_Kind::String) {
        uri = int32_t(intern_token(p, i));
        ++i;
    } else if (k == Token_Kind::Url) {
        std::string store;
        uri = int32_t(intern_string(p, url_value(p.source, *p.tokens, i, store), true));
        ++i;
    } else if (k == Token_Kind::Function && token_is(p.source, *p.tokens, i, "url")) {
        uint32_t close = p.tokens->extra[i];
        uint32_t in = skip_ws(p, i + 1, close);
        if (close == i + 1 || in >= close || kind_at(p, in) != Token_Kind::String) return false;
        uri = int32_t(intern_token(p, in));
        i = past_component(p, i);
    } else {
        return false;
    }
    if (skip_ws(p, i, end) != end) return false;
    r.value = prefix;
    r.value2 = uri;
    // Done last because undo does not cover p.prefixes; a prefix from a prelude that failed would
    // otherwise stay known.
    if (prefix >= 0) p.prefixes.push_back(p.sheet->strings[size_t(prefix)]);
    return true;
}

// Checks the parts in their fixed order: address, layer, supports, media. Only the media list is
// stored. For "\"a.css\" layer(x) screen" the string and the layer part are stepped over and the
// list is read from "screen"; the other parts can still be reached through the prelude range.
bool parse_import(Parser& p, Rule& r, uint32_t first, uint32_t end) {
    if (first >= end) return false;
    uint32_t i = first;
    Token_Kind k = kind_at(p, i);
    if (k == Token_Kind::Url || k == Token_Kind::String) ++i;
    else if (k == Token_Kind::Function && token_is(p.source, *p.tokens, i, "url"))
        i = past_component(p, i);
    else return false;
    i = skip_ws(p, i, end);
    if (i < end && (kind_at(p, i) == Token_Kind::Ident || kind_at(p, i) == Token_Kind::Function) &&
        token_is(p.source, *p.tokens, i, "layer"))
        i = skip_ws(p, past_component(p, i), end);
    if (i < end && kind_at(p, i) == Token_Kind::Function &&
        token_is(p.source, *p.tokens, i, "supports"))
        i = skip_ws(p, past_component(p, i), end);
    r.value = i < end ? parse_media_list(p, i, end) : No_List;
    return true;
}

// The name must be exactly one token. As a string it may be any text, even "none"; as an
// identifier it may not be "none" or one of the CSS-wide keywords tested below, which would be
// ambiguous where the name is used.
bool parse_keyframes_name(Parser& p, Rule& r, uint32_t first, uint32_t end) {
    if (end != first + 1) return false;
    if (kind_at(p, first) == Token_Kind::String) {
        r.value = int32_t(intern_token(p, first));
        return true;
    }
    if (kind_at(p, first) != Token_Kind::Ident) return false;
    r.value = int32_t(intern_token(p, first));
    if (token_is(p.source, *p.tokens, first, "none")) return false;
    std::string store;
    uint16_t kw = keyword_index(value_of(p, first, store));
    return kw != Kw_Inherit && kw != Kw_Initial && kw != Kw_Revert && kw != Kw_Revert_Layer &&
           kw != Kw_Unset;
}

// Expects a trimmed range, so first == end means an empty prelude. r refers into s.rules, so
// nothing called from here may add a rule. When the answer is false, values already written to r
// do not matter, as the caller removes the rule.
bool check_prelude(Parser& p, Rule& r, uint32_t first, uint32_t end) {
    switch (r.kind) {
    case Rule_Kind::Media: r.value = parse_media_list(p, first, end); return true;
    case Rule_Kind::Supports: return first < end;
    case Rule_Kind::Layer_Block:
        // A layer block without a name is anonymous and leaves r.value as it was.
        if (first == end) return true;
        if (end != first + 1 || kind_at(p, first) != Token_Kind::Ident) return false;
        r.value = int32_t(intern_token(p, first));
        return true;
    case Rule_Kind::Layer_Statement: return parse_layer_names(p, r, first, end);
    case Rule_Kind::Import: return parse_import(p, r, first, end);
    case Rule_Kind::Namespace: return check_namespace(p, r, first, end);
    case Rule_Kind::Font_Face: return first == end;
    case Rule_Kind::Property:
        if (end != first + 1 || kind_at(p, first) != Token_Kind::Ident || !is_custom_name(p, first))
            return false;
        r.value = int32_t(intern_token(p, first));
        return true;
    case Rule_Kind::Counter_Style:
        if (end != first + 1 || kind_at(p, first) != Token_Kind::Ident) return false;
        r.value = int32_t(intern_token(p, first));
        return true;
    case Rule_Kind::Keyframes: return parse_keyframes_name(p, r, first, end);
    default: return true; // container, scope, starting-style, page, margin boxes: kept as ranges
    }
}

// Whether an at-rule of this kind may stand under `parent`.
bool placement_ok(const Parser& p, Rule_Kind kind, int32_t parent, bool block) {
    const Sheet& s = *p.sheet;
    bool top = parent < 0;
    // Style stands in for the missing parent at the top level, so the tests below ask `top` before
    // they rely on pk.
    Rule_Kind pk = top ? Rule_Kind::Style : s.rules[size_t(parent)].kind;
    if (is_group(kind)) return block && (top || pk == Rule_Kind::Style || is_group(pk));
    switch (kind) {
    case Rule_Kind::Layer_Statement: return top || is_group(pk);
    case Rule_Kind::Import:
    // These must come before other rules. Layer statements do not set seen_rule, so "@layer a;"
    // may precede an @import.
    case Rule_Kind::Namespace: return top && !block && !p.seen_rule;
    case Rule_Kind::Font_Face:
    case Rule_Kind::Property:
    case Rule_Kind::Counter_Style:
    case Rule_Kind::Keyframes:
    case Rule_Kind::Page:
        // The style check covers the whole chain of parents, so "@font-face" is refused in a
        // @media block that itself lies in a style rule, although Media is an allowed direct
        // parent.
        return block && !has_style_ancestor(s, parent) &&
               (top || pk == Rule_Kind::Media || pk == Rule_Kind::Supports ||
                pk == Rule_Kind::Container || pk == Rule_Kind::Layer_Block ||
                pk == Rule_Kind::Scope);
    // parse_atrule assigns this kind only when the parent is a Page rule, so the parent needs no
    // second test.
    case Rule_Kind::Margin_Box: return block;
    default: return false;
    }
}

// "layer" is listed in its block form; parse_atrule turns it into Layer_Statement when no block
// follows. The prefixed keyframes names share the plain kind, so only start_token still tells them
// apart.
const struct {
    const char* name;
    Rule_Kind kind;
} k_at_rules[] = {
    {"media", Rule_Kind::Media},
    {"supports", Rule_Kind::Supports},
    {"container", Rule_Kind::Container},
    {"layer", Rule_Kind::Layer_Block},
    {"scope", Rule_Kind::Scope},
    {"starting-style", Rule_Kind::Starting_Style},
    {"import", Rule_Kind::Import},
    {"namespace", Rule_Kind::Namespace},
    {"font-face", Rule_Kind::Font_Face},
    {"property", Rule_Kind::Property},
    {"counter-style", Rule_Kind::Counter_Style},
    {"keyframes", Rule_Kind::Keyframes},
    {"-webkit-keyframes", Rule_Kind::Keyframes},
    {"-moz-keyframes", Rule_Kind::Keyframes},
    {"page", Rule_Kind::Page},
};

// Starts on the at-keyword and returns true only if a rule was added. In either case pos ends up
// past the ';' or the block, or on the enclosing '}' or Eof, so the caller can simply go on from
// there.
bool parse_atrule(Parser& p, bool nested, int32_t parent) {
    Sheet& s = *p.sheet;
    uint32_t start = p.pos++;
    bool block = false;
    uint32_t stop;
    for (;;) {
        Token_Kind k = kind_at(p, p.pos);
        // Brackets are passed whole, so a ';' or '{' within them does not end the prelude.
        if (k == Token_Kind::Function || k == Token_Kind::Open_Square ||
            k == Token_Kind::Open_Paren) {
            p.pos = past_component(p, p.pos);
            continue;
        }
        if (k == Token_Kind::Eof) {
            stop = p.pos;
            break;
        }
        if (k == Token_Kind::Semicolon) {
            stop = p.pos++;
            break;
        }
        if (k == Token_Kind::Open_Curly) {
            stop = p.pos;
            block = true;
            break;
        }
        if (k == Token_Kind::Close_Curly && nested) {
            stop = p.pos;
            break;
        }
        ++p.pos;
    }
    uint32_t first = start + 1, end = stop;
    trim_range(p, &first, &end);
    Undo_Mark mark = undo_mark(s);
    bool known = false;
    Rule_Kind kind = Rule_Kind::Style;
    for (const auto& a : k_at_rules)
        if (token_is(p.source, *p.tokens, start, a.name)) {
            kind = a.kind;
            known = true;
            break;
        }
    if (known && kind == Rule_Kind::Layer_Block && !block) kind = Rule_Kind::Layer_Statement;
    if (!known && parent >= 0 && s.rules[size_t(parent)].kind == Rule_Kind::Page &&
        is_margin_box(p, start)) {
        kind = Rule_Kind::Margin_Box;
        known = true;
    }
    // All of this is tested before a rule exists, so a refusal only has to step over the block;
    // the ';' of a statement was consumed above.
    if (!known || !placement_ok(p, kind, parent, block) || (block && p.depth >= k_max_nesting)) {
        if (block) skip_block_at(p);
        return false;
    }
    uint32_t r = new_rule(s, kind, parent);
    s.rules[r].start_token = int32_t(start);
    s.rules[r].prelude_start = first;
    s.rules[r].prelude_end = end;
    if (block) s.rules[r].flags |= Has_Block;
    if (!check_prelude(p, s.rules[r], first, end)) {
        if (block) skip_block_at(p);
        undo(s, mark);
        return false;
    }
    // Import, namespace and layer statements leave the place for further imports open. A rule that
    // was dropped has already returned and does not close it.
    if (kind != Rule_Kind::Layer_Statement && kind != Rule_Kind::Namespace &&
        kind != Rule_Kind::Import)
        p.seen_rule = true;
    if (block) {
        Body_Mode mode;
        if (is_group(kind))
            mode = has_style_ancestor(s, parent) ? Body_Mode::Nested : Body_Mode::Rules;
        else if (kind == Rule_Kind::Keyframes) mode = Body_Mode::Keyframes;
        else if (kind == Rule_Kind::Page) mode = Body_Mode::Page;
        else mode = Body_Mode::Declarations;
        ++p.pos;
        ++p.depth;
        consume_block_contents(p, r, mode);
        --p.depth;
        if (kind_at(p, p.pos) == Token_Kind::Close_Curly) ++p.pos;
    }
    s.rules[r].end = uint32_t(s.rules.size());
    return true;
}

// Reads up to the closing '}' or Eof and leaves pos on it for the caller. Declarations collect in
// `pending` until a nested rule has been added or the body ends, and place_run then gives them
// their place.
void consume_block_contents(Parser& p, uint32_t rule, Body_Mode mode) {
    std::vector<Declaration> pending;
    pending.reserve(8);
    bool placed = false;
    bool rules_only = mode == Body_Mode::Rules || mode == Body_Mode::Keyframes;
    for (;;) {
        Token_Kind k = kind_at(p, p.pos);
        if (k == Token_Kind::Eof || k == Token_Kind::Close_Curly) {
            place_run(p, rule, pending, &placed, uint32_t(p.sheet->rules.size()));
            return;
        }
        if (k == Token_Kind::At_Keyword) {
            // The index the nested rule will get, taken before it is parsed: the run that came
            // before it has to be put in at this place.
            uint32_t n = uint32_t(p.sheet->rules.size());
            // A dropped rule does not close the run, so the declarations on both sides of it stay
            // together in one range.
            if (parse_atrule(p, true, int32_t(rule))) place_run(p, rule, pending, &placed, n);
            continue;
        }
        if (k == Token_Kind::Whitespace || k == Token_Kind::Semicolon) {
            ++p.pos;
            continue;
        }
        // A declaration is tried first. If the tokens are not one, pos is unchanged and they are
        // read again as a nested rule.
        if (!rules_only && read_declaration(p, pending)) continue;
        uint32_t n = uint32_t(p.sheet->rules.size());
        if (parse_qualified(p, true, true, int32_t(rule)) == 2)
            place_run(p, rule, pending, &placed, n);
    }
}

} // namespace

// Names that are slices of the source are interned without an owned copy, so `text` has to stay
// alive as long as the sheet is used.
std::unique_ptr<Sheet> parse_sheet(std::string_view text) {
    auto sheet = std::make_unique<Sheet>();
    sheet->source = text;
    sheet->tokens = tokenize(text);
    Parser p;
    p.sheet = sheet.get();
    p.source = text;
    p.tokens = &sheet->tokens;
    p.interned.reserve(64);
    size_t n = sheet->tokens.size();
    // Starting guesses from the token count: 2400 tokens reserve 104 rules and 304 declarations.
    // The arrays may still grow, so references into them must not be held while rules are added.
    sheet->rules.reserve(n / 24 + 4);
    sheet->decls.reserve(n / 8 + 4);
    for (;;) {
        Token_Kind k = kind_at(p, p.pos);
        if (k == Token_Kind::Eof) break;
        // The result can be ignored, because there are no pending declarations at the top level to
        // split.
        if (k == Token_Kind::At_Keyword) parse_atrule(p, false, -1);
        else if (k == Token_Kind::Whitespace || k == Token_Kind::Cdo || k == Token_Kind::Cdc)
            ++p.pos;
        else parse_qualified(p, false, false, -1);
    }
    return sheet;
}

// ---- dumps ----

namespace {

// Indexed by Rule_Kind, so the names must follow the order of the enum. The assertion below checks
// their number, not their order.
const char* const k_rule_names[] = {
    "style",       "decls",         "media",          "supports", "container", "layer",
    "layer-names", "scope",         "starting-style", "import",   "namespace", "font-face",
    "property",    "counter-style", "keyframes",      "keyframe", "page",      "margin-box"};
static_assert(sizeof k_rule_names / sizeof *k_rule_names == size_t(Rule_Kind::Margin_Box) + 1);

// Copies the source from the start of the first token to the end of the last, so whatever was
// written between them is kept as it was.
std::string range_text(const Sheet& s, uint32_t first, uint32_t end) {
    if (first >= end) return {};
    const Tokens& t = s.tokens;
    return std::string(s.source.substr(t.starts[first], t.ends[end - 1] - t.starts[first]));
}

// Gives "-" for a value that was not set, such as the prefix of a default namespace.
std::string string_of(const Sheet& s, int32_t id) {
    return id >= 0 && size_t(id) < s.strings.size() ? std::string(s.strings[size_t(id)]) : "-";
}

} // namespace

// Writes one line for each rule in array order, indented by two spaces per ancestor, so the
// pre-ordered array reads as a tree. Declarations follow in braces, with '!' after an important
// one, as in "{ color:red; margin:0! }".
std::string dump_sheet(const Sheet& s) {
    std::string out;
    char buf[64];
    for (size_t i = 0; i < s.rules.size(); ++i) {
        const Rule& r = s.rules[i];
        for (int32_t a = r.parent; a >= 0; a = s.rules[size_t(a)].parent) out += "  ";
        out += k_rule_names[size_t(r.kind)];
        switch (r.kind) {
        case Rule_Kind::Style: {
            // The index is valid for each Style rule, as parse_qualified removes a rule whose
            // selector list failed.
            const Span& l = s.selector_lists[size_t(r.selectors)];
            for (uint32_t k = 0; k < l.count; ++k)
                out += (k ? ", " : " ") + dump_selector(s, l.first + k);
            break;
        }
        case Rule_Kind::Media:
        case Rule_Kind::Import:
            if (r.value >= 0) {
                const Media_List& m = s.media_lists[size_t(r.value)];
                out += " [";
                for (int32_t q = 0; q < m.count; ++q)
                    out += (q ? ", " : "") + media_text(s, s.media_queries[m.first + size_t(q)]);
                out += "]";
            }
            break;
        case Rule_Kind::Layer_Block:
        case Rule_Kind::Property:
        case Rule_Kind::Counter_Style:
        case Rule_Kind::Keyframes: out += " " + string_of(s, r.value); break;
        case Rule_Kind::Layer_Statement:
            // value is the first entry and value2 the count, the same layout parse_layer_names
            // wrote; keyframe offsets below use it too.
            for (int32_t k = 0; k < r.value2; ++k)
                out += (k ? "," : " ") + string_of(s, int32_t(s.layer_names[size_t(r.value + k)]));
            break;
        case Rule_Kind::Namespace:
            out += " " + string_of(s, r.value) + " " + string_of(s, r.value2);
            break;
        case Rule_Kind::Keyframe:
            for (int32_t k = 0; k < r.value2; ++k) {
                // Offsets are printed as fractions, so 50% appears as 0.5.
                std::snprintf(buf, sizeof buf, "%s%g", k ? "," : " ",
                              double(s.keyframe_offsets[size_t(r.value + k)]));
                out += buf;
            }
            break;
        case Rule_Kind::Supports:
        case Rule_Kind::Container:
        case Rule_Kind::Scope:
        case Rule_Kind::Page:
        case Rule_Kind::Margin_Box:
            if (r.prelude_end > r.prelude_start)
                out += " (" + range_text(s, r.prelude_start, r.prelude_end) + ")";
            break;
        default: break;
        }
        if (r.decl_end > r.decl_start) {
            out += " {";
            for (uint32_t d = r.decl_start; d < r.decl_end; ++d) {
                const Declaration& dc = s.decls[d];
                std::string store;
                out += std::string(d > r.decl_start ? "; " : " ") +
                       std::string(token_value(s.source, s.tokens, dc.name, store)) + ":" +
                       range_text(s, dc.value_start, dc.value_end) + (dc.important ? "!" : "");
            }
            out += " }";
        }
        out += '\n';
    }
    return out;
}

} // namespace css
