// PNG, JPEG and WebP decoding against libpng, libjpeg-turbo and libwebp on the same files in
// one run (MB/s of RGBA output and pictures per second).
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "base/arena.h"
#include "flate/test/bench_util.h"
#include "image/image.h"
#include "image/webp/webp.h"

using Bytes = std::vector<uint8_t>;

// A photo-like RGBA picture: smooth gradients, texture and some noise.
static Bytes make_picture(int w, int h, bool alpha) {
    Bytes px(size_t(4 * w * h));
    uint32_t r = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[size_t(4 * (y * w + x))];
            r = r * 1103515245 + 12345;
            double f = std::sin(x / 41.0) * std::cos(y / 29.0);
            p[0] = uint8_t(128 + 100 * f + ((r >> 24) & 7));
            p[1] = uint8_t((x * 255) / w);
            p[2] = uint8_t((y * 3 + x) & 0xFF);
            p[3] = alpha ? uint8_t(255 - (x * 200) / w) : 255;
        }
    return px;
}

static Bytes libpng_encode(const Bytes& px, int w, int h) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// The references decode into a new buffer per call, as the decoding entry must.
static void libpng_decode(const Bytes& file, Bytes&) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&img, file.data(), file.size());
    img.format = PNG_FORMAT_RGBA;
    auto* out = static_cast<uint8_t*>(malloc(PNG_IMAGE_SIZE(img)));
    png_image_finish_read(&img, nullptr, out, 0, nullptr);
    free(out);
}

static Bytes libjpeg_encode(const Bytes& px, int w, int h, bool progressive) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    Bytes row(size_t(3 * w));
    while (c.next_scanline < c.image_height) {
        const uint8_t* s = &px[size_t(4 * w) * c.next_scanline];
        for (int x = 0; x < w; ++x) std::memcpy(&row[size_t(3 * x)], s + 4 * x, 3);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

static void libjpeg_decode(const Bytes& file, Bytes&) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&d);
    auto* out = static_cast<uint8_t*>(malloc(size_t(4) * d.output_width * d.output_height));
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = &out[size_t(4) * d.output_width * d.output_scanline];
        jpeg_read_scanlines(&d, &r, 1);
    }
    free(out);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

static void ours(const Bytes& file) {
    if (image::Image_Result r = image::decode(file, base::heap_allocator()))
        image::decoded_image_free(*r);
    base::arena_reset(base::scratch());
}

static void ours_webp(const Bytes& file) {
    if (image::Image_Result r = image::webp_decode(file, base::heap_allocator()))
        image::decoded_image_free(*r);
}

// Seconds per call over one round of at least 50 ms.
static double round_time(const std::function<void()>& fn) {
    using clock = std::chrono::steady_clock;
    int calls = 0;
    const auto start = clock::now();
    double elapsed;
    do {
        fn();
        ++calls;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < 0.05);
    return elapsed / calls;
}

// Only the lines whose label holds this word, when one is given ("jpeg", "lossy", ...).
static const char* only = nullptr;

static bool wanted(const char* label) { return !only || std::strstr(label, only); }

static void line(const char* label, double bytes, const std::function<void()>& a_fn,
                 const char* ref, const std::function<void()>& b_fn) {
    if (!wanted(label)) return;
    // Rounds of ours and the reference taken in turn, the best of each kept: on a shared machine
    // both sides then see the same spells of load.
    double a = 1e30, b = 1e30;
    a_fn();
    b_fn();
    for (int round = 0; round < 12; ++round) {
        a = std::min(a, round_time(a_fn));
        b = std::min(b, round_time(b_fn));
    }
    codec_bench::report(label, bytes, a, ref, b);
    std::printf("%-34s ours %9.1f pictures/s   %-12s %9.1f pictures/s\n", "", 1 / a, ref, 1 / b);
}

int main(int argc, char** argv) {
    // A long-running program keeps its heap warm; freshly mapped pages cost more than the
    // decoding itself on some machines. "--cold" keeps glibc's defaults (memory given back). Any
    // other argument picks the lines whose label holds it.
    bool cold = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cold") == 0) cold = true;
        else only = argv[i];
    }
    if (!cold) {
        mallopt(M_MMAP_THRESHOLD, 512 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        std::printf(
            "(warm heap: large blocks are kept by the allocator for both sides; --cold to compare without)\n");
    }
    const int w = 1920, h = 1080;
    const double bytes = 4.0 * w * h;
    Bytes px = make_picture(w, h, false), pxa = make_picture(w, h, true), out;

    // Each picture is made only when its line is wanted.
    if (wanted("png")) {
        Bytes png = libpng_encode(px, w, h), pnga = libpng_encode(pxa, w, h);
        line(
            "png 1920x1080 rgb (libpng-made)", bytes, [&] { ours(png); }, "libpng",
            [&] { libpng_decode(png, out); });
        line(
            "png 1920x1080 rgba (libpng-made)", bytes, [&] { ours(pnga); }, "libpng",
            [&] { libpng_decode(pnga, out); });
    }

    for (bool progressive : {false, true}) {
        const char* label =
            progressive ? "jpeg 1920x1080 q85 progressive" : "jpeg 1920x1080 q85 baseline";
        if (!wanted(label)) continue;
        Bytes jpg = libjpeg_encode(px, w, h, progressive);
        line(
            label, bytes, [&] { ours(jpg); }, "libjpeg-turbo", [&] { libjpeg_decode(jpg, out); });
    }

    uint8_t* enc = nullptr;
    if (wanted("webp 1920x1080 lossy+alpha q75")) {
        size_t n = WebPEncodeRGBA(pxa.data(), w, h, 4 * w, 75, &enc);
        Bytes lossy(enc, enc + n);
        WebPFree(enc);
        line(
            "webp 1920x1080 lossy+alpha q75", bytes, [&] { ours_webp(lossy); }, "libwebp",
            [&] {
                int ow, oh;
                WebPFree(WebPDecodeRGBA(lossy.data(), lossy.size(), &ow, &oh));
            });
    }
    if (wanted("webp 1920x1080 lossless")) {
        size_t n = WebPEncodeLosslessRGBA(pxa.data(), w, h, 4 * w, &enc);
        Bytes lossless(enc, enc + n);
        WebPFree(enc);
        line(
            "webp 1920x1080 lossless", bytes, [&] { ours_webp(lossless); }, "libwebp",
            [&] {
                int ow, oh;
                WebPFree(WebPDecodeRGBA(lossless.data(), lossless.size(), &ow, &oh));
            });
    }
    return 0;
}
