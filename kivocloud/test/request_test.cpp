// The request helpers alone: the wire text of each kind of request, the JSON readers and
// escaping, the commit retry schedule, where lost puts each request back, priming a resumed
// download's hash from its file, and download chunks as the thread takes them (loop_frame).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/base64.h"
#include "base/clock.h"
#include "kivocloud/client.h"
#include "kivocloud/loop.h"

namespace kivocloud {
namespace {

// Calls the request helpers directly, with no thread or connection: each test builds its own
// Request, Client or Loop, fixes ids, time and file contents by hand, and compares results
// exactly. Requests on the stack borrow an Upload or Download beside them through a pointer.
// Requests that end up in a client's done list are made on the heap, and poll is run once their
// outcome has been read. The download tests use real files under /tmp and go through download_open
// before any chunk is fed in.
TEST(RequestTest, WireText) {
    uint8_t id16[16];
    for (int i = 0; i < 16; ++i) id16[i] = uint8_t(i);
    const std::string b16 = base::base64_encode(view_of(id16, 16));
    struct Case {
        const char* name;
        Request r;
        const char* want;
    };
    // The op id bytes are copied in even when has_op_id is false, so the rows without "op_id" in
    // their wanted text show that the flag alone decides.
    auto plain = [&](const char* args, bool op_id) {
        Request r;
        r.id = 7;
        r.op = "auth.start";
        r.args = args;
        r.has_op_id = op_id;
        std::memcpy(r.op_id, id16, 16);
        return r;
    };
    // Case holds bare pointers, so this text needs a variable that outlives the table; c_str() of
    // a temporary would dangle.
    std::string with_op_id =
        "{\"id\":7,\"op\":\"auth.start\",\"args\":{\"a\":1},\"op_id\":\"" + b16 + "\"}";
    Case cases[] = {
        {"empty args", plain("", false), "{\"id\":7,\"op\":\"auth.start\",\"args\":{}}"},
        {"args as given", plain("{\"a\":1}", false),
         "{\"id\":7,\"op\":\"auth.start\",\"args\":{\"a\":1}}"},
        {"op id", plain("{\"a\":1}", true), with_op_id.c_str()},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request_text(&c.r), c.want);
    }
    struct Dl {
        const char* att;
        int64_t version, received;
        const char* want;
    };
    // The offset asked for is the count already received: 200 bytes on hand ask from offset 200.
    // An attachment id switches the request to "conv.attach_get" and leaves the version out,
    // though that row has version 3.
    const Dl downloads[] = {
        {"", 0, 0, "{\"id\":3,\"op\":\"doc.get\",\"args\":{\"doc_id\":\"D\",\"offset\":0}}"},
        {"", 3, 200,
         "{\"id\":3,\"op\":\"doc.get\",\"args\":{\"doc_id\":\"D\",\"offset\":200,\"version\":3}}"},
        {"A", 3, 5,
         "{\"id\":3,\"op\":\"conv.attach_get\",\"args\":{\"conv_id\":\"C\",\"att_id\":\"A\","
         "\"offset\":5}}"},
    };
    for (const Dl& d : downloads) {
        Request r;
        r.id = 3;
        // A download chooses its own operation from its fields, so this name must not turn up in
        // the text.
        r.op = "ignored";
        Download dl;
        dl.doc_id = "D";
        dl.conv_id = "C";
        dl.att_id = d.att;
        dl.version = d.version;
        dl.received = d.received;
        r.download = &dl;
        EXPECT_EQ(request_text(&r), d.want);
        // dl is declared after r and destroyed before it; clearing the pointer keeps r from ending
        // its life with the address of a dead object.
        r.download = nullptr;
    }
    Request r = plain("{}", true);
    Upload u;
    u.doc_id = "D";
    for (int i = 0; i < 32; ++i) u.sha256[i] = uint8_t(255 - i);
    std::memcpy(u.commit_op_id, id16, 16);
    std::memcpy(r.transfer_id, id16, 16);
    r.upload = &u;
    EXPECT_EQ(request_text(&r), "{\"id\":7,\"op\":\"auth.start\",\"args\":{},\"op_id\":\"" + b16 +
                                    "\"}"); // not committing: the request itself
    // This flag alone turns the same request into the commit: id 7 stays, while the operation,
    // arguments and op id are now those of the commit.
    u.committing = true;
    EXPECT_EQ(request_text(&r), "{\"id\":7,\"op\":\"doc.commit\",\"args\":{\"doc_id\":\"D\","
                                "\"transfer_id\":\"" +
                                    b16 + "\",\"sha256\":\"" +
                                    base::base64_encode(view_of(u.sha256, 32)) +
                                    "\"},\"op_id\":\"" + b16 + "\"}");
    r.upload = nullptr;
}

// The readers never report an error apart from the value: json_int gives -1 and the text readers
// give "" for whatever they cannot read, so a caller cannot tell a missing field from a real -1 or
// an empty string.
TEST(RequestTest, JsonReaders) {
    Json v;
    ASSERT_TRUE(json_parse("{\"f\":7.9,\"g\":-7.9,\"i\":12,\"e\":1e3,\"s\":\"t\",\"b\":\"AAEC\","
                           "\"bad\":\"A*\",\"empty\":\"\",\"big\":123456789012345678901}",
                           &v));
    EXPECT_EQ(json_int(&v, "f"), 7);
    // Fractions are cut toward zero; rounding down would give -8.
    EXPECT_EQ(json_int(&v, "g"), -7);
    EXPECT_EQ(json_int(&v, "i"), 12);
    EXPECT_EQ(json_int(&v, "e"), 1000);
    EXPECT_EQ(json_int(&v, "missing"), -1);
    EXPECT_EQ(json_int(&v, "s"), -1);
    // The number has 21 digits, about 1.2e20, and INT64_MAX is about 9.2e18: it stops at the limit
    // and does not wrap.
    EXPECT_EQ(json_int(&v, "big"), INT64_MAX);
    EXPECT_EQ(json_int(nullptr, "f"), -1);
    EXPECT_EQ(json_str(&v, "s"), "t");
    EXPECT_EQ(json_str(&v, "i"), "");
    // The length is given because the first decoded byte is zero, and a string made from the bare
    // literal would be empty.
    EXPECT_EQ(json_bytes(&v, "b"), std::string("\0\1\2", 3));
    EXPECT_EQ(json_bytes(&v, "bad"), "");
    EXPECT_EQ(json_bytes(&v, "empty"), "");
    // Numbers come back as they were written: 1e3 does not become 1000, and the 21 digits lose
    // nothing.
    EXPECT_EQ(json_text(v), "{\"f\":7.9,\"g\":-7.9,\"i\":12,\"e\":1e3,\"s\":\"t\",\"b\":\"AAEC\","
                            "\"bad\":\"A*\",\"empty\":\"\",\"big\":123456789012345678901}");
    Json arr;
    ASSERT_TRUE(json_parse("[1]", &arr));
    EXPECT_EQ(json_int(&arr, "0"), -1);

    struct Esc {
        std::string in, out;
    };
    // 0x7f passes unchanged here, while shown_json below escapes it. In the row with e2 82 before
    // z, the two bytes begin a three-byte character that z cannot finish, so each is replaced and
    // the z is kept.
    const Esc escapes[] = {
        {std::string("a\x01z", 3), "a\\u0001z"},
        {"\x7f", "\x7f"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\t\n\r", "\\t\\n\\r"},
        {"", ""},
        {"é", "é"},
        // Each byte that starts no whole character is U+FFFD itself, one a byte.
        {"\xff", "\xef\xbf\xbd"},
        {"a\xe2\x82z", "a\xef\xbf\xbd\xef\xbf\xbdz"},
        {"\xc3", "\xef\xbf\xbd"},
    };
    for (const Esc& e : escapes) EXPECT_EQ(json_escape(e.in), e.out) << e.in;
}

TEST(RequestTest, ResultOfAnAnswer) {
    struct Case {
        const char* answer;
        bool has;
        const char* result;
    };
    // What counts is that a "result" member is there: null is a result, while an answer without
    // one, an array or broken JSON gives false.
    const Case cases[] = {
        {"{\"ok\":true,\"result\":{\"x\":[1]}}", true, "{\"x\":[1]}"},
        {"{\"ok\":true,\"result\":null}", true, "null"},
        {"{\"ok\":true}", false, ""},
        {"[1]", false, ""},
        {"not json", false, ""},
    };
    for (const Case& c : cases) {
        Request r;
        r.answer = c.answer;
        Json v;
        EXPECT_EQ(result(&r, &v), c.has) << c.answer;
        if (c.has) { EXPECT_EQ(json_text(v), c.result); }
    }
}

// Reads the time through the hook's data pointer, so the clock stands still unless the test
// changes the variable.
int64_t fixed_now(void* t) { return *static_cast<int64_t*>(t); }

TEST(RequestTest, CommitRetrySchedule) {
    Client c;
    int64_t t = 1000 * base::ns_per_s;
    c.hooks.now_ns = fixed_now;
    c.hooks.now_data = &t;
    Request r;
    Upload u;
    r.upload = &u;
    // The wait doubles from 1 s and is capped: after 32 would come 64, which becomes 60. The
    // twelve waits add up to 423 s.
    const int waits[] = {1, 2, 4, 8, 16, 32, 60, 60, 60, 60, 60, 60};
    for (int w : waits) {
        ASSERT_TRUE(retry_later(&c, &r));
        // Each wait counts from now, not from the end of the wait before; with the clock standing
        // still, waits that added up would give 7 at the third step, not 4.
        EXPECT_EQ(u.not_before_ns - t, w * base::ns_per_s);
    }
    // The thirteenth try is refused and not counted, so attempts stays at 12.
    EXPECT_FALSE(retry_later(&c, &r));
    EXPECT_EQ(u.attempts, 12);
    r.upload = nullptr;
}

TEST(RequestTest, LostPutsRequestsBack) {
    Client c;
    auto make = [](const char* op, bool fail_fast, bool op_id) {
        auto* r = new Request;
        r->op = op;
        r->fail_fast = fail_fast;
        r->has_op_id = op_id;
        return r;
    };
    std::deque<Request*> queue = {make("queued", false, false)};
    // These differ in the two flags that matter: auth.start fails fast and has no op id, so it
    // ends with "offline"; device.remove fails fast too, but its op id sends it back to the queue.
    std::deque<Request*> in_flight = {make("auth.start", true, false),
                                      make("device.remove", true, true),
                                      make("plain", false, false)};
    std::deque<Request*> awaiting = {make("download1", false, false),
                                     make("download2", false, false)};
    std::deque<Request*> uploads = {make("upload1", false, false), make("upload2", false, false)};
    Cloud_Conn conn;
    lost(&c, &conn, queue, in_flight, awaiting, uploads);
    std::vector<std::string> order;
    for (Request* r : queue) order.push_back(r->op);
    // What was under way goes ahead of what was still queued. The waiting downloads come back in
    // reverse, while requests in flight and uploads keep their order.
    EXPECT_EQ(order, (std::vector<std::string>{"download2", "download1", "device.remove", "plain",
                                               "upload1", "upload2", "queued"}));
    EXPECT_TRUE(in_flight.empty() && awaiting.empty() && uploads.empty());
    EXPECT_EQ(Client_State(c.state.load()), Client_State::Offline);
    ASSERT_TRUE(c.done.load());
    EXPECT_EQ(c.done.load()->op, "auth.start");
    EXPECT_EQ(c.done.load()->error, "offline");
    // auth.start is in the done list and no longer in the queue, so the loop below would not reach
    // it.
    poll(&c, nullptr, nullptr);
    for (Request* r : queue) req_free(r);
}

TEST(RequestTest, ResumedDownloadPrimesItsHash) {
    std::string bytes(250000, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 300 shifts the pattern along the file, so a
    // block skipped, repeated or swapped while priming changes the digest.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 300);
    char path[] = "/tmp/kivocloud-dl-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), 200000), 200000);
    close(fd);
    Download d;
    d.path = path;
    d.received = 200000;
    ASSERT_TRUE(download_open(&d));
    ASSERT_TRUE(download_open(&d)); // already open and primed: nothing more
    // Only the last 50000 bytes are added by hand. The digest matches that of all 250000 only if
    // download_open hashed the 200000 on disk exactly once, in spite of being called twice.
    sha256_add(&d.hash, bytes_of(bytes) + 200000, 50000);
    uint8_t got[32], want[32];
    ASSERT_TRUE(sha256_end(&d.hash, got));
    sha256(bytes, want);
    EXPECT_EQ(std::string(view_of(got, 32)), std::string(view_of(want, 32)));
    close(d.file);
    // More received than the file holds: the priming read comes up short.
    Download e;
    e.path = path;
    e.received = 300000;
    EXPECT_FALSE(download_open(&e));
    close(e.file);
    // This hash never reaches sha256_end, so it is released by itself, as is the file the failed
    // open left behind.
    sha256_free(&e.hash);
    // Nothing received yet: the file is truncated.
    Download f;
    // This case has to come last: truncating wipes the 200000 bytes that the earlier ones read.
    f.path = path;
    ASSERT_TRUE(download_open(&f));
    EXPECT_EQ(lseek(f.file, 0, SEEK_END), 0);
    close(f.file);
    sha256_free(&f.hash);
    unlink(path);
}

// Builds a chunk frame: the transfer id, the offset as eight bytes with the highest first, then
// the data. With a 16-byte id the header is 24 bytes, and offset 5 is seven zero bytes and a 05.
std::string chunk(std::string_view tid, int64_t offset, std::string_view data) {
    std::string p(tid);
    for (int i = 7; i >= 0; --i) p += char(uint64_t(offset) >> (8 * i));
    p.append(data);
    return p;
}

TEST(RequestTest, DownloadChunksContinueTheFileExactly) {
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole" : "short of its size");
        char path[] = "/tmp/kivocloud-chunks-XXXXXX";
        close(mkstemp(path));
        Client c;
        Loop l;
        l.c = &c;
        auto* r = new Request;
        auto* d = new Download;
        d->path = path;
        d->size = 10;
        r->download = d;
        const std::string tid(16, '\0'), other(16, '\1');
        ASSERT_TRUE(download_open(d));
        std::string_view abc = "abcdefghij";
        sha256(abc, d->sha256);
        // Frames name only a transfer id, so the request must be in the loop's list before the
        // first one arrives.
        l.awaiting_end.push_back(r);
        loop_frame(l, 2, chunk(tid, 0, "abc"));
        loop_frame(l, 2, chunk(tid, 5, "fg"));        // leaves a gap: ignored
        loop_frame(l, 2, chunk(tid, 0, "abc"));       // already there: ignored
        loop_frame(l, 2, chunk(other, 3, "defghij")); // another transfer: ignored
        // Taken because its offset equals the 3 bytes received: 3 + 7 makes 10, the full size, and
        // 3 + 6 makes 9.
        loop_frame(l, 2, chunk(tid, 3, whole ? "defghij" : "defghi"));
        // In the whole run the offset does continue the file, and only the size of 10 rules the
        // byte out; in the short run it also leaves a gap after 9.
        loop_frame(l, 2, chunk(tid, 10, "k"));   // past the size: ignored
        loop_frame(l, 2, std::string(23, '\0')); // too short to be a chunk
        EXPECT_EQ(d->received, whole ? 10 : 9);
        std::string b64 = base::base64_encode(tid);
        // The event carries the id in base64, where chunks carry its raw bytes. It ends the
        // download either way, and what was received decides between success and failure.
        loop_frame(l, 1,
                   "{\"event\":\"transfer.done\",\"data\":{\"transfer_id\":\"" + b64 + "\"}}");
        EXPECT_TRUE(l.awaiting_end.empty());
        ASSERT_TRUE(c.done.load());
        EXPECT_EQ(c.done.load()->ok, whole);
        EXPECT_EQ(c.done.load()->error, whole ? "" : "transfer_failed");
        // A failed download takes its partial file with it; a finished one stays in place.
        EXPECT_EQ(access(path, F_OK) == 0, whole);
        poll(&c, nullptr, nullptr);
        unlink(path);
    }
}

// Other people's text as control answers show it: nothing that a terminal would act on gets
// through, and the JSON form says the same text with those characters escaped.
TEST(RequestTest, OthersTextShownWithoutControls) {
    struct Case {
        std::string in, shown, json;
    };
    const Case cases[] = {
        {"plain ÅÄÖ 中文", "plain ÅÄÖ 中文", "\"plain ÅÄÖ 中文\""},
        {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred", "\"\\u001b[2J\\u001b[31mred\""},
        {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd", "\"a\\tb\\nc\\rd\""},
        {"del\x7f c1\xc2\x9b[0m", "del\\x7f c1\\xc2\\x9b[0m", "\"del\\u007f c1\\u009b[0m\""},
        {"back\\slash \"q\"", "back\\\\slash \"q\"", "\"back\\\\slash \\\"q\\\"\""},
        {"bad \xff\xc3", "bad \\xff\\xc3", "\"bad \\ufffd\\ufffd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(shown(c.in), c.shown);
        EXPECT_EQ(shown_json(c.in), c.json);
    }
}

} // namespace
} // namespace kivocloud
