// Carry files: encoding and decoding every field, the decoder's errors, the resume check and
// private writing.
#include "term/host/carry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "test/support/scratch.h"

namespace {

// A terminal state with only a HEAD chunk, as the resume check reads it.
std::string state_of_size(int64_t cols, int64_t rows) {
    // Builds the bytes by hand rather than through the program's own state writer, so the check is
    // run against a fixed layout. The numbers go in low byte first whatever the machine's byte
    // order: u32(24) appends 18 00 00 00 in hex.
    std::string s = "kivoterm-state\n";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) s.push_back((char)(v >> (8 * i)));
    };
    auto u64 = [&](uint64_t v) {
        for (int i = 0; i < 8; i++) s.push_back((char)(v >> (8 * i)));
    };
    u32(1);
    s += "HEAD";
    s.push_back(1);
    s.push_back(0);
    // The chunk's payload length: the three u64 values that follow take 3 x 8 = 24 bytes. Adding
    // or removing one means changing this number too.
    u32(24);
    u64((uint64_t)cols);
    u64((uint64_t)rows);
    u64(1000);
    return s;
}

// Gives nearly every field a value unlike its default, so one lost in encoding shows up in a
// comparison. The two reserved fields stay at their defaults, which VersionOneHasNoReservedFields
// relies on when it cuts the end off.
term::Carry sample(int32_t id) {
    term::Carry c;
    c.id = id;
    c.keep = true;
    c.master = 12;
    c.pid = 4242;
    c.child_exited = true;
    c.exit_status = 3;
    c.config.program = "/bin/sh";
    c.config.args = {"-c", "echo hi"};
    c.config.dir = "/tmp";
    // The second entry has no equals sign; entries have to come back as plain strings, not as name
    // and value pairs.
    c.config.env = {"A=1", "B"};
    c.config.cols = 100;
    c.config.rows = 30;
    c.config.scrollback_lines = 5000;
    c.config.scrollback_bytes = 1 << 20;
    c.config.keep = true;
    c.config.console = term::Console_Choice::Own;
    // The length is spelled out because of the zero byte inside: 4 + 1 + 4 = 9. Built from the
    // literal alone, the string would end after "pass" and the test would no longer cover embedded
    // zeros.
    c.pending_input = std::string("pass\0word", 9);
    c.state = state_of_size(100, 30);
    return c;
}

using kivo_test::Temp_Dir;

// Returns void because the ASSERT macros need it; a failed one leaves only this helper, and the
// calling test goes on.
void write_raw(const std::string& path, std::string_view bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
}

TEST(Carry, EncodeThenDecodeGivesEveryFieldBack) {
    term::Carry cs[2] = {sample(3), sample(7)};
    // The record's own keep stays true while the one in its config turns false, so a mix-up of the
    // two flags is caught.
    cs[1].config.keep = false;
    cs[1].reserved_number = 99;
    cs[1].reserved_text = "x";
    term::Carry_Decoded d = term::carry_decode(term::carry_encode(cs));
    ASSERT_EQ(d.error, "");
    // Has to stop the test on a mismatch, since the loop below indexes both decoded records.
    ASSERT_EQ(d.carries.size(), 2u);
    for (int i = 0; i < 2; i++) {
        const term::Carry& a = cs[i];
        const term::Carry& b = d.carries[i];
        EXPECT_EQ(b.id, a.id);
        EXPECT_EQ(b.keep, a.keep);
        EXPECT_EQ(b.master, a.master);
        EXPECT_EQ(b.pid, a.pid);
        EXPECT_EQ(b.child_exited, a.child_exited);
        EXPECT_EQ(b.exit_status, a.exit_status);
        EXPECT_EQ(b.config.program, a.config.program);
        EXPECT_EQ(b.config.args, a.config.args);
        EXPECT_EQ(b.config.dir, a.config.dir);
        EXPECT_EQ(b.config.env, a.config.env);
        EXPECT_EQ(b.config.cols, a.config.cols);
        EXPECT_EQ(b.config.rows, a.config.rows);
        EXPECT_EQ(b.config.scrollback_lines, a.config.scrollback_lines);
        EXPECT_EQ(b.config.scrollback_bytes, a.config.scrollback_bytes);
        EXPECT_EQ(b.config.keep, a.config.keep);
        EXPECT_EQ(b.config.console, a.config.console);
        EXPECT_EQ(b.pending_input, a.pending_input);
        EXPECT_EQ(b.state, a.state);
        EXPECT_EQ(b.reserved_number, a.reserved_number);
        EXPECT_EQ(b.reserved_text, a.reserved_text);
    }
}

// The start of a carry file: the magic, then version and count as little-endian u32. header(3, 0)
// ends in 03 00 00 00 00 00 00 00.
std::string header(uint32_t version, uint32_t count) {
    std::string s(term::carry_magic);
    for (uint32_t v : {version, count})
        for (int i = 0; i < 4; i++) s.push_back((char)(v >> (8 * i)));
    return s;
}

TEST(Carry, DecoderErrors) {
    const std::string newer = "a newer carry-over format than this program reads";
    const std::string damaged = "the carry-over file is damaged";
    std::string wrong_last = std::string(term::carry_magic);
    wrong_last.back() = '\r';
    term::Carry one = sample(1);
    std::string whole = term::carry_encode(std::span(&one, 1));
    // One record that breaks off in its argument list: 30 zero bytes for the fixed fields, four
    // more for an empty program, then an argument count of 0x0fffffff (268435455) with nothing
    // behind it. Both literals need explicit lengths because they hold zero bytes.
    std::string big_args = header(2, 1) + std::string(4 + 1 + 8 + 8 + 1 + 8, '\0') +
                           std::string("\0\0\0\0\xff\xff\xff\x0f", 8);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
        // Checked for failing input too: the oversized argument count still leaves its partly read
        // record in the list, while an impossible session count leaves none.
        size_t sessions;
    };
    // Running out of bytes is not an error by itself. A missing session count reads as 0, and a
    // file 20 bytes short, which loses the 12 bytes of reserved fields and the last 8 of the
    // state, still gives one session. An incomplete version, however, is reported as a newer
    // format.
    const Case cases[] = {
        {"14 bytes", std::string(term::carry_magic.substr(0, 14)), "not a carry-over file", 0},
        {"other last byte of the magic", wrong_last + std::string("\2\0\0\0", 4),
         "not a carry-over file", 0},
        {"three bytes after the magic", std::string(term::carry_magic) + std::string("\2\0\0", 3),
         newer, 0},
        {"version 3", header(3, 0), newer, 0},
        {"count of 1000 with 100 bytes", header(2, 1000) + std::string(100, 'x'), damaged, 0},
        {"empty", header(2, 0), "", 0},
        {"no count", std::string(term::carry_magic) + std::string("\2\0\0\0", 4), "", 0},
        {"argument count past the end", big_args, damaged, 1},
        {"cut short reads zeros", whole.substr(0, whole.size() - 20), "", 1},
    };
    for (const Case& c : cases) {
        term::Carry_Decoded d = term::carry_decode(c.bytes);
        EXPECT_EQ(d.error, c.error) << c.name;
        EXPECT_EQ(d.carries.size(), c.sessions) << c.name;
    }
}

TEST(Carry, VersionOneHasNoReservedFields) {
    term::Carry one = sample(5);
    std::string v2 = term::carry_encode(std::span(&one, 1));
    // The reserved fields close a record and take 12 bytes at their defaults. Cutting them off the
    // end works only because the file holds a single record; the state comparison below shows that
    // nothing else was cut.
    std::string v1 = v2.substr(0, v2.size() - 12);
    // The magic fills bytes 0 to 14, so byte 15 is the low byte of the version.
    v1[15] = 1;
    term::Carry_Decoded d = term::carry_decode(v1);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.carries.size(), 1u);
    EXPECT_EQ(d.carries[0].reserved_number, 0);
    EXPECT_EQ(d.carries[0].reserved_text, "");
    EXPECT_EQ(d.carries[0].state, one.state);
}

TEST(Carry, ResumeCheck) {
    Temp_Dir dir;
    term::Carry good = sample(1);
    term::Carry junk = sample(2);
    junk.state = "not a state at all";
    term::Carry tiny = sample(3);
    // Only the state claims zero columns; the config still says 100 x 30. The refusal therefore
    // has to come from the size inside the state.
    tiny.state = state_of_size(0, 24);
    // The good session comes first, so a check that stopped after one session would wrongly accept
    // the file.
    term::Carry both[2] = {good, junk};
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"empty carry", header(2, 0), 0},
        {"one good session", term::carry_encode(std::span(&good, 1)), 0},
        {"14 bytes", std::string(term::carry_magic.substr(0, 14)), 1},
        {"version 3", header(3, 0), 1},
        {"a junk state after a good one", term::carry_encode(both), 1},
        {"a state without a size", term::carry_encode(std::span(&tiny, 1)), 1},
    };
    for (const Case& c : cases) {
        std::string path = dir.path + "/c";
        unlink(path.c_str());
        write_raw(path, c.bytes);
        EXPECT_EQ(term::carry_check(path), c.status) << c.name;
    }
    // A file that can't be opened gives the same status as a damaged one.
    EXPECT_EQ(term::carry_check(dir.path + "/missing"), 1);
}

TEST(Carry, WritingIsPrivateAndNeverThroughALink) {
    Temp_Dir dir;
    std::string path = dir.path + "/kivoterm-carry-1-2";
    ASSERT_TRUE(term::carry_write(path, "secret"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(term::carry_write(path, "again")); // never over an existing file

    // The target is never created, so the link dangles. A plain open with O_CREAT would follow it
    // and create the target.
    std::string target = dir.path + "/target";
    std::string link = dir.path + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(term::carry_write(link, "secret"));
    // The refusal alone isn't enough: the target must still not exist, which shows that nothing
    // was created through the link.
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

} // namespace
