// The pointer's pure parts: the cell under a point, the divider under a point, the program's
// modifier bits, which local files a click may open, the smart span under a cell and the
// country it is read for, the title a program may set and the title bar's items, and the text
// a drop pastes; the title's mark of what needs the person.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "src/app/core/app.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/host/snapshot.h"

namespace {

using namespace app;

TEST(Mouse, GridCellAt) {
    struct Case {
        float x, y;
        int64_t col, row;
        bool inside;
    };
    // Cells of 10 x 20 in an area from (8, 8) to (808, 488): 80 columns, 24 rows.
    const Case cases[] = {
        {8, 8, 0, 0, true},        {17.9f, 27.9f, 0, 0, true},
        {18, 28, 1, 1, true},      {807.9f, 487.9f, 79, 23, true},
        {808, 488, 79, 23, false}, {2, 2, 0, 0, false},
        {-500, -500, 0, 0, false}, {5000, 5000, 79, 23, false},
        {400, 7.9f, 39, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        Grid_Hit h = grid_cell_at(10, 20, 80, 24, 8, 8, 808, 488, c.x, c.y);
        EXPECT_EQ(h.column, c.col);
        EXPECT_EQ(h.row, c.row);
        EXPECT_EQ(h.inside, c.inside);
    }
    // An empty grid gives the first cell; a point that is not a number gives nothing inside.
    EXPECT_EQ(grid_cell_at(10, 20, 0, 0, 0, 0, 100, 100, 50, 50).column, 0);
    EXPECT_FALSE(grid_cell_at(10, 20, 80, 24, 0, 0, 800, 480, NAN, 5).inside);
}

TEST(Mouse, DividerAt) {
    // R(L, D(L, L)) over 1000 x 600 with a gap of 8: the right part from x 504.
    arrange::Layout_Node a, b, c, down, root;
    root.kind = arrange::Split::Right;
    root.first = &a, root.second = &down;
    root.rect = {0, 0, 1000, 600};
    a.rect = {0, 0, 496, 600};
    down.kind = arrange::Split::Down;
    down.first = &b, down.second = &c;
    down.rect = {504, 0, 1000, 600};
    b.rect = {504, 0, 1000, 296};
    c.rect = {504, 304, 1000, 600};
    struct Case {
        float x, y;
        arrange::Layout_Node* want;
    };
    const Case cases[] = {
        {496, 300, &root},    {503.9f, 10, &root}, {493, 300, &root},   {492.9f, 300, nullptr},
        {506.9f, 300, &root}, {507, 100, nullptr}, {507, 300, &down},   {700, 296, &down},
        {700, 303, &down},    {700, 293, &down},   {700, 150, nullptr}, {200, 296, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y));
        EXPECT_EQ(divider_at(&root, k.x, k.y, 8, 3), k.want);
    }
    EXPECT_EQ(divider_at(&a, 0, 0, 8, 3), nullptr);
}

TEST(Mouse, ProgramMods) {
    EXPECT_EQ(program_mods(glfw_mod_shift), 1);
    EXPECT_EQ(program_mods(glfw_mod_control), 4);
    EXPECT_EQ(program_mods(glfw_mod_alt), 2);
    EXPECT_EQ(program_mods(glfw_mod_super), 8);
    EXPECT_EQ(program_mods(glfw_mod_control | glfw_mod_alt | glfw_mod_shift), 7);
}

TEST(Mouse, SafeToOpen) {
    char dir_template[] = "/tmp/kivo-open-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    auto make = [&](const std::string& name, mode_t mode) {
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
        if (fd >= 0) close(fd);
        chmod(path.c_str(), mode);
        return path;
    };
    std::string text = make("notes.txt", 0644);
    std::string program = make("tool", 0755);
    struct Case {
        std::string path;
        bool safe;
    };
    const Case cases[] = {
        {text, true},
        {dir + "/photo.PNG", true},
        {dir + "/README", true},
        {dir, true},
        {program, false}, // an execute bit, whatever the name
        {dir + "/run.sh", false},
        {dir + "/RUN.SH", false},
        {dir + "/x%2Esh", false}, // decoded as xdg-open reads it
        {dir + "/x.sh#a", false}, // the fragment is not part of the file
        {dir + "/x.sh?q=1", false},
        {dir + "/a.csh", false},
        {dir + "/a.ksh", false},
        {dir + "/a.zsh", false},
        {dir + "/a.fish", false},
        {dir + "/a.php", false},
        {dir + "/a.lua", false},
        {dir + "/a.deb", false},
        {dir + "/a.rpm", false},
        {dir + "/a.desktop", false},
        {dir + "/a.AppImage", false},
        {"//server/share/a.txt", false},
        {"\\\\server\\a.txt", false},
        {"/%2F/server/a.txt", false},
        {"%2F%2Fserver/a.txt", false},
        {dir + "/archive.tar.gz", true},
        {dir + "/.hidden", true},
        {dir + "/x.sh/inside.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(safe_to_open(c.path), c.safe);
    }
    unlink(text.c_str());
    unlink(program.c_str());
    rmdir(dir.c_str());
}

std::vector<Row_Cell> row_of(const std::vector<std::string>& cells) {
    std::vector<Row_Cell> row;
    for (const std::string& c : cells) row.push_back({c == "<tail>" ? "" : c, c == "<tail>"});
    return row;
}

std::vector<Row_Cell> row_text(std::string_view text, int64_t columns) {
    std::vector<Row_Cell> row;
    for (char c : text) row.push_back({c == ' ' ? "" : std::string(1, c), false});
    while ((int64_t)row.size() < columns) row.push_back({});
    return row;
}

TEST(Mouse, SmartPick) {
    struct Case {
        const char* what;
        std::vector<Row_Cell> row;
        int64_t column;
        bool found;
        int64_t first, last;
    };
    const Case cases[] = {
        {"a card in groups of four", row_text("pay 4111 1111 1111 1111 now", 40), 10, true, 4, 22},
        {"an IBAN in groups", row_text("to GB82 WEST 1234 5698 7654 32.", 40), 5, true, 3, 29},
        {"a link in brackets with a comma", row_text("see (https://kivo.org/a), ok", 40), 8, true,
         5, 22},
        {"past the row's text", row_text("www.kivo.org", 12), 11, true, 0, 11},
        {"a word that is no span", row_text("hello world", 20), 2, false, 0, 0},
        {"out of the row", row_text("www.kivo.org", 12), 12, false, 0, 0},
        {"a negative column", row_text("www.kivo.org", 12), -1, false, 0, 0},
        // Wide characters: the right half picks by the offset of the text after it.
        {"the right half of a wide character", row_of({"a", "漢", "<tail>", "@", "b", ".", "c"}), 2,
         true, 0, 6},
        // A link (rank 0) wins over the digit run inside it.
        {"a link over a number", row_text("https://x.org/4111111111111111", 40), 20, true, 0, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Smart_Hit h = smart_pick(c.row, c.column, "SE");
        EXPECT_EQ(h.found, c.found);
        if (h.found) {
            EXPECT_EQ(h.first, c.first);
            EXPECT_EQ(h.last, c.last);
        }
    }
    // Trailing cells that give no text (a blank counts as one space, so only a cell after
    // the text's end picks nothing).
    std::vector<Row_Cell> tail = row_of({"a", "<tail>"});
    EXPECT_FALSE(smart_pick(tail, 1, "").found);
}

TEST(Mouse, SmartCountry) {
    struct Case {
        const char *kivoterm, *lc_all, *lc_messages, *lang, *want;
    };
    const Case cases[] = {
        {"", "", "", "en_US.UTF-8", "US"},
        {"", "", "", "de-DE", "DE"},
        {"", "", "", "C", ""},
        {"", "", "", "POSIX", ""},
        {"", "", "", "en_US.UTF-8@mod", "US"},
        {"", "", "", "en_us", ""},
        {"gb", "", "", "sv_SE.UTF-8", "GB"},
        {"gbr", "", "", "sv_SE.UTF-8", "SE"},
        {"", "C", "", "fr_FR.UTF-8", "FR"},
        {"", "", "nl_NL", "fr_FR", "NL"},
        {"", "de_AT", "nl_NL", "fr_FR", "AT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kivoterm) + "|" + c.lc_all + "|" + c.lc_messages + "|" + c.lang);
        EXPECT_EQ(smart_country_from(c.kivoterm, c.lc_all, c.lc_messages, c.lang), c.want);
    }
}

TEST(Mouse, TitleClean) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"vim notes.txt", "vim notes.txt"},
        {"a\tb\nc\x7f"
         "d",
         "a b c d"},
        {"x\xc2\x9b"
         "31m",
         "x 31m"}, // C1 CSI
        {"naïve 漢字", "naïve 漢字"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const Case& c : cases) EXPECT_EQ(title_clean(c.in), c.out) << c.in;
    // Cut at a character boundary.
    std::string long_title(shown_title_max - 1, 'a');
    long_title += "漢字";
    std::string cut = title_clean(long_title);
    EXPECT_EQ(cut, std::string(shown_title_max - 1, 'a'));
}

TEST(Mouse, DropText) {
    struct Case {
        std::vector<std::string> paths;
        std::string text;
    };
    const Case cases[] = {
        {{"/tmp/a b", "/x/it's"}, "'/tmp/a b' '/x/it'\\''s'"},
        {{"/one"}, "'/one'"},
        {{}, ""},
        {{"", "/b"}, " '/b'"},
        // Controls never reach the shell's editor as they are: no second command can run.
        {{"/tmp/a\nrm -rf x"}, "$'/tmp/a\\x0arm -rf x'"},
        {{"/tmp/r\rx", "/t\tab"}, "$'/tmp/r\\x0dx' $'/t\\x09ab'"},
        {{"/q'\\\n"}, "$'/q\\'\\\\\\x0a'"},
    };
    for (const Case& c : cases) EXPECT_EQ(drop_text(c.paths), c.text);
}

} // namespace

namespace {

// One unit a byte: a stand-in for the interface face.
float byte_width(const void*, std::string_view t) { return (float)t.size(); }

TEST(TitleBar, Compose) {
    struct Case {
        const char* what;
        const char* name;
        std::string words[title_item_count];
        bool on[title_item_count];
        float budget;
        std::string title;
        uint8_t dropped;
    };
    auto bits = [](std::initializer_list<Title_Item> items) {
        uint8_t b = 0;
        for (Title_Item i : items) b |= uint8_t(1u << (int)i);
        return b;
    };
    const Case cases[] = {
        {"every item fits",
         "KivoTerm",
         {"Running", "bash", "src", "", "2 splits"},
         {true, true, true, true, true},
         1000,
         "KivoTerm · Running · bash · src · 2 splits",
         0},
        {"a narrow window: the name alone",
         "KivoTerm",
         {"", "bash", "src", "", "2 splits"},
         {true, true, true, true, true},
         8,
         "KivoTerm",
         bits({Title_Item::Program, Title_Item::Folder, Title_Item::Counts})},
        // " · " is 4 bytes: KivoTerm(8) + 4 + vim(3) = 15; the folder would need 4 + 10 more.
        {"after a dropped item, a shorter one is dropped too",
         "KivoTerm",
         {"", "vim", "longfolder", "main", ""},
         {true, true, true, true, true},
         24,
         "KivoTerm · vim",
         bits({Title_Item::Folder, Title_Item::Git})},
        {"a name that holds the folder does not repeat it",
         "~/src: make",
         {"", "make", "src", "", ""},
         {true, true, true, true, true},
         1000,
         "~/src: make",
         0},
        {"items switched off are neither shown nor dropped",
         "KivoTerm",
         {"Running", "bash", "src", "main", "2 splits"},
         {false, false, false, false, false},
         8,
         "KivoTerm",
         0},
        {"the program off, the folder shown",
         "KivoTerm",
         {"", "bash", "src", "", ""},
         {true, false, true, true, true},
         1000,
         "KivoTerm · src",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Title_Compose t = title_compose(c.name, c.words, c.on, c.budget, byte_width, nullptr);
        EXPECT_EQ(t.title, c.title);
        EXPECT_EQ(t.dropped, c.dropped);
    }
}

TEST(TitleBar, Counts) {
    EXPECT_EQ(title_counts(1, 0), "");
    EXPECT_EQ(title_counts(1, 1), "1 kept");
    EXPECT_EQ(title_counts(2, 0), "2 splits");
    EXPECT_EQ(title_counts(3, 2), "3 splits, 2 kept");
}

// What needs the person: an alarm going off in any split of the window wins over an agent at
// work there, which wins over nothing; an agent whose program ended is not at work.
TEST(TitleBar, MarkWords) {
    kivo_test::One_Window f;
    Window& w = *f.w;
    Pane* other = pane_new(f.app, w.current_tab);
    ASSERT_NE(other, nullptr);
    struct Case {
        const char* what;
        bool ringing, agent, busy, ended;
        const char* mark;
    } cases[] = {
        {"nothing", false, false, false, false, ""},
        {"an agent at work", false, true, true, false, "Working"},
        {"an agent resting", false, true, false, false, ""},
        {"an agent whose program ended", false, true, true, true, ""},
        {"an alarm over a working agent", true, true, true, false, "Alarm"},
    };
    for (const Case& c : cases) {
        other->alarm_run.ringing = c.ringing;
        other->fx.agent_split = c.agent;
        other->fx.busy = c.busy;
        other->ended.store(c.ended);
        std::string words[title_item_count];
        title_item_words(f.app, w, words);
        EXPECT_EQ(words[(int)Title_Item::Mark], c.mark) << c.what;
    }
}

// The title's items are measured in the view's own face: the same window keeps the program's
// word in a narrow face and drops it in a wide one.
TEST(TitleBar, MeasuredInTheViewsFace) {
    kivo_test::One_Window f;
    Window& w = *f.w;
    static int handle;
    w.handle = &handle;
    w.content_scale = 1;
    f.app.wins.sys.framebuffer_size = [](void*, int* x, int* y) { *x = 600, *y = 400; };
    static float per_byte;
    f.app.wins.view.label_width = [](App&, float, std::string_view t) {
        return per_byte * (float)t.size();
    };
    struct Case {
        float per_byte;
        const char* program;
    } cases[] = {{4, "program\tshown\tshell\n"}, {30, "program\tdropped\tshell\n"}};
    for (const Case& c : cases) {
        per_byte = c.per_byte;
        const std::string text = title_bar_text(f.app, w);
        EXPECT_NE(text.find(c.program), std::string::npos) << c.per_byte << ": " << text;
    }
    w.handle = nullptr;
}

} // namespace

namespace {

TEST(ScrollRoute, PreciseDetection) {
    double last = -1;
    struct Step {
        double y, t;
        bool precise;
    };
    const Step steps[] = {
        {1.0, 1.0, false},                        // a whole notch
        {0.25, 2.0, true},                        // a touchpad's fraction
        {1.0, 2.2, true},                         // a whole offset 0.2 s later stays precise
        {1.0, 2.31, false},                       // 0.31 s later it does not
        {-2.0, 2.5, false}, {1.0005, 3.0, false}, // within 0.001 of a whole number
        {0.5, 4.0, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.y) + " at " + std::to_string(s.t));
        EXPECT_EQ(scroll_precise(s.y, s.t, &last), s.precise);
    }
}

TEST(ScrollRoute, LineRemainder) {
    double rest = 0;
    EXPECT_EQ(line_remainder_step(rest, 0.6), 0);
    EXPECT_EQ(line_remainder_step(rest, 0.6), 1);
    EXPECT_NEAR(rest, 0.2, 1e-9);
    // A reversal drops what was kept.
    EXPECT_EQ(line_remainder_step(rest, -0.5), 0);
    EXPECT_NEAR(rest, -0.5, 1e-9);
    EXPECT_EQ(line_remainder_step(rest, -2.7), -3);
    EXPECT_NEAR(rest, -0.2, 1e-9);
    EXPECT_EQ(line_remainder_step(rest, NAN), 0);
    EXPECT_EQ(line_remainder_step(rest, 3.0), 3);
}

// A fake view that shows each asked offset `late_ms` after it was asked, frames every 16 ms
// asking the next line every `every` frames: the estimate approaches the lateness, at most
// 0.15 s (an answer is matched among the last eight offsets asked).
TEST(ScrollRoute, ViewDelayEstimate) {
    struct Case {
        int64_t late_ms, every;
        float want;
    } cases[] = {{100, 1, 0.1f}, {16, 1, 0.016f}, {300, 8, 0.15f}};
    const int64_t ms = 1'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.late_ms);
        View_Delay d;
        std::vector<std::pair<int64_t, int64_t>> asked; // offset, when
        for (int64_t frame = 0; frame < 400; ++frame) {
            const int64_t now = frame * 16 * ms;
            // What the view shows now: the newest offset asked long enough ago.
            int64_t shown = 0;
            for (const auto& [offset, at] : asked)
                if (now - at >= c.late_ms * ms) shown = offset;
            view_delay_seen(d, shown, now);
            if (frame % c.every) continue;
            view_delay_asked(d, frame + 1, now);
            asked.push_back({frame + 1, now});
        }
        // Frames come every 16 ms: an answer is seen up to a frame after it is due.
        EXPECT_NEAR(d.estimate, c.want, c.want == 0.15f ? 1e-6 : 0.016);
        EXPECT_GE(d.estimate, std::min(c.want, 0.15f) - 1e-6f);
    }
    // A view that moves to an offset nobody asked for leaves the estimate as it was; an offset
    // asked twice in a row is kept once, with its first time.
    View_Delay d;
    view_delay_asked(d, 5, 0);
    view_delay_asked(d, 5, 50 * ms);
    EXPECT_EQ(d.asked_count, 1);
    view_delay_seen(d, 9, 10 * ms);
    EXPECT_EQ(d.estimate, 0);
    view_delay_seen(d, 5, 100 * ms);
    EXPECT_FLOAT_EQ(d.estimate, 0.03f); // 30% of 0.1 s
}

// The offset asked of the session while scrolling: led by speed x delay (half of it while the
// wheel drives), at most a line from the scroller, the live end only when the scroller is
// there, and never back against the scroller's motion past the offset shown.
TEST(ScrollRoute, ViewLeadTarget) {
    struct Case {
        const char* what;
        double lines, velocity, estimate;
        bool wheel;
        int64_t current, sb;
        double scroller_velocity;
        int64_t want;
    } cases[] = {
        {"no delay: the nearest line", 12.4, 50, 0, false, 12, 100, 1, 12},
        {"led by 50 lines/s x 0.1 s, held within a line", 12.4, 50, 0.1, false, 12, 100, 1, 14},
        {"a small lead", 12.2, 5, 0.1, false, 12, 100, 1, 13},
        {"half of it in the wheel phase", 12.2, 5, 0.1, true, 12, 100, 1, 12},
        {"backwards", 12.6, -30, 0.1, false, 13, 100, -1, 11},
        {"not past the scroll-back", 99.8, 50, 0.1, false, 99, 100, 1, 100},
        {"the live end only when there", 0.3, -50, 0.1, false, 1, 100, -1, 1},
        {"at the live end", 0.0005, -50, 0.1, false, 1, 100, -1, 0},
        {"moving back: not below the line shown", 20.2, -40, 0.1, false, 20, 100, 1, 20},
        {"moving on: not above the line shown", 19.8, 40, 0.1, false, 20, 100, -1, 20},
        {"a speed that is not a number", 12.4, NAN, 0.1, false, 12, 100, 1, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view_lead_target(c.lines, c.velocity, c.estimate, c.wheel, c.current, c.sb,
                                   c.scroller_velocity),
                  c.want)
            << c.what;
    // The speed: steady scrolling at 30 lines a second reads as 30 once the samples span 50 ms.
    View_Delay d;
    double v = 0;
    for (int i = 0; i <= 30; ++i) v = view_velocity_step(d, i * 0.01, i * 0.3);
    EXPECT_NEAR(v, 30, 0.5);
    // A sudden stop: the last samples' smaller speed wins over the smoothed one.
    for (int i = 31; i <= 34; ++i) v = view_velocity_step(d, i * 0.01, 9.0);
    EXPECT_LT(v, 30 * 0.5);
}

// The text's shift while a split glides: less than a line toward a row the view holds, none
// toward a side without one, and a bounce past the scroll-back's top or its live end shown as
// far as it goes. Lines of 20 px, 100 lines of scroll-back.
TEST(ScrollRoute, GlideShift) {
    struct Case {
        const char* what;
        int64_t offset;
        bool above, below;
        double pos; // the scroller's position, px
        float want;
    };
    const Case cases[] = {
        {"a part of a line back", 50, true, true, 1007, 7},
        {"a part of a line forward", 50, true, true, 993, -7},
        {"held under a line", 50, true, true, 1040, 20},
        {"held under a line forward", 50, true, true, 950, -20},
        {"no row above", 50, false, true, 1007, 0},
        {"no row below", 50, true, false, 993, 0},
        {"a bounce past the top", 100, false, true, 2090, 90},
        {"past the top, the view a line behind", 99, true, true, 2090, 20},
        {"a bounce past the live end", 0, true, false, -75, -75},
        {"a bounce past the live end rounds", 0, true, false, -75.6, -76},
        {"not a number", 50, true, true, std::nan(""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pane p;
        p.scroller_started = true;
        p.scroll_pos = c.pos;
        term::Snapshot snap;
        snap.sb_lines = 100;
        snap.scroll_offset = c.offset;
        snap.above.present = c.above;
        snap.below.present = c.below;
        EXPECT_EQ(pane_scroll_px(p, snap, 20), c.want);
        p.scroller_started = false; // no glide: no shift
        EXPECT_EQ(pane_scroll_px(p, snap, 20), 0);
    }
}

TEST(ScrollRoute, LineSnap) {
    Pane p;
    p.scroller_cell_h = 20;
    struct Case {
        double position, direction, want;
    };
    const Case cases[] = {
        {100, 1, 100}, {100.01, 1, 100}, {108, 1, 120}, {108, -1, 100},
        {92, 1, 100},  {92, -1, 80},     {0, 1, 0},     {119.99, 0, 120},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(pane_line_snap(&p, nullptr, c.position, c.direction), c.want)
            << c.position << " " << c.direction;
}

} // namespace

namespace {

TEST(ScrollRoute, TracePath) {
    char dir_template[] = "/tmp/kivo-trace-path-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    EXPECT_EQ(scroll_trace_path("/x/trace", dir), "/x/trace");
    EXPECT_EQ(scroll_trace_path("", dir), ""); // no file: no trace
    EXPECT_EQ(scroll_trace_path(nullptr, ""), "");
    FILE* f = std::fopen((dir + "/scroll_trace").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("  /y/trace  \nsecond line\n", f);
    std::fclose(f);
    EXPECT_EQ(scroll_trace_path("", dir), "/y/trace"); // an empty variable: the file decides
    EXPECT_EQ(scroll_trace_path(nullptr, dir), "/y/trace");
    std::remove((dir + "/scroll_trace").c_str());
    rmdir(dir.c_str());
}

} // namespace
