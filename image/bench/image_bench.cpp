// PNG, JPEG and WebP decoding against libpng, libjpeg-turbo and libwebp on the same files in
// one run (MB/s of RGBA output and pictures per second): 5120 x 2880 wallpapers, a synthetic
// picture, and camera photos (from Debian's plasma-workspace-wallpapers) encoded at several
// qualities and samplings. The heap is cold unless --warm is given.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "base/arena.h"
#include "flate/bench/bench_util.h"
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

// Chroma sampling of an encoded JPEG: luma blocks per chroma block across and down.
struct Sampling {
    int h, v;
};

static Bytes libjpeg_encode(const Bytes& px, int w, int h, bool progressive, int quality = 85,
                            Sampling sampling = {2, 2}) {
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
    jpeg_set_quality(&c, quality, TRUE);
    c.comp_info[0].h_samp_factor = sampling.h;
    c.comp_info[0].v_samp_factor = sampling.v;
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

// A JPEG file's pixels as RGBA (opaque); empty when the file cannot be read.
static Bytes load_photo(const char* path, int& w, int& h) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return {};
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&d);
    w = int(d.output_width);
    h = int(d.output_height);
    Bytes px(size_t(4) * w * h);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = &px[size_t(4) * w * d.output_scanline];
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return px;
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
// Seconds of this thread's processor time per call over one round of at least 50 ms. Every
// decoder here works on one thread; counting its processor time rather than the clock keeps
// the figures of a machine shared with other work from counting the time others ran.
static double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Page faults of this thread while fn runs once.
static long faults_of(const std::function<void()>& fn) {
    rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
    fn();
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt;
}

static double round_time(const std::function<void()>& fn) {
    int calls = 0;
    const double start = thread_seconds();
    double elapsed;
    do {
        fn();
        ++calls;
        elapsed = thread_seconds() - start;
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
    std::printf("%-34s ours %9ld page faults   %-12s %9ld page faults (one more picture)\n", "",
                faults_of(a_fn), ref, faults_of(b_fn));
}

// A file's bytes; empty when it cannot be read.
static Bytes read_file(const char* path) {
    Bytes out;
    FILE* f = std::fopen(path, "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

int main(int argc, char** argv) {
    // The heap as glibc leaves it (cold): blocks of 32 MiB and more go back to the system when
    // freed, so every picture that large comes in freshly mapped pages, as in a program that
    // decodes a picture now and then. "--warm" has the allocator keep large blocks for both
    // sides instead. Any other argument picks the lines whose label holds it.
    bool warm = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--warm") == 0) warm = true;
        else only = argv[i];
    }
    if (warm) {
        // 32 MiB is the most glibc takes (a larger value is refused and changes nothing).
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        std::printf("(warm heap: large blocks are kept by the allocator for both sides)\n");
    } else {
        std::printf("(cold heap: glibc's defaults for both sides; --warm to keep large blocks)\n");
    }

    // 5120 x 2880 wallpapers from Debian's plasma-workspace-wallpapers: the PNG files as made,
    // and a JPEG one encoded again progressive.
    const char* const big_png[] = {"Altai", "IceCold", "MilkyWay"};
    for (const char* name : big_png) {
        char label[80], path[256];
        std::snprintf(label, sizeof label, "5120x2880 %s png", name);
        if (!wanted(label)) continue;
        std::snprintf(path, sizeof path, "/usr/share/wallpapers/%s/contents/images/5120x2880.png",
                      name);
        Bytes file = read_file(path);
        if (file.empty()) {
            std::printf("%s: %s missing (scripts/deps bench)\n", label, path);
            continue;
        }
        Bytes out;
        line(
            label, 4.0 * 5120 * 2880, [&] { ours(file); }, "libpng",
            [&] { libpng_decode(file, out); });
    }
    const char* const big_jpeg[] = {"Flow", "Volna"};
    for (const char* name : big_jpeg) {
        char path[256];
        std::snprintf(path, sizeof path, "/usr/share/wallpapers/%s/contents/images/5120x2880.jpg",
                      name);
        for (bool progressive : {false, true}) {
            char label[80];
            std::snprintf(label, sizeof label, "5120x2880 %s jpeg%s", name,
                          progressive ? " progressive q85" : "");
            if (!wanted(label)) continue;
            Bytes file = read_file(path);
            if (file.empty()) {
                std::printf("%s: %s missing (scripts/deps bench)\n", label, path);
                break;
            }
            if (progressive) {
                int pw = 0, ph = 0;
                Bytes px = load_photo(path, pw, ph);
                file = libjpeg_encode(px, pw, ph, true);
            }
            Bytes out;
            line(
                label, 4.0 * 5120 * 2880, [&] { ours(file); }, "libjpeg-turbo",
                [&] { libjpeg_decode(file, out); });
        }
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

    // Camera photos: the JPEG rows at qualities 50 to 95 in 4:2:0, at 85 in 4:2:2 and 4:4:4 and
    // progressive; the WebP rows lossy at 75 and 90 and lossless.
    const char* const photos[] = {"EveningGlow", "FallenLeaf"};
    for (const char* name : photos) {
        char path[256];
        std::snprintf(path, sizeof path, "/usr/share/wallpapers/%s/contents/images/2560x1600.jpg",
                      name);
        int pw = 0, ph = 0;
        Bytes photo;
        auto need = [&] {
            if (photo.empty()) photo = load_photo(path, pw, ph);
            return !photo.empty();
        };
        struct Jpeg_Row {
            int quality;
            Sampling sampling;
            bool progressive;
            const char* kind;
        };
        const Jpeg_Row rows[] = {{50, {2, 2}, false, "4:2:0"},     {75, {2, 2}, false, "4:2:0"},
                                 {85, {2, 2}, false, "4:2:0"},     {95, {2, 2}, false, "4:2:0"},
                                 {85, {2, 1}, false, "4:2:2"},     {85, {1, 1}, false, "4:4:4"},
                                 {85, {2, 2}, true, "progressive"}};
        for (const Jpeg_Row& r : rows) {
            char label[80];
            std::snprintf(label, sizeof label, "photo %s jpeg q%d %s", name, r.quality, r.kind);
            if (!wanted(label)) continue;
            if (!need()) {
                std::printf("%s: %s missing (scripts/deps bench)\n", label, path);
                break;
            }
            Bytes jpg = libjpeg_encode(photo, pw, ph, r.progressive, r.quality, r.sampling);
            line(
                label, 4.0 * pw * ph, [&] { ours(jpg); }, "libjpeg-turbo",
                [&] { libjpeg_decode(jpg, out); });
        }
        for (int q : {75, 90, -1}) {
            char label[80];
            if (q < 0) std::snprintf(label, sizeof label, "photo %s webp lossless", name);
            else std::snprintf(label, sizeof label, "photo %s webp lossy q%d", name, q);
            if (!wanted(label) || !need()) continue;
            size_t n = q < 0 ? WebPEncodeLosslessRGBA(photo.data(), pw, ph, 4 * pw, &enc)
                             : WebPEncodeRGBA(photo.data(), pw, ph, 4 * pw, float(q), &enc);
            Bytes file(enc, enc + n);
            WebPFree(enc);
            line(
                label, 4.0 * pw * ph, [&] { ours_webp(file); }, "libwebp",
                [&] {
                    int ow, oh;
                    WebPFree(WebPDecodeRGBA(file.data(), file.size(), &ow, &oh));
                });
        }
    }
    return 0;
}
