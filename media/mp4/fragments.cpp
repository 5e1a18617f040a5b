// Movie fragments and the metadata box: each moof's track fragments (tfhd defaults, tfdt,
// trun sample runs) appended to their tracks' sample lists within the sample budget, and the
// meta/ilst items kept raw. Entry points parse_moof and parse_meta in media/mp4/mp4.h; covered
// by media/mp4/test/mp4_test.cpp.
#include "base/bytes.h"
#include "media/mp4/mp4.h"

namespace mp4 {

namespace {

// State of one traf: parse_tfhd fills it, a tfdt may set the decode clock, and each trun reads and
// advances that clock. The track pointer points into f.tracks, so no track may be pushed while a
// Fragment is in use.
struct Fragment {
    Mp4_Track* track = nullptr;
    int64_t base = 0;
    uint32_t duration = 0, size = 0, flags = 0;
    int64_t next_dts = 0;
    bool have_dts = false;
};

// Times from a hostile tfdt may sit at the top of the range: they stop there.
int64_t add_sat(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? (b < 0 ? INT64_MIN : INT64_MAX) : r;
}

uint32_t u32_at(audio::Source& s, int64_t pos) {
    uint8_t b[4];
    return audio::reader_read_at(s, pos, b, 4) == 4 ? base::load_be32(b) : 0;
}

void parse_tfhd(Mp4_File& f, const Mp4_Box& b, int64_t moof_start, Fragment& fr) {
    audio::Source& s = *f.reader;
    uint32_t flags = u32_at(s, b.body) & 0xFFFFFF;
    uint32_t id = u32_at(s, b.body + 4);
    fr = Fragment{};
    for (Mp4_Track& t : f.tracks)
        if (t.track_id == id) {
            fr.track = &t;
            break;
        }
    if (!fr.track) return;
    // The trex defaults go in first so that the fields present in tfhd can overwrite them. With
    // several trex for one id the last one wins.
    for (const Track_Defaults& d : f.trex)
        if (d.track_id == id) {
            fr.duration = d.duration;
            fr.size = d.size;
            fr.flags = d.flags;
        }
    fr.base = moof_start;
    int64_t at = b.body + 8;
    uint8_t x[8];
    if (flags & 0x1) {
        if (audio::reader_read_at(s, at, x, 8) == 8)
            fr.base = int64_t(base::load_be64(x) & INT64_MAX);
        at += 8;
    }
    // The optional fields are packed in flag order, so even the one not kept has to be stepped
    // over to find the next.
    if (flags & 0x2) at += 4;
    if (flags & 0x8) fr.duration = u32_at(s, at), at += 4;
    if (flags & 0x10) fr.size = u32_at(s, at), at += 4;
    if (flags & 0x20) fr.flags = u32_at(s, at);
}

void parse_trun(Mp4_File& f, const Mp4_Box& b, Fragment& fr) {
    audio::Source& s = *f.reader;
    Mp4_Track& t = *fr.track;
    uint32_t word = u32_at(s, b.body);
    uint32_t flags = word & 0xFFFFFF, version = word >> 24;
    int64_t count = u32_at(s, b.body + 4);
    int64_t at = b.body + 8;
    int64_t offset = fr.base;
    if (flags & 0x1) offset = add_sat(fr.base, int32_t(u32_at(s, at))), at += 4;
    bool have_first = flags & 0x4;
    uint32_t first_flags = have_first ? u32_at(s, at) : 0;
    if (have_first) at += 4;
    int fields = ((flags & 0x100) != 0) + ((flags & 0x200) != 0) + ((flags & 0x400) != 0) +
                 ((flags & 0x800) != 0);
    // Each field present takes 4 bytes per sample: flags 0x300 with 100 samples need 800 bytes
    // left in the box. This ties the count to real bytes before any budget is spent.
    if (count * fields * 4 > b.end - at) return;
    if (t.samples.len + count >= max_samples + 1) return;
    if (budget_left(f) < count) return;
    // With no per-sample fields the box is equally small for any count, so the run's data must fit
    // in the file instead: 1000 samples of 500 bytes need a file of at least 500000.
    if (fields == 0 && (fr.size == 0 || count * int64_t(fr.size) > f.file_size)) return;
    f.sample_budget += count;
    if (!fr.have_dts) {
        // Without a tfdt the run goes on where the track ended: a last dts of 9000 with duration
        // 1000 gives 10000. Later runs of the traf continue from next_dts.
        fr.next_dts = t.samples.len ? add_sat(t.samples.back().dts, t.samples.back().duration) : 0;
        fr.have_dts = true;
    }
    Table_Window w;
    window_init(w, s, at, b.end);
    for (int64_t i = 0; i < count; ++i) {
        Mp4_Sample m;
        m.duration = flags & 0x100 ? window_u32(w) : fr.duration;
        m.size = flags & 0x200 ? window_u32(w) : fr.size;
        // Flags in the sample's own entry win, then first_flags for sample 0, then the default.
        uint32_t sflags =
            flags & 0x400 ? window_u32(w) : (i == 0 && have_first ? first_flags : fr.flags);
        int64_t cto = 0;
        if (flags & 0x800) {
            uint32_t v = window_u32(w);
            // Version 1 offsets are signed, so 0xFFFFFC00 means -1024; version 0 offsets are
            // unsigned.
            cto = version == 1 ? int64_t(int32_t(v)) : int64_t(v);
        }
        // window_u32 gives 0 on a short read, so the flag is checked before a half-read sample
        // could be kept. The samples pushed earlier stay.
        if (w.short_read) break;
        m.offset = offset;
        offset = add_sat(offset, m.size);
        m.sync = (sflags & 0x10000) == 0;
        m.dts = fr.next_dts;
        m.pts = add_sat(m.dts, cto);
        fr.next_dts = add_sat(fr.next_dts, m.duration);
        if (!base::array_push(t.samples, m)) break;
    }
}

} // namespace

void parse_moof(Mp4_File& f, const Mp4_Box& moof) {
    audio::Source& s = *f.reader;
    Mp4_Box traf;
    for (int64_t pos = moof.body; pos < moof.end && read_mp4_box(s, pos, moof.end, &traf);
         pos = traf.end) {
        if (traf.type != fourcc("traf")) continue;
        Fragment fr;
        Mp4_Box c;
        for (int64_t p = traf.body; p < traf.end && read_mp4_box(s, p, traf.end, &c); p = c.end) {
            if (c.type == fourcc("tfhd")) {
                parse_tfhd(f, c, moof.start, fr);
                if (!fr.track) break;
            } else if (!fr.track) {
                continue;
            } else if (c.type == fourcc("tfdt")) {
                uint32_t version = u32_at(s, c.body) >> 24;
                if (version == 1) {
                    uint8_t x[8];
                    if (audio::reader_read_at(s, c.body + 4, x, 8) == 8)
                        fr.next_dts = int64_t(base::load_be64(x) & INT64_MAX);
                } else {
                    fr.next_dts = u32_at(s, c.body + 4);
                }
                fr.have_dts = true;
            } else if (c.type == fourcc("trun")) {
                parse_trun(f, c, fr);
            }
        }
    }
}

void parse_meta(Mp4_File& f, const Mp4_Box& meta) {
    audio::Source& s = *f.reader;
    // In ISO files meta has 4 bytes of version and flags before its children, in QuickTime files
    // it has none. If hdlr stands at body + 4, it is the type of a child that starts at body
    // itself.
    int64_t children = u32_at(s, meta.body + 4) == fourcc("hdlr") ? meta.body : meta.body + 4;
    Mp4_Box c;
    for (int64_t pos = children; pos < meta.end && read_mp4_box(s, pos, meta.end, &c);
         pos = c.end) {
        if (c.type != fourcc("ilst")) continue;
        Mp4_Box item;
        for (int64_t p = c.body; p < c.end && read_mp4_box(s, p, c.end, &item); p = item.end) {
            Mp4_Box d;
            for (int64_t q = item.body; q < item.end && read_mp4_box(s, q, item.end, &d);
                 q = d.end) {
                if (d.type != fourcc("data") || f.meta_items.len >= max_meta_items) continue;
                Mp4_Meta_Item m;
                m.type = item.type;
                m.well_known_type = u32_at(s, d.body) & 0xFFFFFF;
                int64_t limit = item.type == fourcc("covr") ? max_cover : max_meta_value;
                // The value starts after 8 bytes: the type word read above and a locale word.
                if (!read_body(f, d, 8, limit, &m.data)) continue;
                // The list owns the buffer only once the push succeeds; until then it has to be
                // freed here.
                if (!base::array_push(f.meta_items, m)) audio::free_bytes(m.data, f.allocator);
            }
        }
    }
}

} // namespace mp4
