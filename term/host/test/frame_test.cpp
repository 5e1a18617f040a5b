// Delta frames from snapshots of sessions without a program: what a frame carries after each
// kind of change, graphemes and links sent once, the size cap, command events, the side
// messages (marks, blocks, pictures in pieces, search results), and the window's readers with
// malformed messages.
#include "term/host/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "term/test/helpers.h"

namespace {

// The parts of a frame the tests look at.
struct Parsed {
    // Change bytes as sent: 0 means the value did not change and nothing follows it, and any other
    // byte means the value comes next in the message.
    uint8_t palette = 0, title = 0, folder = 0;
    std::vector<uint32_t> graphemes;
    std::vector<std::string> grapheme_texts;
    std::vector<uint16_t> links;
    std::vector<std::string> addresses;
    std::vector<uint16_t> rows;
    std::vector<uint64_t> stamps;
    // Tags for the rows just outside the screen: 2 is followed by the row itself and 1 means
    // unchanged since the frame before, so a window that holds nothing yet refuses 1.
    uint8_t above = 0, below = 0;
    uint16_t events = 0;
    size_t size = 0; // the whole message
};

// Walks the payload in the order of the encoder, skipping by byte count what no test looks at. It
// starts 5 bytes in, past the 4-byte length and the kind. A field added to the frame, or one that
// changes width, has to be followed here, or the checks at the end fail.
Parsed parse_frame(std::span<const uint8_t> msg) {
    Parsed p;
    p.size = msg.size();
    term::Wire_Reader r = term::wire_reader(msg.data() + 5, msg.size() - 5);
    term::wire_read_u32(r);
    uint16_t cols = term::wire_read_u16(r);
    term::wire_read_u16(r);
    term::wire_read_raw(r, 60);
    p.palette = term::wire_read_u8(r);
    if (p.palette) term::wire_read_raw(r, 1024);
    term::wire_read_raw(r, 8);
    p.title = term::wire_read_u8(r);
    if (p.title) term::wire_read_bytes(r);
    p.folder = term::wire_read_u8(r);
    if (p.folder) term::wire_read_bytes(r);
    // Fixed fields, 53 bytes together, that sit between the folder and a length-prefixed string.
    term::wire_read_raw(r, 4 + 8 + 8 + 1 + 4 + 24 + 4);
    term::wire_read_bytes(r);
    p.events = term::wire_read_u16(r);
    for (uint16_t i = 0; i < p.events; i++) {
        term::wire_read_raw(r, 1 + 4 + 8); // finished, exit code, time
        term::wire_read_bytes(r);
        term::wire_read_bytes(r);
    }
    // The count comes from the message, so this loop and the two below also stop when the reader
    // has failed; a misread count then ends in the check of `wire_ok` and not in a very long loop.
    for (uint32_t n = term::wire_read_u32(r); n > 0 && term::wire_ok(r); n--) {
        p.graphemes.push_back(term::wire_read_u32(r));
        p.grapheme_texts.emplace_back(term::wire_read_bytes(r));
    }
    for (uint32_t n = term::wire_read_u32(r); n > 0 && term::wire_ok(r); n--) {
        p.links.push_back(term::wire_read_u16(r));
        p.addresses.emplace_back(term::wire_read_bytes(r));
    }
    for (uint32_t n = term::wire_read_u32(r); n > 0 && term::wire_ok(r); n--) {
        p.rows.push_back(term::wire_read_u16(r));
        p.stamps.push_back(term::wire_read_u64(r));
        // With the index (2) and stamp (8) read above, a row takes 19 bytes plus 16 for each cell:
        // 83 bytes at 4 columns, 3219 at 200.
        term::wire_read_raw(r, 9 + (size_t)cols * 16);
    }
    for (uint8_t* tag : {&p.above, &p.below}) {
        *tag = term::wire_read_u8(r);
        // An edge row has no index, so it is 2 bytes shorter than a screen row: its stamp and the
        // same 9 bytes make 17, then the cells.
        if (*tag == 2) term::wire_read_raw(r, 17 + (size_t)cols * 16);
    }
    EXPECT_TRUE(term::wire_ok(r));
    // Nothing may be left over: this catches a field that the encoder writes and the walk above
    // does not know.
    EXPECT_EQ(base::reader_left(r), 0u);
    return p;
}

// Stands in for a link table that cannot be read right now: false tells the encoder that it got no
// address, so the link must stay unsent.
bool busy_links(void*, uint16_t, std::string*) { return false; }

// A session without a program, its host-side snapshot and what the window has.
struct Link_Pair {
    // The destructor frees the session and the buffers, so a pair must not be copied: both copies
    // would free the same session.
    term::Session* s = nullptr;
    term::Snapshot snap;
    // What the sender believes the window has. Deltas are worked out against it, so it has to live
    // as long as `view` and see the same frames.
    term::Wire_Sent sent;
    term::Wire_Buf buf;
    // `view` takes in each message as it arrives, and `drawn` is what the window takes from it at
    // the end of a round.
    term::Remote_View view;
    term::Snapshot drawn;
    bool links_busy = false;
    explicit Link_Pair(int64_t cols = 20, int64_t rows = 5) {
        term::Session_Config c;
        c.bare = true;
        c.cols = cols;
        c.rows = rows;
        c.scrollback_lines = 100;
        s = term::session_start(c).session;
    }
    ~Link_Pair() {
        term::snapshot_free(snap);
        term::snapshot_free(drawn);
        term::wire_sent_free(sent);
        term::wire_buf_free(buf);
        term::remote_view_free(view);
        term::session_free(s);
    }
    void feed(std::string_view b) { term::parse(*s, b); }
    // Link ids count from 1, so id 1 reads `targets[0]`; id 0 has no entry and must not be asked
    // for.
    static bool link_of(void* user, uint16_t id, std::string* out) {
        term::Session& s = *static_cast<term::Session*>(user);
        *out = s.terminal.links.targets[id - 1];
        return true;
    }
    // Kinds of the side messages of the last round, in order.
    std::vector<uint8_t> sides;
    // Largest piece of pixel data in one message; a test lowers it to see a small picture split.
    size_t piece_max = term::picture_piece_max;
    // Called by `side_encode` with each message still in the shared buffer, so it is finished and
    // applied here at once. The kind is the byte after the 4-byte length. A kind that is not
    // marks, blocks or picture data is read as a placement list, so a new side message needs its
    // own branch.
    static void side_apply(void* user, term::Wire_Buf& b) {
        Link_Pair& p = *static_cast<Link_Pair*>(user);
        std::span<const uint8_t> m = term::wire_finish(b);
        uint8_t kind = m[4];
        p.sides.push_back(kind);
        const uint8_t* body = m.data() + 5;
        size_t n = m.size() - 5;
        bool ok = kind == (uint8_t)term::Wire_Kind::Marks    ? term::marks_apply(p.view, body, n)
                  : kind == (uint8_t)term::Wire_Kind::Blocks ? term::blocks_apply(p.view, body, n)
                  : kind == (uint8_t)term::Wire_Kind::Picture_Data
                      ? term::picture_data_apply(p.view, body, n)
                      : term::pictures_list_apply(p.view, body, n);
        EXPECT_TRUE(ok) << (int)kind;
    }
    // One round of the host's sender and the window's reader.
    Parsed frame(bool full = false, size_t limit = term::wire_length_max, bool* complete = nullptr,
                 std::vector<term::Cmd_Event> events = {}) {
        // The snapshot is refreshed first, since both encoders read `snap` and not the live
        // session. A test that wants to alter a snapshot field therefore calls the encoder itself.
        term::session_snapshot(*s, snap);
        term::Frame_Extras ex;
        ex.commands = std::move(events);
        ex.link = links_busy ? busy_links : link_of;
        ex.link_user = s;
        term::Frame_Result res = term::frame_encode(buf, 1, snap, sent, full, ex, limit);
        if (complete) *complete = res.complete;
        std::span<const uint8_t> msg = term::wire_finish(buf);
        EXPECT_TRUE(term::frame_apply(view, msg.data() + 5, msg.size() - 5));
        // `msg` points into `buf`, which the side messages below write over, so the frame has to
        // be parsed before they are encoded.
        Parsed parsed = parse_frame(msg);
        sides.clear();
        term::side_encode(buf, 1, snap, sent, full, {true, true, true}, side_apply, this,
                          piece_max);
        // Taken last, so that `drawn` holds the marks, blocks and pictures of this round as well
        // as its cells.
        term::remote_view_take(view, drawn);
        return parsed;
    }
    // Row `i` as text: empty cells become spaces, the second half of a wide character is skipped
    // so that it counts once, and trailing spaces are dropped. Negative code points stand for
    // graphemes and get their text from the table in `drawn`.
    std::string drawn_row(int64_t i) {
        std::string out;
        char b[8];
        for (int64_t x = 0; x < drawn.cols; x++) {
            const term::Cell& c = drawn.cells[i * drawn.cols + x];
            if (c.attrs & term::Wide_Tail) continue;
            int32_t cp = c.cp;
            out += cp == 0 ? std::string(" ")
                           : std::string(term::cell_text_utf8(cp, *drawn.graphemes, b, 8));
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
};

// A full frame carries palette, title and folder even though no folder was set, while the later
// deltas show 0 for each of them.
TEST(Frame, FirstFrameIsCompleteThenDeltasCarryWhatChanged) {
    Link_Pair p;
    p.feed("\033]2;title\007hello");
    Parsed first = p.frame(true);
    EXPECT_EQ(first.rows.size(), 5u);
    EXPECT_EQ(first.palette, 1);
    EXPECT_EQ(first.title, 1);
    EXPECT_EQ(first.folder, 1);
    EXPECT_EQ(p.drawn_row(0), "hello");
    EXPECT_EQ(p.drawn.title, "title");

    p.feed("!");
    Parsed one = p.frame();
    EXPECT_EQ(one.rows, std::vector<uint16_t>{0});
    EXPECT_EQ(one.palette, 0);
    EXPECT_EQ(one.title, 0);
    EXPECT_EQ(one.folder, 0);
    EXPECT_TRUE(one.graphemes.empty());
    EXPECT_TRUE(one.links.empty());
    EXPECT_EQ(p.drawn_row(0), "hello!");

    // The sequence counts from 1 and the snapshot from 0, so 3;4 arrives as row 2, column 3.
    p.feed("\033[3;4H");
    Parsed cursor = p.frame();
    EXPECT_TRUE(cursor.rows.empty());
    // The smallest frame: 5 bytes of length and kind, 68 up to the palette byte, 3 change bytes
    // with 8 bytes between the first two, 53 fixed bytes, an empty string's 4-byte length, 2 for
    // the event count, 12 for three zero counts and 2 edge tags. That makes 157, and any new fixed
    // field changes it.
    EXPECT_EQ(cursor.size, 157u);
    EXPECT_EQ(p.drawn.cursor_row, 2);
    EXPECT_EQ(p.drawn.cursor_col, 3);
}

TEST(Frame, SelectionChangesOnUnchangedRowsReachTheWindow) {
    // A drag over text that does not change, then its extension and its clear: each frame
    // carries the rows whose selection moved, and the window's copy follows.
    Link_Pair p;
    p.feed("alpha beta\r\ngamma delta\r\nepsilon");
    p.frame(true);
    auto op = [&](uint8_t kind, int64_t row, int64_t col) {
        term::Select_Op o;
        o.kind = kind;
        o.row = row;
        o.col = col;
        term::session_select(*p.s, o);
    };
    // The steps build on each other in one session, so their order matters. The last column is
    // part of the selection: when the drag goes from row 0 into row 1, row 0 is selected from 2 to
    // 19, the end of a 20-column row, and row 1 from 0 to 3.
    struct Step {
        const char* name;
        uint8_t kind;
        int64_t row, col;
        std::vector<uint16_t> rows_sent;
        int32_t want_first[3], want_last[3]; // rows 0-2 as the window has them (-1: none)
    } steps[] = {
        {"start", term::Select_Op::Start, 0, 2, {0}, {2, -1, -1}, {2, -1, -1}},
        {"drag on row 0", term::Select_Op::Extend, 0, 7, {0}, {2, -1, -1}, {7, -1, -1}},
        {"drag to row 1", term::Select_Op::Extend, 1, 3, {0, 1}, {2, 0, -1}, {19, 3, -1}},
        {"clear", term::Select_Op::Clear, 0, 0, {0, 1}, {-1, -1, -1}, {-1, -1, -1}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        op(st.kind, st.row, st.col);
        Parsed f = p.frame();
        EXPECT_EQ(f.rows, st.rows_sent);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(p.drawn.row_select[i].first, st.want_first[i]) << "row " << i;
            EXPECT_EQ(p.drawn.row_select[i].last, st.want_last[i]) << "row " << i;
        }
        EXPECT_EQ(p.drawn_row(0), "alpha beta");
    }
}

TEST(Frame, ResizeSendsEveryRowAtTheNewWidth) {
    Link_Pair p(80, 24);
    p.frame(true);
    // No full frame is asked for after this; the new size alone must make the sender give up its
    // delta and send all 30 rows.
    term::session_resize(*p.s, 100, 30, 0, 0);
    Parsed f = p.frame();
    EXPECT_EQ(f.rows.size(), 30u);
    EXPECT_EQ(p.view.view.cols, 100);
    EXPECT_EQ(p.drawn.rows, 30);
}

TEST(Frame, ScrollingBackSendsEveryRowWithHistoryStamps) {
    Link_Pair p(20, 3);
    for (int i = 0; i < 6; i++) p.feed("line " + std::to_string(i) + "\r\n");
    p.frame(true);
    term::session_scroll_lines(*p.s, 1);
    Parsed f = p.frame();
    ASSERT_EQ(f.rows.size(), 3u);
    EXPECT_EQ(f.stamps[0], 3u | term::stamp_history_bit);
    EXPECT_EQ(p.drawn_row(0), "line 3");
    // The empty last row has moved just below the visible part, so it travels as an edge row with
    // its cells.
    EXPECT_EQ(f.below, 2);
    EXPECT_TRUE(p.drawn.below.present);
}

TEST(Frame, GraphemesAndLinksTravelOnce) {
    Link_Pair p;
    p.frame(true);
    // Two code points that form one flag. The cell cannot hold both, so it holds an id whose text
    // has to travel beside the rows.
    std::string flag = term_test::u8({0x1F1F8, 0x1F1EA});
    p.feed(flag + "\r\n" + flag + "\r\n" + flag +
           "\033]8;;https://example.org/\033\\x\033]8;;\033\\y");
    Parsed f = p.frame();
    EXPECT_EQ(f.rows.size(), 3u);
    // Three rows show the flag, yet its text is sent a single time, as the cells share one id.
    ASSERT_EQ(f.graphemes.size(), 1u);
    EXPECT_EQ(f.grapheme_texts[0], flag);
    ASSERT_EQ(f.links.size(), 1u);
    EXPECT_EQ(f.addresses[0], "https://example.org/");
    EXPECT_EQ(p.drawn_row(2), flag + "xy");
    EXPECT_EQ(p.view.link_targets[f.links[0]], "https://example.org/");

    // The same flag is written again with a new letter behind it: row 0 has to be sent, but the
    // text it refers to is already with the window.
    p.feed("\033[1;1H" + flag + "z");
    Parsed again = p.frame();
    EXPECT_EQ(again.rows, std::vector<uint16_t>{0});
    EXPECT_TRUE(again.graphemes.empty());
    EXPECT_TRUE(again.links.empty());
    EXPECT_EQ(p.drawn_row(0), flag + "z");

    // A full frame rebuilds the window's state from nothing.
    Parsed full = p.frame(true);
    EXPECT_EQ(full.graphemes.size(), 1u);
    EXPECT_EQ(full.links.size(), 1u);
}

// What the window reads keeps what it has not drawn yet and what it cannot name: an echo time
// not yet taken survives a later frame without one, and a grapheme the window never received
// reads as a space.
TEST(Frame, ReadingKeepsAnUntakenEchoTimeAndBlanksUnknownGraphemes) {
    Link_Pair p;
    p.frame(true);
    term::Frame_Extras ex;
    // Two frames are applied without a take in between. The echo time is set by hand after the
    // snapshot, which would otherwise overwrite it; the second frame's 0 must not wipe out the
    // 1234.
    for (int64_t echo : {1234, 0}) {
        term::session_snapshot(*p.s, p.snap);
        p.snap.echo_input_time = echo;
        term::frame_encode(p.buf, 1, p.snap, p.sent, false, ex);
        std::span<const uint8_t> m = term::wire_finish(p.buf);
        ASSERT_TRUE(term::frame_apply(p.view, m.data() + 5, m.size() - 5));
    }
    EXPECT_EQ(p.view.view.echo_input_time, 1234);
    term::remote_view_take(p.view, p.drawn);
    EXPECT_EQ(p.drawn.echo_input_time, 1234);

    p.feed(term_test::u8({0x1F1F8, 0x1F1EA}));
    p.frame();
    // A negative code point shows that the cell refers to a grapheme, which the next steps depend
    // on.
    ASSERT_LT(p.view.view.cells[0].cp, 0);
    p.view.grapheme_ids.clear(); // as if its text never came
    // Writing elsewhere on row 0 makes the whole row travel again, flag included. The sender
    // believes the text was delivered and leaves it out, so the window looks up an id it no longer
    // has.
    p.feed("\033[1;5Hz");
    EXPECT_EQ(p.frame().rows, std::vector<uint16_t>{0});
    EXPECT_EQ(p.view.view.cells[0].cp, ' ');
}

TEST(Frame, LinkReadWhileTheTerminalIsBusyIsSentLater) {
    Link_Pair p;
    p.frame(true);
    p.feed("\033]8;;file:///etc/hosts\033\\h\033]8;;\033\\");
    p.links_busy = true;
    bool complete = true;
    Parsed f = p.frame(false, term::wire_length_max, &complete);
    EXPECT_TRUE(f.links.empty());
    // An unread link makes the frame incomplete, which tells the caller to send another one even
    // if the session does not change.
    EXPECT_FALSE(complete);
    p.links_busy = false;
    // Nothing was fed since the busy round, so the link can only come from what the sender still
    // owed.
    Parsed later = p.frame();
    ASSERT_EQ(later.links.size(), 1u);
    EXPECT_EQ(later.addresses[0], "file:///etc/hosts");
}

TEST(Frame, LargeScreensAreSplitUnderTheCap) {
    Link_Pair p(200, 60);
    std::string text;
    for (int i = 0; i < 60; i++)
        text += "\033[" + std::to_string(i + 1) + ";1Hrow " + std::to_string(i);
    p.feed(text);
    // A row takes 19 + 200 * 16 = 3219 bytes, so 12 rows fit beside the fixed part and 60 rows
    // need 5 frames.
    const size_t limit = 40000; // about 12 rows of 200 cells
    bool complete = true;
    size_t rounds = 0;
    do {
        // Only the first round is a full frame; the later ones carry the rows still owed. The
        // limit counts the message without its 4-byte length, hence the 4 taken off below.
        Parsed f = p.frame(rounds == 0, limit, &complete);
        EXPECT_LE(f.size - 4, limit);
        EXPECT_FALSE(f.rows.empty());
        // The bound on rounds keeps a sender that never completes from hanging the test.
        rounds++;
    } while (!complete && rounds < 20);
    EXPECT_GT(rounds, 4u);
    EXPECT_TRUE(complete);
    for (int i = 0; i < 60; i++) EXPECT_EQ(p.drawn_row(i), "row " + std::to_string(i));
}

TEST(Frame, SizeIsCappedForTheWindow) {
    struct Case {
        int64_t cols, rows, want_rows;
    };
    // Columns are kept and rows give way. 4096 x 4096 is 16777216 cells and passes whole. With
    // 5000 columns 3355 rows remain, 16775000 cells, as one more row would make 16780000; 65535
    // columns leave 256.
    const Case cases[] = {
        {80, 24, 24}, {65535, 65535, 256}, {4096, 4096, 4096}, {5000, 5000, 3355}};
    for (const Case& c : cases) {
        int64_t cols = c.cols, rows = c.rows;
        term::host_size_cap(&cols, &rows);
        EXPECT_EQ(rows, c.want_rows) << c.cols << "x" << c.rows;
        EXPECT_LE(cols * rows, term::frame_cells_max);
    }
}

TEST(Frame, MalformedFramesAreRefused) {
    Link_Pair p(4, 2);
    p.feed("ab");
    term::session_snapshot(*p.s, p.snap);
    term::Frame_Extras ex;
    term::frame_encode(p.buf, 1, p.snap, p.sent, true, ex);
    std::span<const uint8_t> m = term::wire_finish(p.buf);
    // A copy of the payload alone, so the offsets below count from the session number: the columns
    // are at 4 and the rows at 6.
    std::vector<uint8_t> good(m.begin() + 5, m.end());
    {
        // The untouched message has to be accepted first; otherwise the refusals below would prove
        // nothing about the changed bytes. Each attempt gets a fresh view, so that nothing from an
        // earlier one can help or hinder it.
        term::Remote_View v;
        EXPECT_TRUE(term::frame_apply(v, good.data(), good.size()));
        term::remote_view_free(v);
    }
    // Every cut is malformed, and none reads past its end.
    for (size_t n = 0; n < good.size(); n++) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + (ptrdiff_t)n);
        term::Remote_View v;
        EXPECT_FALSE(term::frame_apply(v, cut.data(), cut.size())) << n;
        term::remote_view_free(v);
    }
    struct Case {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    size_t tail = good.size() - 2; // the two edge tags
    // The bytes overwrite the good message in place and its length stays the same, so a refusal
    // comes from the value and not from a short read. Four bytes at 4 set both columns and rows to
    // 65535.
    const Case cases[] = {
        {"no columns", 4, {0, 0}},
        {"too many cells", 4, {0xff, 0xff, 0xff, 0xff}},
        {"above tag 3", tail, {3}},
        {"above unchanged with nothing before", tail, {1}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + (ptrdiff_t)c.at);
        term::Remote_View v;
        EXPECT_FALSE(term::frame_apply(v, bad.data(), bad.size())) << c.name;
        term::remote_view_free(v);
    }
    // A row index past the last row.
    std::vector<uint8_t> bad = good;
    // Counted from the end: 2 edge tags, two rows of 19 + 4 * 16 = 83 bytes, then the 4-byte row
    // count.
    size_t rows_at = good.size() - 2 - 2 * (19 + 4 * 16) - 4;
    ASSERT_EQ(bad[rows_at], 2); // the row count
    // Past the count and the whole first row lies the low byte of the second row's index. It
    // becomes 2, while a 2-row screen has only rows 0 and 1.
    bad[rows_at + 4 + 19 + 64] = 2;
    term::Remote_View v;
    EXPECT_FALSE(term::frame_apply(v, bad.data(), bad.size()));
    term::remote_view_free(v);
}

// The palette, title and folder each follow a change byte; any byte but 0 says the value follows.
TEST(Frame, AnyChangeByteButZeroCarriesItsValue) {
    Link_Pair p(4, 2);
    p.feed("\033]2;hi\007\033]7;file:///tmp\007\033]4;1;rgb:12/34/56\007");
    term::session_snapshot(*p.s, p.snap);
    term::Frame_Extras ex;
    term::frame_encode(p.buf, 1, p.snap, p.sent, true, ex);
    std::span<const uint8_t> m = term::wire_finish(p.buf);
    std::vector<uint8_t> good(m.begin() + 5, m.end());
    // The palette byte follows 4 + 2 + 2 + 60 = 68 bytes. The title byte comes after 1024 bytes of
    // colours and 8 more, at 1101.
    const size_t palette_at = 68, title_at = palette_at + 1 + 256 * 4 + 8;
    ASSERT_EQ(good[palette_at], 1);
    ASSERT_EQ(good[title_at], 1);
    // The title is stored as a 4-byte length and its text, so "hi" puts the folder byte at 1101 +
    // 1 + 4 + 2 = 1108.
    const size_t folder_at = title_at + 1 + 4 + base::load_le32(good.data() + title_at + 1);
    ASSERT_EQ(good[folder_at], 1);
    for (uint8_t flag : {2, 0x80, 0xff}) {
        std::vector<uint8_t> bytes = good;
        bytes[palette_at] = bytes[title_at] = bytes[folder_at] = flag;
        term::Remote_View v;
        ASSERT_TRUE(term::frame_apply(v, bytes.data(), bytes.size())) << int(flag);
        EXPECT_EQ(v.view.palette[1], p.snap.palette[1]) << int(flag);
        EXPECT_EQ(v.view.title, "hi") << int(flag);
        EXPECT_EQ(v.view.folder, p.snap.folder) << int(flag);
        term::remote_view_free(v);
    }
}

TEST(Frame, EnumerationsAreClampedOnReading) {
    Link_Pair p(4, 2);
    term::session_snapshot(*p.s, p.snap);
    // Values outside the enumerations and ranges are put into the snapshot by hand, after it was
    // taken. The view must end up with the last valid style and mode, flags of 31 and 100 percent.
    p.snap.cursor_style = (term::Cursor_Style)9;
    p.snap.mouse_mode = (term::Mouse_Mode)9;
    p.snap.kitty_flags = 0xff;
    p.snap.progress_percent = 250;
    term::Frame_Extras ex;
    term::frame_encode(p.buf, 1, p.snap, p.sent, true, ex);
    std::span<const uint8_t> m = term::wire_finish(p.buf);
    ASSERT_TRUE(term::frame_apply(p.view, m.data() + 5, m.size() - 5));
    EXPECT_EQ(p.view.view.cursor_style, term::Cursor_Style::Bar);
    EXPECT_EQ(p.view.view.mouse_mode, term::Mouse_Mode::Any);
    EXPECT_EQ(p.view.view.kitty_flags, 31);
    EXPECT_EQ(p.view.view.progress_percent, 100);
    // The flags are held a second time among the input modes, and that copy has to be brought into
    // range too.
    EXPECT_EQ(p.view.input_modes.kitty_flags, 31);
}

using K = term::Wire_Kind;
std::vector<uint8_t> kinds(std::initializer_list<K> ks) {
    std::vector<uint8_t> out;
    for (K k : ks) out.push_back((uint8_t)k);
    return out;
}

TEST(Frame, SideMessagesFollowTheFrameWhenDue) {
    Link_Pair p(20, 5);
    term::session_mark_words_set(*p.s, std::make_shared<const term::Mark_Words>());
    p.s->terminal.cell_px = {10, 20, true};
    // Two commands as a shell marks them: "make" prints an error line and ends with 2, while "vi"
    // goes to the alternate screen and back between its output mark and its end, which makes its
    // block a full-screen one.
    p.feed("\033]133;A\a$ \033]133;B\amake\r\n\033]133;C\aerror: x\r\n\033]133;D;2\a");
    p.feed("\033]133;A\a$ \033]133;B\avi\r\n\033]133;C\a\033[?1049hx\033[?1049l\033]133;D;0\a");
    // A 2 x 2 picture with 4 bytes for each pixel, so 16 bytes, which fit in one piece.
    p.feed("\033_Ga=T,f=32,s=2,v=2,i=9;" + term_test::base64(std::string(16, '\x40')) + "\033\\");
    p.frame(true);
    // Pixel data goes before the placements that name it, because a placement whose picture has
    // not arrived is left out by the window.
    EXPECT_EQ(p.sides, kinds({K::Blocks, K::Picture_Data, K::Picture_Placements, K::Marks}));
    ASSERT_EQ(p.drawn.blocks.size(), 2u);
    EXPECT_EQ(p.drawn.blocks[0].command, "make");
    EXPECT_EQ(p.drawn.blocks[0].exit_code, 2);
    EXPECT_FALSE(p.drawn.blocks[0].full_screen);
    EXPECT_TRUE(p.drawn.blocks[1].full_screen) << "vi kept no output";
    ASSERT_EQ(p.drawn.marks.len, 1);
    EXPECT_EQ(p.drawn.marks[0].kind, term::Mark_Error);
    ASSERT_EQ(p.drawn.pictures.size(), 1u);
    EXPECT_EQ(p.drawn.pictures[0].picture->id, p.snap.pictures[0].picture->id);
    EXPECT_EQ(std::string((const char*)p.drawn.pictures[0].picture->pixels, 16),
              std::string((const char*)p.snap.pictures[0].picture->pixels, 16));

    p.feed("z"); // nothing of the side state changed
    p.frame();
    EXPECT_EQ(p.sides, kinds({}));
    // Output scrolls: the placements move, the pixels do not travel again.
    int64_t row = p.drawn.pictures[0].row;
    p.feed("\r\n\r\n\r\n");
    p.frame();
    EXPECT_EQ(p.sides, kinds({K::Picture_Placements}));
    ASSERT_EQ(p.drawn.pictures.size(), 1u);
    EXPECT_LT(p.drawn.pictures[0].row, row);
    // A complete frame resends all of it.
    p.frame(true);
    EXPECT_EQ(p.sides, kinds({K::Blocks, K::Picture_Data, K::Picture_Placements, K::Marks}));
}

TEST(Frame, PicturesTravelInPiecesOnce) {
    Link_Pair p(20, 5);
    p.s->terminal.cell_px = {10, 20, true};
    p.piece_max = 20;
    // 4 x 4 pixels: 64 bytes in pieces of 20, 20, 20 and 4.
    std::string px;
    for (int i = 0; i < 64; i++) px.push_back((char)i);
    // The limit of 20 bytes applies to the raw pixels and not to the base64 text the program sent.
    p.feed("\033_Ga=T,f=32,s=4,v=4,i=1;" + term_test::base64(px) + "\033\\");
    p.frame(true);
    EXPECT_EQ(p.sides, kinds({K::Blocks, K::Picture_Data, K::Picture_Data, K::Picture_Data,
                              K::Picture_Data, K::Picture_Placements, K::Marks}));
    ASSERT_EQ(p.drawn.pictures.size(), 1u);
    term::Picture* got = p.drawn.pictures[0].picture;
    const term::Picture* sent = p.snap.pictures[0].picture;
    EXPECT_EQ(std::string((const char*)got->pixels, 64),
              std::string((const char*)sent->pixels, 64));

    // Messages built by hand: header sizes, offset, piece.
    auto data = [](uint64_t id, uint32_t w, uint32_t h, uint32_t offset, std::string piece) {
        term::Wire_Buf b;
        term::wire_begin(b, K::Picture_Data);
        term::wire_u32(b, 1);
        term::wire_u64(b, id);
        for (uint32_t v : {w, h, w, h}) term::wire_u32(b, v);
        term::wire_u32(b, offset);
        term::wire_bytes(b, piece);
        std::span<const uint8_t> m = term::wire_finish(b);
        std::vector<uint8_t> out(m.begin() + 5, m.end());
        term::wire_buf_free(b);
        return out;
    };
    auto list = [](std::vector<uint64_t> ids) {
        term::Wire_Buf b;
        term::wire_begin(b, K::Picture_Placements);
        term::wire_u32(b, 1);
        term::wire_u32(b, (uint32_t)ids.size());
        for (uint64_t id : ids) {
            term::wire_u64(b, id);
            // Fifteen 32-bit fields follow each id. The last one is z, sent as all ones, which is
            // -1 when read as signed.
            for (int i = 0; i < 15; i++) term::wire_u32(b, i == 14 ? 0xffffffff : 1);
        }
        std::span<const uint8_t> m = term::wire_finish(b);
        std::vector<uint8_t> out(m.begin() + 5, m.end());
        term::wire_buf_free(b);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> msg;
        bool ok;
    };
    term::Remote_View& v = p.view;
    uint64_t have = (uint64_t)sent->id;
    // The cases run in order on one view. Picture 52 is 2 x 1, so 8 bytes: after "abcd" the next
    // piece must start at 4. Offset 5 leaves a gap, five bytes at 4 would reach 9, and 1 x 2 also
    // has 8 bytes but contradicts the first header. None of these refusals may spoil the start, as
    // the last case still completes it.
    const Case cases[] = {
        {"a piece of a picture the window has", data(have, 4, 4, 0, std::string(64, 'x')), true},
        {"a first piece at a later offset", data(50, 1, 1, 2, "ab"), true},
        {"a width past 8192", data(51, 8193, 1, 0, "abcd"), false},
        {"no height", data(51, 1, 0, 0, ""), false},
        {"a start", data(52, 2, 1, 0, "abcd"), true},
        {"a piece out of order", data(52, 2, 1, 5, "ef"), false},
        {"a piece past the end", data(52, 2, 1, 4, "efghi"), false},
        {"other sizes", data(52, 1, 2, 4, "efgh"), false},
        {"the rest", data(52, 2, 1, 4, "efgh"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(term::picture_data_apply(v, c.msg.data(), c.msg.size()), c.ok) << c.name;
    EXPECT_EQ(v.picture_table.count(have), 1u);
    EXPECT_EQ(std::string((const char*)v.picture_table.at(have)->pixels, 4),
              std::string((const char*)sent->pixels, 4)); // unchanged by the second copy
    ASSERT_EQ(v.picture_table.count(52), 1u);
    EXPECT_EQ(v.picture_table.at(52)->width, 2);

    // A list naming a picture not received leaves that placement out; z reads back signed.
    std::vector<uint8_t> l = list({52, 77});
    ASSERT_TRUE(term::pictures_list_apply(v, l.data(), l.size()));
    ASSERT_EQ(v.view.pictures.size(), 1u);
    EXPECT_EQ(v.view.pictures[0].z, -1);
    EXPECT_EQ(v.picture_table.count(have), 0u); // not named: forgotten
    // 4097 entries: malformed, and the list stays.
    l = list(std::vector<uint64_t>(4097, 52));
    EXPECT_FALSE(term::pictures_list_apply(v, l.data(), l.size()));
    EXPECT_EQ(v.view.pictures.size(), 1u);
}

TEST(Frame, SearchResultsAccumulateForTheSearchAskedFor) {
    term::Find_Out out;
    out.generation = 3;
    out.total = 2;
    out.first_line = 7;
    out.message = "first";
    out.matches = {{10, 70000, 70004, false, "line"}, {11, 2, 4, true, ""}};
    term::Wire_Buf b;
    // Returns a copy, since the next call encodes into the same buffer.
    auto encoded = [&](term::Find_Slot slot, const term::Find_Out& o) {
        term::find_results_encode(b, 1, slot, o);
        std::span<const uint8_t> m = term::wire_finish(b);
        return std::vector<uint8_t>(m.begin() + 5, m.end());
    };
    term::Remote_View v;
    // The window has to name the search it waits for first: results are taken only when slot and
    // generation match, here Port, kept at index 1, and 3.
    term::remote_find_begin(v, term::Find_Slot::Port, 3);
    std::vector<uint8_t> m = encoded(term::Find_Slot::Port, out);
    bool wanted = false;
    ASSERT_TRUE(term::found_apply(v, m.data(), m.size(), &wanted));
    EXPECT_TRUE(wanted);
    // A reference into the view, so the checks further down see what the later messages add.
    const term::Find_Out& got = v.remote_find[1];
    ASSERT_EQ(got.matches.size(), 2u);
    // The column is held at the 16-bit maximum and not cut to its low bits, which would turn 70000
    // into 4464 and point at the wrong text.
    EXPECT_EQ(got.matches[0].start, 65535); // columns travel as 16 bits
    EXPECT_EQ(got.matches[0].text, "line");
    EXPECT_TRUE(got.matches[1].continued);
    EXPECT_EQ(got.first_line, 7);
    // More of the same search adds up; its first message stays.
    out.message = "second";
    out.matches = {{12, 0, 1, false, ""}};
    m = encoded(term::Find_Slot::Port, out);
    ASSERT_TRUE(term::found_apply(v, m.data(), m.size()));
    EXPECT_EQ(got.matches.size(), 3u);
    EXPECT_EQ(got.message, "first");
    // An older search's results are read and dropped.
    out.generation = 2;
    m = encoded(term::Find_Slot::Port, out);
    // The result says only that the message was well formed; `wanted` says whether it belonged to
    // the search under way. A late answer is normal and must not count as an error.
    ASSERT_TRUE(term::found_apply(v, m.data(), m.size(), &wanted));
    EXPECT_FALSE(wanted);
    EXPECT_EQ(got.matches.size(), 3u);
    // Slot 2, and a count larger than the message, end the link.
    std::vector<uint8_t> bad = m;
    bad[4] = 2;
    EXPECT_FALSE(term::found_apply(v, bad.data(), bad.size()));
    bad = m;
    // 31 bytes up to and including the message's length, then "second" with 6, put the match count
    // at 37. Setting its high byte turns 1 into 2130706433 matches, which the few bytes left
    // cannot hold.
    size_t count_at = 4 + 1 + 4 + 8 + 8 + 2 + 4 + out.message.size();
    bad[count_at + 3] = 0x7f;
    EXPECT_FALSE(term::found_apply(v, bad.data(), bad.size()));
    term::wire_buf_free(b);
    term::remote_view_free(v);
}

TEST(Frame, CommandEventsTravelWithTheFrameWithinTheWindowsLimits) {
    Link_Pair p(20, 5);
    std::vector<term::Cmd_Event> events;
    // The odd last digit checks that times keep all 64 bits: a double could not hold this number.
    events.push_back({false, 0, 1700000000000000001, "make", ""});
    events.push_back({true, -1, 1700000000500000000, "", "done"});
    Parsed f = p.frame(true, term::wire_length_max, nullptr, events);
    EXPECT_EQ(f.events, 2);
    ASSERT_EQ(p.view.cmd_events.size(), 2u);
    EXPECT_EQ(p.view.cmd_events[0].command, "make");
    EXPECT_EQ(p.view.cmd_events[1].exit_code, -1);
    EXPECT_EQ(p.view.cmd_events[1].output, "done");
    EXPECT_EQ(p.view.cmd_events[0].time_ns, 1700000000000000001); // the times of the marks
    EXPECT_EQ(p.view.cmd_events[1].time_ns, 1700000000500000000);

    // The window holds at most 256 events and 4 MiB of their outputs, the oldest emptied first.
    p.view.cmd_events.clear();
    events.assign(300, term::Cmd_Event{true, 0, 0, "", ""});
    // Five outputs of 1 MiB are one too many for 4 MiB, so event 0 loses its output and events 1
    // to 4 fill the limit exactly. Event 4 is still found at index 4, so of the 300 events the
    // first 256 are the ones kept.
    for (int i = 0; i < 5; i++) events[i].output.assign(1048576, (char)('a' + i));
    p.frame(false, term::wire_length_max, nullptr, events);
    ASSERT_EQ(p.view.cmd_events.size(), 256u);
    EXPECT_TRUE(p.view.cmd_events[0].output.empty());
    EXPECT_EQ(p.view.cmd_events[1].output.size(), 1048576u);
    EXPECT_EQ(p.view.cmd_events[4].output[0], 'e');
}

} // namespace
