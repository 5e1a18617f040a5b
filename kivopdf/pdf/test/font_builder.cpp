// Builds small font files for the font layer's tests.
#include "kivopdf/pdf/test/font_builder.h"

#include <algorithm>

namespace fontkit {

void put16(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

static void pad4(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}

static Bytes sfnt_at(const std::vector<std::pair<std::string, Bytes>>& tables, size_t base) {
    Bytes out;
    put32(out, 0x00010000);
    put16(out, (uint32_t)tables.size());
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    size_t off = base + 12 + 16 * tables.size();
    Bytes body;
    for (auto& [tag, data] : tables) {
        for (int i = 0; i < 4; ++i) out.push_back((uint8_t)tag[i]);
        put32(out, 0);
        put32(out, (uint32_t)(off + body.size()));
        put32(out, (uint32_t)data.size());
        append(body, data);
        pad4(body);
    }
    append(out, body);
    return out;
}

Bytes sfnt(const std::vector<std::pair<std::string, Bytes>>& tables) { return sfnt_at(tables, 0); }

Bytes collection(const std::vector<Bytes>& fonts) {
    // Offsets inside each font are relative to the file start, so fonts are re-laid at their
    // place: a font built alone is copied with its table offsets moved.
    Bytes out;
    put32(out, 0x74746366); // "ttcf"
    put32(out, 0x00010000);
    put32(out, (uint32_t)fonts.size());
    size_t at = 12 + 4 * fonts.size();
    std::vector<size_t> offsets;
    for (auto& f : fonts) {
        offsets.push_back(at);
        at += f.size();
        at = (at + 3) & ~size_t(3);
    }
    for (size_t o : offsets) put32(out, (uint32_t)o);
    for (size_t i = 0; i < fonts.size(); ++i) {
        Bytes f = fonts[i];
        uint16_t n = (uint16_t)(f[4] << 8 | f[5]);
        for (uint16_t t = 0; t < n; ++t) {
            size_t p = 12 + 16 * t + 8;
            uint32_t v = (uint32_t)f[p] << 24 | f[p + 1] << 16 | f[p + 2] << 8 | f[p + 3];
            v += (uint32_t)offsets[i];
            f[p] = (uint8_t)(v >> 24), f[p + 1] = (uint8_t)(v >> 16);
            f[p + 2] = (uint8_t)(v >> 8), f[p + 3] = (uint8_t)v;
        }
        out.resize(offsets[i], 0);
        append(out, f);
    }
    return out;
}

Bytes head_table(uint16_t upem, int16_t loca_format) {
    Bytes b(54, 0);
    b[18] = (uint8_t)(upem >> 8);
    b[19] = (uint8_t)upem;
    b[50] = (uint8_t)((uint16_t)loca_format >> 8);
    b[51] = (uint8_t)loca_format;
    return b;
}

Bytes hhea_table(int16_t ascent, int16_t descent, uint16_t num_hmetrics) {
    Bytes b(36, 0);
    b[4] = (uint8_t)((uint16_t)ascent >> 8), b[5] = (uint8_t)ascent;
    b[6] = (uint8_t)((uint16_t)descent >> 8), b[7] = (uint8_t)descent;
    b[34] = (uint8_t)(num_hmetrics >> 8), b[35] = (uint8_t)num_hmetrics;
    return b;
}

Bytes maxp_table(uint16_t n) {
    Bytes b;
    put32(b, 0x00005000);
    put16(b, n);
    return b;
}

Bytes hmtx_table(const std::vector<uint16_t>& advances) {
    Bytes b;
    for (uint16_t a : advances) {
        put16(b, a);
        put16(b, 0);
    }
    return b;
}

Bytes cmap_table(const std::vector<Cmap_Sub>& subs) {
    Bytes b;
    put16(b, 0);
    put16(b, (uint32_t)subs.size());
    size_t off = 4 + 8 * subs.size();
    Bytes body;
    for (auto& s : subs) {
        put16(b, s.platform);
        put16(b, s.encoding);
        put32(b, (uint32_t)(off + body.size()));
        append(body, s.subtable);
    }
    append(b, body);
    return b;
}

static Bytes format4(const std::vector<uint16_t>& starts, const std::vector<uint16_t>& ends,
                     const std::vector<uint16_t>& deltas, const std::vector<uint16_t>& ranges,
                     const std::vector<uint16_t>& glyph_ids) {
    size_t segs = starts.size();
    Bytes b;
    put16(b, 4);
    put16(b, 0); // length, unused by the reader
    put16(b, 0);
    put16(b, (uint32_t)segs * 2);
    put16(b, 0), put16(b, 0), put16(b, 0);
    for (auto e : ends) put16(b, e);
    put16(b, 0);
    for (auto s : starts) put16(b, s);
    for (auto d : deltas) put16(b, d);
    for (auto r : ranges) put16(b, r);
    for (auto g : glyph_ids) put16(b, g);
    return b;
}

Bytes cmap_format4(const std::vector<std::pair<uint16_t, uint16_t>>& map) {
    auto sorted = map;
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint16_t> starts, ends, deltas, ranges;
    for (auto [c, g] : sorted) {
        starts.push_back(c);
        ends.push_back(c);
        deltas.push_back((uint16_t)(g - c));
        ranges.push_back(0);
    }
    starts.push_back(0xFFFF), ends.push_back(0xFFFF), deltas.push_back(1), ranges.push_back(0);
    return format4(starts, ends, deltas, ranges, {});
}

Bytes cmap_format4_range(uint16_t first, const std::vector<uint16_t>& glyphs) {
    // Two segments: the array-mapped one, then 0xFFFF. idRangeOffset of segment 0 points
    // past the two idRangeOffset entries to the glyph array.
    return format4({first, 0xFFFF}, {(uint16_t)(first + glyphs.size() - 1), 0xFFFF}, {0, 1}, {4, 0},
                   glyphs);
}

Bytes cmap_format0(const std::vector<std::pair<uint8_t, uint8_t>>& map) {
    Bytes b;
    put16(b, 0), put16(b, 262), put16(b, 0);
    Bytes arr(256, 0);
    for (auto [c, g] : map) arr[c] = g;
    append(b, arr);
    return b;
}

Bytes cmap_format6(uint16_t first, const std::vector<uint16_t>& glyphs) {
    Bytes b;
    put16(b, 6), put16(b, 0), put16(b, 0);
    put16(b, first);
    put16(b, (uint32_t)glyphs.size());
    for (auto g : glyphs) put16(b, g);
    return b;
}

Bytes cmap_format12(const std::vector<Group>& groups) {
    Bytes b;
    put16(b, 12), put16(b, 0);
    put32(b, 16 + 12 * (uint32_t)groups.size());
    put32(b, 0);
    put32(b, (uint32_t)groups.size());
    for (auto& g : groups) put32(b, g.start), put32(b, g.end), put32(b, g.glyph);
    return b;
}

Bytes simple_glyph(const std::vector<Contour>& contours) {
    Bytes b;
    put16(b, (uint32_t)contours.size());
    Bytes box(8, 0);
    append(b, box);
    size_t n = 0;
    for (auto& c : contours) {
        n += c.size();
        put16(b, (uint32_t)(n - 1));
    }
    put16(b, 0); // no instructions
    // Plain encoding: a flag byte per point and 16-bit deltas.
    for (auto& c : contours)
        for (auto& p : c) b.push_back(p.on ? 1 : 0);
    int x = 0, y = 0;
    for (auto& c : contours)
        for (auto& p : c) put16(b, (uint16_t)(int16_t)(p.x - x)), x = p.x;
    for (auto& c : contours)
        for (auto& p : c) put16(b, (uint16_t)(int16_t)(p.y - y)), y = p.y;
    return b;
}

Bytes composite_glyph(const std::vector<Component>& parts) {
    Bytes b;
    put16(b, 0xFFFF);
    Bytes box(8, 0);
    append(b, box);
    for (size_t i = 0; i < parts.size(); ++i) {
        auto& c = parts[i];
        uint16_t flags = c.flags;
        if (i + 1 < parts.size()) flags |= 0x20;
        put16(b, flags);
        put16(b, c.glyph);
        if (flags & 1) {
            put16(b, (uint16_t)c.dx);
            put16(b, (uint16_t)c.dy);
        } else {
            b.push_back((uint8_t)(int8_t)c.dx);
            b.push_back((uint8_t)(int8_t)c.dy);
        }
        for (int16_t s : c.scale) put16(b, (uint16_t)s);
    }
    return b;
}

std::pair<Bytes, Bytes> glyf_loca(const std::vector<Bytes>& glyphs, bool long_loca) {
    Bytes glyf, loca;
    for (auto& g : glyphs) {
        if (long_loca) put32(loca, (uint32_t)glyf.size());
        else put16(loca, (uint32_t)glyf.size() / 2);
        append(glyf, g);
        while (glyf.size() % 2) glyf.push_back(0);
    }
    if (long_loca) put32(loca, (uint32_t)glyf.size());
    else put16(loca, (uint32_t)glyf.size() / 2);
    return {glyf, loca};
}

Bytes tt_font(const std::vector<Bytes>& glyphs,
              const std::vector<std::pair<uint16_t, uint16_t>>& map, uint16_t upem) {
    auto [glyf, loca] = glyf_loca(glyphs, false);
    std::vector<uint16_t> adv(glyphs.size(), 500);
    return sfnt({{"head", head_table(upem, 0)},
                 {"hhea", hhea_table(800, -200, (uint16_t)glyphs.size())},
                 {"maxp", maxp_table((uint16_t)glyphs.size())},
                 {"cmap", cmap_table({{3, 1, cmap_format4(map)}})},
                 {"hmtx", hmtx_table(adv)},
                 {"loca", loca},
                 {"glyf", glyf}});
}

Bytes cff_index(const std::vector<Bytes>& items) {
    Bytes b;
    put16(b, (uint32_t)items.size());
    if (items.empty()) return b;
    b.push_back(4);
    uint32_t off = 1;
    put32(b, off);
    for (auto& it : items) put32(b, off += (uint32_t)it.size());
    for (auto& it : items) append(b, it);
    return b;
}

static void dict_int(Bytes& b, int32_t v) {
    b.push_back(29);
    put32(b, (uint32_t)v);
}

Bytes cff_table(const Cff_Input& input) {
    Bytes header = {1, 0, 4, 4};
    Bytes name = cff_index({Bytes{'T'}});
    std::vector<Bytes> strs;
    for (auto& s : input.strings) strs.emplace_back(s.begin(), s.end());
    Bytes strings = cff_index(strs);
    Bytes gsubrs = cff_index(input.global_subrs);
    Bytes charstrings = cff_index(input.charstrings);
    Bytes local = cff_index(input.local_subrs);
    Bytes charset;
    if (!input.charset.empty()) {
        charset.push_back(0);
        for (auto sid : input.charset) put16(charset, sid);
    }
    // Private DICT: Subrs at offset = size of the private dict itself (subrs follow it).
    Bytes priv;
    dict_int(priv, 6); // the dict is 6 bytes: this operand and the operator
    priv.push_back(19);

    // Top DICT with fixed-size operands so its length is known before the offsets.
    size_t top_len = 6 + 6 + 11 + (charset.empty() ? 0 : 6) + input.top_extra.size();
    Bytes top_index_probe = cff_index({Bytes(top_len, 0)});
    size_t start =
        header.size() + name.size() + top_index_probe.size() + strings.size() + gsubrs.size();
    size_t cs_off = start;
    size_t priv_off = cs_off + charstrings.size();
    size_t local_off = priv_off + priv.size();
    size_t charset_off = local_off + local.size();
    Bytes top = input.top_extra;
    dict_int(top, (int32_t)cs_off);
    top.push_back(17);
    dict_int(top, 0);
    top.push_back(16); // Standard encoding
    dict_int(top, (int32_t)priv.size());
    dict_int(top, (int32_t)priv_off);
    top.push_back(18);
    if (!charset.empty()) {
        dict_int(top, (int32_t)charset_off);
        top.push_back(15);
    }
    Bytes out = header;
    append(out, name);
    append(out, cff_index({top}));
    append(out, strings);
    append(out, gsubrs);
    append(out, charstrings);
    append(out, priv);
    append(out, local);
    append(out, charset);
    return out;
}

void cs_num(Bytes& b, int v) {
    if (v >= -107 && v <= 107) {
        b.push_back((uint8_t)(v + 139));
    } else if (v >= 108 && v <= 1131) {
        v -= 108;
        b.push_back((uint8_t)(247 + v / 256));
        b.push_back((uint8_t)(v % 256));
    } else if (v <= -108 && v >= -1131) {
        v = -v - 108;
        b.push_back((uint8_t)(251 + v / 256));
        b.push_back((uint8_t)(v % 256));
    } else {
        b.push_back(28);
        put16(b, (uint16_t)(int16_t)v);
    }
}

Bytes cs(std::initializer_list<int> tokens) {
    Bytes b;
    for (int t : tokens) {
        if (t >= -40000 && t < 40000) {
            cs_num(b, t);
        } else if (t >= 1000000 && t < 1000100) {
            b.push_back((uint8_t)(t - 1000000)); // operator
        } else {
            b.push_back(12);
            b.push_back((uint8_t)(t - 2000000)); // escape operator
        }
    }
    return b;
}

} // namespace fontkit
