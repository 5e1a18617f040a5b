// The FLAC input window and frame loop, and the stream's read and position operations. A frame
// is decoded straight from the buffered bytes; when it runs past them the window is refilled
// and the same frame decoded again from its first byte. A bad frame ends reading with its error;
// scanning (for seeks) searches forward to the next good one. Entry
// points in media/flac/flac.h; covered by media/flac/test/flac_test.cpp.
#include <algorithm>
#include <cstring>

#include "media/flac/flac.h"
#include "media/flac/md5.h"
#include "media/flac/stream.h"

namespace flac {

// Makes room and reads more bytes, returning true only if some arrived. Unread bytes first slide
// to the front of the buffer, so the buffer grows only when a full window of unread bytes is still
// not enough. input_offset + consumed, the source offset of the first unread byte, stays the same
// throughout, but pointers into d.input do not survive the call.
bool fill_input(Flac_Decoder& d) {
    if (d.consumed > 0) {
        int64_t rest = d.filled - d.consumed;
        if (rest > 0) std::memmove(d.input, d.input + d.consumed, size_t(rest));
        d.input_offset += d.consumed;
        d.filled = rest;
        d.consumed = 0;
    }
    if (d.filled == d.input_cap) {
        if (d.input_cap >= input_max) return false;
        int64_t cap = std::min(std::max<int64_t>(2 * d.input_cap, 1), input_max);
        // The larger buffer is had before the old one is freed, so a failed allocation leaves the
        // window and its unread bytes intact.
        auto* grown = static_cast<uint8_t*>(base::mem_alloc(d.allocator, size_t(cap), 1));
        if (!grown) return false;
        if (d.filled > 0) std::memcpy(grown, d.input, size_t(d.filled));
        base::mem_free(d.allocator, d.input, size_t(d.input_cap));
        d.input = grown;
        d.input_cap = cap;
    }
    int64_t got = audio::reader_read_at(d.source, d.input_offset + d.filled, d.input + d.filled,
                                        d.input_cap - d.filled);
    d.filled += got;
    // Reaching the known size sets the flag along with the last bytes, so a true return can come
    // with input_eof already set.
    if (got == 0 || d.input_offset + d.filled >= d.source.size) d.input_eof = true;
    return got > 0;
}

// Drops what is buffered but keeps the buffer itself; the next fill reads from offset. The sample
// counters are left to the caller.
void place_window(Flac_Decoder& d, int64_t offset) {
    d.input_offset = offset;
    d.consumed = d.filled = 0;
    d.input_eof = false;
}

// Old samples are not carried over: every plane is freed before any is allocated. With a capacity
// of 4096, a request for 4608 gives 8192 if max_block_size allows it, and a later block of 8192
// then costs nothing.
bool ensure_planes(Flac_Decoder& d, int64_t n) {
    if (d.plane_capacity >= n) return true;
    int64_t cap = std::max(std::min(2 * d.plane_capacity, max_block_size), n);
    bool ok = true;
    for (int64_t c = 0; c < d.channels; ++c) {
        base::mem_free_array(d.allocator, d.planes[c], size_t(d.plane_capacity));
        d.planes[c] = nullptr;
    }
    for (int64_t c = 0; c < d.channels; ++c) {
        d.planes[c] = base::mem_alloc_array<int32_t>(d.allocator, size_t(cap));
        ok = ok && d.planes[c];
    }
    if (!ok) {
        for (int64_t c = 0; c < d.channels; ++c) {
            base::mem_free_array(d.allocator, d.planes[c], d.planes[c] ? size_t(cap) : 0);
            d.planes[c] = nullptr;
        }
        d.plane_capacity = 0;
        return false;
    }
    d.plane_capacity = cap;
    return true;
}

// Each wide plane keeps its own length, so if the second allocation fails the first stays valid
// and is not allocated again next time.
bool ensure_wide(Flac_Decoder& d, int64_t n) {
    for (int w = 0; w < 2; ++w) {
        if (d.wide_len[w] >= n) continue;
        base::mem_free_array(d.allocator, d.wide_planes[w], size_t(d.wide_len[w]));
        int64_t len = std::max(d.plane_capacity, n);
        d.wide_planes[w] = base::mem_alloc_array<int64_t>(d.allocator, size_t(len));
        d.wide_len[w] = d.wide_planes[w] ? len : 0;
        if (!d.wide_planes[w]) return false;
    }
    return true;
}

// Decodes the next frame and makes it current. A scan_limit of 0 is plain reading, where a bad
// frame is returned as an error; above 0 it is the number of bytes that may be skipped in search
// of a good frame.
audio::Error next_frame(Flac_Decoder& d, int64_t scan_limit) {
    int64_t skipped = 0;
    for (;;) {
        if (d.filled - d.consumed < d.input_cap / 4 && !d.input_eof) fill_input(d);
        if (d.filled == d.consumed) {
            if (d.input_eof) return audio::Error::End_Of_Stream;
            // A fill that hits the end goes round again so that the check above reports
            // End_Of_Stream; Io is left for a fill that failed short of the end.
            if (fill_input(d) || d.input_eof) continue;
            return audio::Error::Io;
        }
        Frame_Attempt a = decode_frame(d);
        if (a.kind == Attempt::Ok) {
            d.frame_samples = a.block;
            d.header_sample = a.header_sample;
            // Taken before consumed moves past the frame, so it is the source offset of the
            // frame's first byte.
            d.frame_offset = d.input_offset + d.consumed;
            d.consumed += a.length;
            d.frame_first = d.decoded_end;
            d.frame_index = 0;
            // Cuts a last block that runs past the declared length: with 10000 samples in total
            // and 8192 decoded, a block of 4096 keeps 1808. This precedes md5_feed, which hashes
            // frame_samples samples per channel.
            if (d.total_samples > 0 &&
                uint64_t(d.decoded_end) + uint64_t(a.block) > uint64_t(d.total_samples))
                d.frame_samples = std::max<int64_t>(0, d.total_samples - d.decoded_end);
            d.decoded_end += d.frame_samples;
            if (d.md5_running) md5_feed(d);
            return audio::Error::None;
        }
        if (a.kind == Attempt::More) {
            if (!d.input_eof) {
                // decode_frame leaves the window alone, so the retry starts at the same frame byte
                // with more data behind it.
                if (fill_input(d)) continue;
                if (!d.input_eof) return audio::Error::Too_Large;
            }
            if (scan_limit == 0) return audio::Error::Truncated;
        } else if (scan_limit == 0) {
            // A few undecodable bytes at the very end, up to end_slack, count as the end of the
            // stream and not as a bad frame.
            if (d.input_eof && d.filled - d.consumed <= end_slack) {
                d.consumed = d.filled;
                return audio::Error::End_Of_Stream;
            }
            return a.error;
        }
        // Resynchronise: on to the next 0xFF after this frame's first byte.
        int64_t unread = d.filled - d.consumed;
        int64_t skip = 1;
        if (unread >= 2) {
            const void* ff = std::memchr(d.input + d.consumed + 1, 0xFF, size_t(unread - 1));
            // The search starts one byte on, so each round advances: a 0xFF five bytes ahead skips
            // 5, and none at all skips everything unread.
            skip = ff ? static_cast<const uint8_t*>(ff) - (d.input + d.consumed) : unread;
        }
        skipped += skip;
        if (skipped > scan_limit) return audio::Error::Seek_Failed;
        d.consumed += skip;
    }
}

namespace {

// The read loop shared by both sample kinds: copy(dst_at, plane_at, n) hands out n frames.
template <class Copy>
audio::Error read_frames(Flac_Decoder& d, int64_t len, int64_t* frames, Copy copy) {
    *frames = 0;
    // len counts single values over all channels: 2003 for stereo is 1001 frames, and the odd slot
    // stays unwritten.
    int64_t wanted = len / d.channels;
    if (wanted < 1) return audio::Error::None;
    int64_t done = 0;
    while (done < wanted) {
        if (d.frame_index == d.frame_samples) {
            // An error sticks: later calls stop here without trying to decode again.
            if (d.sticky_error != audio::Error::None) break;
            if (d.total_samples > 0 && d.decoded_end >= d.total_samples) {
                d.sticky_error = end_check(d);
                break;
            }
            audio::Error e = next_frame(d, 0);
            // Running out of input before a declared length is reached is Truncated; otherwise
            // end_check decides the result.
            if (e == audio::Error::End_Of_Stream)
                e = d.total_samples > 0 && d.decoded_end < d.total_samples ? audio::Error::Truncated
                                                                           : end_check(d);
            if (e != audio::Error::None) {
                d.sticky_error = e;
                break;
            }
            continue;
        }
        int64_t n = std::min(d.frame_samples - d.frame_index, wanted - done);
        copy(done, d.frame_index, n);
        d.frame_index += n;
        done += n;
    }
    *frames = done;
    // Frames already copied are reported as success; the error stays in sticky_error and comes
    // back from the next call that gets nothing.
    return done > 0 ? audio::Error::None : d.sticky_error;
}

} // namespace

audio::Error read_i32(audio::Audio_Stream* s, int32_t* dst, int64_t len, int64_t* frames) {
    Flac_Decoder& d = *static_cast<Flac_Decoder*>(s);
    const int64_t ch = d.channels;
    return read_frames(d, len, frames, [&](int64_t at, int64_t from, int64_t n) {
        // at counts frames, so it is scaled by the channel count to index the interleaved output.
        int32_t* out = dst + at * ch;
        if (ch == 1) {
            std::memcpy(out, d.planes[0] + from, size_t(n) * 4);
        } else if (ch == 2) {
            const int32_t *l = d.planes[0] + from, *r = d.planes[1] + from;
            for (int64_t i = 0; i < n; ++i) {
                out[2 * i] = l[i];
                out[2 * i + 1] = r[i];
            }
        } else {
            for (int64_t c = 0; c < ch; ++c) {
                const int32_t* p = d.planes[c] + from;
                for (int64_t i = 0; i < n; ++i) out[i * ch + c] = p[i];
            }
        }
    });
}

audio::Error read_f32(audio::Audio_Stream* s, float* dst, int64_t len, int64_t* frames) {
    Flac_Decoder& d = *static_cast<Flac_Decoder*>(s);
    const int64_t ch = d.channels;
    // A power of two, so every sample converts exactly or rounds once.
    const float scale = 1.0f / float(1LL << (d.bits_per_sample - 1));
    return read_frames(d, len, frames, [&](int64_t at, int64_t from, int64_t n) {
        float* out = dst + at * ch;
        if (ch == 2) {
            const int32_t *l = d.planes[0] + from, *r = d.planes[1] + from;
            for (int64_t i = 0; i < n; ++i) {
                out[2 * i] = float(l[i]) * scale;
                out[2 * i + 1] = float(r[i]) * scale;
            }
        } else {
            for (int64_t c = 0; c < ch; ++c) {
                const int32_t* p = d.planes[c] + from;
                for (int64_t i = 0; i < n; ++i) out[i * ch + c] = float(p[i]) * scale;
            }
        }
    });
}

int64_t position(audio::Audio_Stream* s) {
    const Flac_Decoder& d = *static_cast<Flac_Decoder*>(s);
    // Without a current frame the position is where the next one will start; otherwise it is the
    // next unread sample, such as 4096 + 100 = 4196.
    return d.frame_samples > 0 ? d.frame_first + d.frame_index : d.decoded_end;
}

} // namespace flac
