// WebP lossless and alpha exactly as dwebp decodes them, lossy planes (from cwebp, and key frames
// from vpxenc with what cwebp never writes) exactly as `dwebp -yuv` gives them and their RGB
// exactly as `dwebp -pam` does, and the container, alpha-filter and size edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/test/support.h"
#include "image/webp/vp8l.h"
#include "image/webp/webp.h"
#include "image/webp/yuv.h"

namespace {

using namespace image_test;

Pixels webp(const Bytes& data) {
    Pixels p;
    image::Image_Result r = image::webp_decode(data, base::heap_allocator());
    if (r) {
        p.width = r->width;
        p.height = r->height;
        p.rgba.assign(r->pixels.begin(), r->pixels.end());
        image::decoded_image_free(*r);
    } else {
        p.error = r.error();
    }
    return p;
}

// The first "VP8 " chunk's payload.
std::span<const uint8_t> vp8_payload(const Bytes& file) {
    for (size_t at = 12; at + 8 <= file.size();) {
        uint32_t size = file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) |
                        (uint32_t(file[at + 7]) << 24);
        if (std::memcmp(&file[at], "VP8 ", 4) == 0) return {file.data() + at + 8, size};
        at += 8 + size + (size & 1);
    }
    return {};
}

TEST(Webp, MatchesDwebp) {
    std::vector<Fixture> fx = fixtures("webp-");
    ASSERT_GE(fx.size(), 10u);
    for (const Fixture& f : fx) {
        SCOPED_TRACE(f.name);
        Bytes file = read_file(f.file);
        if (f.name.size() > 7 && f.name.compare(f.name.size() - 7, 7, "-planes") == 0) {
            auto decoded = image::decode_lossy(vp8_payload(file), base::heap_allocator());
            ASSERT_TRUE(decoded);
            image::Lossy_Image& img = *decoded;
            // Encoders' frames stay within what every decoder computes alike.
            EXPECT_FALSE(img.beyond_encoders);
            Bytes planes;
            for (int64_t r = 0; r < img.height; ++r)
                planes.insert(planes.end(), img.y + r * img.y_stride,
                              img.y + r * img.y_stride + img.width);
            const int64_t cw = (img.width + 1) / 2, ch = (img.height + 1) / 2;
            for (const uint8_t* p : {img.u, img.v})
                for (int64_t r = 0; r < ch; ++r)
                    planes.insert(planes.end(), p + r * img.uv_stride, p + r * img.uv_stride + cw);
            image::lossy_image_destroy(img);
            Bytes want = read_file(f.expected);
            if (want.size() > planes.size()) {
                // Pictures with alpha: dwebp appends the alpha plane.
                Pixels rgba = webp(file);
                for (size_t i = 3; i < rgba.rgba.size(); i += 4) planes.push_back(rgba.rgba[i]);
            }
            EXPECT_TRUE(planes == want);
            continue;
        }
        Pixels want = read_expected(f.expected);
        EXPECT_EQ(max_difference(webp(file), want), f.tolerance);
        // Through the decoding entry the result is premultiplied.
        want.rgba = premultiply(want.rgba);
        EXPECT_EQ(max_difference(decode(file), want), 0);
    }
}

Bytes riff(const std::vector<std::pair<const char*, Bytes>>& chunks) {
    Bytes body = {'W', 'E', 'B', 'P'};
    for (const auto& [type, payload] : chunks) {
        body.insert(body.end(), type, type + 4);
        uint32_t n = uint32_t(payload.size());
        body.insert(body.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        body.insert(body.end(), payload.begin(), payload.end());
        if (n & 1) body.push_back(0);
    }
    uint32_t n = uint32_t(body.size());
    Bytes out = {
        'R', 'I', 'F', 'F', uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The chunk payload of a given type in a file.
Bytes chunk_of(const Bytes& file, const char* type) {
    for (size_t at = 12; at + 8 <= file.size();) {
        uint32_t size = file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) |
                        (uint32_t(file[at + 7]) << 24);
        if (std::memcmp(&file[at], type, 4) == 0)
            return Bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return {};
}

TEST(Webp, ContainerAndAlphaCases) {
    Bytes lossy = read_file(fixtures("webp-lossy-alpha-raw")[0].file);
    Bytes vp8 = chunk_of(lossy, "VP8 ");
    Bytes alph = chunk_of(lossy, "ALPH");
    ASSERT_FALSE(vp8.empty());
    ASSERT_FALSE(alph.empty());
    Pixels with = webp(riff({{"ALPH", alph}, {"VP8 ", vp8}}));
    ASSERT_FALSE(with.rgba.empty());
    // An ALPH chunk after the image chunk is not used: opaque.
    Pixels after = webp(riff({{"VP8 ", vp8}, {"ALPH", alph}}));
    ASSERT_EQ(after.rgba.size(), with.rgba.size());
    for (size_t i = 3; i < after.rgba.size(); i += 4) ASSERT_EQ(after.rgba[i], 255);
    // A zero-size VP8L chunk followed by a valid one decodes the second.
    Bytes ll = chunk_of(read_file(fixtures("webp-lossless")[0].file), "VP8L");
    EXPECT_FALSE(webp(riff({{"VP8L", {}}, {"VP8L", ll}})).rgba.empty());
    Bytes short_alpha(alph.begin(), alph.end() - 1);
    Bytes bad_alpha = alph;
    bad_alpha[0] = uint8_t((bad_alpha[0] & ~3) | 2);
    Bytes cut = riff({{"VP8L", ll}});
    cut.resize(cut.size() - 10);
    Bytes inter = vp8;
    inter[0] |= 1;
    Bytes giant = vp8;
    giant[6] = giant[7] = giant[8] = giant[9] = 0xFF;
    Bytes cut_stream = ll;
    cut_stream.resize(ll.size() / 2);
    using E = base::Decode_Error;
    struct Failing {
        const char* name;
        Bytes file;
        E error;
    };
    const Failing failing[] = {
        {"raw alpha one byte short", riff({{"ALPH", short_alpha}, {"VP8 ", vp8}}), E::Truncated},
        {"unknown alpha compression", riff({{"ALPH", bad_alpha}, {"VP8 ", vp8}}), E::Bad_Data},
        // An empty alpha chunk has no header byte: the plane is damaged, also when it comes
        // after a good one.
        {"empty alpha chunk", riff({{"ALPH", {}}, {"VP8 ", vp8}}), E::Truncated},
        {"empty alpha chunk last", riff({{"ALPH", alph}, {"ALPH", {}}, {"VP8 ", vp8}}),
         E::Truncated},
        {"no image chunk", riff({{"EXIF", {1, 2, 3}}}), E::Truncated},
        {"animation", riff({{"ANIM", Bytes(6)}, {"ANMF", Bytes(20)}}), E::Unsupported},
        {"truncated chunk", cut, E::Truncated},
        {"lossless stream cut short", riff({{"VP8L", cut_stream}}), E::Truncated},
        {"interframe", riff({{"VP8 ", inter}}), E::Unsupported},
        // Over 64 Mi pixels: refused before decoding.
        {"giant header", riff({{"VP8 ", giant}}), E::Too_Large},
        {"simple code naming a symbol past its alphabet",
         read_file(KIVO_SOURCE_DIR
                   "/image/webp/test/fuzz/webp_fuzz/simple-code-symbol-past-the-alphabet"),
         E::Bad_Data},
    };
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.name);
        Pixels p = webp(f.file);
        EXPECT_TRUE(p.rgba.empty());
        EXPECT_EQ(p.error, f.error);
    }
}

TEST(Webp, AlphaFilters) {
    // 2 × 2 raw planes: stored values, then the reconstruction per filter.
    struct Case {
        int filter;
        Bytes stored, want;
    };
    const Case cases[] = {
        {0, {10, 20, 30, 5}, {10, 20, 30, 5}},
        {1, {10, 10, 20, 5}, {10, 20, 30, 35}},
        {2, {10, 10, 20, 5}, {10, 20, 30, 25}},
        {3, {10, 10, 20, 5}, {10, 20, 30, 45}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        Bytes payload = {uint8_t(c.filter << 2)};
        payload.insert(payload.end(), c.stored.begin(), c.stored.end());
        auto a = image::decode_alpha_chunk(payload, 2, 2, base::heap_allocator());
        ASSERT_TRUE(a);
        EXPECT_EQ(Bytes(a->begin(), a->end()), c.want);
        base::array_free(*a);
    }
    // Wider planes (rows taken sixteen bytes at a time, with tails) against the rule pixel by
    // pixel.
    uint32_t seed = 12345;
    for (int64_t w : {1, 16, 17, 40}) {
        const int64_t h = 3;
        Bytes stored(size_t(w * h));
        for (uint8_t& b : stored) b = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
        for (int filter = 1; filter < 4; ++filter) {
            SCOPED_TRACE(testing::Message() << "width " << w << " filter " << filter);
            Bytes want = stored;
            for (int64_t y = 0; y < h; ++y)
                for (int64_t x = 0; x < w; ++x) {
                    auto at = [&](int64_t xx, int64_t yy) {
                        return int(want[size_t(yy * w + xx)]);
                    };
                    int pred;
                    if (x == 0 && y == 0) pred = 0;
                    else if (y == 0) pred = at(x - 1, y);
                    else if (x == 0) pred = at(x, y - 1);
                    else if (filter == 1) pred = at(x - 1, y);
                    else if (filter == 2) pred = at(x, y - 1);
                    else pred = std::clamp(at(x - 1, y) + at(x, y - 1) - at(x - 1, y - 1), 0, 255);
                    want[size_t(y * w + x)] = uint8_t(want[size_t(y * w + x)] + pred);
                }
            Bytes payload = {uint8_t(filter << 2)};
            payload.insert(payload.end(), stored.begin(), stored.end());
            auto a = image::decode_alpha_chunk(payload, w, h, base::heap_allocator());
            ASSERT_TRUE(a);
            EXPECT_EQ(Bytes(a->begin(), a->end()), want);
            base::array_free(*a);
        }
    }
}

// The row forms of the chroma upsampling and the colour conversion against their pixel forms:
// widths with and without tails, and every Y and U with a spread of V (the conversion works
// modulo 2^16 for blue, so the extremes matter), in 256-bit vectors where the processor has
// them and in 128-bit ones.
TEST(Webp, ColourRowsMatchPixelForm) {
    uint32_t seed = 99;
    for (int64_t w : {1, 2, 15, 16, 17, 33, 64, 97, 113})
        for (bool narrow : {false, true}) {
            Narrow_Vectors hold(narrow);
            const int64_t cw = (w + 1) / 2, ch = 3;
            Bytes plane(size_t(cw * ch));
            for (uint8_t& b : plane) b = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
            std::vector<uint16_t> t(size_t(cw + 2));
            Bytes row(static_cast<size_t>(w));
            for (int64_t y = 0; y < 2 * ch; ++y) {
                const int64_t cy = y / 2,
                              ny = (y & 1) ? std::min(cy + 1, ch - 1) : (y == 0 ? 0 : cy - 1);
                image::vp8::chroma_rows(&plane[size_t(cy * cw)], &plane[size_t(ny * cw)], cw,
                                        t.data());
                image::vp8::chroma_columns(t.data(), w, row.data());
                for (int64_t x = 0; x < w; ++x)
                    ASSERT_EQ(row[size_t(x)],
                              image::upsample_chroma(plane.data(), cw, cw, ch, x, y))
                        << "width " << w << " at " << x << "," << y
                        << (narrow ? " in 128-bit vectors" : "");
            }
        }
    const int64_t n = 256 + 5;
    Bytes y(n), u(n), v(n), alpha(n), out(size_t(4 * n));
    for (int vv = 0; vv < 256; vv += 3)
        for (int shift = 0; shift < 256; ++shift) {
            for (int64_t x = 0; x < n; ++x) {
                y[size_t(x)] = uint8_t(x);
                u[size_t(x)] = uint8_t(x * 5 + shift);
                v[size_t(x)] = uint8_t(vv + shift * 7);
                alpha[size_t(x)] = uint8_t(x * 3);
            }
            for (bool narrow : {false, true}) {
                {
                    Narrow_Vectors hold(narrow);
                    image::vp8::yuv_row(y.data(), u.data(), v.data(),
                                        shift & 1 ? alpha.data() : nullptr, n, out.data());
                }
                for (int64_t x = 0; x < n; ++x) {
                    uint8_t want[3];
                    image::vp8::yuv_pixel(y[size_t(x)], u[size_t(x)], v[size_t(x)], want);
                    const uint8_t* got = &out[size_t(4 * x)];
                    ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2] &&
                                got[3] == (shift & 1 ? alpha[size_t(x)] : 255))
                        << "Y " << int(y[size_t(x)]) << " U " << int(u[size_t(x)]) << " V "
                        << int(v[size_t(x)]) << (narrow ? " in 128-bit vectors" : "");
                }
            }
        }
}

TEST(Webp, ChromaUpsamplingAndColour) {
    const uint8_t plane[4] = {100, 200, 50, 150}; // 2 × 2 chroma
    EXPECT_EQ(image::upsample_chroma(plane, 2, 2, 2, 0, 0), 100);
    // x = 1: neighbour column 1; (9*100 + 3*200 + 3*100 + 200 + 8) >> 4 = 125
    EXPECT_EQ(image::upsample_chroma(plane, 2, 2, 2, 1, 0), 125);
}

// The inverse lossless transforms on rows of every width from 1 to 40 (whole groups of four
// pixels and the ones left over, blocks of four and eight pixels) against the format's per-pixel
// definitions: the fourteen predictor modes mixed block by block (those that do not read the
// pixel to the left go four pixels at a time, the others one at a time); the colour transform;
// subtract green.
TEST(Webp, LosslessTransformsMatchPixelDefinitions) {
    uint64_t seed = 0x243F6A8885A308D3ull;
    auto next = [&] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return uint32_t(seed);
    };
    auto add = [](uint32_t a, uint32_t b) {
        uint32_t r = 0;
        for (int sh = 0; sh < 32; sh += 8) r |= (((a >> sh) + (b >> sh)) & 0xFF) << sh;
        return r;
    };
    auto avg = [](uint32_t a, uint32_t b) {
        uint32_t r = 0;
        for (int sh = 0; sh < 32; sh += 8)
            r |= ((((a >> sh) & 0xFF) + ((b >> sh) & 0xFF)) / 2) << sh;
        return r;
    };
    auto s8 = [](uint32_t v) { return int(int8_t(uint8_t(v))); };
    auto ch = [](uint32_t p, int sh) { return int((p >> sh) & 0xFF); };
    auto clamp = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    // Predicted pixel of each mode from the left, top, top-right and top-left pixels.
    auto predict = [&](int mode, uint32_t l, uint32_t t, uint32_t tr, uint32_t tl) -> uint32_t {
        uint32_t r = 0;
        switch (mode) {
        case 0: return 0xFF000000u;
        case 1: return l;
        case 2: return t;
        case 3: return tr;
        case 4: return tl;
        case 5: return avg(avg(l, tr), t);
        case 6: return avg(l, tl);
        case 7: return avg(l, t);
        case 8: return avg(tl, t);
        case 9: return avg(t, tr);
        case 10: return avg(avg(l, tl), avg(t, tr));
        case 11: {
            int pl = 0, pt = 0;
            for (int sh = 0; sh < 32; sh += 8) {
                pl += std::abs(ch(t, sh) - ch(tl, sh));
                pt += std::abs(ch(l, sh) - ch(tl, sh));
            }
            return pl < pt ? l : t;
        }
        case 12:
            for (int sh = 0; sh < 32; sh += 8) r |= clamp(ch(l, sh) + ch(t, sh) - ch(tl, sh)) << sh;
            return r;
        default:
            for (int sh = 0; sh < 32; sh += 8) {
                const int a = ch(avg(l, t), sh);
                r |= clamp(a + (a - ch(tl, sh)) / 2) << sh;
            }
            return r;
        }
    };
    const int64_t h = 3;
    for (int64_t w = 1; w <= 40; ++w)
        for (int bits : {2, 3}) {
            SCOPED_TRACE(testing::Message() << "width " << w << ", blocks of " << (1 << bits));
            const int64_t bw = (w + (1 << bits) - 1) >> bits, bh = (h + (1 << bits) - 1) >> bits;
            std::vector<uint32_t> px(size_t(w * h)), data(size_t(bw * bh));
            for (uint32_t& p : px) p = next();
            for (uint32_t& e : data) e = next();

            // Predictor: each block's mode in bits 8..11 of its element.
            for (uint32_t& e : data) e = uint32_t(next() % 14) << 8;
            image::vp8l::Transform t;
            t.kind = image::vp8l::Predictor;
            t.bits = bits;
            t.data = data.data();
            t.width = w;
            std::vector<uint32_t> got = px, want = px;
            ASSERT_TRUE(image::vp8l::apply_transform(t, got.data(), h, got.data()));
            for (int64_t y = 0; y < h; ++y)
                for (int64_t x = 0; x < w; ++x) {
                    uint32_t* q = &want[size_t(y * w + x)];
                    const int mode = y == 0 ? (x == 0 ? 0 : 1)
                                     : x == 0
                                         ? 2
                                         : int(data[size_t((y >> bits) * bw + (x >> bits))] >> 8);
                    const uint32_t l = x > 0 ? q[-1] : 0, tp = y > 0 ? q[-w] : 0,
                                   tl = y > 0 && x > 0 ? q[-w - 1] : 0;
                    // The last column's top-right is the row's first pixel.
                    const uint32_t tr = y == 0 ? 0 : x + 1 < w ? q[-w + 1] : want[size_t(y * w)];
                    *q = add(*q, predict(mode, l, tp, tr, tl));
                }
            ASSERT_EQ(got, want) << "predictor";

            // Colour transform: green-to-red, green-to-blue and red-to-blue per block.
            for (uint32_t& e : data) e = next();
            t.kind = image::vp8l::Color;
            got = want = px;
            ASSERT_TRUE(image::vp8l::apply_transform(t, got.data(), h, got.data()));
            for (int64_t y = 0; y < h; ++y)
                for (int64_t x = 0; x < w; ++x) {
                    uint32_t& q = want[size_t(y * w + x)];
                    const uint32_t e = data[size_t((y >> bits) * bw + (x >> bits))];
                    const int g = s8(q >> 8);
                    const int r = int((q >> 16) & 0xFF) + ((s8(e) * g) >> 5);
                    const int b = int(q & 0xFF) + ((s8(e >> 8) * g) >> 5) +
                                  ((s8(e >> 16) * s8(uint32_t(r))) >> 5);
                    q = (q & 0xFF00FF00u) | uint32_t(r & 0xFF) << 16 | uint32_t(b & 0xFF);
                }
            ASSERT_EQ(got, want) << "colour transform";

            t.kind = image::vp8l::Subtract_Green;
            got = want = px;
            ASSERT_TRUE(image::vp8l::apply_transform(t, got.data(), h, got.data()));
            for (uint32_t& q : want) {
                const uint32_t g = (q >> 8) & 0xFF;
                q = (q & 0xFF00FF00u) | (((q >> 16) + g) & 0xFF) << 16 | ((q + g) & 0xFF);
            }
            ASSERT_EQ(got, want) << "subtract green";
        }
}

} // namespace
