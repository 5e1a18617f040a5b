// Sixel decoding of a large picture (1920 x 1080, 256 colour registers, runs and single
// sixels as an encoder writes them), fed through the parser as a program would send it.
// Prints MB/s of sixel data and million pixels per second.
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "term/ops.h"

int main() {
    constexpr int width = 1920, height = 1080;
    std::mt19937 rng(3);
    std::string six = "\033P0;0q\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    for (int r = 0; r < 256; ++r)
        six += "#" + std::to_string(r) + ";2;" + std::to_string(r * 100 / 255) + ";" +
               std::to_string((r * 37) % 101) + ";" + std::to_string((r * 71) % 101);
    for (int band = 0; band < height / 6; ++band) {
        for (int pass = 0; pass < 4; ++pass) {
            six += "#" + std::to_string(rng() % 256);
            for (int x = 0; x < width;) {
                int run = 1 + (int)(rng() % 12);
                char c = (char)('?' + rng() % 64);
                if (run > 3) six += "!" + std::to_string(run) + c;
                else six.append((size_t)run, c);
                x += run;
            }
            six += pass < 3 ? "$" : "-";
        }
    }
    six += "\033\\";
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        auto t = std::make_unique<term::Terminal>();
        term::terminal_init(*t, 200, 60, 100);
        t->cell_px.w = 10;
        t->cell_px.h = 20;
        auto t0 = std::chrono::steady_clock::now();
        term::parse_bytes(*t, six);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (t->pictures.placements.len != 1) {
            std::fprintf(stderr, "sixel_bench: the picture was not placed\n");
            return 1;
        }
        best = std::min(best, s);
    }
    std::printf("sixel decode, %d x %d pixels, %.1f MB of sixel data: %.1f MB/s, %.1f Mpixel/s\n",
                width, height, (double)six.size() / 1e6, (double)six.size() / 1e6 / best,
                (double)width * height / 1e6 / best);
    return 0;
}
