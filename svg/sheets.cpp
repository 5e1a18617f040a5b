// The style sheets of a document: the caller's extra sheet and every text/css style element,
// parsed once per render, each selector filed by the key an element must have (its name, a
// class, its id, or none), and the declarations of the rules that match an element gathered
// in cascade order. Entry points sheets_read, sheet_decls. Covered by svg/test/css_test.cpp.
#include <algorithm>

#include "svg/internal.h"

namespace svg {
namespace {

const Document& doc_of(const void* user) { return *static_cast<const Document*>(user); }

bool is_run(const Document& d, int32_t e) { return d.xml.elements[e].tag == Tag::Text_Run; }

int32_t a_parent(const void* u, int32_t e) {
    int32_t p = doc_of(u).xml.elements[e].parent;
    return p > 0 ? p : -1;
}
int32_t a_prev(const void* u, int32_t e) {
    const Document& d = doc_of(u);
    int32_t p = d.xml.elements[e].parent, last = -1;
    if (p < 0) return -1;
    for (int32_t c = d.xml.elements[p].first_child; c >= 0 && c != e;
         c = d.xml.elements[c].next_sibling)
        if (!is_run(d, c)) last = c;
    return last;
}
int32_t a_next(const void* u, int32_t e) {
    const Document& d = doc_of(u);
    for (int32_t c = d.xml.elements[e].next_sibling; c >= 0; c = d.xml.elements[c].next_sibling)
        if (!is_run(d, c)) return c;
    return -1;
}
int32_t a_first_child(const void* u, int32_t e) {
    const Document& d = doc_of(u);
    for (int32_t c = d.xml.elements[e].first_child; c >= 0; c = d.xml.elements[c].next_sibling)
        if (!is_run(d, c)) return c;
    return -1;
}
bool a_is_type(const void* u, int32_t e, std::string_view name) {
    return iequals(doc_of(u).xml.elements[e].name, name);
}
bool a_has_id(const void* u, int32_t e, std::string_view id) {
    return attr(doc_of(u).xml, e, prop::id) == id;
}
bool a_has_class(const void* u, int32_t e, std::string_view cls) {
    std::string_view v = attr(doc_of(u).xml, e, prop::class_);
    size_t p = 0;
    while (p < v.size()) {
        while (p < v.size() && is_ws(v[p])) ++p;
        size_t s = p;
        while (p < v.size() && !is_ws(v[p])) ++p;
        if (p > s && v.substr(s, p - s) == cls) return true;
    }
    return false;
}
bool a_get_attr(const void* u, int32_t e, std::string_view name, std::string_view* value) {
    const Xml& x = doc_of(u).xml;
    const Element& el = x.elements[e];
    for (int32_t i = 0; i < el.attr_count; ++i)
        if (x.attributes[el.attr_first + i].name == name) {
            *value = x.attributes[el.attr_first + i].value;
            return true;
        }
    return false;
}
bool a_is_root(const void* u, int32_t e) { return doc_of(u).xml.elements[e].parent == 0; }
bool a_is_empty(const void* u, int32_t e) { return doc_of(u).xml.elements[e].first_child < 0; }
bool a_same_type(const void* u, int32_t a, int32_t b) {
    return doc_of(u).xml.elements[a].name == doc_of(u).xml.elements[b].name;
}

void read_one(Document& doc, std::string_view text, const css::Media_Env& env, uint32_t* order) {
    Rule_Index& ix = doc.rules;
    ix.sheets.emplace_back();
    css::Sheet& sheet = ix.sheets.back();
    css::sheet_parse(text, env, sheet);
    uint32_t sheet_no = uint32_t(ix.sheets.size() - 1);
    for (uint32_t r = 0; r < sheet.rules.size(); ++r) {
        const css::Rule& rule = sheet.rules[r];
        uint32_t first = uint32_t(ix.decls.size());
        for (const css::Declaration& d : rule.decls) {
            uint8_t id = prop_lookup(d.name);
            bool custom = id == 0 && d.name.size() >= 3 && d.name.substr(0, 2) == "--";
            if (!(id >= 1 && id <= prop::last_style) && !custom) continue;
            ix.decls.push_back({id, custom ? d.name : std::string_view{}, d.value, d.important});
        }
        uint32_t end = uint32_t(ix.decls.size());
        if (end == first) continue;
        for (uint32_t s = 0; s < rule.selectors.size(); ++s) {
            const css::Selector& sel = rule.selectors[s];
            if (sel.pseudo_element) continue;
            Rule_Ref ref{sheet_no, r, s, sel.specificity, (*order)++, first, end, false};
            const css::Compound& key = sel.compounds.back();
            const css::Simple* by = nullptr;
            for (css::Simple_Kind want :
                 {css::Simple_Kind::Id, css::Simple_Kind::Class, css::Simple_Kind::Type})
                if (!by)
                    for (const css::Simple& simple : key.simples)
                        if (simple.kind == want) {
                            by = &simple;
                            break;
                        }
            ref.by_key = by && sel.compounds.size() == 1 && key.simples.size() == 1;
            if (!by) {
                ix.universal.push_back(ref);
            } else if (by->kind == css::Simple_Kind::Id) {
                ix.by_id[by->name].push_back(ref);
            } else if (by->kind == css::Simple_Kind::Class) {
                ix.by_class[by->name].push_back(ref);
            } else {
                std::string low = by->name;
                for (char& c : low) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
                ix.by_tag[low].push_back(ref);
            }
        }
    }
}

void try_refs(Document& doc, const std::vector<Rule_Ref>& refs, int32_t el,
              std::vector<Rule_Ref>& matched) {
    for (const Rule_Ref& r : refs) {
        const css::Selector& sel = doc.rules.sheets[r.sheet].rules[r.rule].selectors[r.selector];
        if (r.by_key || css::match_selector(sel, doc.rules.adaptor, el)) matched.push_back(r);
    }
}

} // namespace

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
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, depth + 1});
    }
    return out;
}

void sheets_read(Document& doc) {
    css::Media_Env env{doc.vw, doc.vh, doc.options.dark};
    uint32_t order = 0;
    Rule_Index& ix = doc.rules;
    if (!doc.options.extra_css.empty()) {
        read_one(doc, doc.options.extra_css, env, &order);
        ix.has_sheets = true;
    }
    for (int32_t e = 1; e < int32_t(doc.xml.elements.size()); ++e) {
        if (doc.xml.elements[e].tag != Tag::Style) continue;
        std::string_view type = trim(attr(doc.xml, e, prop::type));
        if (!type.empty() && !iequals(type, "text/css")) continue;
        std::string text = text_of(doc.xml, e);
        if (text.empty()) continue;
        read_one(doc, text, env, &order);
        ix.has_sheets = true;
    }
    ix.adaptor = {&doc,     a_parent,    a_prev,     a_next,    a_first_child, a_is_type,
                  a_has_id, a_has_class, a_get_attr, a_is_root, a_is_empty,    a_same_type};
}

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
        while (p < v.size()) {
            while (p < v.size() && is_ws(v[p])) ++p;
            size_t s = p;
            while (p < v.size() && !is_ws(v[p])) ++p;
            if (p > s)
                if (auto it = ix.by_class.find(std::string(v.substr(s, p - s)));
                    it != ix.by_class.end())
                    try_refs(doc, it->second, el, matched);
        }
    }
    if (!ix.by_id.empty()) {
        std::string_view id = attr(doc.xml, el, prop::id);
        if (!id.empty())
            if (auto it = ix.by_id.find(std::string(id)); it != ix.by_id.end())
                try_refs(doc, it->second, el, matched);
    }
    std::stable_sort(matched.begin(), matched.end(), [](const Rule_Ref& a, const Rule_Ref& b) {
        return a.specificity != b.specificity ? a.specificity < b.specificity : a.order < b.order;
    });
    for (const Rule_Ref& r : matched)
        for (uint32_t i = r.first_decl; i < r.end_decl; ++i)
            (ix.decls[i].important ? important : normal).push_back(ix.decls[i]);
}

} // namespace svg
