// The style sheets of a document: the caller's extra sheet and every text/css style element,
// parsed once per render, each selector filed by the key an element must have (its name, a
// class, its id, or none), and the declarations of the rules that match an element gathered
// in cascade order. Entry points sheets_read, sheet_decls. Covered by svg/test/css_test.cpp.
#include <algorithm>

#include "svg/internal.h"

namespace svg {
namespace {

// Sheets are read once into doc.rules, then queried per element. sheets_read passes each sheet's
// text to read_one, which stores the usable declarations and files every kept selector under one
// key; sheet_decls looks up an element's keys, tests the candidates through try_refs and sorts the
// matches. The a_ functions let the selector matcher walk the document, and get it back here from
// the untyped pointer that sheets_read puts in the adaptor. So sheets_read must run before
// sheet_decls, and the Document must stay at the same address between them.
const Document& doc_of(const void* user) { return *static_cast<const Document*>(user); }

bool is_run(const Document& d, uint32_t e) { return d.xml.elements[e].tag == Tag::Text_Run; }

// Element 0 is hidden from selectors: a child of it reports no parent, which agrees with
// a_pseudo_state taking parent 0 as the mark of :root.
uint32_t a_parent(const void* u, uint32_t e) {
    int32_t p = doc_of(u).xml.elements[e].parent;
    return p > 0 ? uint32_t(p) : css::No_Element;
}
// Siblings are linked forwards only, so this walks from the parent's first child up to e and keeps
// the last one that is not a text run. The cost grows with e's position among its siblings.
uint32_t a_prev(const void* u, uint32_t e) {
    const Document& d = doc_of(u);
    int32_t p = d.xml.elements[e].parent;
    uint32_t last = css::No_Element;
    if (p < 0) return last;
    for (int32_t c = d.xml.elements[p].first_child; c >= 0 && uint32_t(c) != e;
         c = d.xml.elements[c].next_sibling)
        if (!is_run(d, uint32_t(c))) last = uint32_t(c);
    return last;
}
uint32_t a_next(const void* u, uint32_t e) {
    const Document& d = doc_of(u);
    for (int32_t c = d.xml.elements[e].next_sibling; c >= 0; c = d.xml.elements[c].next_sibling)
        if (!is_run(d, uint32_t(c))) return uint32_t(c);
    return css::No_Element;
}
uint32_t a_first_child(const void* u, uint32_t e) {
    const Document& d = doc_of(u);
    for (int32_t c = d.xml.elements[e].first_child; c >= 0; c = d.xml.elements[c].next_sibling)
        if (!is_run(d, uint32_t(c))) return uint32_t(c);
    return css::No_Element;
}
bool a_is_type(const void* u, uint32_t e, std::string_view name) {
    return iequals(doc_of(u).xml.elements[e].name, name);
}
bool a_has_id(const void* u, uint32_t e, std::string_view id) {
    return attr(doc_of(u).xml, int32_t(e), prop::id) == id;
}
bool a_has_class(const void* u, uint32_t e, std::string_view cls) {
    return has_class(doc_of(u).xml, int32_t(e), cls);
}
// Names are compared exactly, the first attribute of that name wins, and *value is left untouched
// when the result is false.
bool a_get_attr(const void* u, uint32_t e, std::string_view name, std::string_view* value) {
    const Xml& x = doc_of(u).xml;
    const Element& el = x.elements[e];
    for (int32_t i = 0; i < el.attr_count; ++i)
        if (x.attributes[el.attr_first + i].name == name) {
            *value = x.attributes[el.attr_first + i].value;
            return true;
        }
    return false;
}
// Only :root and :empty mean something in a drawing; links, focus, forms and the rest never
// match.
bool a_pseudo_state(const void* u, uint32_t e, css::Pseudo_Class pc) {
    const Element& el = doc_of(u).xml.elements[e];
    if (pc == css::Pseudo_Class::Root) return el.parent == 0;
    // Text runs count here although a_first_child skips them: an element holding just a text run
    // has no first child for selectors, yet is not :empty.
    if (pc == css::Pseudo_Class::Empty) return el.first_child < 0;
    return false;
}
bool a_same_type(const void* u, uint32_t a, uint32_t b) {
    return doc_of(u).xml.elements[a].name == doc_of(u).xml.elements[b].name;
}
std::string_view a_lang(const void*, uint32_t) { return {}; }
bool a_is_rtl(const void*, uint32_t) { return false; }

// Whether every media rule around rule r holds in env.
bool media_holds(const css::Sheet& sheet, uint32_t r, const css::Media_Env& env) {
    for (int32_t a = sheet.rules[r].parent; a >= 0; a = sheet.rules[size_t(a)].parent) {
        const css::Rule& anc = sheet.rules[size_t(a)];
        // Nested media rules must all hold, so one failure settles it; ancestors of other kinds
        // are passed over without a test.
        if (anc.kind == css::Rule_Kind::Media && !css::media_list_holds(sheet, anc.value, env))
            return false;
    }
    return true;
}

// The order counter is shared by all sheets of a render, so at equal specificity a selector from a
// later sheet outranks one from an earlier sheet. The stored declarations hold views of the
// sheet's source and of strings in ix.texts, not copies, so that text must stay in place as long
// as they are used.
void read_one(Document& doc, std::string text, const css::Media_Env& env, uint32_t* order) {
    Rule_Index& ix = doc.rules;
    ix.texts.push_back(std::move(text));
    ix.sheets.push_back(css::parse_sheet(ix.texts.back()));
    const css::Sheet& sheet = *ix.sheets.back();
    uint32_t sheet_no = uint32_t(ix.sheets.size() - 1);
    const css::Tokens& tk = sheet.tokens;
    for (uint32_t r = 0; r < sheet.rules.size(); ++r) {
        const css::Rule& rule = sheet.rules[r];
        if (rule.kind != css::Rule_Kind::Style || !media_holds(sheet, r, env)) continue;
        uint32_t first = uint32_t(ix.decls.size());
        for (uint32_t d = rule.decl_start; d < rule.decl_end; ++d) {
            const css::Declaration& dc = sheet.decls[d];
            std::string store;
            std::string_view name = css::token_value(sheet.source, tk, dc.name, store);
            uint8_t id = prop_lookup(name);
            // A bare "--" is too short to be a custom property; "--x" is the shortest name that
            // passes.
            bool custom = id == 0 && name.size() >= 3 && name.substr(0, 2) == "--";
            if (!(id >= 1 && id <= prop::last_style) && !custom) continue;
            // An escaped custom name is decoded into the sheet's own copy of it.
            if (custom && !store.empty()) name = ix.texts.emplace_back(name);
            std::string_view value;
            // The value is the source text from the start of its first token to the end of its
            // last, with whatever stands between them: tokens 4 to 7, end excluded, give starts[4]
            // up to ends[6]. An empty range is kept as an empty value.
            if (dc.value_end > dc.value_start)
                value = sheet.source.substr(tk.starts[dc.value_start],
                                            tk.ends[dc.value_end - 1] - tk.starts[dc.value_start]);
            ix.decls.push_back({id, custom ? name : std::string_view{}, value, dc.important});
        }
        uint32_t end = uint32_t(ix.decls.size());
        if (end == first) continue;
        const css::Span& list = sheet.selector_lists[size_t(rule.selectors)];
        // Each selector of a list gets its own ref to the same declarations, so "g, .a" files two,
        // each with its own specificity. An element matching both receives the declarations twice,
        // the second time at the higher rank.
        for (uint32_t s = list.first; s < list.first + list.count; ++s) {
            const css::Selector& sel = sheet.selectors[s];
            if (sel.pseudo_element != css::Pseudo_Element::None) continue;
            Rule_Ref ref{sheet_no, s, sel.specificity, (*order)++, first, end, false};
            // For a single step with a key, finding the ref in its map already proves the match,
            // so try_refs skips the full selector test.
            ref.by_key = sel.steps_count == 1 && sel.key_kind != css::Key_Kind::None;
            std::string key =
                sel.key_string >= 0 ? std::string(sheet.strings[size_t(sel.key_string)]) : "";
            switch (sel.key_kind) {
            case css::Key_Kind::None: ix.universal.push_back(ref); break;
            case css::Key_Kind::Id: ix.by_id[key].push_back(ref); break;
            case css::Key_Kind::Class: ix.by_class[key].push_back(ref); break;
            case css::Key_Kind::Type:
                // Type keys are folded to ASCII lower case just as sheet_decls folds element
                // names, so "linearGradient" is filed and found as "lineargradient". The two
                // foldings must stay alike; ids and classes keep their case.
                for (char& c : key) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
                ix.by_tag[key].push_back(ref);
                break;
            }
        }
    }
}

void try_refs(Document& doc, const std::vector<Rule_Ref>& refs, int32_t el,
              std::vector<Rule_Ref>& matched) {
    for (const Rule_Ref& r : refs)
        if (r.by_key || css::selector_matches(*doc.rules.sheets[r.sheet], doc.rules.adaptor,
                                              r.selector, uint32_t(el)))
            matched.push_back(r);
}

} // namespace

// Joins the text runs below an element in document order, using an explicit stack so deep nesting
// cannot exhaust the call stack. Elements more than 160 levels down are not opened.
std::string text_of(const Xml& xml, int32_t element) {
    std::string out;
    std::vector<std::pair<int32_t, int>> stack{{element, 0}};
    while (!stack.empty()) {
        auto [e, depth] = stack.back();
        stack.pop_back();
        const Element& el = xml.elements[e];
        if (el.tag == Tag::Text_Run) {
            out += el.text;
            continue;
        }
        if (depth > 160) continue;
        std::vector<int32_t> kids;
        for (int32_t c = el.first_child; c >= 0; c = xml.elements[c].next_sibling)
            kids.push_back(c);
        // Pushed in reverse because the stack pops the last one first: children 1, 2, 3 go on as
        // 3, 2, 1 and come off as 1, 2, 3.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, depth + 1});
    }
    return out;
}

void sheets_read(Document& doc) {
    // Media rules are judged once, here, so the view size must be set beforehand, and a later
    // change of size or dark mode does not alter which rules were kept.
    css::Media_Env env{float(doc.vw), float(doc.vh), doc.options.dark};
    uint32_t order = 0;
    Rule_Index& ix = doc.rules;
    // The caller's sheet is read first and so takes the lowest order numbers: at equal specificity
    // the document's own style elements win.
    if (!doc.options.extra_css.empty()) {
        read_one(doc, std::string(doc.options.extra_css), env, &order);
        ix.has_sheets = true;
    }
    for (int32_t e = 1; e < int32_t(doc.xml.elements.size()); ++e) {
        if (doc.xml.elements[e].tag != Tag::Style) continue;
        std::string_view type = attr(doc.xml, e, prop::type);
        // A style element with no type, or an empty one, is taken as CSS.
        if (!type.empty() && !iequals(type, "text/css")) continue;
        std::string text = text_of(doc.xml, e);
        if (text.empty()) continue;
        read_one(doc, std::move(text), env, &order);
        ix.has_sheets = true;
    }
    ix.adaptor = {&doc,        a_parent, a_prev,      a_next,         a_first_child,
                  a_is_type,   a_has_id, a_has_class, a_get_attr,     a_pseudo_state,
                  a_same_type, a_lang,   a_is_rtl,    css::No_Element};
}

// Appends to both lists without clearing them, weakest declaration first, so a caller that applies
// them in sequence ends with the winning value.
void sheet_decls(Document& doc, int32_t el, std::vector<Decl>& normal,
                 std::vector<Decl>& important) {
    Rule_Index& ix = doc.rules;
    std::vector<Rule_Ref> matched;
    if (!ix.universal.empty()) try_refs(doc, ix.universal, el, matched);
    std::string_view name = doc.xml.elements[el].name;
    if (!ix.by_tag.empty() && name.size() <= 32) {
        std::string low(name);
        for (char& c : low) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        if (auto it = ix.by_tag.find(low); it != ix.by_tag.end())
            try_refs(doc, it->second, el, matched);
    }
    if (!ix.by_class.empty()) {
        std::string_view v = attr(doc.xml, el, prop::class_);
        size_t p = 0;
        for (std::string_view w = next_class(v, &p); !w.empty(); w = next_class(v, &p))
            if (auto it = ix.by_class.find(std::string(w)); it != ix.by_class.end())
                try_refs(doc, it->second, el, matched);
    }
    if (!ix.by_id.empty()) {
        std::string_view id = attr(doc.xml, el, prop::id);
        if (!id.empty())
            if (auto it = ix.by_id.find(std::string(id)); it != ix.by_id.end())
                try_refs(doc, it->second, el, matched);
    }
    // The refs arrive grouped by key kind, not by rank, so they are sorted here: lower specificity
    // first, then reading order, so that orders 3 and 7 at equal specificity come out as 3, 7.
    std::stable_sort(matched.begin(), matched.end(), [](const Rule_Ref& a, const Rule_Ref& b) {
        return a.specificity != b.specificity ? a.specificity < b.specificity : a.order < b.order;
    });
    for (const Rule_Ref& r : matched)
        for (uint32_t i = r.first_decl; i < r.end_decl; ++i)
            (ix.decls[i].important ? important : normal).push_back(ix.decls[i]);
}

} // namespace svg
