// Render time of the machine's SVG icons (/usr/share/icons, cycled to 1,000 renders) at 64 and
// 512 pixels, ours beside librsvg (the library behind rsvg-convert) in the same process and
// run, best of several rounds; how many icons agree with it at 64 pixels (99% of pixels within
// 2 per premultiplied channel, and within 16); and a blur-heavy and a style-sheet-heavy
// drawing at 1024 pixels.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simdscan/simdscan.h"
#include "svg/svg.h"

namespace {

struct Icon {
    std::string path, bytes;
    double w = 0, h = 0;
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Both renderers draw the icon into the same W x H picture.
void size_for(const Icon& icon, int width, int* w, int* h) {
    *w = width;
    *h = std::max(1, int(std::ceil(width * icon.h / icon.w)));
}

bool ours(const Icon& icon, int width, std::vector<uint8_t>* keep) {
    svg::Render_Options o;
    int w, h;
    size_for(icon, width, &w, &h);
    o.width = w;
    o.height = h;
    svg::Render_Result r;
    base::Allocator heap = base::heap_allocator();
    if (!svg::render({reinterpret_cast<const uint8_t*>(icon.bytes.data()), icon.bytes.size()}, o,
                     heap, &r))
        return false;
    size_t n = size_t(r.width * r.height * 4);
    if (keep) keep->assign(r.pixels, r.pixels + n);
    base::mem_free(heap, r.pixels, n);
    return true;
}

bool theirs(const Icon& icon, int width, std::vector<uint8_t>* keep) {
    int w, h;
    size_for(icon, width, &w, &h);
    RsvgHandle* handle = rsvg_handle_new_from_data(
        reinterpret_cast<const guint8*>(icon.bytes.data()), icon.bytes.size(), nullptr);
    if (!handle) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    RsvgRectangle vp{0, 0, double(w), double(h)};
    bool ok = rsvg_handle_render_document(handle, cr, &vp, nullptr);
    cairo_surface_flush(s);
    if (ok && keep) {
        keep->resize(size_t(w) * h * 4);
        const uint8_t* data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t p;
                std::memcpy(&p, data + y * stride + x * 4, 4); // premultiplied ARGB in a word
                uint8_t* d = keep->data() + (size_t(y) * w + x) * 4;
                d[0] = uint8_t(p >> 16), d[1] = uint8_t(p >> 8), d[2] = uint8_t(p),
                d[3] = uint8_t(p >> 24);
            }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    g_object_unref(handle);
    return ok;
}

int p99(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = a.size() / 4;
    std::vector<int> d(n, 0);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            d[i] = std::max(d[i], std::abs(int(a[i * 4 + c]) - int(b[i * 4 + c])));
    std::sort(d.begin(), d.end());
    return d[std::max<size_t>(1, n * 99 / 100) - 1];
}

} // namespace

// 60 shapes, each blurred, some with drop shadows built from offset, blur, flood and merge.
std::string blur_heavy() {
    std::string s =
        "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='400'><defs>"
        "<filter id='b'><feGaussianBlur stdDeviation='6'/></filter>"
        "<filter id='s'><feOffset in='SourceAlpha' dx='4' dy='4'/><feGaussianBlur stdDeviation='3' "
        "result='o'/><feFlood flood-color='#224' flood-opacity='.5'/><feComposite in2='o' operator='in'/>"
        "<feMerge><feMergeNode/><feMergeNode in='SourceGraphic'/></feMerge></filter></defs>";
    for (int i = 0; i < 60; ++i) {
        char buf[256];
        std::snprintf(
            buf, sizeof buf,
            "<circle cx='%d' cy='%d' r='%d' fill='hsl(%d, 70%%, 50%%)' filter='url(#%c)'/>",
            20 + (i * 67) % 360, 20 + (i * 131) % 360, 10 + i % 30, i * 37 % 360,
            i % 3 ? 'b' : 's');
        s += buf;
    }
    return s + "</svg>";
}

// 400 rules of class, attribute and structural selectors over 2,000 elements.
std::string css_heavy() {
    std::string s = "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='400'><style>";
    for (int i = 0; i < 400; ++i) {
        char buf[256];
        std::snprintf(
            buf, sizeof buf,
            "g.c%d > rect:nth-child(%dn+1), .k%d[data-v='%d'] ~ circle { fill: hsl(%d, 60%%, 50%%); "
            "stroke: #333; stroke-width: %d }\n",
            i % 50, i % 7 + 1, i % 40, i % 9, i * 13 % 360, i % 3);
        s += buf;
    }
    s += "</style>";
    for (int g = 0; g < 100; ++g) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "<g class='c%d' transform='translate(%d %d)'>", g % 50,
                      (g % 10) * 40, (g / 10) * 40);
        s += buf;
        for (int k = 0; k < 20; ++k) {
            std::snprintf(
                buf, sizeof buf,
                "<%s class='k%d' data-v='%d' x='%d' y='%d' cx='%d' cy='%d' r='3' width='6' "
                "height='6'/>",
                k % 2 ? "circle" : "rect", k % 40, k % 9, (k % 5) * 8, (k / 5) * 8, (k % 5) * 8 + 3,
                (k / 5) * 8 + 3);
            s += buf;
        }
        s += "</g>";
    }
    return s + "</svg>";
}

int main() {
    simdscan::choose(); // as the program's start-up does
    std::vector<Icon> icons;
    for (const auto& e : std::filesystem::recursive_directory_iterator("/usr/share/icons"))
        if (e.path().extension() == ".svg") {
            Icon icon;
            icon.path = e.path().string();
            std::ifstream f(icon.path, std::ios::binary);
            std::stringstream s;
            s << f.rdbuf();
            icon.bytes = s.str();
            if (svg::info({reinterpret_cast<const uint8_t*>(icon.bytes.data()), icon.bytes.size()},
                          &icon.w, &icon.h))
                icons.push_back(std::move(icon));
        }
    std::sort(icons.begin(), icons.end(),
              [](const Icon& a, const Icon& b) { return a.path < b.path; });
    if (icons.empty()) {
        std::printf("no SVG icons under /usr/share/icons\n");
        return 1;
    }
    const int renders = 1000, rounds = 3;
    std::printf("%zu icons, %d renders per size (icons cycled), best of %d rounds\n", icons.size(),
                renders, rounds);
    std::printf("%-6s %12s %12s %10s\n", "size", "ours ms", "librsvg ms", "ratio");
    for (int width : {64, 512}) {
        double best_ours = 1e9, best_theirs = 1e9;
        for (int round = 0; round < rounds; ++round) {
            double t0 = now();
            for (int i = 0; i < renders; ++i) ours(icons[size_t(i) % icons.size()], width, nullptr);
            double t1 = now();
            for (int i = 0; i < renders; ++i)
                theirs(icons[size_t(i) % icons.size()], width, nullptr);
            double t2 = now();
            best_ours = std::min(best_ours, t1 - t0);
            best_theirs = std::min(best_theirs, t2 - t1);
        }
        std::printf("%-6d %12.1f %12.1f %9.2fx\n", width, best_ours * 1000, best_theirs * 1000,
                    best_theirs / best_ours);
    }
    int strict = 0, shape = 0, compared = 0;
    for (const Icon& icon : icons) {
        std::vector<uint8_t> a, b;
        if (!ours(icon, 64, &a) || !theirs(icon, 64, &b) || a.size() != b.size()) continue;
        ++compared;
        int d = p99(a, b);
        strict += d <= 2;
        shape += d <= 16;
    }
    std::printf(
        "agreement with librsvg at 64 px: %d of %d icons within 2 on 99%% of pixels, %d within 16\n",
        strict, compared, shape);
    std::printf("\n%-18s %12s %12s %10s\n", "1024 px drawing", "ours ms", "librsvg ms", "ratio");
    for (auto [name, text] : {std::pair<const char*, std::string>{"blur-heavy", blur_heavy()},
                              std::pair<const char*, std::string>{"css-heavy", css_heavy()}}) {
        Icon icon;
        icon.bytes = text;
        icon.w = icon.h = 400;
        double best_ours = 1e9, best_theirs = 1e9;
        for (int round = 0; round < 5; ++round) {
            double t0 = now();
            ours(icon, 1024, nullptr);
            double t1 = now();
            theirs(icon, 1024, nullptr);
            double t2 = now();
            best_ours = std::min(best_ours, t1 - t0);
            best_theirs = std::min(best_theirs, t2 - t1);
        }
        std::printf("%-18s %12.1f %12.1f %9.2fx\n", name, best_ours * 1000, best_theirs * 1000,
                    best_theirs / best_ours);
    }
    return 0;
}
