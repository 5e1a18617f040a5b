// Sharing and watching end to end through the relay folder: a sharer's terminal, the share's
// steps and the worker's passes, the sealed message files, and a watcher's terminal whose grid
// must equal the sharer's cell by cell (a gap, TAB or ESC on one side is a space on the other)
// with the lines that scrolled by in its scroll-back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kivocloud/seal.h"
#include "src/watch/share.h"
#include "src/watch/test/screens.h"
#include "test/support/scratch.h"

namespace fs = std::filesystem;
using watch_test::Term;

namespace {

const char room[] = "0123456789abcdef0123456789abcdef";

struct Pair {
    kivo_test::Temp_Dir dir;
    watch::Hub hub;
    Term sharer, watcher;
    watch::Watch_Share share;
    watch::Watch_View view;
    int64_t now = 1'000'000'000;

    Pair(int64_t cols, int64_t rows) : sharer(cols, rows), watcher(cols, rows) {
        watch::hub_init(hub, dir.path);
        share.room = view.room = room;
        for (int i = 0; i < 32; i++) share.key[i] = view.key[i] = (uint8_t)(i * 7 + 1);
        share.mask = true;
        view.session = watcher.s;
        view.want_cols = cols;
        view.want_rows = rows;
        hub.shares.push_back(&share);
        hub.views.push_back(&view);
    }
    ~Pair() { watch::worker_stop(hub); }
    void join() {
        std::ofstream(watch::link_path(hub, room, "joined")) << "1";
        watch::worker_pass(hub);
    }
    // One frame of the sharer's window and one pass of the worker, 100 ms later.
    watch::Step tick(bool scrolled_back = false, std::string_view left = {}) {
        now += 100'000'000;
        watch::Screen s = sharer.screen();
        watch::Step_In in;
        in.screen = &s;
        in.scrolled_back = scrolled_back;
        in.left_of_cursor = left;
        in.session = sharer.s;
        in.now = now;
        watch::Step st = watch::share_step(hub, share, in);
        watch::worker_pass(hub);
        return st;
    }
    void settle() {
        for (int i = 0; i < 6; i++) tick();
    }
};

// The sharer's and the watcher's visible cells, compared as a watcher can see them.
void expect_same_grid(Term& a, Term& b) {
    term::session_snapshot(*a.s, a.snap);
    term::session_snapshot(*b.s, b.snap);
    ASSERT_EQ(a.snap.cols, b.snap.cols);
    ASSERT_EQ(a.snap.rows, b.snap.rows);
    char ba[8], bb[8];
    int diffs = 0;
    for (int64_t i = 0; i < a.snap.cols * a.snap.rows && diffs < 5; i++) {
        term::Cell x = a.snap.cells[i], y = b.snap.cells[i];
        auto text = [](const term::Cell& c, const term::Snapshot& s, char* buf) {
            if (c.cp == 0 || (c.attrs & term::Hidden) || c.cp == '\t' || c.cp == 0x1b)
                return std::string(" ");
            return std::string(term::cell_text_utf8(c.cp, *s.graphemes, buf, 8));
        };
        bool same = text(x, a.snap, ba) == text(y, b.snap, bb) && x.fg == y.fg && x.bg == y.bg &&
                    (x.attrs & ~(term::Hidden | term::Protected)) == y.attrs;
        if (!same) {
            diffs++;
            ADD_FAILURE() << "cell " << i / a.snap.cols << "," << i % a.snap.cols << ": "
                          << text(x, a.snap, ba) << " " << std::hex << x.fg << " " << x.bg << " "
                          << x.attrs << " vs " << text(y, b.snap, bb) << " " << y.fg << " " << y.bg
                          << " " << y.attrs;
        }
    }
    EXPECT_EQ(a.snap.cursor_col, b.snap.cursor_col);
    EXPECT_EQ(a.snap.cursor_row, b.snap.cursor_row);
}

std::string scrollback_of(Term& t) {
    std::lock_guard<std::mutex> hold(t.s->terminal_lock);
    return term::dump_scrollback(t.s->terminal);
}

} // namespace

TEST(WatchRelay, WatcherGridEqualsSharer) {
    Pair p(80, 24);
    p.sharer.feed("\x1b[38;5;196m256\x1b[0m \x1b[38;2;1;2;3;48;2;250;128;7mrgb\x1b[0m\r\n");
    p.sharer.feed("\x1b[1mB\x1b[2mD\x1b[0m\x1b[3mI\x1b[4mU\x1b[21mW\x1b[4:3mC\x1b[4:4mO"
                  "\x1b[4:5mA\x1b[0m\x1b[5mK\x1b[7mR\x1b[0m\x1b[8mH\x1b[0m\x1b[9mS\x1b[53mV"
                  "\x1b[0m\r\n");
    p.sharer.feed("\xe4\xb8\xad\xe6\x96\x87 wide, e\xcc\x81 mark, a\tb tab, x\x1b\\y esc\r\n");
    EXPECT_EQ(p.tick(), watch::Step::Idle); // nobody joined yet: nothing is sent
    EXPECT_FALSE(fs::exists(watch::msg_path(p.hub, room, 1)));
    p.join();
    p.settle();
    expect_same_grid(p.sharer, p.watcher);

    // The screen filled, then 30 lines scrolled at once: more than one frame can scroll.
    for (int i = 4; i <= 23; i++) p.sharer.feed("fill " + std::to_string(i) + "\r\n");
    p.settle();
    EXPECT_EQ(scrollback_of(p.sharer), "");
    for (int i = 1; i <= 30; i++) p.sharer.feed("line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(p.tick(), watch::Step::Again); // the worker sends the lines first
    EXPECT_EQ(p.share.tail_count.load(), 0);
    p.settle();
    expect_same_grid(p.sharer, p.watcher);
    std::string sb = scrollback_of(p.sharer);
    EXPECT_EQ(std::count(sb.begin(), sb.end(), '\n'), 30);
    EXPECT_TRUE(sb.ends_with("fill 23\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\n"));
    EXPECT_EQ(scrollback_of(p.watcher), sb);

    // The third message of the share has its file, written through ".tmp".
    std::string third = watch::msg_path(p.hub, room, 3);
    EXPECT_TRUE(third.ends_with("/" + std::string(room) + ".0000000000000003.msg"));
    EXPECT_TRUE(fs::exists(third));
    EXPECT_FALSE(fs::exists(third + ".tmp"));
}

TEST(WatchRelay, SecretRowsArriveMasked) {
    Pair p(40, 6);
    p.join();
    p.sharer.feed("ls\r\nexport API_TOKEN=sk_live_4eC39HqLyjWDarjtT1zdp7dc\r\n$ ");
    term::session_snapshot(*p.sharer.s, p.sharer.snap);
    std::vector<uint8_t> masked(6, 0);
    masked[1] = 1; // what the secret detector marks on that screen
    watch::Screen s = watch::screen_of(p.sharer.snap);
    watch::Step_In in;
    in.screen = &s;
    in.masked = masked;
    in.now = p.now;
    ASSERT_EQ(watch::share_step(p.hub, p.share, in), watch::Step::Sent);
    watch::worker_pass(p.hub);
    // The sealed message on its way holds no trace of the token, and the watcher sees bullets.
    std::ifstream f(watch::msg_path(p.hub, room, 1), std::ios::binary);
    std::string sealed((std::istreambuf_iterator<char>(f)), {});
    std::string plain;
    ASSERT_TRUE(kivocloud::open(p.share.key, watch::watch_ad(room), sealed, &plain));
    EXPECT_EQ(plain.find("sk_live"), std::string::npos);
    std::string screen;
    {
        std::lock_guard<std::mutex> hold(p.watcher.s->terminal_lock);
        screen = term::dump_screen(p.watcher.s->terminal);
    }
    EXPECT_NE(screen.find("ls\n\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"),
              std::string::npos);
    EXPECT_EQ(screen.find("API_TOKEN"), std::string::npos);
    size_t bullets = 0;
    for (size_t at = 0; (at = screen.find("\xe2\x80\xa2", at)) != std::string::npos; at += 3)
        bullets++;
    EXPECT_EQ(bullets, 12u);
}

TEST(WatchRelay, PausesSendOneHeldEach) {
    Pair p(20, 4);
    p.join();
    p.sharer.feed("Password: ");
    p.tick(false, "Password:");
    EXPECT_EQ(p.view.held.load(), (uint8_t)watch::Held_Reason::Password);
    uint64_t after_first = p.share.sent;
    for (int i = 0; i < 3; i++) p.tick(false, "Password:");
    EXPECT_EQ(p.share.sent, after_first); // nothing more while it lasts
    p.tick(true, "Password:");            // then scrolled back: one more Held
    EXPECT_EQ(p.share.sent, after_first + 1);
    EXPECT_EQ(p.view.held.load(), (uint8_t)watch::Held_Reason::Sharer_Scrolled);
    for (int i = 0; i < 3; i++) p.tick(true);
    EXPECT_EQ(p.share.sent, after_first + 1);

    // Back at the bottom, output that went by meanwhile is not sent as lines: the forced frame
    // carries the screen.
    for (int i = 0; i < 10; i++) p.sharer.feed("more\r\n");
    EXPECT_EQ(p.tick(), watch::Step::Sent);
    EXPECT_EQ(p.share.tail_count.load(), 0);
    EXPECT_FALSE(p.share.tail_busy);
    EXPECT_EQ(p.view.held.load(), (uint8_t)watch::Held_Reason::None);
}

TEST(WatchRelay, SpacingAndBackPressure) {
    Pair p(20, 4);
    p.join();
    p.tick();
    p.sharer.feed("x");
    p.now += 1'000'000; // 1 ms after a frame: too soon
    watch::Screen s = p.sharer.screen();
    watch::Step_In in{&s, {}, false, {}, p.sharer.s, p.now};
    EXPECT_EQ(watch::share_step(p.hub, p.share, in), watch::Step::Again);
    in.now = p.now + watch::frame_spacing_ns;
    {
        std::lock_guard<std::mutex> hold(p.hub.send_lock);
        p.hub.sends_in_flight = watch::pipeline_max;
    }
    EXPECT_EQ(watch::share_step(p.hub, p.share, in), watch::Step::Again);
    p.hub.sends_in_flight = 0;
    EXPECT_EQ(watch::share_step(p.hub, p.share, in), watch::Step::Sent);
}

TEST(WatchRelay, TabAndEscCellsShowAsSpaces) {
    term::Cell cells[6] = {{'a'}, {'\t'}, {'b'}, {0x1b}, {'c'}, {0}};
    watch::Screen s;
    s.cols = 6, s.rows = 1, s.cells = cells, s.cell_count = 6;
    watch::Encoder e;
    watch::Decoder d;
    std::string msg, out;
    watch::decoder_resize(d, 6, 1, out);
    watch::encode_frame(e, s, {}, msg);
    ASSERT_TRUE(watch::decode(d, msg, out));
    Term w(6, 1);
    w.feed(out);
    std::lock_guard<std::mutex> hold(w.s->terminal_lock);
    EXPECT_EQ(term::dump_screen(w.s->terminal), "a b c\n");
}

TEST(WatchRelay, EndingAndLeaving) {
    Pair p(20, 4);
    p.share.ends_at = p.now + 50'000'000;
    EXPECT_EQ(p.tick(), watch::Step::End);
    p.share.ends_at = 0;
    p.join();
    p.tick();
    fs::remove(watch::link_path(p.hub, room, "joined"));
    watch::worker_pass(p.hub);
    EXPECT_EQ(p.tick(), watch::Step::End_Quiet); // the friend left
}

TEST(WatchRelay, InvitationFiles) {
    kivo_test::Temp_Dir dir;
    watch::Hub hub;
    watch::hub_init(hub, dir.path);
    const std::string key(64, 'a');
    static const struct {
        const char* room;
        std::string line;
        bool listed;
        const char* from;
    } cases[] = {
        {"11111111111111111111111111111111", " " + key + " Ann\n", true, "Ann"},
        {"22222222222222222222222222222222",
         " " + key +
             " \x1b]0;x\x07"
             "Bob\n",
         true, "]0;xBob"},
        {"33333333333333333333333333333333", " " + key + "\n", true, "A friend"},
        {"44444444444444444444444444444444", " " + std::string(63, 'a') + "z Eve\n", false, ""},
        {"55555555555555555555555555555555", " short Eve\n", false, ""},
        {"66666666666666666666666666666666", " " + key + " Declined\n", false, ""},
        {"77777777777777777777777777777777", " " + key + " Own\n", false, ""},
    };
    for (const auto& c : cases)
        std::ofstream(watch::link_path(hub, c.room, "invite")) << c.room << c.line;
    std::ofstream(watch::link_path(hub, cases[5].room, "declined")) << "x";
    watch::Watch_Share own;
    own.room = cases[6].room;
    hub.shares.push_back(&own);
    EXPECT_TRUE(watch::invites_scan(hub));
    EXPECT_FALSE(watch::invites_scan(hub)); // nothing new the second time
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        auto it = std::find_if(hub.invites.begin(), hub.invites.end(),
                               [&](const watch::Watch_Invite& i) { return i.room == c.room; });
        ASSERT_EQ(it != hub.invites.end(), c.listed);
        if (c.listed) {
            EXPECT_EQ(it->from, c.from);
            EXPECT_EQ(it->key[0], 0xaa);
        }
    }
}

TEST(WatchRelay, SecretLinesOfACatchUpArriveMasked) {
    Pair p(40, 6);
    p.join();
    for (int i = 0; i < 5; i++) p.sharer.feed("fill\r\n");
    p.settle();
    for (int i = 0; i < 20; i++)
        p.sharer.feed(i == 3 ? "export API_TOKEN=sk_live_4eC39HqLyjWDarjtT1zdp7dc\r\n"
                             : "line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(p.tick(), watch::Step::Again); // the catch-up goes first
    p.settle();
    std::string sb = scrollback_of(p.watcher);
    EXPECT_EQ(sb.find("sk_live"), std::string::npos);
    EXPECT_NE(sb.find("line 2\n\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"),
              std::string::npos);
    EXPECT_NE(scrollback_of(p.sharer).find("sk_live"), std::string::npos);
}
