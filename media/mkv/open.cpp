// Opening a Matroska or WebM file: the EBML header and its doc type, then the Segment's
// children: SeekHead (followed to Cues, Attachments and Tags), Info, the first Tracks with
// their content compression, Cues, Attachments, Tags, and the first Cluster, where the frames
// begin. Entry points open_inner and destroy in media/mkv/mkv.h; covered by
// media/mkv/test/mkv_test.cpp.
#include <algorithm>
#include <cstring>

#include "media/mkv/mkv.h"

namespace mkv {

namespace {

// The default Mkv_Track::language points at this array. free_track and parse_track_entry recognise
// it by address, not by content, so an "eng" read from the file is still freed as the allocation
// it is.
constexpr char eng[] = "eng";

enum : uint32_t {
    Id_Track_Number = 0xD7,
    Id_Track_Type = 0x83,
    Id_Codec_Id = 0x86,
    Id_Codec_Private = 0x63A2,
    Id_Codec_Delay = 0x56AA,
    Id_Seek_Pre_Roll = 0x56BB,
    Id_Default_Duration = 0x23E383,
    Id_Language = 0x22B59C,
    Id_Name = 0x536E,
    Id_Flag_Default = 0x88,
    Id_Video = 0xE0,
    Id_Pixel_Width = 0xB0,
    Id_Pixel_Height = 0xBA,
    Id_Audio = 0xE1,
    Id_Channels = 0x9F,
    Id_Sampling_Frequency = 0xB5,
    Id_Bit_Depth = 0x6264,
    Id_Content_Encodings = 0x6D80,
    Id_Content_Encoding = 0x6240,
    Id_Content_Compression = 0x5034,
    Id_Content_Comp_Algo = 0x4254,
    Id_Content_Comp_Settings = 0x4255,
    Id_Cue_Point = 0xBB,
    Id_Cue_Time = 0xB3,
    Id_Cue_Track_Positions = 0xB7,
    Id_Cue_Track = 0xF7,
    Id_Cue_Cluster_Position = 0xF1,
    Id_Attached_File = 0x61A7,
    Id_File_Name = 0x466E,
    Id_File_Mime_Type = 0x4660,
    Id_File_Data = 0x465C,
    Id_Tag = 0x7373,
    Id_Targets = 0x63C0,
    Id_Tag_Track_Uid = 0x63C5,
    Id_Tag_Edition_Uid = 0x63C9,
    Id_Tag_Chapter_Uid = 0x63C4,
    Id_Tag_Attachment_Uid = 0x63C6,
    Id_Simple_Tag = 0x67C8,
    Id_Tag_Name = 0x45A3,
    Id_Tag_String = 0x4487,
};

// Calls fn(child) for each child of parent that reads; stops at the first that does not (then
// false: the parent is damaged) or when fn says so.
template <class Fn>
bool each_child(audio::Source& s, const Mkv_Element& parent, Fn&& fn) {
    // Callers here ignore the result, so a damaged parent keeps whatever its earlier children
    // gave. A child of unknown size ends at parent.end and is therefore the last one visited.
    int64_t pos = parent.data;
    Mkv_Element c;
    while (pos < parent.end) {
        if (!element_at(s, pos, parent.end, &c)) return false;
        // fn returning false is a chosen stop, such as a cap reached or a failed push, and is not
        // reported as damage.
        if (!fn(c)) return true;
        // A child that does not move the position forward would loop forever.
        if (c.end <= pos) return true;
        pos = c.end;
    }
    return true;
}

// A text element: at most 4096 bytes, cut at the first NUL.
bool read_text(Mkv_File& f, const Mkv_Element& e, audio::Bytes* out) {
    // Text over max_text is refused, not shortened, so the caller's field keeps its earlier value.
    // A body of "A_OPUS" followed by two NULs comes out as the 6 bytes "A_OPUS". raw is released
    // whether or not the clone worked.
    audio::Bytes raw;
    if (!read_bytes(f, e, max_text, &raw)) return false;
    std::string_view v = raw.view();
    size_t nul = v.find('\0');
    if (nul != v.npos) v = v.substr(0, nul);
    bool ok = audio::clone_bytes(v, f.allocator, out) == audio::Error::None;
    audio::free_bytes(raw, f.allocator);
    return ok;
}

// Takes over v's buffer and frees the old one, so when an element is repeated the last one wins
// without a leak. Not for Mkv_Track::language, whose default was never allocated.
void replace(Mkv_File& f, audio::Bytes& field, const audio::Bytes& v) {
    audio::free_bytes(field, f.allocator);
    field = v;
}

void free_track(Mkv_File& f, Mkv_Track& t) {
    audio::free_bytes(t.codec_id, f.allocator);
    audio::free_bytes(t.codec_private, f.allocator);
    if (t.language.data != reinterpret_cast<const uint8_t*>(eng))
        audio::free_bytes(t.language, f.allocator);
    audio::free_bytes(t.name, f.allocator);
    audio::free_bytes(t.strip_bytes, f.allocator);
}

// The children are all gathered before anything is decided, because the settings may come before
// or after the algorithm. Without an algorithm element algo stays 0, which means zlib.
void parse_compression(Mkv_File& f, const Mkv_Element& comp, Mkv_Track& t) {
    uint64_t algo = 0;
    audio::Bytes settings;
    each_child(*f.reader, comp, [&](const Mkv_Element& c) {
        if (c.id == Id_Content_Comp_Algo) algo = read_uint(*f.reader, c);
        if (c.id == Id_Content_Comp_Settings) {
            audio::Bytes b;
            if (read_bytes(f, c, max_strip_bytes, &b)) replace(f, settings, b);
        }
        return true;
    });
    if (algo == 0) {
        t.zlib = true;
    } else if (algo == 3 && settings.len > 0) {
        replace(f, t.strip_bytes, settings);
        // The track owns the buffer now; without this reset the free below would release
        // strip_bytes too.
        settings = {};
    } else {
        t.unsupported_compression = true;
    }
    audio::free_bytes(settings, f.allocator);
}

// A track for which no compression element is found keeps zlib false and strip_bytes empty, and
// take_lace then hands out the block's bytes as they are.
void parse_encodings(Mkv_File& f, const Mkv_Element& encodings, Mkv_Track& t) {
    each_child(*f.reader, encodings, [&](const Mkv_Element& enc) {
        if (enc.id != Id_Content_Encoding) return true;
        each_child(*f.reader, enc, [&](const Mkv_Element& c) {
            if (c.id == Id_Content_Compression) parse_compression(f, c, t);
            return true;
        });
        return true;
    });
}

// Reading stops at the entry's first child that cannot be read.
void parse_track_entry(Mkv_File& f, const Mkv_Element& entry, Mkv_Track& t) {
    audio::Source& s = *f.reader;
    each_child(s, entry, [&](const Mkv_Element& c) {
        // Holds a freshly read buffer just until a field takes it over; when a read fails the
        // field keeps what it had.
        audio::Bytes b;
        switch (c.id) {
        case Id_Track_Number: t.number = read_uint(s, c); break;
        case Id_Track_Type: t.type = uint8_t(read_uint(s, c)); break;
        case Id_Codec_Id:
            if (read_text(f, c, &b)) replace(f, t.codec_id, b);
            break;
        case Id_Codec_Private:
            if (read_bytes(f, c, max_codec_private, &b)) replace(f, t.codec_private, b);
            break;
        case Id_Codec_Delay: t.codec_delay = read_uint(s, c); break;
        case Id_Seek_Pre_Roll: t.seek_pre_roll = read_uint(s, c); break;
        case Id_Default_Duration: t.default_duration = read_uint(s, c); break;
        case Id_Language:
            if (read_text(f, c, &b)) {
                // replace cannot be used here, since it would free the constant "eng" the track
                // starts with.
                if (t.language.data != reinterpret_cast<const uint8_t*>(eng))
                    audio::free_bytes(t.language, f.allocator);
                t.language = b;
            }
            break;
        case Id_Name:
            if (read_text(f, c, &b)) replace(f, t.name, b);
            break;
        case Id_Flag_Default: t.default_flag = read_uint(s, c) != 0; break;
        case Id_Video:
            each_child(s, c, [&](const Mkv_Element& v) {
                uint64_t x = read_uint(s, v);
                // Clamped before narrowing to uint32_t: a width of 70000 becomes 65535, while a
                // bare cast of a 64-bit value could wrap to something small.
                if (x > 65535) x = 65535;
                if (v.id == Id_Pixel_Width) t.width = uint32_t(x);
                if (v.id == Id_Pixel_Height) t.height = uint32_t(x);
                return true;
            });
            break;
        case Id_Audio:
            // The defaults for an Audio element that leaves these out. They are set here and not
            // in Mkv_Track, so a track without an Audio element keeps a rate and channel count of
            // 0. They must come before the children are read, which overwrite them.
            t.sample_rate = 8000.0;
            t.channels = 1;
            each_child(s, c, [&](const Mkv_Element& a) {
                if (a.id == Id_Sampling_Frequency) t.sample_rate = read_float(s, a);
                if (a.id == Id_Channels) {
                    uint64_t x = read_uint(s, a);
                    t.channels = uint32_t(x > 255 ? 255 : x);
                }
                if (a.id == Id_Bit_Depth) {
                    uint64_t x = read_uint(s, a);
                    t.bit_depth = uint32_t(x > 64 ? 64 : x);
                }
                return true;
            });
            break;
        case Id_Content_Encodings: parse_encodings(f, c, t); break;
        default: break;
        }
        return true;
    });
}

// Every TrackEntry becomes a track, also one that is empty or stops at a child that cannot be
// read; other children are passed over, and the list ends at a child that cannot be read.
void parse_tracks(Mkv_File& f, const Mkv_Element& tracks) {
    each_child(*f.reader, tracks, [&](const Mkv_Element& c) {
        if (c.id != Id_Track_Entry) return true;
        Mkv_Track t;
        // The cast only fits the constant to the type of Bytes::data; nothing may write through
        // it. The length 3 leaves out the terminating NUL.
        t.language = {const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(eng)), 3};
        parse_track_entry(f, c, t);
        // The pushed copy shares t's buffers, so f.tracks owns them from here on. They are freed
        // here only when the push fails.
        if (!base::array_push(f.tracks, t)) {
            free_track(f, t);
            return false;
        }
        // Stops the walk once max_tracks entries are held, so later entries are not parsed at all.
        return f.tracks.len < max_tracks;
    });
}

void parse_cues(Mkv_File& f, const Mkv_Element& cues) {
    // Set before reading, so Cues already reached through the SeekHead are not added a second time
    // when open_inner's walk arrives at them, even if they turned out damaged.
    f.cues_read = true;
    audio::Source& s = *f.reader;
    each_child(s, cues, [&](const Mkv_Element& point) {
        if (f.cues.len >= max_cues) return false;
        if (point.id != Id_Cue_Point) return true;
        // Shared by every CueTrackPositions that follows the CueTime within this point.
        int64_t time = 0;
        each_child(s, point, [&](const Mkv_Element& c) {
            if (c.id == Id_Cue_Time) {
                // The limit is checked by division because the product itself could overflow. The
                // division is defined since parse_info never stores a scale of 0.
                uint64_t t = read_uint(s, c);
                // Beyond what nanoseconds can hold the cue is pinned to the end of time.
                time = t > uint64_t(INT64_MAX) / uint64_t(f.timecode_scale)
                           ? INT64_MAX
                           : int64_t(t) * f.timecode_scale;
            }
            if (c.id != Id_Cue_Track_Positions || f.cues.len >= max_cues) return true;
            // One Cue_Point is made per CueTrackPositions, so a point that lists two tracks gives
            // two entries with the same time. They are appended in file order, which is the order
            // seek goes through them.
            Cue_Point p;
            p.time = time;
            uint64_t cluster = 0;
            each_child(s, c, [&](const Mkv_Element& g) {
                if (g.id == Id_Cue_Track) p.track = read_uint(s, g);
                if (g.id == Id_Cue_Cluster_Position) cluster = read_uint(s, g);
                return true;
            });
            // Clamped first so that the cast cannot turn a huge position negative and slip past
            // the range check below.
            if (cluster > uint64_t(INT64_MAX)) cluster = uint64_t(INT64_MAX);
            p.cluster = int64_t(cluster);
            // Cues at or beyond the Segment's end are dropped. seek adds segment_data to this
            // value without checking, and relies on the sum staying inside the Segment.
            if (p.cluster < f.segment_end - f.segment_data) {
                if (!base::array_push(f.cues, p)) return false;
            }
            return true;
        });
        return true;
    });
}

void free_attachment(Mkv_File& f, Mkv_Attachment& a) {
    audio::free_bytes(a.file_name, f.allocator);
    audio::free_bytes(a.mime, f.allocator);
    audio::free_bytes(a.data, f.allocator);
}

void parse_attachments(Mkv_File& f, const Mkv_Element& atts) {
    f.attachments_read = true;
    each_child(*f.reader, atts, [&](const Mkv_Element& file) {
        // With at most 16 files of at most 16 MiB each, the attachment data held stays within 256
        // MiB.
        if (f.attachments.len >= max_attachments) return false;
        if (file.id != Id_Attached_File) return true;
        Mkv_Attachment a;
        each_child(*f.reader, file, [&](const Mkv_Element& c) {
            audio::Bytes b;
            if (c.id == Id_File_Name && read_text(f, c, &b)) replace(f, a.file_name, b);
            if (c.id == Id_File_Mime_Type && read_text(f, c, &b)) replace(f, a.mime, b);
            // Data that is too large or unreadable leaves a.data empty, yet the attachment is
            // still listed with its name and type.
            if (c.id == Id_File_Data && read_bytes(f, c, max_attachment_data, &b))
                replace(f, a.data, b);
            return true;
        });
        if (!base::array_push(f.attachments, a)) {
            free_attachment(f, a);
            return false;
        }
        return true;
    });
}

// Segment-level SimpleTags: a Tag whose Targets name a track, edition, chapter or attachment
// belongs to that part and is not the file's.
void parse_tags(Mkv_File& f, const Mkv_Element& tags) {
    f.tags_read = true;
    audio::Source& s = *f.reader;
    each_child(s, tags, [&](const Mkv_Element& tag) {
        if (tag.id != Id_Tag) return true;
        // The Tag is walked twice: first to learn from Targets whom it describes, then to collect
        // its SimpleTags. One pass would depend on Targets coming first.
        bool global = true;
        each_child(s, tag, [&](const Mkv_Element& c) {
            if (c.id == Id_Targets)
                each_child(s, c, [&](const Mkv_Element& t) {
                    if (t.id == Id_Tag_Track_Uid || t.id == Id_Tag_Edition_Uid ||
                        t.id == Id_Tag_Chapter_Uid || t.id == Id_Tag_Attachment_Uid)
                        global = global && read_uint(s, t) == 0;
                    return true;
                });
            return true;
        });
        if (!global) return true;
        each_child(s, tag, [&](const Mkv_Element& c) {
            if (c.id != Id_Simple_Tag || f.tags.len >= audio::max_tags) return true;
            audio::Bytes name, value;
            each_child(s, c, [&](const Mkv_Element& g) {
                audio::Bytes b;
                // A child of unknown size (-1) passes this comparison, but read_bytes refuses it.
                if (g.id == Id_Tag_Name && g.size <= audio::max_tag_key && read_text(f, g, &b))
                    replace(f, name, b);
                if (g.id == Id_Tag_String && g.size <= audio::max_tag_value) {
                    // Read with its own limit instead of through read_text, which would apply
                    // max_text; the cut at the first NUL is then repeated here. When there is no
                    // NUL, substr(0, npos) keeps the whole value.
                    if (read_bytes(f, g, audio::max_tag_value, &b)) {
                        std::string_view v = b.view();
                        size_t nul = v.find('\0');
                        audio::Bytes cut;
                        if (audio::clone_bytes(v.substr(0, nul), f.allocator, &cut) ==
                            audio::Error::None)
                            replace(f, value, cut);
                        audio::free_bytes(b, f.allocator);
                    }
                }
                return true;
            });
            audio::Metadata_Tag t{name, value};
            // f.tags takes over both buffers only when the push succeeds. A tag with an empty name
            // or value is not kept, so its buffers are freed here.
            if (name.len == 0 || value.len == 0 || !base::array_push(f.tags, t)) {
                audio::free_bytes(name, f.allocator);
                audio::free_bytes(value, f.allocator);
            }
            return true;
        });
        return true;
    });
}

void parse_info(Mkv_File& f, const Mkv_Element& info) {
    // Kept in ticks until all children are read, because Duration may come before the scale it is
    // counted in. A duration of 5000 at a scale of 1000000 gives 5e9 ns, that is 5 seconds.
    double duration = 0;
    each_child(*f.reader, info, [&](const Mkv_Element& c) {
        if (c.id == Id_Timecode_Scale) {
            uint64_t v = read_uint(*f.reader, c);
            // A scale past what a second of ticks can hold is no timing we can use.
            if (v != 0 && v <= uint64_t(INT64_MAX >> 20)) f.timecode_scale = int64_t(v);
        }
        if (c.id == Id_Duration) duration = read_float(*f.reader, c);
        audio::Bytes b;
        if (c.id == Id_Title && read_text(f, c, &b)) replace(f, f.title, b);
        return true;
    });
    f.duration_ns = duration * double(f.timecode_scale);
}

void parse_seek_target(Mkv_File& f, uint32_t id, uint64_t position) {
    // Positions count from segment_data. Clamping to the Segment's length keeps the sum from
    // overflowing, and a clamped target equals segment_end, which the check below turns away.
    uint64_t room = uint64_t(f.segment_end - f.segment_data);
    int64_t target = f.segment_data + int64_t(position < room ? position : room);
    Mkv_Element e;
    // The id found at the target must match the one announced, so a stale position is ignored
    // instead of being parsed as the wrong element.
    if (target >= f.segment_end || !element_at(*f.reader, target, f.segment_end, &e) || e.id != id)
        return;
    if (id == Id_Cues && !f.cues_read) parse_cues(f, e);
    if (id == Id_Attachments && !f.attachments_read) parse_attachments(f, e);
    if (id == Id_Tags && !f.tags_read) parse_tags(f, e);
}

void parse_seek_head(Mkv_File& f, const Mkv_Element& head) {
    audio::Source& s = *f.reader;
    each_child(s, head, [&](const Mkv_Element& seek) {
        if (seek.id != Id_Seek || seek.size <= 0) return true;
        uint32_t id = 0;
        uint64_t position = 0;
        each_child(s, seek, [&](const Mkv_Element& c) {
            if (c.id == Id_Seek_Id) {
                uint8_t b[4];
                // Identifiers are at most 4 bytes. An unknown size gives n = -1 and is skipped by
                // the n > 0 test.
                int64_t n = c.size < 4 ? c.size : 4;
                if (n > 0 && audio::reader_read_at(s, c.data, b, n) == n) {
                    id = 0;
                    // Big-endian with the length marker kept, to match the Id_ constants: the
                    // bytes 1C 53 BB 6B give 0x1C53BB6B, Id_Cues.
                    for (int64_t i = 0; i < n; ++i) id = id << 8 | b[i];
                }
            }
            if (c.id == Id_Seek_Position) position = read_uint(s, c);
            return true;
        });
        // Acted on after the loop, since the id and the position may come in either order. Only
        // these three are followed; Info, Tracks and the clusters are left to the walk in
        // open_inner, whose own position this jump does not move.
        if (id == Id_Cues || id == Id_Attachments || id == Id_Tags)
            parse_seek_target(f, id, position);
        return true;
    });
}

} // namespace

// The pointer goes into f.tracks, and read_block keeps it in block_track_info between calls. The
// array must therefore not grow once frames are being read; only parse_tracks adds to it, during
// opening.
const Mkv_Track* find_track(const Mkv_File& f, uint64_t number) {
    for (const Mkv_Track& t : f.tracks)
        if (t.number == number) return &t;
    return nullptr;
}

audio::Error open_inner(Mkv_File& f, audio::Source& source, const base::Allocator& a) {
    // Overwrites without freeing, so a record that is in use has to go through destroy first.
    f = Mkv_File{};
    f.reader = &source;
    f.allocator = a;
    // The allocators are set before the first early return, because each failure path calls
    // destroy, which frees through them.
    f.tracks.alloc = f.cues.alloc = f.attachments.alloc = f.tags.alloc = a;
    f.block.alloc = f.output.alloc = a;
    if (!audio::source_learn_size(source)) {
        destroy(f);
        return audio::Error::Not_Recognised;
    }
    int64_t file_size = source.size;
    Mkv_Element ebml;
    if (!element_at(source, 0, file_size, &ebml) || ebml.id != Id_Ebml) {
        destroy(f);
        return audio::Error::Not_Recognised;
    }
    bool bad = false;
    int64_t pos = ebml.data;
    while (pos < ebml.end) {
        Mkv_Element c;
        // Unlike in the Segment walk below, an unreadable child here fails the whole open.
        if (!element_at(source, pos, ebml.end, &c)) {
            bad = true;
            break;
        }
        audio::Bytes b;
        if (c.id == Id_Doc_Type && read_text(f, c, &b)) replace(f, f.doc_type, b);
        pos = c.end;
    }
    if (bad) {
        destroy(f);
        return audio::Error::Bad_Header;
    }
    if (f.doc_type.view() != "webm" && f.doc_type.view() != "matroska") {
        destroy(f);
        return audio::Error::Not_Recognised;
    }
    Mkv_Element seg;
    // The Segment must directly follow the EBML header. The cutting variant lets a shortened file
    // open, with segment_end held to the file's real size.
    if (!element_cut_at(source, ebml.end, file_size, &seg) || seg.id != Id_Segment) {
        destroy(f);
        return audio::Error::Bad_Header;
    }
    f.segment_data = seg.data;
    f.segment_end = seg.end;
    // seg.end is already clipped, so the header is read again without a limit to see the announced
    // end. For a Segment announced to end at 1000000 in a file of 600000 bytes, seg.end is 600000
    // and whole.end 1000000, so cut_short is set. An unknown size announces no end and does not
    // count.
    Mkv_Element whole;
    f.cut_short =
        element_at(source, ebml.end, INT64_MAX, &whole) && whole.size >= 0 && whole.end > file_size;
    // -1 means no Cluster met yet; it is replaced before a successful return.
    f.first_cluster = -1;
    bool seek_head_seen = false;
    pos = f.segment_data;
    while (pos < f.segment_end) {
        Mkv_Element c;
        // Only a Cluster is accepted when it runs past the end, as its leading blocks are still
        // usable. Any other element that is cut off ends the walk.
        const bool read = element_at(source, pos, f.segment_end, &c) ||
                          (element_cut_at(source, pos, f.segment_end, &c) && c.id == Id_Cluster);
        if (!read) break; // what was read before it stays
        switch (c.id) {
        case Id_Seek_Head:
            parse_seek_head(f, c);
            seek_head_seen = true;
            break;
        case Id_Info: parse_info(f, c); break;
        case Id_Tracks:
            // A later Tracks element is ignored once one has given a track, but is still used when
            // the earlier one gave none.
            if (f.tracks.len == 0) parse_tracks(f, c);
            break;
        case Id_Cues:
            if (!f.cues_read) parse_cues(f, c);
            break;
        case Id_Attachments:
            if (!f.attachments_read) parse_attachments(f, c);
            break;
        case Id_Tags:
            if (!f.tags_read) parse_tags(f, c);
            break;
        default: break;
        }
        if (c.id == Id_Cluster) {
            if (f.first_cluster < 0) f.first_cluster = c.start;
            // A Cluster of unknown size extends to the Segment's end, so there is no known place
            // to continue from.
            if (c.size < 0) break;
            // Over fetched bytes the clusters are not walked when a SeekHead points past them.
            if (source.kind == audio::Source_Kind::Reader && seek_head_seen && f.tracks.len > 0)
                break;
        }
        if (c.end <= pos) break;
        pos = c.end;
    }
    if (f.tracks.len == 0) {
        destroy(f);
        return audio::Error::Bad_Header;
    }
    // Without a Cluster the cursor starts at the Segment's end, so next_frame answers
    // End_Of_Stream at once.
    if (f.first_cluster < 0) f.first_cluster = f.segment_end;
    f.read_pos = f.first_cluster;
    return audio::Error::None;
}

void destroy(Mkv_File& f) {
    // Buffers owned by the entries go first, while the arrays that hold them still exist. Cue
    // points own nothing and need no loop.
    for (Mkv_Track& t : f.tracks) free_track(f, t);
    for (Mkv_Attachment& a : f.attachments) free_attachment(f, a);
    for (audio::Metadata_Tag& t : f.tags) {
        audio::free_bytes(t.key, f.allocator);
        audio::free_bytes(t.value, f.allocator);
    }
    base::array_free(f.tracks);
    base::array_free(f.cues);
    base::array_free(f.attachments);
    base::array_free(f.tags);
    base::array_free(f.block);
    base::array_free(f.output);
    audio::free_bytes(f.doc_type, f.allocator);
    audio::free_bytes(f.title, f.allocator);
    // Must come last, as the frees above use f.allocator. It also clears block_track_info, which
    // would otherwise point into the freed tracks, and forgets the source without closing it.
    f = Mkv_File{};
}

} // namespace mkv
