// Streams made by the reference encoders (media/vp9/test/fixtures.txt): every frame's parsed
// uncompressed header equals what ffmpeg's header trace reads from the same bits, and every
// prefix of a real frame fails cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/test/md5.h"
#include "media/vp9/internal.h"
#include "media/vp9/test/ivf.h"
#include "test/support/scratch.h"

namespace vp9 {
namespace {

// Decodes fixture streams and holds the results against outside evidence: ffmpeg's header trace
// and frame MD5s, vpxdec's raw pictures, and the sources of lossless streams. Packets come from
// ivf_read and go through decode_frame in file order, because inter frames depend on what was
// decoded before them; decode_stream wraps this for the tests that need only pictures and results.
// The remaining tests feed shortened or bit-flipped packets and check which results come back.
// Fixtures are looked up in the directory named by an environment variable, or in the current one,
// and both command-line tools have to be on the path.
std::string fixture(const char* name) {
    const char* dir = std::getenv("KIVO_MEDIA_FIXTURES");
    return std::string(dir ? dir : ".") + "/" + name;
}

// Used by the header comparison alone; the picture comparison has its own table, which also says
// which streams ffmpeg decodes as a second opinion.
const char* const streams[] = {
    "vp9-lossless-352.ivf",       "vp9-p1-444-97.ivf",          "vp9-p1-422-97.ivf",
    "vp9-p1-440-97.ivf",          "vp9-p1-444-lossless-97.ivf", "vp9-good-720.ivf",
    "vp9-good-97-420.ivf",        "vp9-good-97-444.ivf",        "vp9-error-resilient-352.ivf",
    "vp9-frame-parallel-352.ivf", "vp9-rt-cbr-aq3-352.ivf",     "vp9-sharp-tilerows-352.ivf",
    "vp9-wide-4096x16.ivf",       "vp9-wide-16384x16.ivf",      "vp9-rgb-97.ivf",
    "vp9-resize-640.ivf",
};

using Fields = std::map<std::string, int64_t>;

// Runs ffmpeg's header trace over the file: one map of syntax element to value per frame.
std::vector<Fields> trace_frames(const std::string& path) {
    // The packets are copied, not decoded, and the trace filter prints each syntax element at info
    // level. ffmpeg logs to stderr, hence the redirection into the pipe, and -nostdin keeps it
    // from reading the terminal.
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel info -i '" + path +
                      "' -c copy -bsf:v trace_headers -f null - 2>&1";
    std::vector<Fields> frames;
    FILE* p = popen(cmd.c_str(), "r");
    // An empty result is not mistaken for success: the caller requires a trace entry for every
    // frame it decodes.
    if (!p) return frames;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (s.find("[trace_headers") == std::string::npos) continue;
        // Drops the bracketed log prefix, leaving either a heading or a line with bit position,
        // name, bits and value.
        size_t body = s.find("] ");
        if (body == std::string::npos) continue;
        std::string rest = s.substr(body + 2);
        // A heading that begins with "Frame" opens a new map; elements printed before the first
        // one have no frame to belong to and are skipped below.
        if (rest.rfind("Frame", 0) == 0) {
            frames.emplace_back();
            continue;
        }
        // The value follows the last " = ". A line such as "12 frame_width_minus_1
        // 0000000001100000 = 96" stores 96 under frame_width_minus_1. If a name comes twice in one
        // frame, the later value wins.
        size_t eq = rest.rfind(" = ");
        if (eq == std::string::npos || frames.empty()) continue;
        char name[128];
        long long pos;
        // The width of 127 leaves room for the terminator in name. Lines that do not start with a
        // number and a word are not syntax elements.
        if (std::sscanf(rest.c_str(), "%lld %127s", &pos, name) != 2) continue;
        frames.back()[name] = std::atoll(rest.c_str() + eq + 3);
    }
    pclose(p);
    return frames;
}

// Splits a packet at its superframe index, as the decoder does.
std::vector<std::vector<uint8_t>> split(const std::vector<uint8_t>& pkt) {
    // The header test needs the frames one at a time, since the decoder keeps only one current
    // header and the trace has one entry per frame. An empty packet takes the 0 default, matches
    // no marker and comes back as it is.
    size_t n = pkt.size();
    uint8_t last = n ? pkt[n - 1] : 0;
    // A superframe index ends in a byte whose top three bits are 110.
    if ((last & 0xE0) == 0xC0) {
        // The low three bits hold the frame count less one, the next two the bytes per size less
        // one. For 0xC9 that is 2 frames with 2-byte sizes, so the index takes 2 + 2 * 2 = 6
        // bytes.
        size_t count = (last & 7) + 1, bytes = ((last >> 3) & 3) + 1, index = 2 + count * bytes;
        // The same marker byte also opens the index; without this match the last byte is ordinary
        // frame data and the packet stays whole.
        if (n >= index && pkt[n - index] == last) {
            std::vector<std::vector<uint8_t>> out;
            size_t at = 0;
            for (size_t i = 0; i < count; ++i) {
                // Sizes are little-endian and follow the opening marker. The frames lie end to end
                // from the start of the packet, so each one starts where the previous one stopped.
                size_t s = 0;
                for (size_t k = 0; k < bytes; ++k)
                    s |= size_t(pkt[n - index + 1 + i * bytes + k]) << (8 * k);
                out.emplace_back(pkt.begin() + long(at), pkt.begin() + long(at + s));
                at += s;
            }
            return out;
        }
    }
    return {pkt};
}

// Which elements are present varies by frame: a key frame has no reference indices, and a frame
// that takes its size from a reference codes no width. Absent names are therefore passed over, not
// counted as mismatches.
void expect_field(const Fields& f, const char* name, int64_t ours) {
    auto it = f.find(name);
    if (it == f.end()) return; // not in this frame's syntax
    EXPECT_EQ(ours, it->second) << name;
}

TEST(Streams, HeadersEqualTheReferenceTrace) {
    for (const char* name : streams) {
        SCOPED_TRACE(name);
        test::Ivf_File file;
        std::string error;
        ASSERT_TRUE(test::ivf_read(fixture(name), file, error)) << error;
        ASSERT_FALSE(file.frames.empty());
        std::vector<Fields> trace = trace_frames(fixture(name));
        auto d = std::make_unique<Vp9_Decoder>();
        init(*d, base::heap_allocator());
        size_t frame = 0, shown = 0;
        for (const test::Ivf_Frame& pkt : file.frames) {
            for (const std::vector<uint8_t>& f : split(pkt.data)) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                // Guards the index below, and fails here if ffmpeg could not be run or traced
                // fewer frames than the packets hold.
                ASSERT_LT(frame, trace.size());
                Vp9_Picture pic;
                Vp9_Result r = decode_frame(*d, f.data(), int64_t(f.size()), pic);
                ASSERT_EQ(r, Vp9_Result::Ok) << result_name(r);
                const Fields& t = trace[frame++];
                const Vp9_Header& h = d->header;
                expect_field(t, "show_existing_frame", h.show_existing_frame);
                // Such a frame only names a stored picture to show and codes none of the fields
                // below, so there is nothing more to compare.
                if (t.count("show_existing_frame") && t.at("show_existing_frame")) {
                    shown += pic.shown;
                    continue;
                }
                // The profile is coded as two separate bits, low one first: low 1 and high 0 make
                // profile 1. These are read with at() because every frame that gets here codes
                // them.
                EXPECT_EQ(h.profile, t.at("profile_low_bit") + 2 * t.at("profile_high_bit"));
                // The names are ffmpeg's and the values are brought to its form: frame_type is 0
                // for a key frame, hence the negation, and sizes are coded less one, so a width of
                // 97 compares as 96.
                const std::pair<const char*, int64_t> fields[] = {
                    {"frame_type", !h.key_frame},
                    {"show_frame", h.show_frame},
                    {"error_resilient_mode", h.error_resilient_mode},
                    {"intra_only", h.intra_only},
                    {"reset_frame_context", h.reset_frame_context},
                    {"color_space", h.color_space},
                    {"color_range", h.color_range},
                    {"subsampling_x", h.subsampling_x},
                    {"subsampling_y", h.subsampling_y},
                    {"frame_width_minus_1", h.width - 1},
                    {"frame_height_minus_1", h.height - 1},
                    {"render_width_minus_1", h.render_width - 1},
                    {"render_height_minus_1", h.render_height - 1},
                    {"refresh_frame_flags", h.refresh_frame_flags},
                    {"ref_frame_idx[0]", h.ref_frame_idx[0]},
                    {"ref_frame_idx[1]", h.ref_frame_idx[1]},
                    {"ref_frame_idx[2]", h.ref_frame_idx[2]},
                    {"allow_high_precision_mv", h.allow_high_precision_mv},
                    {"refresh_frame_context", h.refresh_frame_context},
                    {"frame_parallel_decoding_mode", h.frame_parallel_decoding_mode},
                    {"loop_filter_level", h.filter_level},
                    {"loop_filter_sharpness", h.sharpness},
                    {"loop_filter_delta_enabled", d->lf_delta_enabled},
                    {"base_q_idx", h.base_q_idx},
                    {"segmentation_enabled", h.segmentation_enabled},
                    {"segmentation_update_map", h.segmentation_update_map},
                    {"segmentation_temporal_update", h.segmentation_temporal_update},
                    {"segmentation_update_data", h.segmentation_update_data},
                    {"tile_cols_log2", h.tile_cols_log2},
                    {"tile_rows_log2", h.tile_rows_log2},
                    {"header_size_in_bytes", h.header_size_in_bytes},
                };
                for (const auto& [field, ours] : fields) expect_field(t, field, ours);
                if (h.show_frame) {
                    ++shown;
                    EXPECT_EQ(pic.width, h.width);
                    EXPECT_EQ(pic.height, h.height);
                }
            }
        }
        // The trace must be used up as well, or frames lost by split() would pass unnoticed.
        EXPECT_EQ(frame, trace.size());
        // A lower bound that keeps a stream with hardly any shown pictures from passing.
        EXPECT_GE(shown, 6u);
        destroy(*d);
    }
}

TEST(Streams, ResizedFramesScaleTheirReferences) {
    test::Ivf_File file;
    std::string error;
    ASSERT_TRUE(test::ivf_read(fixture("vp9-resize-640.ivf"), file, error)) << error;
    auto d = std::make_unique<Vp9_Decoder>();
    init(*d, base::heap_allocator());
    std::vector<int64_t> widths;
    int scaled = 0;
    for (const test::Ivf_Frame& pkt : file.frames) {
        Vp9_Picture pic;
        ASSERT_EQ(decode_frame(*d, pkt.data.data(), int64_t(pkt.data.size()), pic), Vp9_Result::Ok);
        // Records a width only when it changes, so the list shows the order of the sizes and not
        // the number of frames at each.
        if (widths.empty() || widths.back() != pic.width) widths.push_back(pic.width);
        // Intra frames use no references, so their scale entries are left out of the check.
        if (!d->header.frame_is_intra && d->ref_scale[Last_Frame].scaled) {
            ++scaled;
            EXPECT_GE(d->ref_scale[Last_Frame].buffer, 0);
            // The step is in sixteenths of a sample, so 16 would mean no scaling. From 640 to 480
            // it is 10240 / 480 = 21 after truncation, from 480 to 320 it is 7680 / 320 = 24.
            EXPECT_EQ(d->ref_scale[Last_Frame].x_step,
                      (d->buffers[d->ref_scale[Last_Frame].buffer].width << 4) / pic.width);
        }
    }
    EXPECT_EQ(widths, (std::vector<int64_t>{640, 480, 320}));
    // Each of the two size changes must give at least one inter frame that predicts from a picture
    // of another size.
    EXPECT_GE(scaled, 2);
    destroy(*d);
}

TEST(Streams, WideStreamsRunEveryTileColumnOnThePool) {
    struct Case {
        const char* name;
        int64_t cols_log2;
    };
    // Tile columns are at least 256 samples wide, so 4096 allows 16 of them (log2 4) and 16384
    // allows 64 (log2 6).
    for (const Case& c : {Case{"vp9-wide-4096x16.ivf", 4}, Case{"vp9-wide-16384x16.ivf", 6}}) {
        SCOPED_TRACE(c.name);
        test::Ivf_File file;
        std::string error;
        ASSERT_TRUE(test::ivf_read(fixture(c.name), file, error)) << error;
        std::string md5[2];
        for (int64_t threads : {3, 0}) {
            auto d = std::make_unique<Vp9_Decoder>();
            init(*d, base::heap_allocator());
            d->thread_count = threads;
            std::string all;
            for (const test::Ivf_Frame& pkt : file.frames) {
                Vp9_Picture pic;
                ASSERT_EQ(decode_frame(*d, pkt.data.data(), int64_t(pkt.data.size()), pic),
                          Vp9_Result::Ok);
                EXPECT_EQ(d->header.tile_cols_log2, c.cols_log2);
                Pool_Stats st = pool_stats(*d);
                if (threads) {
                    // One job per tile column, plus the loop filter's own when the statistics
                    // report one: 16 or 17 jobs for the narrower stream. The woken count shows
                    // that all three threads were called on.
                    EXPECT_EQ(st.jobs, (int64_t(1) << c.cols_log2) + st.lf_job);
                    EXPECT_EQ(st.woken, 3);
                }
                if (pic.shown) all += test::picture_md5(pic);
            }
            // Slot 0 is the run with the pool and slot 1 the one without; equal strings mean that
            // the order in which the columns finish leaves no trace in the pictures.
            md5[threads ? 0 : 1] = all;
            destroy(*d);
        }
        EXPECT_EQ(md5[0], md5[1]);
    }
}

// Every frame of a 10-bit stream is refused alike (not the key frame Unsupported and then
// Missing_Reference), and the header keeps the profile and the bit depth it read.
TEST(Streams, TenBitProfileIsRefused) {
    test::Ivf_File file;
    std::string error;
    ASSERT_TRUE(test::ivf_read(fixture("vp9-p2-10bit-97.ivf"), file, error)) << error;
    // At least one frame after the key frame is needed to show that later frames get the same
    // answer.
    ASSERT_GE(file.frames.size(), 2u);
    auto d = std::make_unique<Vp9_Decoder>();
    init(*d, base::heap_allocator());
    for (const test::Ivf_Frame& f : file.frames) {
        Vp9_Picture pic;
        EXPECT_EQ(decode_frame(*d, f.data.data(), int64_t(f.data.size()), pic),
                  Vp9_Result::Unsupported);
        EXPECT_EQ(d->header.profile, 2);
        // Profile 2 covers both 10 and 12 bits, so the profile alone would not prove that the
        // depth was read.
        EXPECT_EQ(d->header.bit_depth, 10);
        // A width of 0 is how a caller sees that no picture came out.
        EXPECT_EQ(pic.width, 0);
    }
    destroy(*d);
}

TEST(Streams, EveryPrefixOfRealFramesFailsCleanly) {
    for (const char* name : {"vp9-good-97-420.ivf", "vp9-p1-422-97.ivf", "vp9-wide-4096x16.ivf"}) {
        SCOPED_TRACE(name);
        test::Ivf_File file;
        std::string error;
        ASSERT_TRUE(test::ivf_read(fixture(name), file, error)) << error;
        ASSERT_GE(file.frames.size(), 2u);
        auto d = std::make_unique<Vp9_Decoder>();
        init(*d, base::heap_allocator());
        // Prefixes of the key frame on a fresh decoder, then of the second packet after it.
        for (int k = 0; k < 2; ++k) {
            const std::vector<uint8_t>& pkt = file.frames[size_t(k)].data;
            // Packets up to 400 bytes are tried at every length, longer ones at about 200 lengths:
            // 1000 bytes give a step of 5 and the prefixes 1, 6, 11 and so on to 996.
            size_t step = pkt.size() > 400 ? pkt.size() / 200 : 1;
            for (size_t n = 1; n < pkt.size(); n += step) {
                Vp9_Picture pic;
                Vp9_Result r = decode_frame(*d, pkt.data(), int64_t(n), pic);
                // Unsupported and Out_Of_Memory are not accepted here: a shortened packet must not
                // pass for another format or lead to a failed allocation.
                ASSERT_TRUE(r == Vp9_Result::Truncated || r == Vp9_Result::Invalid ||
                            r == Vp9_Result::Damaged || r == Vp9_Result::Ok ||
                            r == Vp9_Result::Missing_Reference)
                    << n << ": " << result_name(r);
                // Back to a clean state for the next prefix: a damaged frame stays a
                // reference, so the second packet's prefixes each follow a fresh key frame.
                destroy(*d);
                init(*d, base::heap_allocator());
                // The key frame gives the second packet's next prefix its references again. The
                // very first of those prefixes gets them from the full decode that ends the round
                // before.
                if (k == 1) {
                    ASSERT_EQ(decode_frame(*d, file.frames[0].data.data(),
                                           int64_t(file.frames[0].data.size()), pic),
                              Vp9_Result::Ok);
                }
            }
            Vp9_Picture pic;
            // After all the prefixes the whole packet must still decode, which shows that the
            // resets left a usable decoder.
            ASSERT_EQ(decode_frame(*d, pkt.data(), int64_t(pkt.size()), pic), Vp9_Result::Ok);
        }
        destroy(*d);
    }
}

} // namespace
} // namespace vp9

namespace vp9 {
namespace {

// Seeded bit flips in real packets: nothing crashes or leaks (the sanitizers watch), every
// result is one of the decoder's, and after the damage a key frame decodes as it does on a
// fresh decoder.
TEST(Streams, BitFlippedPacketsThenACleanKeyFrame) {
    test::Ivf_File file;
    std::string error;
    ASSERT_TRUE(test::ivf_read(fixture("vp9-good-97-420.ivf"), file, error)) << error;
    ASSERT_GE(file.frames.size(), 4u);
    // A fixed seed makes a failing iteration repeatable.
    std::mt19937 rng(2024);
    // One decoder lives through all 20000 packets, so damage left in its references and contexts
    // carries over into later frames.
    auto d = std::make_unique<Vp9_Decoder>();
    init(*d, base::heap_allocator());
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> pkt = file.frames[size_t(i) % file.frames.size()].data;
        int flips = 1 + int(rng() % 8);
        // The flips come before the shortening below, as the modulo needs a packet that is not
        // empty. Two flips may hit the same bit and cancel out.
        for (int f = 0; f < flips; ++f) pkt[rng() % pkt.size()] ^= uint8_t(1u << (rng() % 8));
        // The new size runs from 0 to the full length, so empty packets are tried as well.
        if (i % 97 == 0) pkt.resize(rng() % (pkt.size() + 1));
        // The thread count changes between packets of a live decoder, so switching the pool on and
        // off is exercised along with the damage.
        d->thread_count = i % 3 == 0 ? 0 : 3;
        Vp9_Picture pic;
        Vp9_Result r = decode_frame(*d, pkt.data(), int64_t(pkt.size()), pic);
        // Out_Of_Memory serves as the upper end of the valid result codes.
        ASSERT_LE(int(r), int(Vp9_Result::Out_Of_Memory));
        if (pic.width > 0) { ASSERT_GT(pic.y_length, 0); }
    }
    // A key frame refers to no earlier picture and resets the coding state, so no trace of the
    // damaged packets may reach its samples.
    const std::vector<uint8_t>& key = file.frames[0].data;
    Vp9_Picture after, fresh_pic;
    ASSERT_EQ(decode_frame(*d, key.data(), int64_t(key.size()), after), Vp9_Result::Ok);
    auto fresh = std::make_unique<Vp9_Decoder>();
    init(*fresh, base::heap_allocator());
    ASSERT_EQ(decode_frame(*fresh, key.data(), int64_t(key.size()), fresh_pic), Vp9_Result::Ok);
    EXPECT_EQ(test::picture_md5(after), test::picture_md5(fresh_pic));
    destroy(*fresh);
    destroy(*d);
}

} // namespace
} // namespace vp9

namespace vp9 {
namespace {

// The two lists need not have the same length: a packet without a shown picture adds a result
// only, so an index into one does not fit the other.
struct Decoded {
    std::vector<std::vector<uint8_t>> pictures; // shown pictures, visible rows
    std::vector<Vp9_Result> results;            // one per packet
};

Decoded decode_stream(const std::string& path, int64_t threads) {
    Decoded out;
    test::Ivf_File file;
    std::string error;
    // EXPECT, since gtest's ASSERT cannot be used in a function that returns a value. After a
    // failed read no packets are decoded and both lists stay empty.
    EXPECT_TRUE(test::ivf_read(path, file, error)) << error;
    auto d = std::make_unique<Vp9_Decoder>();
    init(*d, base::heap_allocator());
    d->thread_count = threads;
    for (const test::Ivf_Frame& pkt : file.frames) {
        Vp9_Picture pic;
        out.results.push_back(decode_frame(*d, pkt.data.data(), int64_t(pkt.data.size()), pic));
        // The rows are copied out, so the result outlives the decoder destroyed below.
        if (pic.shown && pic.width > 0) out.pictures.push_back(test::visible_bytes(pic));
    }
    destroy(*d);
    return out;
}

// Reads `length` bytes of the reference decoder's raw output.
bool read_exact(FILE* p, std::vector<uint8_t>& into, size_t length) {
    into.resize(length);
    // A length of 0 succeeds without touching the pipe; a short read means that the other side has
    // fewer bytes than expected.
    return length == 0 || std::fread(into.data(), 1, length, p) == length;
}

// A null format skips the ffmpeg comparison; otherwise it names the layout ffmpeg must deliver for
// its bytes to line up with ours.
struct Stream_Case {
    const char* name;
    const char* ffmpeg_pix_fmt; // also against ffmpeg's own decoder (framemd5) in this format
};

// Every shown picture of the streams equals the reference decoder's, byte for byte, with the
// pool and without it, and with the 256-bit kernels and without them; a few streams are also
// checked against ffmpeg's decoder through its frame MD5s; lossless streams equal their source.
TEST(Streams, PicturesEqualTheReferenceDecoders) {
    // The RGB stream is compared as gbrp because VP9 codes green, blue and red in the places of Y,
    // U and V, the same plane order as that format.
    const Stream_Case cases[] = {
        {"vp9-lossless-352.ivf", "yuv420p"},
        {"vp9-p1-444-97.ivf", "yuv444p"},
        {"vp9-p1-422-97.ivf", nullptr},
        {"vp9-p1-440-97.ivf", nullptr},
        {"vp9-p1-444-lossless-97.ivf", nullptr},
        {"vp9-good-720.ivf", nullptr},
        {"vp9-good-97-420.ivf", "yuv420p"},
        {"vp9-good-97-444.ivf", nullptr},
        {"vp9-error-resilient-352.ivf", nullptr},
        {"vp9-frame-parallel-352.ivf", nullptr},
        {"vp9-rt-cbr-aq3-352.ivf", "yuv420p"},
        {"vp9-sharp-tilerows-352.ivf", nullptr},
        {"vp9-wide-4096x16.ivf", nullptr},
        {"vp9-wide-16384x16.ivf", nullptr},
        {"vp9-rgb-97.ivf", "gbrp"},
        {"vp9-resize-640.ivf", nullptr},
        {"vp9-photo-pan-352.ivf", "yuv420p"},
    };
    const bool avx2 = use_avx2;
    for (const Stream_Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture(c.name);
        // This run without the pool is the yardstick: first it is checked against the other
        // decoders, then the remaining runs are checked against it.
        Decoded ours = decode_stream(path, 0);
        for (size_t i = 0; i < ours.results.size(); ++i)
            ASSERT_EQ(ours.results[i], Vp9_Result::Ok) << "packet " << i;
        ASSERT_FALSE(ours.pictures.empty());

        // The reference decoder's raw pictures come one after another; each has the size of
        // ours (which may change within a stream).
        FILE* p =
            popen(("vpxdec --codec=vp9 --rawvideo -o - '" + path + "' 2>/dev/null").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::vector<uint8_t> ref;
        size_t equal = 0;
        for (size_t i = 0; i < ours.pictures.size(); ++i) {
            // The raw output has no headers, so each picture's length is taken from ours. A wrong
            // size would shift every later picture, and a stream that is too short stops the test
            // here.
            ASSERT_TRUE(read_exact(p, ref, ours.pictures[i].size())) << "picture " << i;
            if (ref == ours.pictures[i]) ++equal;
            else ADD_FAILURE() << "picture " << i << " differs from the reference decoder's";
        }
        // Reading by our own count cannot reveal extra pictures at the end, so the pipe must be
        // empty now.
        EXPECT_EQ(std::fgetc(p), EOF) << "the reference decoder shows more pictures";
        pclose(p);
        EXPECT_EQ(equal, ours.pictures.size());

        if (c.ffmpeg_pix_fmt) {
            const std::vector<std::string> md5s =
                media_test::ffmpeg_frame_md5s(path, c.ffmpeg_pix_fmt, "vp9");
            ASSERT_EQ(md5s.size(), ours.pictures.size());
            for (size_t i = 0; i < md5s.size(); ++i)
                EXPECT_EQ(test::bytes_md5(ours.pictures[i]), md5s[i]) << "picture " << i;
        }

        // The pool and the baseline kernels change nothing.
        Decoded pooled = decode_stream(path, 3);
        EXPECT_TRUE(pooled.pictures == ours.pictures) << "with three pool threads";
        // Without AVX2 the runs above already used the baseline kernels, so a further one would
        // prove nothing new.
        if (avx2) {
            use_avx2 = false;
            Decoded plain = decode_stream(path, 3);
            // The flag is global, so it goes back before the comparison and the next stream.
            use_avx2 = true;
            EXPECT_TRUE(plain.pictures == ours.pictures) << "without the 256-bit kernels";
        }
    }
}

// Damaged streams (a bit flipped in a packet's data, or a packet that lost its last bytes) are
// told apart from good ones: when every packet decodes Ok, the reference decoder took the same
// bits without complaint and shows the same pictures; otherwise some packet says Damaged or why
// it was refused.
TEST(Streams, DamageIsToldApartFromGoodPictures) {
    std::mt19937 rng(175);
    // A folder of this run's own: CI runs of other clones write their changed streams beside it.
    kivo_test::Temp_Dir scratch;
    const std::string flipped = scratch.path + "/vp9-flipped.ivf";
    int noticed = 0, cases = 0;
    for (const char* name :
         {"vp9-error-resilient-352.ivf", "vp9-good-97-420.ivf", "vp9-photo-pan-352.ivf"}) {
        std::string whole;
        {
            FILE* in = std::fopen(fixture(name).c_str(), "rb");
            ASSERT_NE(in, nullptr);
            char buf[65536];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) whole.append(buf, n);
            std::fclose(in);
        }
        std::vector<std::pair<size_t, size_t>> frames; // data offset and size
        // Walks the container by hand, because the changes below need byte offsets in the file:
        // frames begin after the 32-byte file header, each behind 12 bytes of its own.
        for (size_t at = 32; at + 12 <= whole.size();) {
            size_t n = 0;
            // The size is little-endian, so it is built from the highest byte down: 10 02 00 00 in
            // hex gives 0x210, or 528.
            for (int i = 3; i >= 0; --i) n = n << 8 | uint8_t(whole[at + size_t(i)]);
            frames.push_back({at + 12, n});
            at += 12 + n;
        }
        const size_t cuts[] = {1, 2, 4, 8};
        for (int k = 0; k < 16; ++k) {
            const auto [at, n] = frames[rng() % frames.size()];
            std::string bytes = whole;
            // Twelve of the sixteen changes flip one bit and the last four shorten a packet. Flips
            // stay inside the frame data, so the container can still be read.
            if (k < 12) {
                bytes[at + rng() % n] ^= char(1u << (rng() % 8));
            } else {
                // At least one byte is kept, even when the packet is no longer than the cut.
                const size_t cut = std::min(cuts[k - 12], n - 1), kept = n - cut;
                // The stored size must shrink with the data, or the reader would take the start of
                // the next frame as the end of this one. Cutting 4 bytes from 528 leaves 524,
                // written as 0C 02 00 00. The frames behind it stay whole.
                for (int i = 0; i < 4; ++i) bytes[at - 12 + size_t(i)] = char(kept >> (8 * i));
                bytes.erase(at + kept, cut);
            }
            FILE* out = std::fopen(flipped.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
            Decoded ours = decode_stream(flipped, 0);
            bool ok = true;
            for (Vp9_Result r : ours.results) ok = ok && r == Vp9_Result::Ok;
            ++cases;
            // A change that some packet reports needs no comparison, as the promise covers only
            // streams that decode Ok throughout.
            if (!ok) {
                ++noticed;
                continue;
            }
            FILE* p = popen(
                ("vpxdec --codec=vp9 --rawvideo -o - '" + flipped + "' 2>/dev/null").c_str(), "r");
            ASSERT_NE(p, nullptr);
            std::vector<uint8_t> ref;
            bool same = true;
            // The first mismatch settles the matter: the remaining pictures are neither read nor
            // compared.
            for (const std::vector<uint8_t>& pic : ours.pictures)
                same = same && read_exact(p, ref, pic.size()) && ref == pic;
            same = same && std::fgetc(p) == EOF;
            // The exit status counts too: vpxdec has to finish without an error, not merely print
            // matching pictures.
            EXPECT_TRUE(same && pclose(p) == 0)
                << name << " change " << k << ": every packet Ok, but not the reference's pictures";
        }
    }
    // The count is printed but not tested, since a change may be harmless and then rightly goes
    // unnoticed.
    std::printf("%d of %d changed streams noticed as damaged\n", noticed, cases);
}

// A lossless stream gives back exactly the pictures it was made from (a y4m source: a header
// line, then each frame after its own line; a raw source: the frames one after another).
TEST(Streams, LosslessEqualsItsSource) {
    const std::pair<const char*, const char*> cases[] = {
        {"vp9-lossless-352.ivf", "vp9-src-352.y4m"},
        {"vp9-p1-444-lossless-97.ivf", "vp9-src-97-444.yuv"},
    };
    for (const auto& [stream, source] : cases) {
        SCOPED_TRACE(stream);
        Decoded ours = decode_stream(fixture(stream), 3);
        ASSERT_FALSE(ours.pictures.empty());
        FILE* src = std::fopen(fixture(source).c_str(), "rb");
        ASSERT_NE(src, nullptr);
        // The extension decides whether there are text lines to step over; the raw source is read
        // from its first byte.
        const bool y4m = std::string(source).ends_with(".y4m");
        char line[256];
        if (y4m) { // the stream header
            ASSERT_NE(std::fgets(line, sizeof line, src), nullptr);
        }
        std::vector<uint8_t> frame;
        for (size_t i = 0; i < ours.pictures.size(); ++i) {
            // This line precedes every frame and is not sample data; leaving it in would shift all
            // the bytes that follow.
            if (y4m) { // "FRAME"
                ASSERT_NE(std::fgets(line, sizeof line, src), nullptr);
            }
            // The read length comes from our picture, so a source that ends early fails here.
            ASSERT_TRUE(read_exact(src, frame, ours.pictures[i].size()));
            EXPECT_TRUE(frame == ours.pictures[i]) << "picture " << i;
        }
        std::fclose(src);
    }
}

} // namespace
} // namespace vp9
