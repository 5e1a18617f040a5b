// Memory of the colour emoji atlas for 1,000 distinct emoji: the first 1,000 fully-qualified
// sequences of Unicode's emoji-test.txt (faces, people with skin tones, families, flags ...)
// drawn at a 18 px text size from Noto Color Emoji, requested as a terminal frame would, until
// every one is placed and uploaded. Prints the pages' texture bytes and the growth of the
// process's resident memory (the font file included), beside xterm showing the same emoji
// through Xft in Xvfb (its resident memory with the emoji on screen less with an empty
// screen), in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "render/soft/renderer.h"
#include "render/ui/text/emoji_atlas.h"

namespace {

constexpr const char* noto = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
constexpr size_t wanted = 1000;

// Resident set size in bytes. The second field of statm counts resident pages, so it is multiplied
// by the page size; if the file can't be read, the result is 0.
int64_t rss_bytes() {
    std::ifstream in("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Distinct sequences as UTF-8, in file order, stopping at 1,000. An unreadable file gives an empty
// list, which main rejects by its size.
std::vector<std::string> emoji_list() {
    std::ifstream in("/usr/share/unicode/emoji/emoji-test.txt");
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::string line;
    while (out.size() < wanted && std::getline(in, line)) {
        size_t semi = line.find(';');
        // Code points stand before the semicolon and the status after it; "minimally-qualified"
        // and "unqualified" don't contain the searched word, so those lines drop out.
        if (line.empty() || line[0] == '#' || semi == std::string::npos ||
            line.find("fully-qualified") == std::string::npos)
            continue;
        std::string text;
        unsigned cp;
        const char* p = line.c_str();
        int n;
        // %n yields the characters consumed, leading spaces included, so p lands just after each
        // number. The scan ends when %X meets the semicolon.
        while (std::sscanf(p, "%X%n", &cp, &n) == 1 && p < line.c_str() + semi) {
            char b[4];
            // UTF-8 length by code point range. For example 1F600 needs four bytes: F0, then 1F,
            // 18 and 00 each or-ed with 80, giving F0 9F 98 80.
            size_t k = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
            if (k == 1) b[0] = char(cp);
            else if (k == 2) b[0] = char(0xC0 | cp >> 6), b[1] = char(0x80 | (cp & 63));
            else if (k == 3)
                b[0] = char(0xE0 | cp >> 12), b[1] = char(0x80 | (cp >> 6 & 63)),
                b[2] = char(0x80 | (cp & 63));
            else
                b[0] = char(0xF0 | cp >> 18), b[1] = char(0x80 | (cp >> 12 & 63)),
                b[2] = char(0x80 | (cp >> 6 & 63)), b[3] = char(0x80 | (cp & 63));
            text.append(b, k);
            p += n;
        }
        if (seen.insert(text).second) out.push_back(text);
    }
    return out;
}

// Resident memory (kB) of xterm and of its X server (where Xft keeps glyph pictures) a few
// seconds after `cat FILE`.
struct Xterm_Rss {
    // -1 marks a reading that never came.
    int64_t xterm = -1, server = -1;
};
// The escaped dollars leave $p and $PPID to the inner shell. Memory is read after 4 s, while the 6
// s sleep still keeps xterm open with its output on screen.
Xterm_Rss xterm_rss_kb(const std::string& file) {
    std::string cmd = "xvfb-run -a -s '-screen 0 1920x1080x24' sh -c \"xterm -fa 'Noto Sans "
                      "Mono:size=13,Noto Color Emoji' -geometry 100x41 -e sh -c 'cat " +
                      file +
                      "; sleep 6' & p=\\$!; sleep 4; grep VmRSS /proc/\\$p/status; "
                      "grep VmRSS /proc/\\$(pgrep -P \\$PPID Xvfb)/status; wait\" 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    Xterm_Rss out;
    char line[256];
    int64_t kb;
    // The order of the two greps decides the field: the first match goes to xterm, the next to
    // server. If either line is absent, server stays at -1.
    while (p && fgets(line, sizeof line, p))
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1)
            (out.xterm < 0 ? out.xterm : out.server) = kb;
    if (p) pclose(p);
    return out;
}

} // namespace

int main() {
    std::vector<std::string> list = emoji_list();
    if (list.size() < wanted || access(noto, R_OK) != 0) {
        std::fprintf(stderr, "emoji_atlas_bench: needs unicode-data and fonts-noto-color-emoji\n");
        return 1;
    }
    render::Renderer r;
    if (!render::soft_init(r)) return 1;
    // Taken once the renderer is up but before the atlas exists, so the growth leaves out the
    // renderer's start-up memory.
    int64_t before = rss_bytes();
    auto t0 = std::chrono::steady_clock::now();
    auto* atlas = new render::Emoji_Atlas;
    render::emoji_font_set(*atlas, noto);
    while (atlas->state.load() != uint8_t(render::Emoji_State::Ready))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    render::UI_Batch b;
    size_t drawn = 0;
    // Each pass redraws the whole list and counts afresh, so the loop ends only when a single
    // frame draws all of it, or after 100,000 frames.
    for (int frame = 0; frame < 100000 && drawn < list.size(); ++frame) {
        render::ui_batch_reset(b, 1920, 1080);
        drawn = 0;
        // Fifty per row: the last, i = 999, lands at x = 1764, y = 398, inside the 1920 by 1080
        // batch.
        for (size_t i = 0; i < list.size(); ++i)
            drawn += render::ui_emoji(b, *atlas, list[i], float(i % 50) * 36,
                                      float(i / 50) * 20 + 18, 18, {1, 1, 1, 1});
        render::ui_emoji_request(b, *atlas);
        render::emoji_upload(*atlas, r);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    render::soft_wait_idle(r);
    int64_t grown = rss_bytes() - before;
    int pages = 0;
    for (auto* p : atlas->pages) pages += p != nullptr;
    // Four bytes per pixel; a page counts in full however little of it is filled.
    int64_t texture = int64_t(pages) * render::emoji_page_size * render::emoji_page_size * 4;

    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/emoji-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string file = std::string(tmpl) + "/emoji.txt";
    {
        std::ofstream out(file, std::ios::binary);
        for (size_t i = 0; i < list.size(); ++i) out << list[i] << (i % 40 == 39 ? "\r\n" : " ");
    }
    Xterm_Rss x_full = xterm_rss_kb(file), x_empty = xterm_rss_kb("/dev/null");
    std::printf("emoji atlas memory for %zu distinct emoji at 18 px (Noto Color Emoji)\n",
                list.size());
    std::printf("  atlas: %d page(s), %.1f MiB of texture; resident memory grew %.1f MiB "
                "(font file included); all drawn in %.2f s\n",
                pages, double(texture) / 1048576, double(grown) / 1048576, seconds);
    // All four readings are needed, since a -1 would turn the differences into nonsense.
    if (x_full.xterm > 0 && x_empty.xterm > 0 && x_full.server > 0 && x_empty.server > 0) {
        double xd = double(x_full.xterm - x_empty.xterm) / 1024,
               sd = double(x_full.server - x_empty.server) / 1024;
        std::printf("  xterm: %.1f MiB more resident with the emoji on screen than with an empty "
                    "screen, its X server %.1f MiB more (Xft's glyph pictures live there)\n",
                    xd, sd);
        std::printf("  ratio atlas growth/(xterm + X server growth): %.2f\n",
                    double(grown) / 1048576 / (xd + sd));
    } else {
        std::printf("  xterm: did not run (xterm or xvfb-run missing)\n");
    }
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
    // emoji_stop takes the renderer, so it runs before renderer_destroy, and before the atlas is
    // deleted.
    render::ui_batch_free(b);
    render::emoji_stop(*atlas, &r);
    delete atlas;
    render::renderer_destroy(r);
    return 0;
}
