// The CSS engine's records: a style sheet parsed into one flat, pre-ordered array of rules
// (style rules, at-rules and their blocks) with declarations, compiled selectors, interned
// strings, keyframe offsets, layer names and media lists, all naming their parts by token
// index; the selector matcher over an element tree seen only through an adaptor; media lists
// evaluated against an environment; the value-keyword index. Entry points parse_sheet,
// selector_matches, media_list_holds, keyword_index, dump_sheet.
// Covered by css/test/sheet_test.cpp, css/test/selector_test.cpp and css/test/match_test.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "css/tokenizer.h"

namespace css {

enum class Rule_Kind : uint8_t {
    Style,
    Nested_Decls,
    Media,
    Supports,
    Container,
    Layer_Block,
    Layer_Statement,
    Scope,
    Starting_Style,
    Import,
    Namespace,
    Font_Face,
    Property,
    Counter_Style,
    Keyframes,
    Keyframe,
    Page,
    Margin_Box,
};

enum Rule_Flags : uint8_t { Has_Block = 0x01 };

// What value and value2 hold depends on the kind: a media list (Media, Import), a name's
// string id (Layer_Block, Property, Counter_Style, Keyframes), the first layer name and their
// count (Layer_Statement), the prefix and URI ids (Namespace), the first keyframe offset and
// their count (Keyframe); -1 and 0 otherwise.
struct Rule {
    Rule_Kind kind = Rule_Kind::Style;
    uint8_t flags = 0;
    int32_t parent = -1;
    uint32_t end = 0;         // one past the last descendant
    int32_t start_token = -1; // an at-rule's at-keyword
    uint32_t prelude_start = 0, prelude_end = 0;
    uint32_t decl_start = 0, decl_end = 0;
    int32_t selectors = -1; // a style rule's selector list
    int32_t value = -1;
    int32_t value2 = 0;
};

struct Declaration {
    uint32_t name = 0; // the property name's Ident token
    bool important = false;
    uint32_t value_start = 0, value_end = 0; // tokens, white space and "!important" trimmed
};

enum class Key_Kind : uint8_t { None, Type, Class, Id };
enum class Combinator : uint8_t { None, Descendant, Child, Next_Sibling, Subsequent_Sibling };
enum class Pseudo_Element : uint8_t {
    None,
    Before,
    After,
    Marker,
    Placeholder,
    Selection,
    First_Line,
    First_Letter,
    Backdrop,
    File_Selector_Button,
};

// One complex selector: its steps run from the subject compound leftwards.
struct Selector {
    uint32_t steps_start = 0, steps_count = 0;
    uint32_t specificity = 0; // ids << 20 | classes << 10 | types, each saturating at 1023
    int32_t key_string = -1;
    Key_Kind key_kind = Key_Kind::None;
    Pseudo_Element pseudo_element = Pseudo_Element::None;
    Combinator relative = Combinator::None; // inside :has(): how it relates to the subject
    int32_t rule = -1;                      // the owning style rule; -1 inside a pseudo-class
};

struct Span {
    uint32_t first = 0, count = 0;
};

enum class Step_Kind : uint8_t {
    Type,
    Id,
    Class,
    Attr, // flags: Attr_Match | 0x10 "i" | 0x20 "s"; the Data step after it holds the value
    Data,
    Pseudo, // small: Pseudo_Class
    Lang,
    Dir, // small: 0 ltr, 1 rtl
    Nth, // flags: bit 0 of-type, bit 1 last; small: "of" list + 1; value: B; Data: A
    Not, // value: selector list
    Is,  // flags 1 for :where()
    Has,
    Scope_Anchor,
    Never,
    Descendant,
    Child,
    Next_Sibling,
    Subsequent_Sibling,
};

struct Step {
    Step_Kind kind = Step_Kind::Never;
    uint8_t flags = 0;
    uint16_t small = 0;
    uint32_t value = 0;
};

enum class Attr_Match : uint8_t { Exists, Equal, Word, Dash, Prefix, Suffix, Substr };

enum class Pseudo_Class : uint16_t {
    None,
    Root,
    Empty,
    First_Child,
    Last_Child,
    Only_Child,
    First_Of_Type,
    Last_Of_Type,
    Only_Of_Type,
    Link,
    Visited,
    Hover,
    Active,
    Focus,
    Focus_Visible,
    Focus_Within,
    Target,
    Checked,
    Disabled,
    Enabled,
    Placeholder_Shown,
    Required,
    Optional,
    Read_Only,
    Read_Write,
    Indeterminate,
    Default,
    Valid,
    Invalid,
    In_Range,
    Out_Of_Range,
    Defined,
    Scope,
    Fullscreen,
    Modal,
    Popover_Open,
    Autofill,
    Host,
};

// Media queries, read once into small trees (css/media.cpp). A query or test that does not
// parse is a Never node, which evaluates as undecided, so it never matches.
enum class Mq_Kind : uint8_t { Never, All, Type, Not, And, Or, Feature, Compare, Range };
enum class Mq_Op : uint8_t { Eq, Lt, Le, Gt, Ge };
enum class Media_Type : uint8_t { Screen, Print, Speech };

struct Media_Value {
    float number = 0;      // px for lengths, dppx for resolutions; a ratio's numerator
    float denominator = 1; // 1 but for ratios
    uint8_t keyword = 0;   // Mq_Keyword id, for keyword values
    enum Kind : uint8_t { None, Number, Ratio, Keyword } kind = None;
};

// One node; the fields a kind does not use stay zero.
struct Media_Query {
    Mq_Kind kind = Mq_Kind::Never;
    uint8_t feature = 0;   // Mq_Feature id
    Mq_Op op = Mq_Op::Eq;  // Compare: feature op value1; Range: between value1 and the feature
    Mq_Op op2 = Mq_Op::Eq; // Range: between the feature and value2
    Media_Type media_type = Media_Type::Screen; // for Type
    int32_t a = 0, b = 0;                       // Not: a = child; And, Or: a = left, b = right
    Media_Value value1, value2;
};

// A comma-separated list: `count` roots from `first` in the sheet's media_queries.
struct Media_List {
    uint32_t first = 0;
    int32_t count = 0;
};

constexpr int32_t No_List = -1;

struct Sheet {
    std::string_view source; // kept alive by the caller
    Tokens tokens;
    std::vector<Rule> rules; // pre-order: rule r's descendants are r+1 .. rules[r].end - 1
    std::vector<Declaration> decls;
    std::vector<Selector> selectors;
    std::vector<Span> selector_lists;
    std::vector<Step> steps;
    std::vector<std::string_view> strings; // interned: slices of the source or of owned_strings
    std::deque<std::string> owned_strings; // decoded or built texts (a deque keeps them in place)
    std::vector<float> keyframe_offsets;
    std::vector<uint32_t> layer_names; // string ids
    std::vector<Media_Query> media_nodes;
    std::vector<int32_t> media_queries; // the root node of each query
    std::vector<Media_List> media_lists;
};

// Never fails: what cannot be used is dropped and parsing goes on after it.
std::unique_ptr<Sheet> parse_sheet(std::string_view text);

// The value keyword's number (1 .. 705, ignoring ASCII case), or 0.
uint16_t keyword_index(std::string_view text);
constexpr uint16_t Kw_Inherit = 258, Kw_Initial = 259, Kw_Revert = 472, Kw_Revert_Layer = 473,
                   Kw_Unset = 655;

// The rules, declarations and compiled selectors as text, one rule a line (for tests).
std::string dump_sheet(const Sheet& sheet);
std::string dump_selector(const Sheet& sheet, uint32_t selector);

// ---- matching ----

constexpr uint32_t No_Element = 0xFFFFFFFF;

// The element tree as the matcher sees it; elements are the caller's indices.
struct Element_Adaptor {
    const void* user = nullptr;
    uint32_t (*parent)(const void* user, uint32_t e) = nullptr;
    uint32_t (*prev_sibling)(const void* user, uint32_t e) = nullptr;
    uint32_t (*next_sibling)(const void* user, uint32_t e) = nullptr;
    uint32_t (*first_child)(const void* user, uint32_t e) = nullptr;
    bool (*is_type)(const void* user, uint32_t e, std::string_view name) = nullptr;
    bool (*has_id)(const void* user, uint32_t e, std::string_view id) = nullptr;
    bool (*has_class)(const void* user, uint32_t e, std::string_view cls) = nullptr;
    bool (*get_attr)(const void* user, uint32_t e, std::string_view name,
                     std::string_view* value) = nullptr;
    bool (*pseudo_state)(const void* user, uint32_t e, Pseudo_Class pc) = nullptr;
    bool (*same_type)(const void* user, uint32_t a, uint32_t b) = nullptr;
    std::string_view (*lang)(const void* user, uint32_t e) = nullptr;
    bool (*is_rtl)(const void* user, uint32_t e) = nullptr;
    uint32_t scope = No_Element; // what :scope matches
};

bool selector_matches(const Sheet& sheet, const Element_Adaptor& adaptor, uint32_t selector,
                      uint32_t element);

// ---- media ----

// What the media queries of a sheet are evaluated against; past the viewport and the colour
// scheme, the renderer's fixed values: a screen at 1 dppx with a fine pointer that hovers,
// 8 bits a colour, scripting on, no preference asked for.
struct Media_Env {
    // Single precision, as the values of the queries they are compared with: a viewport of
    // 100.1 then meets (max-width: 100.1px).
    float width = 0, height = 0;
    bool dark = false;
    float device_width = 0, device_height = 0; // 0: as width and height
    float resolution = 1;                      // dppx
    Media_Type type = Media_Type::Screen;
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

// A media node in env: 0 false, 1 true, 2 undecided.
uint8_t mq_eval(const std::vector<Media_Query>& nodes, int32_t node, const Media_Env& env);
bool mq_compare(uint8_t feature, Mq_Op op, const Media_Value& value, const Media_Env& env);

// Whether media list `list` of the sheet holds in env: one of its queries is true (undecided
// never holds). No_List always holds.
bool media_list_holds(const Sheet& sheet, int32_t list, const Media_Env& env);

} // namespace css
