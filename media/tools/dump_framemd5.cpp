// `mediadump framemd5 [--decoder own|system] FILE`: one line per shown picture of the file's
// first picture stream, `pts_ns md5`. With our own decoders (the default): VP8 and VP9 in
// Matroska/WebM, VP9 in IVF, VP8, Cinepak and 8-bit run-length pictures in AVI; the MD5 of the Y, U
// and V planes cropped to the picture at the stream's own sub-sampling (the bytes `ffmpeg -f
// rawvideo` writes in yuv420p), or of the R, G, B, A rows of the decoders that give packed pixels
// (`-pix_fmt rgba`). With the system decoder: the Y, U and V planes it delivers, likewise. Covered
// by media/tools/test/framemd5_test.py (against ffmpeg's framemd5).
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "media/audio/source.h"
#include "media/avi/avi.h"
#include "media/cinepak/cinepak.h"
#include "media/mkv/mkv.h"
#include "media/mp4/mp4.h"
#include "media/msrle/msrle.h"
#include "media/sysdecode/sysdecode.h"
#include "media/tools/mediadump.h"
#include "media/vp8/vp8.h"
#include "media/vp9/vp9.h"

namespace mediadump {

namespace {

// Rows of bytes fed to one MD5, printed after the picture's time.
struct Picture_Md5 {
    // Default member initialisers run before the constructor body, so the context already exists
    // when EVP_DigestInit_ex uses it.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Picture_Md5() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
    // A copy would hold the same context pointer, and the two destructors would free it twice.
    Picture_Md5(const Picture_Md5&) = delete;
    ~Picture_Md5() { EVP_MD_CTX_free(ctx); }
    // Hashes only the first `width` bytes of each row, so stride padding never reaches the digest:
    // with stride 64 and width 50, row 2 starts at byte 128 and bytes 178 to 191 are skipped.
    // Successive calls extend one byte sequence, so the order in which planes are passed changes
    // the result.
    void rows(const uint8_t* p, int64_t stride, int64_t width, int64_t height) {
        for (int64_t r = 0; r < height; ++r) EVP_DigestUpdate(ctx, p + r * stride, size_t(width));
    }
    // Finalising ends the digest, so this is called once, after the last rows(); each picture
    // therefore gets its own Picture_Md5.
    void print(int64_t pts_ns) {
        unsigned char md[16];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx, md, &len);
        std::printf("%lld ", (long long)pts_ns);
        for (unsigned i = 0; i < len; ++i) std::printf("%02x", md[i]);
        std::printf("\n");
    }
};

// Returns 1 so that a caller can report and leave with the exit status in one statement.
int fail(const char* path, const char* why) {
    std::fprintf(stderr, "mediadump: %s: %s\n", path, why);
    return 1;
}

// One of our decoders, fed one frame (chunk, block) at a time.
struct Own_Decoder {
    // Tells frame() which decoder to feed and the destructor which one to release; while it is
    // None neither touches any of them.
    enum Kind { None, Vp8, Vp9, Cinepak, Msrle } kind = None;
    vp8::Decoder vp8;
    vp9::Vp9_Decoder vp9{};
    cinepak::Cinepak_State cinepak{};
    msrle::Msrle_State msrle;
    int64_t refused = 0; // frames decoded damaged or not at all: the status is then 1

    ~Own_Decoder() {
        if (kind == Vp8) vp8::destroy(vp8);
        if (kind == Vp9) vp9::destroy(vp9);
        if (kind == Cinepak) cinepak::destroy(cinepak);
        if (kind == Msrle) msrle::destroy(msrle);
    }
    // Cinepak needs no call here because its state is value-initialised above. Msrle is set up in
    // own_avi instead, since its init takes the stream.
    void start(Kind k) {
        kind = k;
        if (k == Vp8) vp8::init(vp8, base::heap_allocator());
        if (k == Vp9) vp9::init(vp9, base::heap_allocator());
    }
    // Decodes the frame and prints the picture it shows, if any.
    void frame(const uint8_t* data, int64_t size, int64_t pts_ns) {
        // Each early return below drops this digest unprinted, so a frame that shows no picture
        // leaves no line in the output.
        Picture_Md5 md5;
        if (kind == Vp8) {
            vp8::Picture_View v;
            if (!vp8::decode(vp8, {data, size_t(size)}, v)) {
                // decode() also returns false for a frame that is merely hidden; that is normal in
                // a stream, so it is neither reported nor counted as refused.
                if (vp8.outcome == vp8::Outcome::Hidden) return;
                std::fprintf(stderr, "mediadump: VP8 frame at %lld: %s\n", (long long)pts_ns,
                             vp8::outcome_name(vp8.outcome));
                ++refused;
                return;
            }
            // Chroma is halved rounding up, so an odd edge keeps its last sample: a 175-pixel
            // width gives 88 chroma bytes per row.
            const int64_t cw = (v.width + 1) / 2, ch = (v.height + 1) / 2;
            md5.rows(v.y.data(), v.y_stride, v.width, v.height);
            md5.rows(v.u.data(), v.uv_stride, cw, ch);
            md5.rows(v.v.data(), v.uv_stride, cw, ch);
        } else if (kind == Vp9) {
            vp9::Vp9_Picture v;
            // A frame that is not decoded right shows nothing: the reason goes to stderr.
            const vp9::Vp9_Result r = vp9::decode_frame(vp9, data, size, v);
            if (r != vp9::Vp9_Result::Ok) {
                std::fprintf(stderr, "mediadump: VP9 frame at %lld: %s\n", (long long)pts_ns,
                             vp9::result_name(r));
                ++refused;
                return;
            }
            // A frame can decode correctly and still not be meant for display. It had to be
            // decoded all the same, as later frames may refer to it.
            if (!v.shown || !v.y) return;
            // The chroma size comes from the picture rather than from halving, because VP9 streams
            // may use other sub-samplings than 4:2:0.
            md5.rows(v.y, v.y_stride, v.width, v.height);
            md5.rows(v.u, v.uv_stride, v.chroma_width, v.chroma_height);
            md5.rows(v.v, v.uv_stride, v.chroma_width, v.chroma_height);
        } else if (kind == Cinepak) {
            if (!cinepak::decode(cinepak, {data, size_t(size)})) return;
            // Packed pixels of 4 bytes with no padding between rows, so stride and row width are
            // the same number.
            md5.rows(cinepak.frame, 4 * cinepak.width, 4 * cinepak.width, cinepak.height);
        } else if (kind == Msrle) {
            if (!msrle::decode(msrle, {data, size_t(size)})) return;
            // The converted picture is a fresh allocation owned here; it must be freed after
            // hashing, once per frame.
            auto px = msrle::to_rgba(msrle, base::heap_allocator());
            if (!px) return;
            md5.rows(px->data, 4 * msrle.width, 4 * msrle.width, msrle.height);
            base::array_free(*px);
        }
        md5.print(pts_ns);
    }
};

int own_mkv(audio::Source& src, const char* path, bool strict) {
    mkv::Mkv_File f;
    const audio::Error opened = mkv::open_inner(f, src, base::heap_allocator());
    if (opened != audio::Error::None)
        return fail(path, opened == audio::Error::Bad_Header
                              ? "its Matroska headers are damaged (Bad_Header)"
                              : "not a Matroska file we read");
    f.strict = strict;
    auto d = std::make_unique<Own_Decoder>();
    // Only the first picture track (type 1) is considered. If its codec is neither VP8 nor VP9 the
    // loop stops with kind still None, and later picture tracks are not tried.
    for (const mkv::Mkv_Track& t : f.tracks) {
        if (t.type != 1) continue;
        if (t.codec_id.view() == "V_VP8") d->start(Own_Decoder::Vp8);
        else if (t.codec_id.view() == "V_VP9") d->start(Own_Decoder::Vp9);
        else break;
        f.only_track = t.number;
        break;
    }
    if (d->kind == Own_Decoder::None) {
        mkv::destroy(f);
        return fail(path, "no picture stream that our decoders play");
    }
    mkv::Block_Frame fr;
    audio::Error e;
    while ((e = mkv::next_frame(f, &fr)) == audio::Error::None)
        if (fr.track == f.only_track) d->frame(fr.data, fr.size, fr.timestamp);
    // Copied out because the messages below are printed after destroy() has released the file.
    const int64_t damaged = f.damaged, damage_time = f.damage_time;
    const bool cut = f.cut_short;
    mkv::destroy(f);
    // Tested before the end-of-stream check, so in strict mode damage is reported by its time, and
    // the status is 1 even when every frame that was delivered decoded.
    if (strict && damaged > 0) {
        std::fprintf(stderr, "mediadump: %s: damaged after %.3f s\n", path,
                     double(damage_time) / 1e9);
        return 1;
    }
    tell_passed_over(path, damaged, damage_time);
    if (cut) tell_cut_short(path);
    // The loop ends on any error; only End_Of_Stream means that the file was read to its end.
    if (e != audio::Error::End_Of_Stream) return fail(path, audio::error_name(e));
    return d->refused ? 1 : 0;
}

// IVF: a 32-byte file header (the codec at byte 8, the time base at bytes 16 and 20), then per
// frame its size (4 bytes), its time (8 bytes) and its data.
int own_ivf(audio::Source& src, const char* path) {
    uint8_t h[32];
    if (audio::reader_read_at(src, 0, h, 32) != 32)
        return fail(path, "no picture stream that our decoders play");
    auto d = std::make_unique<Own_Decoder>();
    if (std::memcmp(h + 8, "VP90", 4) == 0) d->start(Own_Decoder::Vp9);
    else if (std::memcmp(h + 8, "VP80", 4) == 0) d->start(Own_Decoder::Vp8);
    else return fail(path, "no picture stream that our decoders play");
    const int64_t rate = base::load_le32(h + 16), scale = base::load_le32(h + 20);
    base::Array<uint8_t> buf;
    // Frames start where the header's own length field says, not at a fixed 32.
    int64_t at = base::load_le16(h + 6);
    uint8_t fh[12];
    bool cut = false;
    while (audio::reader_read_at(src, at, fh, 12) == 12) {
        const int64_t size = base::load_le32(fh);
        // The 64-bit time is joined from two little-endian halves, the low one first.
        const int64_t pts = int64_t(base::load_le32(fh + 4)) | int64_t(base::load_le32(fh + 8))
                                                                   << 32;
        // Bounds the allocation, as the size comes straight from the file: up to 268,435,456 bytes
        // are accepted, and a larger claim ends the reading.
        if (size > (int64_t(1) << 28) || !base::array_reserve(buf, size)) break;
        if (audio::reader_read_at(src, at + 12, buf.data, size) != size) {
            cut = true;
            break;
        }
        // Steps over the 12-byte frame header and the data: a 100-byte frame at 32 puts the next
        // header at 144.
        at += 12 + size;
        // The time in seconds is pts * scale / rate: pts 45 with scale 1 and rate 30 gives
        // 1,500,000,000 ns. The product can exceed 64 bits, hence __int128; a zero rate would
        // divide by zero, so such files get time 0 throughout.
        d->frame(buf.data, size, rate ? int64_t(__int128(pts) * scale * 1000000000 / rate) : 0);
    }
    base::array_free(buf);
    if (cut) tell_cut_short(path);
    return d->refused ? 1 : 0;
}

// MP4 and QuickTime: the first VP9 ("vp09") picture track, its samples in decode order.
int own_mp4(audio::Source& src, const char* path) {
    mp4::Mp4_File f;
    const audio::Error e = mp4::open(f, src, base::heap_allocator());
    // Points into f.tracks, so f must stay alive until the last sample is read. Null covers both a
    // failed open and a file without such a track; `e` then picks the message.
    const mp4::Mp4_Track* t = nullptr;
    if (e == audio::Error::None)
        for (const mp4::Mp4_Track& x : f.tracks)
            if (x.kind == 1 && x.entry_type == mp4::fourcc("vp09")) {
                t = &x;
                break;
            }
    if (!t) {
        mp4::destroy(f);
        return fail(path, e == audio::Error::None ? "no picture stream that our decoders play"
                                                  : audio::error_name(e));
    }
    auto d = std::make_unique<Own_Decoder>();
    d->start(Own_Decoder::Vp9);
    base::Array<uint8_t> buf;
    const int64_t scale = t->timescale ? t->timescale : 1;
    for (const mp4::Mp4_Sample& sm : t->samples) {
        if (!mp4::read_sample(f, sm, buf)) continue;
        // Times count from the start of the edit: with timescale 90000, pts 93000 and edit_start
        // 3000 the picture is at 1,000,000,000 ns.
        d->frame(buf.data, buf.len, int64_t(__int128(sm.pts - t->edit_start) * 1000000000 / scale));
    }
    base::array_free(buf);
    mp4::destroy(f);
    return d->refused ? 1 : 0;
}

int own_avi(audio::Source& src, const char* path) {
    avi::Avi_File f;
    avi::open(f, src, base::heap_allocator());
    auto d = std::make_unique<Own_Decoder>();
    const avi::Avi_Stream* st = nullptr;
    for (const avi::Avi_Stream& s : f.streams)
        if (s.kind == 1) {
            st = &s;
            break;
        }
    if (st) {
        // Compares four-character codes without regard to case, in either of the stream's two code
        // fields. Setting bit 0x20 in each byte turns 'V' (0x56) into 'v' (0x76) and leaves '8'
        // (0x38) as it is, so "VP80" matches "vp80".
        auto named = [&](const char(&code)[5]) {
            const uint32_t c = avi::fourcc(code) | 0x20202020, lower = 0x20202020;
            return (st->handler | lower) == c || (st->compression | lower) == c;
        };
        if (named("vp80")) {
            d->start(Own_Decoder::Vp8);
        } else if (named("cvid")) {
            d->start(Own_Decoder::Cinepak);
        } else if (st->compression == 1 && st->format.len >= 16 &&
                   base::load_le16(st->format.data + 14) == 8) { // biBitCount
            // kind is set by hand because start() has no stream to pass on; without it the
            // destructor would not release the state.
            d->kind = Own_Decoder::Msrle;
            msrle::init(d->msrle, *st, base::heap_allocator());
        }
    }
    if (d->kind == Own_Decoder::None) {
        avi::destroy(f);
        return fail(path, "no picture stream that our decoders play");
    }
    base::Array<uint8_t> buf;
    int64_t n = st->start;
    for (const avi::Avi_Chunk& c : st->chunks) {
        // A chunk's time counts chunks from dwStart in units of scale / rate seconds.
        const int64_t pts = st->rate ? int64_t(__int128(n) * st->scale * 1000000000 / st->rate) : 0;
        // Advanced before the read, so a chunk that cannot be read still takes up its time and
        // later pictures keep theirs. With start 0, scale 1 and rate 25, the chunk with n = 10 is
        // at 0.4 s either way.
        ++n;
        if (!avi::read_chunk_data(f, c, buf)) continue;
        d->frame(buf.data, buf.len, pts);
    }
    base::array_free(buf);
    avi::destroy(f);
    return 0;
}

int system_decoder(const char* path) {
    sysdecode::Sys_Decoder* d = nullptr;
    const sysdecode::Error e = sysdecode::open(path, sysdecode::Video, base::heap_allocator(), &d);
    if (e == sysdecode::Error::Unavailable)
        return fail(path, "the system decoder is not available here (GStreamer did not load)");
    if (e != sysdecode::Error::None) return fail(path, sysdecode::error_name(e));
    sysdecode::Sys_Frame fr;
    sysdecode::Pull p;
    while ((p = sysdecode::video_pull(d, &fr)) == sysdecode::Pull::Got) {
        Picture_Md5 md5;
        // The pixels are hashed as one packed plane of 4 bytes per pixel, before the next pull
        // reuses `fr`.
        md5.rows(fr.pixels, fr.stride, 4 * fr.width, fr.height);
        md5.print(fr.pts_ns);
    }
    sysdecode::close(d);
    // The loop leaves on anything but Got, so End has to be told apart from a failure here.
    return p == sysdecode::Pull::End ? 0 : fail(path, "the system decoder failed");
}

} // namespace

int framemd5_main(int argc, char** argv) {
    bool system = false, strict = false;
    int at = 1;
    // Stops before the last argument, which is always taken as the file, even if it looks like an
    // option.
    for (; at < argc - 1; ++at) {
        if (!std::strcmp(argv[at], "--strict")) {
            strict = true;
        } else if (!std::strcmp(argv[at], "--decoder") && at + 1 < argc - 1) {
            ++at;
            if (!std::strcmp(argv[at], "system")) system = true;
            else if (std::strcmp(argv[at], "own")) return usage_error(framemd5_main);
        } else {
            return usage_error(framemd5_main);
        }
    }
    if (argc != at + 1) return usage_error(framemd5_main);
    const char* path = argv[at];
    // Static because stdout keeps using the buffer after this function returns, up to the flush at
    // exit. It must be installed before anything is printed.
    static char out_buf[1 << 16];
    std::setvbuf(stdout, out_buf, _IOFBF, sizeof out_buf);
    int status;
    if (system) {
        status = system_decoder(path);
    } else {
        audio::Source src;
        audio::Error e = source_open(path, &src);
        if (e != audio::Error::None) return fail(path, open_error(path, e));
        // Zeroed so that a file shorter than 12 bytes is compared against defined values.
        uint8_t h[12] = {};
        audio::reader_read_at(src, 0, h, 12);
        if (h[0] == 0x1A && h[1] == 0x45 && h[2] == 0xDF && h[3] == 0xA3)
            status = own_mkv(src, path, strict);
        else if (std::memcmp(h, "DKIF", 4) == 0) status = own_ivf(src, path);
        else if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0)
            status = own_avi(src, path);
        else status = own_mp4(src, path);
        // Released last, since the readers above work on src until they return.
        audio::source_destroy(src);
    }
    return status;
}

} // namespace mediadump
