// The frames of "history.log": the exact bytes of a record, the check over the body, and the
// decoder's refusals of short or unknown bodies.
#include "history/records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const std::string& b) {
    std::string out;
    char x[4];
    for (unsigned char c : b) {
        std::snprintf(x, sizeof x, "%02x", c);
        out += x;
    }
    return out;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Records, CompletedFrameBytes) {
    EXPECT_EQ(history::crc32c(bytes("123456789"), 9), 0xE3069283u);
    history::Run_Record r;
    r.id = 0x0102030405060708;
    r.status = 0;
    r.duration = 1000000000;
    std::string b;
    history::encode(b, history::Record_Kind::Completed, r);
    EXPECT_EQ(hex(b), "a55ac33c15000000453e2dd5020807060504030201000000000"
                      "0ca9a3b00000000");
    std::string f;
    history::encode(f, history::Record_Kind::Forget, {}, history::command_key("ls"));
    EXPECT_EQ(f.size(), 21u);
}

TEST(Records, RunRoundTripsAndDamageIsRefused) {
    history::Run_Record r;
    r.id = 0x11;
    r.command = "make -j6\nmake test";
    r.folder = "/home/u/p";
    r.repository = "/home/u/p";
    r.branch = "main";
    r.start = -5;
    r.split = 3;
    r.instance = 77;
    std::string b;
    history::encode(b, history::Record_Kind::Run, r);
    history::encode(b, history::Record_Kind::Pin, {}, 42); // a second frame in the same buffer
    uint32_t first = history::frame_at(bytes(b), (int64_t)b.size(), 0);
    ASSERT_EQ(first, 12u + 37 + 16 + r.command.size() + r.folder.size() + r.repository.size() +
                         r.branch.size());
    EXPECT_EQ(history::frame_at(bytes(b), (int64_t)b.size(), first), 21u);
    history::Decoded_Record d = history::decode(bytes(b) + 12, first - 12, first);
    ASSERT_EQ(d.kind, history::Record_Kind::Run);
    EXPECT_EQ(d.run.command, r.command);
    EXPECT_EQ(d.run.branch, "main");
    EXPECT_EQ(d.run.status, history::status_running);
    EXPECT_EQ(d.run.start, -5);
    EXPECT_EQ(d.run.instance, 77u);
    // Any changed body or marker byte makes the frame invalid.
    for (uint32_t i = 0; i < first; i++) {
        if (i >= 4 && i < 12) continue; // length and check: covered by the body's own check
        std::string bad = b;
        bad[i] = (char)(bad[i] ^ 0x20);
        EXPECT_EQ(history::frame_at(bytes(bad), (int64_t)bad.size(), 0), 0u) << "byte " << i;
    }
}

// Bodies built by hand: what the decoder makes of each.
TEST(Records, DecodingBodies) {
    auto body = [](std::initializer_list<uint8_t> head, size_t zeros = 0) {
        std::string s(head.begin(), head.end());
        s.append(zeros, '\0');
        return s;
    };
    std::string run_plus;
    {
        history::Run_Record r;
        r.command = "ls";
        std::string frame;
        history::encode(frame, history::Record_Kind::Run, r);
        run_plus = frame.substr(12) + "extra";
    }
    struct Case {
        const char* name;
        std::string body;
        history::Record_Kind kind;
    } cases[] = {
        {"completed of 21 bytes", body({2}, 20), history::Record_Kind::Completed},
        {"completed without its duration (13 bytes)", body({2}, 12), history::Record_Kind::None},
        {"forget of 9 bytes", body({3}, 8), history::Record_Kind::Forget},
        {"unpin cut short", body({5}, 7), history::Record_Kind::None},
        {"unknown kind 9", body({9}), history::Record_Kind::None},
        {"kind 0", body({0}, 8), history::Record_Kind::None},
        {"batch counting more than its body", body({6, 0xff, 0xff, 0xff, 0x7f}),
         history::Record_Kind::None},
        {"empty batch", body({6, 0, 0, 0, 0}), history::Record_Kind::Batch},
        {"run with bytes after its branch", run_plus, history::Record_Kind::Run},
    };
    for (const Case& c : cases) {
        history::Decoded_Record d =
            history::decode(bytes(c.body), (uint32_t)c.body.size(), 12 + c.body.size());
        EXPECT_EQ((int)d.kind, (int)c.kind) << c.name;
        EXPECT_TRUE(d.batch.empty()) << c.name;
    }
}

} // namespace
