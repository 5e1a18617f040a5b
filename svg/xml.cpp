// The XML reader: the document text into a flat element tree (names and values are slices of
// the text unless a value holds a reference), the element and property name tables, attribute
// and href look-ups. Entry points xml_parse, xml_decode, tag_lookup, prop_lookup, attr,
// href_target. Covered by svg/test/svg_test.cpp.
#include <cstring>

#include "simdscan/simdscan.h"
#include "svg/internal.h"

namespace svg {
namespace {

struct Name {
    const char* name;
    uint8_t value;
};

// Names must be lower case, since find lowers only the name it is asked for. The values are cast
// straight to Tag, so they have to match that enum, and 0 is left free to mean an unknown name.
const Name k_tags[] = {
    {"a", 4},
    {"circle", 5},
    {"clippath", 6},
    {"defs", 7},
    {"ellipse", 8},
    {"filter", 9},
    {"g", 10},
    {"image", 11},
    {"line", 12},
    {"lineargradient", 13},
    {"marker", 14},
    {"mask", 15},
    {"path", 16},
    {"pattern", 17},
    {"polygon", 18},
    {"polyline", 19},
    {"radialgradient", 20},
    {"rect", 21},
    {"script", 22},
    {"stop", 23},
    {"style", 24},
    {"svg", 25},
    {"switch", 26},
    {"symbol", 27},
    {"text", 28},
    {"textpath", 29},
    {"tspan", 30},
    {"use", 31},
    {"foreignobject", 32},
};

// The values must equal the prop constants that callers pass to attr. Two spellings may share a
// value, as text-decoration and text-decoration-line do; attr then returns whichever the element
// lists first.
const Name k_props[] = {
    {"fill", 1},
    {"stroke", 2},
    {"fill-opacity", 3},
    {"stroke-opacity", 4},
    {"fill-rule", 5},
    {"clip-rule", 6},
    {"stroke-width", 7},
    {"stroke-linecap", 8},
    {"stroke-linejoin", 9},
    {"stroke-miterlimit", 10},
    {"stroke-dasharray", 11},
    {"stroke-dashoffset", 12},
    {"color", 13},
    {"font-family", 14},
    {"font-size", 15},
    {"font-weight", 16},
    {"font-style", 17},
    {"font", 18},
    {"text-anchor", 19},
    {"letter-spacing", 20},
    {"word-spacing", 21},
    {"marker-start", 22},
    {"marker-mid", 23},
    {"marker-end", 24},
    {"marker", 25},
    {"paint-order", 26},
    {"visibility", 27},
    {"opacity", 28},
    {"display", 29},
    {"clip-path", 30},
    {"mask", 31},
    {"filter", 32},
    {"mix-blend-mode", 33},
    {"overflow", 34},
    {"stop-color", 35},
    {"stop-opacity", 36},
    {"vector-effect", 37},
    {"text-decoration", 38},
    {"text-decoration-line", 38},
    {"baseline-shift", 39},
    {"dominant-baseline", 40},
    {"mask-type", 41},
    {"transform", 42},
    {"transform-origin", 43},
    {"transform-box", 44},
    {"image-rendering", 45},
    {"style", 46},
    {"class", 47},
    {"id", 48},
    {"href", 49},
    {"x", 50},
    {"y", 51},
    {"width", 52},
    {"height", 53},
    {"rx", 54},
    {"ry", 55},
    {"cx", 56},
    {"cy", 57},
    {"r", 58},
    {"fx", 59},
    {"fy", 60},
    {"fr", 61},
    {"x1", 62},
    {"y1", 63},
    {"x2", 64},
    {"y2", 65},
    {"d", 66},
    {"points", 67},
    {"viewbox", 68},
    {"preserveaspectratio", 69},
    {"offset", 70},
    {"gradientunits", 71},
    {"gradienttransform", 72},
    {"spreadmethod", 73},
    {"patternunits", 74},
    {"patterncontentunits", 75},
    {"patterntransform", 76},
    {"clippathunits", 77},
    {"maskunits", 78},
    {"maskcontentunits", 79},
    {"markerwidth", 80},
    {"markerheight", 81},
    {"markerunits", 82},
    {"refx", 83},
    {"refy", 84},
    {"orient", 85},
    {"systemlanguage", 86},
    {"requiredextensions", 87},
    {"type", 88},
    {"dx", 89},
    {"dy", 90},
    {"textlength", 91},
};

// Far more slots than names, which keeps probe chains short and guarantees the empty slot that
// ends a failed search.
constexpr int k_slots = 1024;

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Mixes the length with the first, last and middle characters, lowered so that case does not
// matter. The name must not be empty. For "g" the sum is 37 + 179 * 103 = 18474, which lands in
// slot 42.
unsigned name_hash(std::string_view n) {
    size_t len = n.size();
    return (37 * len + 31 * uint8_t(lower(n[0])) + 131 * uint8_t(lower(n[len - 1])) +
            17 * uint8_t(lower(n[len / 2]))) %
           k_slots;
}

// Open-addressed indexes of the two name tables, built on first use (constant data, so a
// race only builds the same bytes twice).
struct Name_Index {
    // A slot holds the table index plus one, so 0 can mean empty. With uint8_t slots a table can
    // have at most 255 entries.
    uint8_t slots[k_slots] = {};
    template <size_t N>
    explicit Name_Index(const Name (&table)[N]) {
        for (size_t i = 0; i < N; ++i) {
            unsigned h = name_hash(table[i].name);
            while (slots[h]) h = (h + 1) % k_slots;
            slots[h] = uint8_t(i + 1);
        }
    }
    template <size_t N>
    uint8_t find(const Name (&table)[N], std::string_view n) const {
        // name_hash reads the first character, so an empty name has to be turned away before it.
        if (n.empty()) return 0;
        for (unsigned h = name_hash(n);; h = (h + 1) % k_slots) {
            // Names were placed by the same probing, so reaching an empty slot proves that the
            // name is not in the table.
            if (!slots[h]) return 0;
            const Name& e = table[slots[h] - 1];
            size_t len = std::strlen(e.name);
            // Different names can share a slot or a chain, so the full name is compared before its
            // value is returned.
            if (len == n.size()) {
                size_t k = 0;
                while (k < len && lower(n[k]) == e.name[k]) ++k;
                if (k == len) return e.value;
            }
        }
    }
};

const Name_Index& tag_index() {
    static const Name_Index index(k_tags);
    return index;
}
const Name_Index& prop_index() {
    static const Name_Index index(k_props);
    return index;
}

inline bool xml_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// An element name as XML spells one: a letter, '_', ':' or a non-ASCII byte, then those, digits,
// '-' and '.'. Anything else after a '<' is a raw '<' in character data, not a tag.
bool xml_name(std::string_view n) {
    auto start = [](uint8_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
               c >= 0x80;
    };
    if (n.empty() || !start(uint8_t(n[0]))) return false;
    // The colon is among the allowed characters, so a prefixed name such as svg:rect passes and is
    // split later in xml_parse.
    for (char c : n.substr(1))
        if (!start(uint8_t(c)) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
    return true;
}

// A numeric reference's digits: all consumed, optional sign, '_' between digits skipped.
bool read_code(std::string_view s, int base, int64_t* out) {
    size_t i = 0;
    bool neg = false;
    // A sign counts only with something after it; a lone "+" goes on to the loop and fails there
    // as a non-digit.
    if (s.size() > 1 && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        i = 1;
    }
    if (i >= s.size()) return false;
    int64_t v = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        // "1_0" reads as 10, while a leading '_' is not skipped and fails as a digit.
        if (c == '_' && any) continue;
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'z' ? c - 'a' + 10
                : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                       : 99;
        // Letters give values up to 35, so this one test rejects both stray characters and digits
        // too large for the base.
        if (d >= base) return false;
        // The cap also keeps the multiplication below from overflowing, however many digits
        // follow.
        if (v > (int64_t(1) << 40)) v = int64_t(1) << 40; // far past the largest code point
        v = v * base + d;
        any = true;
    }
    if (!any) return false;
    *out = neg ? -v : v;
    return true;
}

// Appends e as the last child of parent, keeping document order. Links are indexes, with -1 for
// none, because the vector may move its elements when it grows.
void add(Xml& xml, int32_t parent, Element e) {
    e.parent = parent;
    e.first_child = e.last_child = e.next_sibling = -1;
    int32_t idx = int32_t(xml.elements.size());
    xml.elements.push_back(e);
    // Taken only after push_back, which could have left an earlier reference dangling.
    Element& p = xml.elements[parent];
    if (p.first_child < 0) {
        p.first_child = idx;
    } else {
        xml.elements[p.last_child].next_sibling = idx;
    }
    p.last_child = idx;
}

// Text becomes a child element of its own, so text and tspans stay in document order for
// text_walk.
void add_text(Xml& xml, int32_t parent, std::string_view text) {
    Element e;
    e.tag = Tag::Text_Run;
    e.text = text;
    e.attr_first = int32_t(xml.attributes.size());
    add(xml, parent, e);
}

} // namespace

// Appends cp as one to four UTF-8 bytes; U+00A0 becomes c2 a0. Surrogates, which UTF-8 cannot
// hold, become U+FFFD. The caller keeps cp below 0x110000.
void put_utf8(std::string& out, uint32_t cp) {
    if (cp >= 0xd800 && cp <= 0xdfff) cp = 0xfffd;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

// An unknown name gives Tag(0).
Tag tag_lookup(std::string_view name) { return Tag(tag_index().find(k_tags, name)); }
uint8_t prop_lookup(std::string_view name) { return prop_index().find(k_props, name); }

// Without an '&' the input slice itself is returned and nothing is copied. Otherwise the result is
// a view of a string in store, so store must outlive it. A deque fits because push_back leaves the
// strings already in it where they are, keeping earlier views valid.
std::string_view xml_decode(std::string_view t, std::deque<std::string>& store) {
    size_t amp = t.find('&');
    if (amp == std::string_view::npos) return t;
    std::string out(t.substr(0, amp));
    size_t i = amp;
    while (i < t.size()) {
        if (t[i] != '&') {
            out += t[i++];
            continue;
        }
        size_t semi = t.find(';', i + 1);
        // With no ';' close enough (at most 11 characters between), the '&' is ordinary text: "a &
        // b" comes out unchanged.
        if (semi == std::string_view::npos || semi - i > 12) {
            out += '&';
            ++i;
            continue;
        }
        std::string_view name = t.substr(i + 1, semi - i - 1);
        // Kept with its '&' and ';' so that a reference that cannot be resolved is copied through
        // as written.
        std::string_view whole = t.substr(i, semi - i + 1);
        i = semi + 1;
        if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "amp") {
            out += '&';
        } else if (name == "quot") {
            out += '"';
        } else if (name == "apos") {
            out += '\'';
        } else if (name == "nbsp") {
            out += "\xc2\xa0";
        } else {
            int64_t v = -1;
            bool ok = false;
            // "#x41" is read in base 16 as 65, an A; "#65" gives the same in base 10.
            if (name.size() >= 3 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X'))
                ok = read_code(name.substr(2), 16, &v);
            else if (name.size() >= 2 && name[0] == '#') ok = read_code(name.substr(1), 10, &v);
            // A negative number or one past the last code point is treated like an unknown name.
            if (ok && v >= 0 && v < 0x110000) put_utf8(out, uint32_t(v));
            else out += whole;
        }
    }
    store.push_back(std::move(out));
    return store.back();
}

// Walks the text once, with cur as the innermost open element. False means the markup is broken or
// cut off in a construct that needs its end, or that no element was found. Names and undecoded
// values point into t, so t must outlive xml.
bool xml_parse(std::string_view t, bool stop_after_root, Xml& xml) {
    xml.elements.clear();
    xml.attributes.clear();
    xml.elements.reserve(std::max<size_t>(64, t.size() / 48));
    xml.attributes.reserve(std::max<size_t>(64, t.size() / 32));
    Element doc;
    doc.name = "#document";
    doc.tag = Tag::Root_Doc;
    // Element 0 stands for the document. Its index doubles as "nothing open" in cur.
    xml.elements.push_back(doc);
    int32_t cur = 0;
    size_t p = 0, n = t.size();
    // Character data elsewhere, such as the indentation between shapes, is dropped without making
    // elements.
    auto keeps_text = [&](int32_t e) {
        Tag g = xml.elements[e].tag;
        return e != 0 &&
               (g == Tag::Style || g == Tag::Text || g == Tag::Text_Path || g == Tag::Tspan);
    };
    while (p < n) {
        if (t[p] != '<') {
            // The same byte given three times makes this a search for a single character. The
            // checks on later calls treat a result of n or more as not found.
            size_t q = size_t(simdscan::index_any3(t, int64_t(p), '<', '<', '<'));
            if (keeps_text(cur)) add_text(xml, cur, xml_decode(t.substr(p, q - p), xml.decoded));
            p = q;
            continue;
        }
        // A lone '<' as the last byte ends the loop, and what was read so far decides the result.
        if (p + 1 >= n) break;
        if (t[p + 1] == '?') {
            int64_t q = simdscan::index(t, "?>", int64_t(p));
            if (q < 0) return false;
            p = size_t(q) + 2;
            continue;
        }
        if (t[p + 1] == '!') {
            if (t.substr(p, 4) == "<!--") {
                // The search starts after the opening "<!--", so its own dashes cannot serve as
                // the end.
                int64_t q = simdscan::index(t, "-->", int64_t(p) + 4);
                if (q < 0) return false;
                p = size_t(q) + 3;
            } else if (t.substr(p, 9) == "<![CDATA[") {
                int64_t q = simdscan::index(t, "]]>", int64_t(p) + 9);
                if (q < 0) return false;
                // CDATA is stored undecoded, since references have no meaning in it, and under any
                // open element, not just those that keep_text accepts.
                if (cur != 0) add_text(xml, cur, t.substr(p + 9, size_t(q) - p - 9));
                p = size_t(q) + 3;
            } else {
                // A DOCTYPE may hold declarations in brackets, each with its own '>'. Only a '>'
                // outside them ends it, so in <!DOCTYPE svg [<!ENTITY a "b">]> the last one
                // counts.
                int depth = 0;
                size_t q = p + 2;
                for (; q < n; ++q) {
                    if (t[q] == '[') ++depth;
                    else if (t[q] == ']') --depth;
                    else if (t[q] == '>' && depth <= 0) break;
                }
                p = q < n ? q + 1 : n;
            }
            continue;
        }
        if (t[p + 1] == '/') {
            size_t q = size_t(simdscan::index_any3(t, int64_t(p), '>', '>', '>'));
            if (q >= n) return false;
            // The name in an end tag is not compared: it closes the innermost open element, and at
            // the top level it does nothing.
            if (cur != 0) cur = xml.elements[cur].parent;
            p = q + 1;
            continue;
        }
        // A start tag.
        size_t q = p + 1;
        while (q < n && !xml_space(t[q]) && t[q] != '/' && t[q] != '>') ++q;
        if (q >= n) return false;
        std::string_view name = t.substr(p + 1, q - p - 1);
        // A raw '<' read as a tag would put the rest of the drawing under a made-up element:
        // the document is broken, not an empty picture. So is a tag that holds another '<'
        // outside a quoted value.
        if (!xml_name(name)) return false;
        Element e;
        e.offset = int32_t(p);
        // An element's attributes lie next to each other in the shared vector, so a first index
        // and a count describe them.
        e.attr_first = int32_t(xml.attributes.size());
        bool opens = false;
        for (;;) {
            while (q < n && xml_space(t[q])) ++q;
            if (q >= n) return false;
            if (t[q] == '>') {
                opens = true;
                ++q;
                break;
            }
            // A '/' ends the tag as self-closing: the rest up to '>' is skipped, and opens stays
            // false so that later content does not go under this element.
            if (t[q] == '/') {
                size_t g = size_t(simdscan::index_any3(t, int64_t(q), '>', '>', '>'));
                if (t.substr(q, g - q).find('<') != std::string_view::npos) return false;
                q = g >= n ? n : g + 1;
                break;
            }
            size_t s = q;
            while (q < n && !xml_space(t[q]) && t[q] != '=' && t[q] != '>') ++q;
            if (q >= n) return false;
            std::string_view an = t.substr(s, q - s);
            if (an.find('<') != std::string_view::npos) return false;
            while (q < n && (xml_space(t[q]) || t[q] == '=')) ++q;
            if (q >= n) return false;
            // The unquoted value is then read as if it were a name: in width=5 x='2' both width
            // and 5 are dropped, and x is kept.
            if (t[q] != '"' && t[q] != '\'') continue; // unquoted: dropped
            uint8_t quote = uint8_t(t[q]);
            // Only the matching quote ends a value, so '<', '>' and the other kind of quote may
            // stand inside it.
            size_t end = size_t(simdscan::index_any3(t, int64_t(q) + 1, quote, quote, quote));
            if (end >= n) return false;
            std::string_view raw = t.substr(q + 1, end - q - 1);
            q = end + 1;
            uint8_t id;
            // An unknown name gets id 0 but is still stored under its own spelling. Of the
            // prefixed names only xlink:href is kept, sharing an id with plain href.
            if (an.find(':') == std::string_view::npos) id = prop_lookup(an);
            else if (an == "xlink:href") id = prop::href;
            else continue;
            xml.attributes.push_back({id, an, xml_decode(raw, xml.decoded)});
        }
        e.attr_count = int32_t(xml.attributes.size()) - e.attr_first;
        size_t colon = name.find(':');
        if (colon == std::string_view::npos) {
            // An svg: prefix is removed before the look-up, so svg:rect and rect get the same tag.
            // Any other prefix makes the element Foreign, whatever its local name.
            e.tag = tag_lookup(name);
        } else if (colon == 3 && name.substr(0, 3) == "svg") {
            name = name.substr(4);
            e.tag = tag_lookup(name);
        } else {
            e.tag = Tag::Foreign;
        }
        e.name = name;
        // The index that add is about to give the new element.
        int32_t idx = int32_t(xml.elements.size());
        add(xml, cur, e);
        // For callers that need only the root tag and its attributes; nothing after that tag is
        // checked.
        if (stop_after_root) return true;
        if (opens) cur = idx;
        p = q;
    }
    // The document element plus at least one real one. Elements still open at the end of the text
    // are accepted.
    return xml.elements.size() >= 2;
}

// The first match wins when an id occurs twice. A missing attribute and an empty one both give an
// empty view; has_attr tells them apart.
std::string_view attr(const Xml& xml, int32_t element, uint8_t id) {
    const Element& e = xml.elements[element];
    for (int32_t i = 0; i < e.attr_count; ++i) {
        const Attribute& a = xml.attributes[e.attr_first + i];
        if (a.id == id) return a.value;
    }
    return {};
}

bool has_attr(const Xml& xml, int32_t element, uint8_t id) {
    const Element& e = xml.elements[element];
    for (int32_t i = 0; i < e.attr_count; ++i)
        if (xml.attributes[e.attr_first + i].id == id) return true;
    return false;
}

namespace {

// The byte length of the Unicode white-space character that starts at p, 0 when there is none.
size_t unicode_space_at(std::string_view s, size_t p) {
    // Reads past the end give 0, which matches no pattern below, so a sequence cut off at the end
    // is not taken for a space.
    auto b = [&](size_t k) { return p + k < s.size() ? uint8_t(s[p + k]) : uint8_t(0); };
    uint8_t c = b(0);
    if ((c >= 0x09 && c <= 0x0d) || c == ' ') return 1;
    if (c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
    if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3; // U+1680
    uint8_t t = b(2);
    if (c == 0xe2 && b(1) == 0x80 &&
        ((t >= 0x80 && t <= 0x8a) || t == 0xa8 || t == 0xa9 || t == 0xaf))
        return 3; // U+2000-U+200A, U+2028, U+2029, U+202F
    if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3; // U+205F
    if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3; // U+3000
    return 0;
}

} // namespace

// Returns the next word and leaves pos behind it; an empty result means the list is used up. For "
// a  b" the calls give "a" with pos 2, "b" with pos 5, then empty.
std::string_view next_class(std::string_view list, size_t* pos) {
    size_t p = *pos, n;
    while (p < list.size() && (n = unicode_space_at(list, p)) > 0) p += n;
    // Stepping by single bytes cannot split a character, since no UTF-8 continuation byte looks
    // like the start of a white-space character.
    size_t start = p;
    while (p < list.size() && unicode_space_at(list, p) == 0) ++p;
    *pos = p;
    return list.substr(start, p - start);
}

bool has_class(const Xml& xml, int32_t element, std::string_view cls) {
    std::string_view v = attr(xml, element, prop::class_);
    size_t p = 0;
    for (std::string_view w = next_class(v, &p); !w.empty(); w = next_class(v, &p))
        if (w == cls) return true;
    return false;
}

// Tells three outcomes apart through target: -1 with false when there is no "#id" reference, 0
// with false when the id is unknown, and the element's index with true when it is found.
bool href_target(const Document& doc, int32_t element, int32_t* target) {
    std::string_view h = trim(attr(doc.xml, element, prop::href));
    *target = -1;
    // A bare "#" names no id and counts as no reference.
    if (h.size() > 1 && h[0] == '#') {
        auto it = doc.ids.find(h.substr(1));
        if (it == doc.ids.end()) {
            *target = 0;
            return false;
        }
        *target = it->second;
        return true;
    }
    return false;
}

} // namespace svg
