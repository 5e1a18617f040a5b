// The CSS engine of the renderer: style sheets (rules, declarations, @media conditions) parsed
// into selector lists, and selectors matched against an element tree seen only through an
// adaptor. Entry points sheet_parse, match_selector. Covered by svg/test/css_test.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace css {

enum class Simple_Kind : uint8_t {
    Type,
    Universal,
    Id,
    Class,
    Attr,
    First_Child,
    Last_Child,
    Only_Child,
    First_Of_Type,
    Last_Of_Type,
    Root,
    Empty,
    Nth_Child,
    Nth_Last_Child,
    Not,
    Is,
    Never,
};
enum class Attr_Op : uint8_t { Exists, Equals, Includes, Dash, Prefix, Suffix, Substring };

struct Selector;

struct Simple {
    Simple_Kind kind = Simple_Kind::Universal;
    Attr_Op op = Attr_Op::Exists;
    bool ignore_case = false;
    std::string name;           // type, id, class or attribute name
    std::string value;          // attribute value
    int a = 0, b = 0;           // an+b of the nth pseudo-classes
    std::vector<Selector> list; // :not() and :is()
    // The enclosing rule's selector list, for "&" and a nested rule's implicit parent; shared
    // by every selector that names it, so deep nesting costs no copies.
    std::shared_ptr<const std::vector<Selector>> parent;
};

// A compound selector and the combinator that joins it to the compound on its left:
// ' ' descendant, '>' child, '+' next sibling, '~' later sibling, 0 for the leftmost.
struct Compound {
    std::vector<Simple> simples;
    char combinator = 0;
};

struct Selector {
    std::vector<Compound> compounds; // left to right
    uint32_t specificity = 0;        // ids << 20 | classes << 10 | types
    bool pseudo_element = false;
};

struct Declaration {
    std::string_view name;
    std::string_view value;
    bool important = false;
};

struct Rule {
    std::vector<Selector> selectors;
    std::vector<Declaration> decls;
};

// What the media queries of a sheet are evaluated against; past the viewport and the colour
// scheme, the renderer's fixed values: a screen at 1 dppx with a fine pointer that hovers,
// 8 bits a colour, scripting on, no preference asked for.
struct Media_Env {
    double width = 0, height = 0;
    bool dark = false;
    double device_width = 0, device_height = 0; // 0: as width and height
    double resolution = 1;                      // dppx
    enum Type : uint8_t { Screen, Print, Speech } type = Screen;
    bool reduced_motion = false, reduced_transparency = false, reduced_data = false;
    uint8_t contrast = 0; // 0 no preference, 1 more, 2 less, 3 custom
    bool hover = true, any_hover = true;
    uint8_t pointer = 2, any_pointer = 2; // 0 none, 1 coarse, 2 fine
    uint8_t color = 8, monochrome = 0;
    bool grid = false;
    uint8_t scripting = 1;
    bool slow_update = false, forced_colors = false, inverted_colors = false;
    bool standalone = false, wide_gamut = false;
};

struct Sheet {
    std::string text; // the sheet's text, comments blanked; declarations point into it
    std::vector<Rule> rules;
};

// Parses a sheet: style rules outside any @media whose queries fail in env, with the rules of
// @supports, @layer, @container, @scope and @starting-style as if they stood outside, and
// style rules nested in style rules (with "&" or an implicit parent) after their parent, in
// source order. The declarations of a nested group rule and those after a nested rule belong
// to no style rule and are not kept. @import is never followed.
void sheet_parse(std::string_view text, const Media_Env& env, Sheet& out);

// Parses a selector list (for tests and for :not); false when it is not one.
bool parse_selector_list(std::string_view text, std::vector<Selector>& out);

// The tree as the matcher sees it; elements are indices, -1 for none.
struct Element_Adaptor {
    const void* user;
    int32_t (*parent)(const void* user, int32_t e);
    int32_t (*prev_sibling)(const void* user, int32_t e);
    int32_t (*next_sibling)(const void* user, int32_t e);
    int32_t (*first_child)(const void* user, int32_t e);
    bool (*is_type)(const void* user, int32_t e, std::string_view name);
    bool (*has_id)(const void* user, int32_t e, std::string_view id);
    bool (*has_class)(const void* user, int32_t e, std::string_view cls);
    bool (*get_attr)(const void* user, int32_t e, std::string_view name, std::string_view* value);
    bool (*is_root)(const void* user, int32_t e);
    bool (*is_empty)(const void* user, int32_t e);
    bool (*same_type)(const void* user, int32_t a, int32_t b);
};

bool match_selector(const Selector& s, const Element_Adaptor& a, int32_t element);

} // namespace css
