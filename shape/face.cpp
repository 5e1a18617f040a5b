// Shaping faces and plans: the layout tables found through the font's table directory, the
// script and language system picked per table, the shapers' feature lists, and plans built
// from them and cached per face. Every read of the font is bounded: a field outside the data
// reads as 0, and offsets are checked against their table. Covered by shape/test/face_test.cpp.
#include "shape/face.h"

#include <algorithm>
#include <atomic>

#include "shape/otl.h"
#include "shape/read.h"

namespace shape {

namespace {

// Turns a font and a shaper class into the lists of lookups to run. face_make locates the tables;
// pick_script chooses a language system for GSUB and GPOS separately; plan_build walks the
// shaper's feature list, collecting lookups with add and merging them into stages with add_lookup.
// plan_get is the cached way in: it searches the face's map under the lock, builds outside it,
// then takes the lock again to store the result. Plans stay with the face until face_free.
Table find_table(std::span<const uint8_t> data, int64_t dir, uint32_t tag) {
    auto header = base::sfnt_header(data, dir);
    if (!header) return {};
    const base::Sfnt_Record r = base::sfnt_find(data, *header, tag);
    return Table{r.off, r.len};
}

// The lookups of the feature record at `index`, appended when it carries `tag`; true then.
bool add(std::span<const uint8_t> data, Table t, int64_t feature_list, int64_t count, int64_t index,
         uint32_t tag, std::vector<uint16_t>& out) {
    if (index >= count) return false;
    // Feature records are 6 bytes, a tag and then an offset counted from the start of the feature
    // list.
    const int64_t rec = feature_list + 2 + 6 * index;
    if (!inside(t, rec, 6) || u32_at(data, rec) != tag) return false;
    const int64_t feature = feature_list + u16_at(data, rec + 4);
    if (!inside(t, feature, 4)) return true; // found, with no lookups to read
    const int64_t n = u16_at(data, feature + 2);
    // A list cut off by the end of the table still yields the lookups that fit.
    for (int64_t i = 0; i < n && inside(t, feature + 4 + 2 * i, 2); ++i)
        out.push_back((uint16_t)u16_at(data, feature + 4 + 2 * i));
    return true;
}

// Features that share a stage have their lookups merged and run by index, while a higher stage
// number separates them. List order also decides the mask bits: for Arabic, isol gets 2, fina 4,
// fin2 8, and so on to init with 128.
std::vector<Feature> list_of(Shaper s) {
    auto g = [](const char* tag, int stage) { return Feature{tag_of(tag), stage, true, false}; };
    auto m = [](const char* tag, int stage) { return Feature{tag_of(tag), stage, false, false}; };
    auto pos = [](const char* tag) { return Feature{tag_of(tag), 0, true, true}; };
    switch (s) {
    case Shaper::None: return {g("ccmp", 0), g("locl", 0), g("rlig", 1), pos("mark"), pos("mkmk")};
    case Shaper::Arabic:
        return {g("ccmp", 0), g("locl", 0), m("isol", 1), m("fina", 2), m("fin2", 2), m("fin3", 2),
                m("medi", 3), m("med2", 3), m("init", 4), g("rlig", 5), g("rclt", 6), g("calt", 6),
                g("liga", 7), g("clig", 7), pos("curs"),  pos("kern"),  pos("mark"),  pos("mkmk")};
    case Shaper::Hebrew:
    case Shaper::Thai:
        return {g("ccmp", 0), g("locl", 0), g("rlig", 1), pos("kern"), pos("mark"), pos("mkmk")};
    case Shaper::Indic:
        return {g("locl", 0),  g("ccmp", 0),  g("nukt", 1),  g("akhn", 2),  m("rphf", 3),
                g("rkrf", 4),  m("pref", 5),  m("blwf", 6),  m("abvf", 7),  m("half", 8),
                m("pstf", 9),  g("vatu", 10), g("cjct", 11), m("init", 12), g("pres", 12),
                g("abvs", 12), g("blws", 12), g("psts", 12), g("haln", 12), g("calt", 12),
                g("rlig", 12), pos("kern"),   pos("dist"),   pos("abvm"),   pos("blwm"),
                pos("mark"),   pos("mkmk")};
    }
    return {};
}

// The index in the stage (or GPOS) list, its mask ORed in, or appended.
void add_lookup(std::vector<Stage_Lookup>& list, uint16_t index, int32_t mask) {
    // Keeping one entry per index stops a lookup shared by two features from being listed twice in
    // a stage. Held by a global feature (mask 1) and by one with mask 128, it ends up with mask
    // 129.
    for (Stage_Lookup& l : list)
        if (l.index == (int16_t)index) {
            l.mask |= mask;
            return;
        }
    list.push_back(Stage_Lookup{(int16_t)index, mask});
}

// Reads only the face's data and table ranges, not its maps, which is why plan_get can call it
// without the lock. The caller owns the result.
Plan* plan_build(const Face& face, Shaper shaper, std::span<const uint32_t> tags) {
    auto* plan = new Plan;
    const Script_Choice sub = pick_script(face.data, face.gsub, tags);
    const Script_Choice pos = pick_script(face.data, face.gpos, tags);
    plan->script_tag[0] = sub.tag, plan->script_tag[1] = pos.tag;
    std::span<const Feature> features = features_for(shaper);
    int stages = 0;
    // Stages count from 0, so the highest stage plus one sizes the list: 8 for Arabic, 13 for
    // Indic. An empty feature list gives no stages.
    for (const Feature& f : features)
        if (!f.is_gpos) stages = std::max(stages, f.stage + 1);
    plan->gsub.resize((size_t)stages);
    // Bit 0 is kept for global features, so the others start at 2. The lists above need at most
    // seven such bits.
    uint32_t next_bit = 2; // 0 once bit 31 has been handed out
    std::vector<uint16_t> found;
    for (const Feature& f : features) {
        int32_t mask = 1;
        if (!f.is_global) {
            auto known = plan->masks.find(f.tag);
            if (known != plan->masks.end()) {
                mask = known->second;
            } else if (next_bit) {
                mask = (int32_t)next_bit;
                next_bit = next_bit == 0x80000000u ? 0 : next_bit << 1;
            }
        }
        plan->masks[f.tag] = mask;
        const Table t = f.is_gpos ? face.gpos : face.gsub;
        const int64_t lang_sys = f.is_gpos ? pos.lang_sys : sub.lang_sys;
        // The mask is already recorded by now, so a feature the font cannot supply still has one.
        // The 10 bytes are the table header up to and including its lookup list offset.
        if (!lang_sys || t.len < 10) continue;
        const int64_t feature_list = t.off + u16_at(face.data, t.off + 6);
        // A feature list outside the table counts as empty, which makes add refuse every index.
        const int64_t count = inside(t, feature_list, 2) ? u16_at(face.data, feature_list) : 0;
        found.clear();
        bool any = false;
        const uint32_t required = u16_at(face.data, lang_sys + 2);
        // 0xFFFF means that the language system names no required feature.
        if (inside(t, lang_sys, 6) && required != 0xFFFF)
            any |= add(face.data, t, feature_list, count, required, f.tag, found);
        const int64_t n = inside(t, lang_sys, 6) ? u16_at(face.data, lang_sys + 4) : 0;
        for (int64_t i = 0; i < n && inside(t, lang_sys + 6 + 2 * i, 2); ++i)
            any |= add(face.data, t, feature_list, count, u16_at(face.data, lang_sys + 6 + 2 * i),
                       f.tag, found);
        // Set even when the feature holds no lookups. A feature that was not found gets no entry,
        // so readers of a const plan must search rather than index.
        if (any) plan->has[f.tag] = true;
        std::vector<Stage_Lookup>& list = f.is_gpos ? plan->gpos : plan->gsub[(size_t)f.stage];
        for (uint16_t index : found) add_lookup(list, index, mask);
    }
    // OpenType applies lookups in lookup list order, not in the order of the features that name
    // them. Indices are unique within a list, so an unstable sort is enough.
    auto by_index = [](const Stage_Lookup& a, const Stage_Lookup& b) { return a.index < b.index; };
    for (auto& stage : plan->gsub) std::sort(stage.begin(), stage.end(), by_index);
    std::sort(plan->gpos.begin(), plan->gpos.end(), by_index);
    return plan;
}

} // namespace

Face* face_make(void* user, Glyph_Proc glyph, Advance_Proc advance, std::span<const uint8_t> data,
                int64_t dir_offset, double upem) {
    static std::atomic<uint64_t> made{0};
    auto* f = new Face;
    // Counts from 1, so 0 never names a face made here. Unlike the address, the number is not
    // reused after face_free, so a cache keyed by it cannot mistake a new face for an old one.
    f->serial = ++made;
    f->user = user, f->glyph = glyph, f->advance = advance, f->data = data;
    // The comparison is also false for NaN, which therefore becomes 1000 too.
    f->upem = upem > 0 ? upem : 1000;
    f->gsub = find_table(data, dir_offset, tag_of("GSUB"));
    f->gpos = find_table(data, dir_offset, tag_of("GPOS"));
    f->gdef = find_table(data, dir_offset, tag_of("GDEF"));
    return f;
}

// Takes no lock, so no other thread may still be using the face. Pointers handed out by plan_get
// dangle afterwards.
void face_free(Face* face) {
    if (!face) return;
    for (auto& [key, plan] : face->plans) delete plan;
    delete face;
}

std::span<const Feature> features_for(Shaper shaper) {
    // Built once, on the first request of any shaper (a function-local static is built under
    // the runtime's own lock).
    static const std::vector<Feature> lists[5] = {list_of(Shaper::None), list_of(Shaper::Arabic),
                                                  list_of(Shaper::Hebrew), list_of(Shaper::Thai),
                                                  list_of(Shaper::Indic)};
    // The order of the lists above must follow the values of Shaper. A value past the end gets an
    // empty list.
    const size_t i = (size_t)shaper;
    return i < 5 ? std::span<const Feature>(lists[i]) : std::span<const Feature>();
}

int64_t script_langsys(std::span<const uint8_t> data, Table table, int64_t script_list,
                       int64_t count, uint32_t tag) {
    for (int64_t i = 0; i < count; ++i) {
        const int64_t rec = script_list + 2 + 6 * i;
        if (!inside(table, rec, 6)) break;
        // The first record with the tag decides: if its script has no language system the result
        // is 0, and later records are not tried.
        if (u32_at(data, rec) != tag) continue;
        const int64_t script = script_list + u16_at(data, rec + 4);
        if (!inside(table, script, 4)) return 0;
        if (uint32_t def = u16_at(data, script)) return script + def;
        // The script header is 4 bytes and a language record is a 4-byte tag and an offset, so the
        // first record's offset lies at script + 8.
        if (u16_at(data, script + 2) && inside(table, script + 4, 6))
            return script + u16_at(data, script + 8);
        return 0;
    }
    return 0;
}

Script_Choice pick_script(std::span<const uint8_t> data, Table table,
                          std::span<const uint32_t> tags) {
    if (table.len <= 9) return {};
    const int64_t script_list = table.off + u16_at(data, table.off + 4);
    if (!inside(table, script_list, 2)) return {};
    const int64_t count = u16_at(data, script_list);
    // A tag whose script gives no language system is passed over like a missing one, so a second,
    // older tag can still be chosen.
    for (uint32_t tag : tags)
        if (int64_t ls = script_langsys(data, table, script_list, count, tag)) return {tag, ls};
    for (const char* fallback : {"DFLT", "dflt", "latn"})
        if (int64_t ls = script_langsys(data, table, script_list, count, tag_of(fallback)))
            return {0, ls};
    return {};
}

const Plan* plan_get(Face& face, Shaper shaper, std::span<const uint32_t> script_tags) {
    // The shaper sits above the 32 bits of the tag: Arabic with "arab" gives 0x10061726162. Only
    // the first tag takes part, so callers must pair it with the same second tag each time, or
    // they get the plan built for the earlier pair.
    const int64_t key = int64_t(shaper) << 40 | (script_tags.empty() ? 0 : script_tags[0]);
    {
        std::lock_guard hold(face.lock);
        auto it = face.plans.find(key);
        if (it != face.plans.end()) return it->second;
    }
    (void)features_for(shaper); // the lists are never built under a face's lock
    // Built without the lock; a plan another thread put in meanwhile wins.
    Plan* made = plan_build(face, shaper, script_tags);
    std::lock_guard hold(face.lock);
    // emplace leaves an existing entry alone, so a pointer already given to another thread stays
    // valid and the plan built here is dropped.
    auto [it, inserted] = face.plans.emplace(key, made);
    if (!inserted) delete made;
    return it->second;
}

} // namespace shape
