// MP4 boxes and the sample tables: the top-level walk, moov (mvhd, trak, mvex, udta/meta),
// each trak's header boxes and its tables (stsz/stz2, stco/co64, stsc, stts, ctts, stss) turned
// into one list of samples, read through 4 KiB windows. Entry points in media/mp4/mp4.h;
// covered by media/mp4/test/mp4_test.cpp.
#include <cstring>

#include "base/bytes.h"
#include "media/mp4/mp4.h"

namespace mp4 {

namespace {

// Zero also stands for a failed or short read, so a count that cannot be read becomes an empty
// table.
uint32_t u32_at(audio::Source& s, int64_t pos) {
    uint8_t b[4];
    return audio::reader_read_at(s, pos, b, 4) == 4 ? base::load_be32(b) : 0;
}
uint64_t u64_at(audio::Source& s, int64_t pos) {
    uint8_t b[8];
    return audio::reader_read_at(s, pos, b, 8) == 8 ? base::load_be64(b) : 0;
}
// Does no bounds check: the caller must already hold 2 bytes at p.
uint16_t u16_at(const uint8_t* p) { return base::load_be16(p); }

// Where a trak's tables lie; 0 when absent.
struct Tables {
    // walk_trak only notes these boxes, and the tables are read after the walk, so their order in
    // the file does not matter. A repeated box replaces the earlier one.
    Mp4_Box stts, ctts, stsc, stsz, stz2, stco, co64, stss;
};

// Reads only the first entry of stsd. The layout depends on t.kind, so the hdlr must have been
// walked before the stsd; with another kind the children are looked for right after the 8 bytes
// common to all entries.
void parse_sample_entry(Mp4_File& f, Mp4_Track& t, const Mp4_Box& stsd) {
    audio::Source& s = *f.reader;
    Mp4_Box entry;
    if (!read_mp4_box(s, stsd.body + 8, stsd.end, &entry)) return;
    t.entry_type = entry.type;
    int64_t children = entry.body + 8;
    uint8_t b[28];
    if (t.kind == 2) {
        if (audio::reader_read_at(s, entry.body + 8, b, 20) == 20) {
            uint16_t version = u16_at(b);
            t.channels = u16_at(b + 8);
            t.sample_size = u16_at(b + 10);
            // The rate is 16.16 fixed point and only the integer half is read: 0xAC440000 gives
            // 44100.
            t.sample_rate = u16_at(b + 16);
            // The children follow the 8 common bytes and 20 bytes of sound fields. QuickTime
            // versions 1 and 2 put 16 or 36 more bytes in between.
            children = entry.body + 28 + (version == 1 ? 16 : version == 2 ? 36 : 0);
        } else {
            return;
        }
    } else if (t.kind == 1) {
        if (audio::reader_read_at(s, entry.body + 8, b, 28) == 28) {
            t.width = u16_at(b + 16);
            t.height = u16_at(b + 18);
        }
        // The picture fields take 70 bytes after the 8 common ones, so the children start at 78
        // even when the width and height could not be read.
        children = entry.body + 78;
    }
    static constexpr uint32_t configs[] = {fourcc("dac3"), fourcc("dec3"), fourcc("av1C"),
                                           fourcc("vpcC"), fourcc("avcC"), fourcc("hvcC"),
                                           fourcc("dfLa"), fourcc("alac"), fourcc("wave"),
                                           fourcc("esds"), fourcc("dOps")};
    Mp4_Box c;
    for (int64_t pos = children; pos < entry.end && read_mp4_box(s, pos, entry.end, &c);
         pos = c.end) {
        // QuickTime sound entries keep the codec's box inside a "wave" box (after "frma").
        if (c.type == fourcc("wave")) {
            Mp4_Box w;
            // The boxes inside wave are tried before wave itself. Only if none of them gives a
            // config does the loop below take the whole wave body, as wave is in the list too.
            for (int64_t at = c.body; at < c.end && read_mp4_box(s, at, c.end, &w); at = w.end)
                for (uint32_t k : configs)
                    if (w.type == k && k != fourcc("wave") && !t.config.data &&
                        read_body(f, w, 0, max_config, &t.config))
                        t.config_type = w.type;
        }
        for (uint32_t k : configs)
            if (c.type == k && !t.config.data) {
                if (read_body(f, c, 0, max_config, &t.config)) t.config_type = c.type;
            }
        if (t.config.data) break;
    }
}

// Collects what the trak's boxes say into t and tb, calling itself for the container boxes. The
// depth cap bounds the recursion, since nested containers cost a file only 8 bytes each.
void walk_trak(Mp4_File& f, Mp4_Track& t, Tables& tb, const Mp4_Box& parent, int depth) {
    if (depth >= max_trak_depth) return;
    audio::Source& s = *f.reader;
    Mp4_Box c;
    for (int64_t pos = parent.body; pos < parent.end && read_mp4_box(s, pos, parent.end, &c);
         pos = c.end) {
        // Read for every box but meaningful only for those that start with a version byte; the
        // containers ignore it.
        uint32_t version = u32_at(s, c.body) >> 24;
        switch (c.type) {
        case fourcc("mdia"):
        case fourcc("minf"):
        case fourcc("stbl"):
        case fourcc("edts"): walk_trak(f, t, tb, c, depth + 1); break;
        // Version 1 has 64-bit creation and modification times before the id, so it lies at 4 + 16
        // = 20 instead of 4 + 8 = 12. The same 8 bytes shift the timescale in mdhd.
        case fourcc("tkhd"): t.track_id = u32_at(s, c.body + (version == 1 ? 20 : 12)); break;
        case fourcc("mdhd"): {
            uint32_t lang;
            if (version == 1) {
                t.timescale = u32_at(s, c.body + 20);
                t.duration = int64_t(u64_at(s, c.body + 24) & INT64_MAX);
                lang = u32_at(s, c.body + 32) >> 16;
            } else {
                t.timescale = u32_at(s, c.body + 12);
                t.duration = u32_at(s, c.body + 16);
                lang = u32_at(s, c.body + 20) >> 16;
            }
            // The language is three 5-bit letters counted from 0x60: 0x55C4 holds 21, 14 and 4,
            // which gives "und". The fourth char stays 0 and ends the string.
            for (int i = 0; i < 3; ++i) t.language[i] = char(((lang >> (10 - 5 * i)) & 31) + 0x60);
            break;
        }
        case fourcc("hdlr"): {
            // QuickTime files have a second handler in minf, of the data ("alis", "url "):
            // the media's own handler (the first) names the kind.
            const uint32_t h = u32_at(s, c.body + 8);
            const uint8_t kind = h == fourcc("vide")                            ? 1
                                 : h == fourcc("soun")                          ? 2
                                 : h == fourcc("text")                          ? 3
                                 : (h == fourcc("subt") || h == fourcc("sbtl")) ? 4
                                                                                : 0;
            // An unknown handler never clears a kind already found, so the data handler in minf
            // leaves a sound track at 2.
            if (kind || !t.kind) t.kind = kind;
            break;
        }
        case fourcc("stsd"): parse_sample_entry(f, t, c); break;
        case fourcc("elst"): {
            uint32_t n = u32_at(s, c.body + 4);
            int64_t at = c.body + 8;
            int64_t step = version == 1 ? 20 : 12;
            for (uint32_t i = 0; i < n && i < 16 && at + step <= c.end; ++i, at += step) {
                int64_t media =
                    version == 1 ? int64_t(u64_at(s, at + 8)) : int64_t(int32_t(u32_at(s, at + 4)));
                // A negative media time marks an empty edit, which has no media to start from.
                // With entries at -1 and then 1024, edit_start becomes 1024.
                if (media >= 0) {
                    t.edit_start = media;
                    break;
                }
            }
            break;
        }
        case fourcc("stts"): tb.stts = c; break;
        case fourcc("ctts"): tb.ctts = c; break;
        case fourcc("stsc"): tb.stsc = c; break;
        case fourcc("stsz"): tb.stsz = c; break;
        case fourcc("stz2"): tb.stz2 = c; break;
        case fourcc("stco"): tb.stco = c; break;
        case fourcc("co64"): tb.co64 = c; break;
        case fourcc("stss"): tb.stss = c; break;
        default: break;
        }
    }
}

// Sample sizes; false leaves the track without samples.
bool read_sizes(Mp4_File& f, Mp4_Track& t, const Tables& tb) {
    audio::Source& s = *f.reader;
    int64_t count, constant = 0, field = 32, entries_at;
    const Mp4_Box* box;
    if (tb.stsz.type) {
        box = &tb.stsz;
        constant = u32_at(s, box->body + 4);
        count = u32_at(s, box->body + 8);
        // A constant size means that no table follows, so a field width of 0 lets the check
        // against the box length pass.
        field = constant ? 0 : 32;
    } else if (tb.stz2.type) {
        box = &tb.stz2;
        field = u32_at(s, box->body + 4) & 0xFF;
        count = u32_at(s, box->body + 8);
        if (field != 4 && field != 8 && field != 16) return false;
    } else {
        return false;
    }
    entries_at = box->body + 12;
    if (count < 1 || count > max_samples) return false;
    // Rounds up to whole bytes: 5 samples of 4 bits need 3 bytes.
    if ((count * field + 7) / 8 > box->end - entries_at) return false;
    // A constant size leaves the count without table bytes to back it, so the samples together
    // must fit in the file. The product stays below 2^57, as the count is capped at 2^25.
    if (constant && count * constant > f.file_size) return false;
    if (budget_left(f) < count) return false;
    if (!base::array_resize(t.samples, count)) return false;
    f.sample_budget += count;
    if (constant) {
        for (Mp4_Sample& m : t.samples) m.size = uint32_t(constant);
        return true;
    }
    Table_Window w;
    window_init(w, s, entries_at, box->end);
    // Sizes of 4 bits come two to a byte, high half first: 0x5A gives 5 and then 10. The loop
    // therefore steps by 2, and with an odd count the last low half is ignored.
    int64_t step = field == 4 ? 1 : field / 8;
    for (int64_t i = 0; i < count; i += field == 4 ? 2 : 1) {
        const uint8_t* p = window_take(w, step);
        if (!p) {
            // A table that breaks off keeps the samples whose sizes were read. The budget stays
            // charged for the full count.
            t.samples.len = i;
            break;
        }
        if (field == 4) {
            t.samples[i].size = p[0] >> 4;
            if (i + 1 < count) t.samples[i + 1].size = p[0] & 15;
        } else {
            t.samples[i].size = field == 8 ? p[0] : field == 16 ? u16_at(p) : base::load_be32(p);
        }
    }
    return true;
}

// Turns chunk offsets into sample offsets. It needs the sizes from read_sizes, because a sample
// starts where the one before it in the chunk ends, and it may shorten the list, so it runs before
// the times and sync flags are set.
void read_offsets(Mp4_File& f, Mp4_Track& t, const Tables& tb) {
    audio::Source& s = *f.reader;
    const Mp4_Box& co = tb.co64.type ? tb.co64 : tb.stco;
    int64_t width = tb.co64.type ? 8 : 4;
    if (!co.type) {
        t.samples.len = 0;
        return;
    }
    int64_t chunks = u32_at(s, co.body + 4);
    if (chunks * width > co.end - (co.body + 8)) {
        t.samples.len = 0;
        return;
    }
    int64_t stsc_n = tb.stsc.type ? u32_at(s, tb.stsc.body + 4) : 0;
    // A run count that does not fit in its box drops the whole stsc, and each chunk then holds one
    // sample.
    if (stsc_n * 12 > tb.stsc.end - (tb.stsc.body + 8)) stsc_n = 0;
    Table_Window cw, sw;
    window_init(cw, s, co.body + 8, co.end);
    if (stsc_n) window_init(sw, s, tb.stsc.body + 8, tb.stsc.end);
    // The stsc run in force, the first chunk of the next one and its samples per chunk.
    int64_t per_chunk = 1, next_first = INT64_MAX, left_runs = stsc_n;
    int64_t pending_spc = 1;
    if (stsc_n) {
        // The first run is only pending here; the loop puts it in force when its first chunk is
        // reached. Runs (1, 3 samples) and (3, 2 samples) over 4 chunks give 3, 3, 2 and 2.
        const uint8_t* p = window_take(sw, 12);
        left_runs--;
        if (p) {
            next_first = base::load_be32(p);
            pending_spc = base::load_be32(p + 4);
        }
    }
    int64_t sample = 0;
    for (int64_t chunk = 1; chunk <= chunks && sample < t.samples.len; ++chunk) {
        // A loop rather than a single test, so that runs whose first chunk is already past are
        // stepped through. Each pass uses up one entry or ends the search, so it stops.
        while (stsc_n && chunk >= next_first) {
            per_chunk = pending_spc;
            const uint8_t* p = left_runs > 0 ? window_take(sw, 12) : nullptr;
            if (!p) {
                // No run is left: the current one holds for all the remaining chunks.
                next_first = INT64_MAX;
                break;
            }
            left_runs--;
            next_first = base::load_be32(p);
            pending_spc = base::load_be32(p + 4);
        }
        const uint8_t* p = window_take(cw, width);
        if (!p) break;
        int64_t off = width == 8 ? int64_t(base::load_be64(p) & INT64_MAX) : base::load_be32(p);
        // Samples lie back to back in a chunk: one at 1000 with sizes 300 and 200 gives offsets
        // 1000 and 1300.
        for (int64_t k = 0; k < per_chunk && sample < t.samples.len; ++k, ++sample) {
            t.samples[sample].offset = off;
            off += t.samples[sample].size;
        }
    }
    t.samples.len = sample; // samples that got no offset are cut
}

// Expands the runs of stts into a dts and duration per sample, then adds the ctts offsets. Runs
// (2, 1000) and (1, 500) give dts 0, 1000 and 2000.
void read_times(Mp4_File& f, Mp4_Track& t, const Tables& tb) {
    audio::Source& s = *f.reader;
    int64_t dts = 0, i = 0;
    if (tb.stts.type) {
        Table_Window w;
        window_init(w, s, tb.stts.body + 8, tb.stts.end);
        int64_t n = u32_at(s, tb.stts.body + 4);
        for (int64_t e = 0; e < n && i < t.samples.len; ++e) {
            const uint8_t* p = window_take(w, 8);
            if (!p) break;
            uint32_t count = base::load_be32(p), delta = base::load_be32(p + 4);
            for (uint32_t k = 0; k < count && i < t.samples.len; ++k, ++i) {
                // pts starts equal to dts, so samples that no ctts run covers are shown at their
                // decode time.
                t.samples[i].dts = t.samples[i].pts = dts;
                t.samples[i].duration = delta;
                // Cannot overflow: at most 2^25 samples with deltas below 2^32 stay under 2^57.
                dts += delta;
            }
        }
    }
    // Samples beyond the stts runs share the time at which the last run ended and keep duration 0.
    for (; i < t.samples.len; ++i) t.samples[i].dts = t.samples[i].pts = dts;
    if (tb.ctts.type) {
        Table_Window w;
        window_init(w, s, tb.ctts.body + 8, tb.ctts.end);
        int64_t n = u32_at(s, tb.ctts.body + 4);
        i = 0;
        for (int64_t e = 0; e < n && i < t.samples.len; ++e) {
            const uint8_t* p = window_take(w, 8);
            if (!p) break;
            uint32_t count = base::load_be32(p);
            // Read as signed whichever version the box has: 0xFFFFFE00 is -512.
            int32_t off = int32_t(base::load_be32(p + 4));
            for (uint32_t k = 0; k < count && i < t.samples.len; ++k, ++i)
                t.samples[i].pts = t.samples[i].dts + off;
        }
    }
}

void read_sync(Mp4_File& f, Mp4_Track& t, const Tables& tb) {
    // No stss means that every sample is a sync sample, while an stss without entries means that
    // none is.
    bool all = !tb.stss.type;
    for (Mp4_Sample& m : t.samples) m.sync = all;
    if (all) return;
    Table_Window w;
    window_init(w, *f.reader, tb.stss.body + 8, tb.stss.end);
    int64_t n = u32_at(*f.reader, tb.stss.body + 4);
    for (int64_t e = 0; e < n; ++e) {
        const uint8_t* p = window_take(w, 4);
        if (!p) break;
        uint32_t k = base::load_be32(p);
        // Sample numbers count from 1. A 0 would wrap around in k - 1, and numbers past the end
        // can occur once read_offsets has cut the list.
        if (k >= 1 && k <= t.samples.len) t.samples[k - 1].sync = true;
    }
}

// Frees what the track holds, not its slot in f.tracks. Also serves a track that never got into
// the list.
void free_track(Mp4_File& f, Mp4_Track& t) {
    audio::free_bytes(t.config, f.allocator);
    base::array_free(t.samples);
}

void parse_trak(Mp4_File& f, const Mp4_Box& trak) {
    Mp4_Track t;
    t.samples.alloc = f.allocator;
    Tables tb{};
    walk_trak(f, t, tb, trak, 0);
    // The order is fixed: sizes create the list, offsets cut it, and times and sync flags then
    // fill what is left.
    if (read_sizes(f, t, tb)) {
        read_offsets(f, t, tb);
        read_times(f, t, tb);
        read_sync(f, t, tb);
    } else {
        // The track is still pushed without samples, since in a fragmented file parse_trun appends
        // to it later.
        base::array_free(t.samples);
    }
    if (!base::array_push(f.tracks, t)) free_track(f, t);
}

void parse_moov(Mp4_File& f, const Mp4_Box& moov) {
    audio::Source& s = *f.reader;
    Mp4_Box c;
    for (int64_t pos = moov.body; pos < moov.end && read_mp4_box(s, pos, moov.end, &c);
         pos = c.end) {
        switch (c.type) {
        case fourcc("mvhd"):
            if (u32_at(s, c.body) >> 24 == 1) {
                f.movie_timescale = u32_at(s, c.body + 20);
                f.movie_duration = int64_t(u64_at(s, c.body + 24) & INT64_MAX);
            } else {
                f.movie_timescale = u32_at(s, c.body + 12);
                f.movie_duration = u32_at(s, c.body + 16);
            }
            break;
        case fourcc("trak"):
            // Further trak boxes are skipped while the walk goes on, so the metadata after them is
            // still read.
            if (f.tracks.len < max_tracks) parse_trak(f, c);
            break;
        case fourcc("mvex"): {
            // Set by the presence of mvex alone, whether or not a moof follows.
            f.fragmented = true;
            Mp4_Box x;
            for (int64_t p = c.body; p < c.end && read_mp4_box(s, p, c.end, &x); p = x.end) {
                if (x.type != fourcc("trex")) continue;
                Track_Defaults d{u32_at(s, x.body + 4), u32_at(s, x.body + 8),
                                 u32_at(s, x.body + 12), u32_at(s, x.body + 16),
                                 u32_at(s, x.body + 20)};
                if (!base::array_push(f.trex, d)) break;
            }
            break;
        }
        case fourcc("udta"): {
            Mp4_Box x;
            for (int64_t p = c.body; p < c.end && read_mp4_box(s, p, c.end, &x); p = x.end)
                if (x.type == fourcc("meta")) parse_meta(f, x);
            break;
        }
        case fourcc("meta"): parse_meta(f, c); break;
        default: break;
        }
    }
}

} // namespace

bool read_mp4_box(audio::Source& s, int64_t pos, int64_t limit, Mp4_Box* out) {
    *out = Mp4_Box{};
    if (pos < 0 || limit - pos < 8) return false;
    uint8_t b[16];
    // Reads enough for the long header at once. A box at the end of the source may yield fewer
    // than 16 bytes, which matters only if it claims the 64-bit size.
    int64_t got = audio::reader_read_at(s, pos, b, 16);
    if (got < 8) return false;
    uint64_t size = base::load_be32(b);
    int64_t header = 8;
    if (size == 1) {
        if (got < 16) return false;
        size = base::load_be64(b + 8);
        header = 16;
    } else if (size == 0) {
        size = uint64_t(limit - pos);
    }
    // A box is at least as long as its header, so walks that go on from its end always advance.
    // Comparing unsigned also rejects 64-bit sizes too large for int64_t before the cast below.
    if (size < uint64_t(header) || size > uint64_t(limit - pos)) return false;
    out->type = base::load_be32(b + 4);
    out->start = pos;
    out->body = pos + header;
    out->end = pos + int64_t(size);
    return true;
}

void window_init(Table_Window& w, audio::Source& s, int64_t start, int64_t end) {
    w.source = &s;
    w.next = start;
    w.end = end;
    w.cursor = w.held = 0;
    w.short_read = false;
}

// The view points into the window's buffer and holds only until the next call, which may move or
// overwrite the bytes.
const uint8_t* window_take(Table_Window& w, int64_t n) {
    if (n > window_bytes || n < 0) {
        w.short_read = true;
        return nullptr;
    }
    if (w.held - w.cursor < n) {
        // The unused tail moves to the front so that an entry split by the window's edge comes out
        // whole. With 12-byte entries, 341 of them use 4092 of 4096 bytes, and the last 4 are kept
        // and joined to the next read.
        int64_t keep = w.held - w.cursor;
        std::memmove(w.buf, w.buf + w.cursor, size_t(keep));
        w.held = keep;
        w.cursor = 0;
        int64_t want = window_bytes - keep;
        if (want > w.end - w.next) want = w.end - w.next;
        int64_t got = want > 0 ? audio::reader_read_at(*w.source, w.next, w.buf + keep, want) : 0;
        w.next += got;
        w.held += got;
        if (w.held < n) {
            // The flag stays set until window_init, so a caller can take several fields and check
            // once.
            w.short_read = true;
            return nullptr;
        }
    }
    const uint8_t* p = w.buf + w.cursor;
    w.cursor += n;
    return p;
}

uint32_t window_u32(Table_Window& w) {
    const uint8_t* p = window_take(w, 4);
    return p ? base::load_be32(p) : 0;
}

int64_t budget_left(const Mp4_File& f) {
    // Allows one sample per 2 bytes of file plus 1024, and max_samples at most, for all tracks and
    // fragments together. A file of 10000 bytes gets 6024. Callers compare their count with this
    // before they add to sample_budget, so it does not go below 0.
    int64_t half = f.file_size / 2;
    if (half > max_samples - 1024) half = max_samples - 1024;
    return half + 1024 - f.sample_budget;
}

bool read_body(Mp4_File& f, const Mp4_Box& b, int64_t skip, int64_t limit, audio::Bytes* out) {
    *out = audio::Bytes{};
    int64_t n = b.end - b.body - skip;
    // A skip longer than the body makes n negative and fails here too. On success the caller owns
    // the buffer and frees it with f.allocator.
    if (n < 1 || n > limit) return false;
    return audio::read_whole(*f.reader, b.body + skip, n, f.allocator, out);
}

bool read_sample(Mp4_File& f, const Mp4_Sample& s, base::Array<uint8_t>& buf) {
    // The size is subtracted from the file size rather than added to the offset, which may sit at
    // INT64_MAX after add_sat. In a file of 1000 bytes a sample of 200 may start at 800 at the
    // latest.
    if (s.offset < 0 || s.size > max_sample_bytes || s.offset > f.file_size - s.size) return false;
    // Reserved, not resized: the bytes are read over at once, so zeroing them first is waste.
    if (!base::array_reserve(buf, s.size)) return false;
    // The length is set before the read, so after a false result the contents of buf must not be
    // used.
    buf.len = s.size;
    return audio::reader_read_at(*f.reader, s.offset, buf.data, s.size) == s.size;
}

audio::Error open(Mp4_File& f, audio::Source& source, const base::Allocator& a, bool* saw_ftyp) {
    // Overwrites the record without freeing it, so one that was used before must be destroyed
    // first.
    f = Mp4_File{};
    f.reader = &source;
    f.allocator = a;
    // The lists get their allocator before the walk, as the parsers push into them.
    f.tracks.alloc = f.meta_items.alloc = f.trex.alloc = a;
    if (saw_ftyp) *saw_ftyp = false;
    if (!audio::source_learn_size(source) || source.size <= 0) return audio::Error::Not_Recognised;
    f.file_size = source.size;
    bool ftyp = false, moov = false, first = true;
    Mp4_Box b;
    // A box that cannot be read ends the walk without an error of its own; the result then depends
    // on what was found up to there.
    for (int64_t pos = 0; pos < f.file_size && read_mp4_box(source, pos, f.file_size, &b);
         pos = b.end) {
        if (first) {
            static constexpr uint32_t starts[] = {fourcc("ftyp"), fourcc("moov"), fourcc("mdat"),
                                                  fourcc("free"), fourcc("skip"), fourcc("wide")};
            bool ok = false;
            for (uint32_t k : starts) ok = ok || b.type == k;
            if (!ok) return audio::Error::Not_Recognised;
        }
        if (b.type == fourcc("ftyp")) {
            f.major_brand = u32_at(source, b.body);
            ftyp = true;
        } else if (b.type == fourcc("moov") && !moov) {
            // Only the first moov counts. It has to come before the moof boxes, which look up
            // their tracks and defaults in what it filled.
            parse_moov(f, b);
            moov = true;
        } else if (b.type == fourcc("moof") && !first) {
            parse_moof(f, b);
        }
        first = false;
    }
    if (saw_ftyp) *saw_ftyp = ftyp;
    if (!moov) return ftyp ? audio::Error::Bad_Header : audio::Error::Not_Recognised;
    if (f.tracks.len == 0) return audio::Error::Bad_Header;
    return audio::Error::None;
}

void destroy(Mp4_File& f) {
    // The buffers inside the tracks and items go first, while the lists can still be walked. The
    // reset comes last, because the frees need f.allocator.
    for (Mp4_Track& t : f.tracks) free_track(f, t);
    for (Mp4_Meta_Item& m : f.meta_items) audio::free_bytes(m.data, f.allocator);
    base::array_free(f.tracks);
    base::array_free(f.meta_items);
    base::array_free(f.trex);
    f = Mp4_File{};
}

} // namespace mp4
