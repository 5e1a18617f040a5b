// Frames out of the clusters: SimpleBlocks and BlockGroups read one at a time, their lacing
// (Xiph, fixed-size, EBML) split into a queue, each frame handed out inflated or with its
// stripped header put back; and the seek to the cluster holding a time, by the cues or by a
// walk over the cluster headers. Entry points next_frame and seek in media/mkv/mkv.h; covered by
// media/mkv/test/mkv_test.cpp and media/tools/test/packets_test.py.
#include <cstring>

#include "kivopdf/archive/archive.h"
#include "media/mkv/mkv.h"

namespace mkv {

namespace {

// Inflation steps, as the frames of a zlib track are read out.
constexpr int64_t inflate_step = 16384;

int64_t mul_sat(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}

void leave_cluster(Mkv_File& f) {
    f.in_cluster = false;
    f.lace_count = f.lace_next = 0;
}

// Splits the block's bytes after the flags byte into the lace queue; false when the lacing
// does not fit.
bool split_laces(Mkv_File& f, int64_t at, int lacing) {
    const uint8_t* b = f.block.data;
    int64_t n = f.block.len;
    if (lacing == 0) {
        f.lace_queue[0] = {at, n - at};
        f.lace_count = 1;
        return true;
    }
    if (at >= n) return false;
    int64_t count = int64_t(b[at++]) + 1;
    int64_t sizes[max_laced];
    int64_t sum = 0;
    if (lacing == 1) {
        for (int64_t i = 0; i + 1 < count; ++i) {
            int64_t size = 0;
            for (;;) {
                if (at >= n) return false;
                uint8_t v = b[at++];
                size += v;
                if (v != 255) break;
            }
            sizes[i] = size;
            sum += size;
        }
    } else if (lacing == 2) {
        if ((n - at) % count != 0) return false;
        for (int64_t i = 0; i + 1 < count; ++i) sizes[i] = (n - at) / count;
        sum = (n - at) / count * (count - 1);
    } else {
        uint64_t v;
        int len;
        if (count > 1) {
            if (!vint_from_bytes(b + at, n - at, &v, &len)) return false;
            at += len;
            if (v > uint64_t(max_block)) return false;
            sizes[0] = int64_t(v);
            sum = sizes[0];
        }
        for (int64_t i = 1; i + 1 < count; ++i) {
            if (!vint_from_bytes(b + at, n - at, &v, &len)) return false;
            at += len;
            int64_t diff = int64_t(v) - ((int64_t(1) << (7 * len - 1)) - 1);
            sizes[i] = sizes[i - 1] + diff;
            if (sizes[i] < 0 || sizes[i] > max_block) return false;
            sum += sizes[i];
        }
    }
    if (sum > n - at) return false;
    sizes[count - 1] = n - at - sum;
    for (int64_t i = 0; i < count; ++i) {
        f.lace_queue[i] = {at, sizes[i]};
        at += sizes[i];
    }
    f.lace_count = count;
    return true;
}

enum class Block { Taken, Passed, Bad };

// Reads a block into the lace queue: Taken, Passed (another track's, when only one is read) or
// Bad (a size no block has, a track the file does not declare, lacing that does not fit).
Block read_block(Mkv_File& f, const Mkv_Element& e, bool simple, uint64_t duration,
                 bool has_reference) {
    if (e.size < 4 || e.size > max_block) return Block::Bad;
    int64_t number;
    int len;
    if (!read_vint(*f.reader, e.data, &number, &len)) return Block::Bad;
    const Mkv_Track* t = find_track(f, uint64_t(number));
    if (!t) return Block::Bad;
    if (f.only_track && uint64_t(number) != f.only_track) return Block::Passed;
    // Reserved, not resized: the bytes are read over at once, so zeroing them first is waste.
    if (!base::array_reserve(f.block, e.size)) return Block::Passed;
    f.block.len = e.size;
    if (audio::reader_read_at(*f.reader, e.data, f.block.data, e.size) != e.size) return Block::Bad;
    if (e.size < len + 3) return Block::Bad;
    const uint8_t* b = f.block.data;
    int16_t rel = int16_t(b[len] << 8 | b[len + 1]);
    uint8_t flags = b[len + 2];
    f.lace_count = f.lace_next = 0;
    if (!split_laces(f, len + 3, (flags >> 1) & 3)) {
        f.lace_count = 0;
        return Block::Bad;
    }
    f.block_track = uint64_t(number);
    f.block_track_info = t;
    f.block_keyframe = simple ? (flags & 0x80) != 0 : !has_reference;
    f.block_timestamp = mul_sat(f.cluster_time + rel, f.timecode_scale);
    f.block_duration =
        f.lace_count > 1
            ? int64_t(t->default_duration > uint64_t(INT64_MAX) ? INT64_MAX : t->default_duration)
            : (simple ? 0 : mul_sat(int64_t(duration & INT64_MAX), f.timecode_scale));
    f.block_discard_padding = 0;
    return Block::Taken;
}

// Inflates a zlib frame into the output buffer; false when nothing came out.
bool inflate_zlib(Mkv_File& f, const uint8_t* p, int64_t n) {
    if (n < 2 || (p[0] & 15) != 8 || (p[0] << 8 | p[1]) % 31 != 0) return false;
    f.output.len = 0;
    archive::Reader* r = archive::inflate_make(p + 2, n - 2, f.allocator);
    if (!r) return false;
    while (f.output.len <= max_block - 1) {
        int64_t at = f.output.len;
        if (!base::array_reserve(f.output, at + inflate_step)) break;
        f.output.len = at + inflate_step;
        int64_t got = 0;
        archive::Error e = r->read_proc(r, f.output.data + at, inflate_step, &got);
        f.output.len = at + got;
        if (e != archive::Error::None || got < inflate_step) break;
    }
    r->free_proc(r);
    return f.output.len > 0;
}

// Hands out the next lace entry; false when the frame is skipped.
bool take_lace(Mkv_File& f, Block_Frame* out) {
    Lace_Entry le = f.lace_queue[f.lace_next++];
    bool last = f.lace_next == f.lace_count;
    const Mkv_Track& t = *f.block_track_info;
    int64_t timestamp = f.block_timestamp;
    uint64_t dd =
        t.default_duration > uint64_t(INT64_MAX) ? uint64_t(INT64_MAX) : t.default_duration;
    if (__builtin_add_overflow(f.block_timestamp, int64_t(dd), &f.block_timestamp))
        f.block_timestamp = INT64_MAX;
    const uint8_t* p = f.block.data + le.offset;
    int64_t n = le.length;
    if (t.zlib) {
        if (!inflate_zlib(f, p, n)) return false;
        p = f.output.data;
        n = f.output.len;
    } else if (t.strip_bytes.len > 0) {
        if (!base::array_reserve(f.output, t.strip_bytes.len + n)) return false;
        f.output.len = t.strip_bytes.len + n;
        std::memcpy(f.output.data, t.strip_bytes.data, size_t(t.strip_bytes.len));
        if (n) std::memcpy(f.output.data + t.strip_bytes.len, p, size_t(n));
        p = f.output.data;
        n = f.output.len;
    }
    out->track = f.block_track;
    out->timestamp = timestamp;
    out->duration = f.block_duration;
    out->keyframe = f.block_keyframe;
    out->data = p;
    out->size = n;
    out->discard_padding = last ? f.block_discard_padding : 0;
    f.last_time = timestamp;
    f.in_damage = false;
    return true;
}

Block read_block_group(Mkv_File& f, const Mkv_Element& group) {
    audio::Source& s = *f.reader;
    Mkv_Element block{};
    bool have_block = false, has_reference = false;
    uint64_t duration = 0;
    int64_t padding = 0;
    int64_t pos = group.data;
    Mkv_Element c;
    while (pos < group.end && element_at(s, pos, group.end, &c)) {
        if (c.id == Id_Block_Duration) duration = read_uint(s, c);
        if (c.id == Id_Block) {
            block = c;
            have_block = true;
        }
        if (c.id == Id_Reference_Block) has_reference = true;
        if (c.id == Id_Discard_Padding && c.size >= 1 && c.size <= 8) {
            uint64_t v = read_uint(s, c);
            int shift = 64 - 8 * int(c.size);
            padding = int64_t(v << shift) >> shift;
        }
        if (c.size < 0) break;
        pos = c.end;
    }
    if (pos < group.end || !have_block) return Block::Bad;
    const Block r = read_block(f, block, false, duration, has_reference);
    if (r == Block::Taken) f.block_discard_padding = padding > 0 ? padding : 0;
    return r;
}

// Counts damage at pos: one stretch until a frame is handed out again.
void note_damage(Mkv_File& f, int64_t pos) {
    if (f.in_damage) return;
    f.in_damage = true;
    if (f.damaged++ == 0) {
        f.damage_at = pos;
        f.damage_time = f.last_time;
    }
}

// An element at pos that runs past the end of the file: the file was cut there.
bool runs_past_end(audio::Source& s, int64_t pos) {
    Mkv_Element e;
    return element_at(s, pos, INT64_MAX, &e) && e.size >= 0 && e.end > s.size;
}

} // namespace

audio::Error next_frame(Mkv_File& f, Block_Frame* out) {
    *out = Block_Frame{};
    audio::Source& s = *f.reader;
    for (;;) {
        if (f.lace_next < f.lace_count) {
            if (take_lace(f, out)) return audio::Error::None;
            *out = Block_Frame{};
            continue;
        }
        if (f.read_pos >= f.segment_end) return audio::Error::End_Of_Stream;
        if (f.in_cluster && f.read_pos >= f.cluster_end) f.in_cluster = false;
        int64_t limit = f.in_cluster ? f.cluster_end : f.segment_end;
        Mkv_Element e;
        bool cut = false;
        bool read = element_at(s, f.read_pos, limit, &e);
        if (!read && !f.in_cluster && element_cut_at(s, f.read_pos, limit, &e) &&
            e.id == Id_Cluster && limit >= s.size)
            read = cut = true; // a cut file's last cluster, to the end
        if (!read) {
            if (f.in_cluster) {
                // The end of a file cut inside this cluster is its end; anything else there is
                // damage, passed over to the cluster's end.
                const bool cut_here =
                    limit >= s.size && (f.read_pos >= s.size - 2 || runs_past_end(s, f.read_pos));
                leave_cluster(f);
                if (cut_here) {
                    f.cut_short = f.cut_short || f.read_pos < s.size - 2;
                } else {
                    note_damage(f, f.read_pos);
                    if (f.strict) return audio::Error::Corrupt;
                }
                f.read_pos = f.cluster_end;
                continue;
            }
            if (f.read_pos >= s.size - 2 || (limit >= s.size && runs_past_end(s, f.read_pos))) {
                if (f.read_pos < s.size - 2) f.cut_short = true;
                f.read_pos = f.segment_end;
                return audio::Error::End_Of_Stream;
            }
            note_damage(f, f.read_pos);
            return audio::Error::Corrupt;
        }
        if (!f.in_cluster && !is_top_level_id(e.id)) {
            // Damage that reads as an element: passed over by its size, it would often run to
            // the Segment's end and the rest of the file would be lost as if it ended there.
            note_damage(f, f.read_pos);
            return audio::Error::Corrupt;
        }
        if (e.id == Id_Cluster) {
            if (cut) f.cut_short = true;
            f.in_cluster = true;
            f.cluster_end = e.end;
            f.cluster_time = 0;
            f.read_pos = e.data;
            continue;
        }
        if (f.in_cluster) {
            Block b = Block::Taken;
            if (e.id == Id_Timecode) {
                uint64_t v = read_uint(s, e);
                f.cluster_time = int64_t(v > uint64_t(max_cluster_time) ? max_cluster_time : v);
            } else if (e.id == Id_Simple_Block) {
                b = read_block(f, e, true, 0, false);
            } else if (e.id == Id_Block_Group) {
                b = read_block_group(f, e);
            }
            if (b == Block::Bad) { // its element is whole: reading goes on after it
                note_damage(f, f.read_pos);
                if (f.strict) return audio::Error::Corrupt;
            }
            if (e.size < 0) {
                f.in_cluster = false;
                f.read_pos = limit;
                continue;
            }
        }
        f.read_pos = e.end;
    }
}

void seek(Mkv_File& f, uint64_t time_ns, uint64_t track) {
    leave_cluster(f);
    if (f.cues.len > 0) {
        // A track without cues of its own (the sound of a file whose muxer put cues on the
        // video track only) goes by the other tracks' cues: every cluster starts at a time.
        bool any = track == 0;
        if (!any) {
            any = true;
            for (const Cue_Point& c : f.cues)
                if (c.track == track) {
                    any = false;
                    break;
                }
        }
        f.read_pos = f.first_cluster;
        for (const Cue_Point& c : f.cues) {
            if (!any && c.track != track) continue;
            if (uint64_t(c.time) > time_ns) break;
            f.read_pos = f.segment_data + c.cluster;
        }
        return;
    }
    audio::Source& s = *f.reader;
    f.read_pos = f.first_cluster;
    int64_t pos = f.first_cluster;
    Mkv_Element e;
    while (pos < f.segment_end &&
           (element_at(s, pos, f.segment_end, &e) || element_cut_at(s, pos, f.segment_end, &e)) &&
           e.size >= 0) {
        if (e.id == Id_Cluster) {
            Mkv_Element first;
            if (element_at(s, e.data, e.end, &first) && first.id == Id_Timecode) {
                uint64_t v = read_uint(s, first);
                if (v > uint64_t(max_cluster_time)) v = uint64_t(max_cluster_time);
                int64_t t = mul_sat(int64_t(v), f.timecode_scale);
                if (time_ns < uint64_t(t)) break;
                f.read_pos = e.start;
            }
        }
        pos = e.end;
    }
}

} // namespace mkv
