// The network thread against the loopback service (kivocloud/testserver), with a clock moved by
// hand and a fixed jitter of one half, so that back-off, keepalive, idle and silence timers are
// seen in seconds: request ids across reconnects, the in-flight limit, replies matched by order,
// uploads in chunks with the commit's answers, downloads with their hash, back-off after quick
// and long connections, draining notices, silence (and a request left waiting by a stopped
// service), fail-fast requests, frames that end the connection, events, and stopping; and the
// service as a program, reached from what it prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/clock.h"
#include "base/file.h"
#include "kivocloud/client.h"
#include "kivocloud/testserver/server.h"
#include "test/support/scratch.h"

namespace kivocloud {
namespace {

using testserver::Server;
constexpr int64_t sec = base::ns_per_s, msec = base::ns_per_ms;

struct Done {
    intptr_t tag = 0;
    bool ok = false;
    std::string error, answer;
    bool has_result = false;
    std::string result;
};

struct Event {
    std::string name, data;
};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Harness {
    testserver::Fake_Clock clock;
    Server server;
    Client client;
    double jitter_value = 0.5;
    std::vector<Done> done;
    std::vector<Event> events;
    std::atomic<int> wakes{0};
    kivo_test::Temp_Dir dir;

    explicit Harness(bool want = false, bool start_server = true) {
        if (start_server) { EXPECT_TRUE(testserver::server_start(&server, 0, &clock)); }
        client.address = testserver::server_address(&server);
        client.server_key = server.public_key_b64;
        client.build = "kivoterm-test-Linux";
        client.wake = [](void* h) { ++static_cast<Harness*>(h)->wakes; };
        client.wake_context = this;
        client.hooks.now_ns = testserver::fake_now;
        client.hooks.now_data = &clock;
        client.hooks.jitter = [](void* h) { return static_cast<Harness*>(h)->jitter_value; };
        client.hooks.jitter_data = this;
        client.want.store(want);
    }
    ~Harness() {
        stop();
        testserver::server_stop(&server);
    }
    void start() { ASSERT_TRUE(client_start(&client)); }
    void stop() {
        if (client.thread) client_stop(&client, this);
    }
    Client_State state() { return Client_State(client.state.load()); }
    void advance(double seconds) {
        testserver::fake_advance(&clock, int64_t(seconds * double(sec)));
        client_wake_thread(&client);
    }
    // Runs the main thread's poll until pred holds (real time, at most ms).
    template <class Pred>
    bool pump(Pred pred, int ms = 20000) {
        int64_t end = base::monotonic_ns() + ms * msec;
        for (;;) {
            poll(&client, on_event, this);
            if (pred()) return true;
            if (base::monotonic_ns() > end) return false;
            sleep_ms(2);
        }
    }
    template <class Pred>
    bool wait_server(Pred pred, int ms = 20000) {
        return testserver::server_wait(&server, ms, pred);
    }
    bool online() {
        return pump([&] { return state() == Client_State::Online; });
    }
    int handshakes() {
        std::lock_guard<std::mutex> g(server.lock);
        return server.handshakes;
    }
    int accepts() {
        std::lock_guard<std::mutex> g(server.lock);
        return server.accepts;
    }
    std::vector<testserver::Seen_Request> requests() {
        std::lock_guard<std::mutex> g(server.lock);
        return server.requests;
    }
    void call_echo(intptr_t tag, bool fail_fast = false, bool op_id = false) {
        call(&client, "echo", "{\"n\":" + std::to_string(tag) + "}", record, (void*)tag, fail_fast,
             op_id);
    }
    std::string path(std::string_view name) { return dir.path + "/" + std::string(name); }

    static void record(Request* r, void* h) {
        Done d;
        d.tag = intptr_t(r->user_data);
        d.ok = r->ok;
        d.error = r->error;
        d.answer = r->answer;
        Json res;
        d.has_result = result(r, &res);
        if (d.has_result) d.result = json_text(res);
        static_cast<Harness*>(h)->done.push_back(d);
    }
    static void on_event(std::string_view name, std::string_view data, void* h) {
        static_cast<Harness*>(h)->events.push_back({std::string(name), std::string(data)});
    }
};

// No new connection once the clock is moved by `seconds` (each waited a little in real time).
void expect_no_attempt(Harness& h, double seconds) {
    int before = h.accepts();
    h.advance(seconds);
    sleep_ms(60);
    EXPECT_EQ(h.accepts(), before) << "an attempt " << seconds << " s on";
}

// A new connection (accepted, and the client's failure or success settled) after `seconds`.
void expect_attempt(Harness& h, double seconds) {
    int before = h.accepts();
    h.advance(seconds);
    EXPECT_TRUE(h.wait_server([&] { return h.server.accepts == before + 1; }))
        << "no attempt " << seconds << " s on";
    EXPECT_TRUE(h.pump([&] {
        auto st = h.state();
        return st == Client_State::Online || st == Client_State::Offline;
    }));
}

TEST(ClientTest, IdleUntilAskedThenIdsRunOnAcrossReconnects) {
    Harness h;
    h.start();
    sleep_ms(50);
    EXPECT_EQ(h.state(), Client_State::Idle);
    EXPECT_EQ(h.accepts(), 0); // no work, no wish for a connection: nothing opened
    for (int i = 1; i <= 3; ++i) h.call_echo(i);
    ASSERT_TRUE(h.pump([&] { return h.done.size() == 3; }));
    std::vector<int64_t> ids;
    for (auto& r : h.requests()) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(h.done[0].result, "{\"n\":1}");
    EXPECT_EQ(h.requests()[0].text, "{\"id\":1,\"op\":\"echo\",\"args\":{\"n\":1}}");
    testserver::server_drop(&h.server);
    // Nothing queued and no standing connection wished for: Offline, then at once Idle.
    ASSERT_TRUE(h.pump([&] { return h.state() == Client_State::Idle; }));
    h.call_echo(4);
    h.call_echo(5);
    h.advance(1);
    ASSERT_TRUE(h.pump([&] { return h.done.size() == 5; }));
    ids.clear();
    for (auto& r : h.requests()) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(h.handshakes(), 2);
    EXPECT_EQ(h.server.hellos[0],
              "{\"v\":1,\"app\":\"kivopdf\",\"build\":\"kivoterm-test-Linux\"}");
}

TEST(ClientTest, SubmittedFromTwoThreads) {
    Harness h;
    h.start();
    auto submit_run = [&](int thread) {
        for (int i = 0; i < 40; ++i) h.call_echo(thread * 1000 + i);
    };
    std::thread a(submit_run, 1), b(submit_run, 2);
    a.join();
    b.join();
    ASSERT_TRUE(h.pump([&] { return h.done.size() == 80; }, 5000));
    int last[3] = {-1, -1, -1};
    for (const Done& d : h.done) {
        int thread = int(d.tag / 1000), i = int(d.tag % 1000);
        EXPECT_GT(i, last[thread]) << "thread " << thread;
        last[thread] = i;
    }
}

TEST(ClientTest, SixteenInFlightAndRepliesByOrder) {
    Harness h;
    h.start();
    h.server.hold = true;
    for (int i = 1; i <= 17; ++i) h.call_echo(i);
    ASSERT_TRUE(h.wait_server([&] { return h.server.requests.size() == 16; }));
    sleep_ms(100);
    EXPECT_EQ(h.requests().size(), 16u);
    h.server.release = 1;
    ASSERT_TRUE(h.wait_server([&] { return h.server.requests.size() == 17; }));
    h.server.hold = false;
    ASSERT_TRUE(h.pump([&] { return h.done.size() == 17; }));
    for (int i = 0; i < 17; ++i) EXPECT_EQ(h.done[size_t(i)].tag, i + 1);

    // Replies made up on the spot while one request waits for its own: one without an "id" goes
    // to the oldest request in flight; the held reply then finds nothing in flight.
    struct Case {
        const char* reply;
        bool ok;
        bool has_result;
    };
    const Case cases[] = {
        {"{\"ok\":true,\"result\":\"made up\"}", true, true},
        {"{\"result\":1}", false, true},
        {"{\"ok\":\"true\",\"result\":1}", false, true},
        {"{\"ok\":true}", true, false},
        {"{\"ok\":false,\"error\":{\"code\":\"rate_limited\",\"data\":null}}", false, false},
        {"{\"ok\":false}", false, false},
    };
    h.server.hold = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        size_t before = h.done.size(), seen = h.requests().size();
        h.call_echo(100);
        ASSERT_TRUE(h.wait_server([&] { return h.server.requests.size() == seen + 1; }));
        testserver::server_frame(&h.server, 1, c.reply);
        ASSERT_TRUE(h.pump([&] { return h.done.size() == before + 1; }));
        EXPECT_EQ(h.done.back().ok, c.ok);
        EXPECT_EQ(h.done.back().has_result, c.has_result);
        EXPECT_EQ(h.done.back().answer, c.reply);
    }
    EXPECT_EQ(h.done[17].result, "\"made up\"");
    EXPECT_EQ(h.done[21].error, "rate_limited");
    size_t before = h.done.size();
    const uint64_t frames = h.client.frames_taken.load();
    h.server.hold = false; // the real replies: nothing is in flight for them
    ASSERT_TRUE(h.pump([&] { return h.client.frames_taken.load() >= frames + std::size(cases); }));
    EXPECT_EQ(h.done.size(), before);
    h.call_echo(200);
    ASSERT_TRUE(h.pump([&] { return h.done.size() == before + 1; }));
    EXPECT_EQ(h.done.back().result, "{\"n\":200}");
}

// The service answers in the order it was asked: a reply goes to the oldest request in flight,
// whatever "id" it carries.
TEST(ClientTest, RepliesGoToTheOldestRequestWhateverTheirId) {
    Harness h;
    h.start();
    h.server.hold = true;
    for (int i = 1; i <= 3; ++i) h.call_echo(i);
    ASSERT_TRUE(h.wait_server([&] { return h.server.requests.size() == 3; }));
    // The id of the last request, one never sent, and one that is no number.
    const std::string ids[] = {std::to_string(h.requests()[2].id), "99", "\"1\""};
    for (size_t i = 0; i < std::size(ids); ++i) {
        SCOPED_TRACE(ids[i]);
        testserver::server_frame(&h.server, 1,
                                 "{\"id\":" + ids[i] +
                                     ",\"ok\":true,\"result\":" + std::to_string(i + 1) + "}");
        ASSERT_TRUE(h.pump([&] { return h.done.size() == i + 1; }));
        EXPECT_EQ(h.done[i].tag, intptr_t(i) + 1);
        EXPECT_EQ(h.done[i].result, std::to_string(i + 1));
    }
    const uint64_t frames = h.client.frames_taken.load();
    h.server.hold = false; // the held real replies find nothing in flight
    ASSERT_TRUE(h.pump([&] { return h.client.frames_taken.load() >= frames + 3; }));
    EXPECT_EQ(h.done.size(), 3u);
}

std::string file_bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + i / 977) & 0xff);
    return s;
}

void write_file(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(base::write_file_atomic(path, bytes, 0600));
}

std::string read_whole(const std::string& path) {
    return base::read_file(path, 1 << 20).value_or("<missing>");
}

Request* upload_request(Harness& h, const std::string& bytes, const char* doc) {
    std::string path = h.path(std::string(doc) + ".spool");
    write_file(path, bytes);
    auto* r = new Request;
    r->op = "doc.create";
    r->args = std::string("{\"doc_id\":\"") + doc + "\"}";
    r->handler = Harness::record;
    r->user_data = (void*)7;
    auto* u = new Upload;
    u->spool_path = path;
    u->size = int64_t(bytes.size());
    sha256(bytes, u->sha256);
    u->doc_id = doc;
    u->label_path = "notes/\"quoted\".md";
    random_bytes(u->commit_op_id, 16);
    r->upload = u;
    return r;
}

TEST(ClientTest, UploadInChunksAndCommitAnswers) {
    struct Case {
        const char* name;
        const char* code; // the first commit's answer; null: accepted
        const char* data;
        std::vector<std::pair<int64_t, size_t>> chunks;
        std::vector<std::string> ops;
    };
    using C = std::vector<std::pair<int64_t, size_t>>;
    const C whole = {{0, 60000}, {60000, 60000}, {120000, 10000}};
    C resent = whole;
    resent.insert(resent.end(), {{60000, 60000}, {120000, 10000}});
    C twice = whole;
    twice.insert(twice.end(), whole.begin(), whole.end());
    const Case cases[] = {
        {"accepted", nullptr, nullptr, whole, {"doc.create", "doc.commit"}},
        {"incomplete",
         "incomplete",
         "{\"received_bytes\":60000}",
         resent,
         {"doc.create", "doc.commit", "doc.commit"}},
        {"unknown transfer",
         "unknown_transfer",
         "null",
         twice,
         {"doc.create", "doc.commit", "doc.create", "doc.commit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.start();
        std::string bytes = file_bytes(130000);
        if (c.code) testserver::server_fail_next(&h.server, "doc.commit", c.code, c.data);
        Request* r = upload_request(h, bytes, "d1");
        std::string commit_op_id = base::base64_encode(view_of(r->upload->commit_op_id, 16));
        submit(&h.client, r);
        ASSERT_TRUE(h.pump([&] { return h.done.size() == 1; }));
        EXPECT_TRUE(h.done[0].ok) << h.done[0].error;
        std::vector<std::pair<int64_t, size_t>> chunks;
        std::string last_tid;
        {
            std::lock_guard<std::mutex> g(h.server.lock);
            for (auto& ch : h.server.chunks) chunks.push_back({ch.offset, ch.size});
            last_tid = h.server.chunks.back().transfer_id;
            EXPECT_EQ(h.server.documents["d1"].bytes, bytes);
        }
        EXPECT_EQ(chunks, c.chunks);
        std::vector<std::string> ops;
        for (auto& s : h.requests()) ops.push_back(s.op);
        EXPECT_EQ(ops, c.ops);
        uint8_t sha[32];
        sha256(bytes, sha);
        EXPECT_EQ(h.requests().back().text,
                  "{\"id\":" + std::to_string(h.requests().back().id) +
                      ",\"op\":\"doc.commit\",\"args\":{\"doc_id\":\"d1\",\"transfer_id\":\"" +
                      base::base64_encode(last_tid) + "\",\"sha256\":\"" +
                      base::base64_encode(view_of(sha, 32)) + "\"},\"op_id\":\"" + commit_op_id +
                      "\"}");
        ASSERT_FALSE(h.events.empty());
        EXPECT_EQ(h.events.back().name, "upload.progress");
        EXPECT_EQ(h.events.back().data, "{\"doc_id\":\"d1\",\"path\":\"notes/\\\"quoted\\\".md\","
                                        "\"sent\":130000,\"size\":130000}");
    }
}

TEST(ClientTest, UploadWithoutItsSpoolFile) {
    Harness h;
    h.start();
    Request* r = upload_request(h, file_bytes(1000), "d1");
    unlink(r->upload->spool_path.c_str());
    submit(&h.client, r);
    ASSERT_TRUE(h.pump([&] { return h.done.size() == 1; }));
    EXPECT_EQ(h.done[0].error, "spool_missing");
}

TEST(ClientTest, Downloads) {
    struct Case {
        const char* name;
        size_t have; // bytes already in the destination file
        bool bad_hash;
        const char* error;
    };
    const Case cases[] = {
        {"whole", 0, false, ""},
        {"resumed", 200000, false, ""},
        {"wrong hash", 0, true, "transfer_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.start();
        std::string bytes = file_bytes(250000);
        {
            std::lock_guard<std::mutex> g(h.server.lock);
            h.server.documents["d2"] = {bytes, 3};
        }
        h.server.bad_download_hash = c.bad_hash;
        std::string path = h.path("d2.out");
        if (c.have) write_file(path, std::string_view(bytes).substr(0, c.have));
        auto* r = new Request;
        r->handler = Harness::record;
        auto* d = new Download;
        d->path = path;
        d->doc_id = "d2";
        d->received = int64_t(c.have);
        r->download = d;
        submit(&h.client, r);
        ASSERT_TRUE(h.pump([&] { return h.done.size() == 1; }));
        EXPECT_EQ(h.done[0].ok, !*c.error);
        EXPECT_EQ(h.done[0].error, c.error);
        EXPECT_EQ(h.requests()[0].text, "{\"id\":1,\"op\":\"doc.get\",\"args\":{\"doc_id\":\"d2\","
                                        "\"offset\":" +
                                            std::to_string(c.have) + "}}");
        if (*c.error) {
            EXPECT_EQ(access(path.c_str(), F_OK), -1); // no file is left
            continue;
        }
        EXPECT_EQ(read_whole(path), bytes);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (!c.have) { EXPECT_EQ(st.st_mode & 0777, 0600u); }
        ASSERT_FALSE(h.events.empty());
        EXPECT_EQ(h.events.back().name, "download.progress");
        EXPECT_EQ(h.events.back().data, "{\"doc_id\":\"d2\",\"received\":250000,\"size\":250000}");
    }
}

TEST(ClientTest, BackOffAfterQuickFailures) {
    Harness h(true);
    h.server.refuse = true; // each connection ends before its handshake
    h.start();
    ASSERT_TRUE(h.wait_server([&] { return h.server.accepts == 1; }));
    ASSERT_TRUE(h.pump([&] { return h.state() == Client_State::Offline; }));
    // With a jitter of 0.5 the waits are half the back-off, which doubles up to 300 s: after
    // nine quick failures it stays there.
    for (double wait : {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0, 150.0, 150.0}) {
        SCOPED_TRACE(wait);
        expect_no_attempt(h, wait - 0.05);
        expect_attempt(h, 0.1);
    }
}

TEST(ClientTest, BackOffAfterConnectionsEnd) {
    Harness h(true);
    h.start();
    ASSERT_TRUE(h.online());
    // A drop after 5 s with the back-off at 1 s: the next attempt within 1 s, then 2 s.
    h.advance(5);
    testserver::server_drop(&h.server);
    ASSERT_TRUE(h.pump([&] { return h.state() == Client_State::Offline; }));
    expect_no_attempt(h, 0.45);
    expect_attempt(h, 0.1);
    ASSERT_TRUE(h.online());
    testserver::server_drop(&h.server);
    ASSERT_TRUE(h.pump([&] { return h.state() == Client_State::Offline; }));
    expect_no_attempt(h, 0.9);
    expect_attempt(h, 0.2);
    ASSERT_TRUE(h.online());
    // Quick failures raise it to 8 s; then a connection of 61 s reconnects at once after its
    // drop, and the back-off is 1 s again.
    h.server.refuse = true;
    testserver::server_drop(&h.server);
    ASSERT_TRUE(h.pump([&] { return h.state() == Client_State::Offline; }));
    expect_attempt(h, 2.0);
    h.server.refuse = false;
    expect_attempt(h, 4.0);
    ASSERT_TRUE(h.online());
    for (int i = 0; i < 61; ++i) { // a second at a time: keepalives flow both ways
        h.advance(1);
        sleep_ms(2);
    }
    // A request answered after the 61 s: a connected pass has seen the connection's age.
    size_t answered = h.done.size();
    h.call_echo(1);
    ASSERT_TRUE(h.pump([&] { return h.done.size() == answered + 1; }));
    int before = h.accepts();
    testserver::server_drop(&h.server);
    ASSERT_TRUE(h.wait_server([&] { return h.server.accepts == before + 1; }));
    ASSERT_TRUE(h.online());
    testserver::server_drop(&h.server);
    ASSERT_TRUE(h.pump([&] { return h.state() == Client_State::Offline; }));
    expect_no_attempt(h, 0.45);
    expect_attempt(h, 0.1);
}

TEST(ClientTest, DrainingNotices) {
    struct Case {
        const char* data;
        double end_after; // seconds from the notice to the drop
        double wait;      // from the drop to the next attempt
    };
    const Case cases[] = {
        {"{\"retry_after_ms\":5000}", 3, 5},
        {"{\"retry_after_ms\":120000}", 3, 60}, // at most a minute
        {"{\"retry_after_ms\":5000}", 61, 0},   // too old: a minute's connection, at once
        {"{\"retry_after_ms\":-4}", 3, 0.5},
        {"{\"retry_after_ms\":2500.9}", 3, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Harness h(true);
        h.start();
        ASSERT_TRUE(h.online());
        int wakes = h.wakes;
        testserver::server_event(&h.server, "server.draining", c.data);
        ASSERT_TRUE(h.pump([&] { return h.wakes > wakes; }));
        for (double t = 0; t < c.end_after; t += 1) {
            h.advance(1);
            sleep_ms(2);
        }
        h.advance(c.end_after - double(int(c.end_after)));
        int before = h.accepts();
        testserver::server_drop(&h.server);
        if (c.wait > 0) {
            ASSERT_TRUE(h.pump([&] { return h.state() == Client_State::Offline; }));
            expect_no_attempt(h, c.wait - 0.05);
            expect_attempt(h, 0.1);
        } else {
            EXPECT_TRUE(h.wait_server([&] { return h.server.accepts == before + 1; }));
        }
        EXPECT_TRUE(h.events.empty()); // the notice is the thread's own
    }
}

TEST(ClientTest, KeepalivesSilenceAndIdleClose) {
    {
        Harness h(true);
        h.server.quiet = true; // the service sends nothing unasked
        h.start();
        ASSERT_TRUE(h.online());
        h.advance(31);
        EXPECT_TRUE(h.wait_server([&] { return h.server.keepalives == 1; }));
        h.advance(31);
        EXPECT_TRUE(h.wait_server([&] { return h.server.keepalives == 2; }));
        // 62 s without a frame from the service; a frame of type 4 restarts the count.
        uint64_t frames = h.client.frames_taken.load();
        testserver::server_frame(&h.server, 4, "");
        // Taken with the clock where it is, however busy the machine: only then does it move.
        ASSERT_TRUE(h.pump([&] { return h.client.frames_taken.load() > frames; }));
        h.advance(70);
        sleep_ms(100);
        EXPECT_EQ(h.handshakes(), 1);
        EXPECT_EQ(h.state(), Client_State::Online);
        h.advance(6);
        // 76 s of silence: lost; the connection was older than a minute, so it is made again.
        EXPECT_TRUE(h.wait_server([&] { return h.server.handshakes == 2; }));
    }
    {
        // A request waiting for its answer does not shorten the silence the service is allowed:
        // lost after the same 75 s, and the request is sent again on the new connection.
        Harness h(true);
        h.server.quiet = true;
        h.start();
        ASSERT_TRUE(h.online());
        h.server.hold = true;
        h.call_echo(1);
        ASSERT_TRUE(h.wait_server(
            [&] { return !h.server.requests.empty() && h.server.requests.back().op == "echo"; }));
        h.advance(21);
        sleep_ms(100);
        EXPECT_EQ(h.handshakes(), 1);
        EXPECT_EQ(h.state(), Client_State::Online);
        h.advance(55);
        EXPECT_TRUE(h.wait_server([&] { return h.server.handshakes == 2; }));
        h.server.hold = false;
    }
    {
        Harness h; // no standing connection: closed after a minute without work
        h.start();
        h.call_echo(1);
        ASSERT_TRUE(h.pump([&] { return h.done.size() == 1; }));
        h.advance(59);
        sleep_ms(150);
        EXPECT_EQ(h.state(), Client_State::Online);
        h.advance(2);
        EXPECT_TRUE(h.pump([&] { return h.state() == Client_State::Idle; }));
        EXPECT_TRUE(h.wait_server([&] { return testserver::server_live_locked(&h.server) == 0; }));
        h.advance(10);
        sleep_ms(60);
        EXPECT_EQ(h.accepts(), 1);
    }
}

TEST(ClientTest, FailFastRequests) {
    struct Case {
        const char* name;
        const char* code;
    };
    const Case cases[] = {
        {"nothing listens", "offline"},
        {"bad server key", "update_required"},
        {"handshake refused", "update_required"},
        {"service stalled", "offline"}, // taken, then silent: a stopped service, not a wrong key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        Harness h(false, name != "nothing listens");
        if (name == "nothing listens") {
            h.client.address = "127.0.0.1:1";
            h.client.server_key = std::string(43, 'A') + "=";
        }
        if (name == "bad server key") h.client.server_key = "AAAA";
        if (name == "handshake refused") h.server.refuse = true;
        if (name == "service stalled") {
            h.server.mute = true;
            h.client.hooks.handshake_timeout_ms = 200;
        }
        h.start();
        h.call_echo(1, true);
        h.call_echo(2); // waits for a connection however long it takes
        ASSERT_TRUE(h.pump([&] { return h.done.size() == 1; })); // the clock never moved
        EXPECT_EQ(h.done[0].tag, 1);
        EXPECT_EQ(h.done[0].error, c.code);
        EXPECT_EQ(h.state(), Client_State::Offline);
        EXPECT_EQ(h.accepts(), name == "handshake refused" || name == "service stalled" ? 1 : 0);
        EXPECT_EQ(h.client.refused.load(), name != "nothing listens" && name != "service stalled");
        sleep_ms(50);
        h.pump([] { return true; });
        EXPECT_EQ(h.done.size(), 1u);
        // A later fail-fast request tries the service again at once, back-off or not (the clock
        // never moved): a service refused once may have been given the right key since.
        const int before = h.accepts();
        h.call_echo(3, true);
        ASSERT_TRUE(h.pump([&] { return h.done.size() == 2; }));
        EXPECT_EQ(h.done[1].tag, 3);
        EXPECT_EQ(h.done[1].error, c.code);
        if (name == "handshake refused" || name == "service stalled")
            EXPECT_TRUE(h.wait_server([&] { return h.server.accepts == before + 1; }));
        else EXPECT_EQ(h.accepts(), 0);
        h.stop();
        ASSERT_EQ(h.done.size(), 3u);
        EXPECT_EQ(h.done[2].error, "stopped");
    }
    // In flight when the connection is lost: without an op id it cannot be sent again.
    Harness h;
    h.start();
    h.server.hold = true;
    h.call_echo(1, true, false);
    h.call_echo(2, true, true);
    ASSERT_TRUE(h.wait_server([&] { return h.server.requests.size() == 2; }));
    testserver::server_drop(&h.server);
    ASSERT_TRUE(h.pump([&] { return h.done.size() == 1; }));
    EXPECT_EQ(h.done[0].tag, 1);
    EXPECT_EQ(h.done[0].error, "offline");
    h.server.hold = false;
    h.advance(1);
    ASSERT_TRUE(h.pump([&] { return h.done.size() == 2; }));
    EXPECT_TRUE(h.done[1].ok);
    auto seen = h.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].op, "echo");
    EXPECT_EQ(seen[1].text.substr(seen[1].text.find("\"op_id\"")),
              seen[2].text.substr(seen[2].text.find("\"op_id\""))); // the same op id again
}

TEST(ClientTest, FramesThatEndTheConnection) {
    struct Case {
        const char* name;
        std::string raw; // written as it is, or
        uint8_t type;    // a sealed frame of this type
        bool damage;
        bool ends;
    };
    const Case cases[] = {
        {"length 0", std::string(2, '\0'), 0, false, true},
        {"15 bytes", std::string("\0\x0f", 2) + std::string(15, 'x'), 0, false, true},
        {"damaged tag", "", 1, true, true},
        {"type 5", "", 5, false, true},
        {"type 4", "", 4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(true);
        h.start();
        ASSERT_TRUE(h.online());
        if (!c.raw.empty()) testserver::server_raw(&h.server, c.raw);
        else testserver::server_frame(&h.server, c.type, "{}", c.damage);
        bool ended = h.wait_server([&] { return testserver::server_live_locked(&h.server) == 0; },
                                   c.ends ? 3000 : 200);
        EXPECT_EQ(ended, c.ends);
    }
}

// A request that can never go out, and one whose answer the service cannot send (it drops the
// connection each time): each fails alone and the requests behind it still go.
TEST(ClientTest, ARequestThatCannotBeAnsweredFailsAlone) {
    static const testserver::Op big_answer[] = {{"big", [](testserver::Op_Call& c) {
                                                     testserver::reply_ok(
                                                         c, "\"" + std::string(70000, 'x') + "\"");
                                                 }}};
    Harness h;
    h.server.extra_ops = big_answer;
    h.server.extra_ops_count = 1;
    h.start();
    call(&h.client, "echo", "{\"pad\":\"" + std::string(70000, 'y') + "\"}", Harness::record,
         (void*)intptr_t(1), false, true);
    ASSERT_TRUE(h.pump([&] { return h.done.size() == 1; }));
    EXPECT_EQ(h.done[0].error, "too_large");
    call(&h.client, "big", "{}", Harness::record, (void*)intptr_t(2), false, false);
    h.call_echo(3);
    ASSERT_TRUE(h.pump(
        [&] {
            h.advance(2); // each reconnection waits out its back-off
            return h.done.size() == 3;
        },
        60000));
    EXPECT_EQ(h.done[1].tag, 2);
    EXPECT_EQ(h.done[1].error, "dropped");
    EXPECT_EQ(h.done[2].tag, 3);
    EXPECT_TRUE(h.done[2].ok);
    EXPECT_EQ(h.accepts(), int(max_request_losses) + 1);
}

TEST(ClientTest, EventsArePassedOn) {
    Harness h(true);
    h.start();
    ASSERT_TRUE(h.online());
    testserver::server_event(&h.server, "conv.msg", "{ \"a\" : [1, 2.50, \"x\\n\"], \"b\":null }");
    testserver::server_frame(&h.server, 1, "{\"event\":\"presence\"}");
    testserver::server_frame(&h.server, 1, "[\"not an object\"]");
    ASSERT_TRUE(h.pump([&] { return h.events.size() == 2; }));
    EXPECT_EQ(h.events[0].name, "conv.msg");
    EXPECT_EQ(h.events[0].data, "{\"a\":[1,2.50,\"x\\n\"],\"b\":null}");
    EXPECT_EQ(h.events[1].name, "presence");
    EXPECT_EQ(h.events[1].data, "null");
}

TEST(ClientTest, StoppingFinishesEveryRequestOnce) {
    Harness h;
    h.start();
    // Three uploads whose commits failed with "internal": queued, waiting for a retry time
    // the clock never reaches.
    for (int i = 0; i < 3; ++i) testserver::server_fail_next(&h.server, "doc.commit", "internal");
    for (int i = 0; i < 3; ++i) {
        Request* r = upload_request(h, file_bytes(100), ("u" + std::to_string(i)).c_str());
        r->user_data = (void*)intptr_t(10 + i);
        submit(&h.client, r);
    }
    auto commits = [&] {
        int n = 0;
        for (auto& r : h.server.requests) n += r.op == "doc.commit";
        return n;
    };
    ASSERT_TRUE(h.wait_server([&] { return commits() == 3; }));
    sleep_ms(50);
    // And two requests in flight, their replies held back.
    h.server.hold = true;
    h.call_echo(1);
    h.call_echo(2);
    ASSERT_TRUE(h.wait_server([&] { return h.server.requests.size() == 8; }));
    EXPECT_TRUE(h.done.empty());
    h.stop();
    ASSERT_EQ(h.done.size(), 5u);
    std::vector<intptr_t> tags;
    for (const Done& d : h.done) {
        EXPECT_EQ(d.error, "stopped");
        tags.push_back(d.tag);
    }
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<intptr_t>{1, 2, 10, 11, 12}));
    h.pump([] { return true; }, 0);
    EXPECT_EQ(h.done.size(), 5u);
}

// The system's table of TCP sockets (/proc/net/tcp): each one's local and remote port, state
// (2 dialling, its first packet unanswered; 10 listening) and receive queue (for a listener, the
// connections waiting to be accepted).
struct Tcp_Entry {
    unsigned local_port, remote_port, state;
    unsigned long receive_queue;
};
std::vector<Tcp_Entry> tcp_table() {
    std::vector<Tcp_Entry> out;
    std::FILE* f = std::fopen("/proc/net/tcp", "r");
    if (!f) return out;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        Tcp_Entry e;
        if (std::sscanf(line, " %*u: %*x:%x %*x:%x %x %*x:%lx", &e.local_port, &e.remote_port,
                        &e.state, &e.receive_queue) == 4)
            out.push_back(e);
    }
    std::fclose(f);
    return out;
}
bool tcp_has(bool (*match)(const Tcp_Entry&, int), int port) {
    for (const Tcp_Entry& e : tcp_table())
        if (match(e, port)) return true;
    return false;
}

// The program quits at every moment of a connection's making: while it dials (a service whose
// queue is full takes no more), in the handshake (one that took the connection and says
// nothing), in the back-off after a failed attempt (the test clock stands still), and
// connected. Each stop ends the wait at once and joins the thread, which never finishes the
// attempt (its time-outs are far beyond the test's), and the request it held is finished
// "stopped".
TEST(ClientTest, StopsAtEveryMomentOfAConnection) {
    enum Moment { Dialling, Handshaking, Backing_Off, Connected };
    for (Moment m : {Dialling, Handshaking, Backing_Off, Connected}) {
        SCOPED_TRACE(int(m));
        Harness h(true); // its service's key; elsewhere, another address
        h.client.hooks.handshake_timeout_ms = 3'600'000;
        int port = 0, listener = -1, filler = -1;
        if (m != Connected) {
            listener = testserver::listen_loopback(0, &port);
            ASSERT_GE(listener, 0);
            if (m == Backing_Off) ::close(listener); // nothing listens there: refused at once
            h.client.address = "127.0.0.1:" + std::to_string(port);
        }
        if (m == Dialling) {
            // One connection in its queue of none fills it: a new one's first packet is dropped.
            ASSERT_EQ(::listen(listener, 0), 0);
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(port));
            ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ASSERT_TRUE(h.pump([&] {
                return tcp_has(
                    [](const Tcp_Entry& e, int p) {
                        return e.local_port == unsigned(p) && e.state == 10 && e.receive_queue >= 1;
                    },
                    port);
            }));
        }
        h.start();
        h.call_echo(1);
        int taken = -1;
        switch (m) {
        case Dialling:
            ASSERT_TRUE(h.pump([&] {
                return tcp_has([](const Tcp_Entry& e,
                                  int p) { return e.remote_port == unsigned(p) && e.state == 2; },
                               port);
            }));
            break;
        case Handshaking: {
            // The client's first handshake message came: it waits for the answer.
            taken = ::accept(listener, nullptr, nullptr);
            ASSERT_GE(taken, 0);
            char b[512];
            ASSERT_GT(::recv(taken, b, sizeof b, 0), 0);
            break;
        }
        case Backing_Off:
            ASSERT_TRUE(h.pump([&] { return h.state() == Client_State::Offline; }));
            break;
        case Connected: ASSERT_TRUE(h.pump([&] { return h.done.size() == 1; })); break;
        }
        const Client_State before = h.state();
        h.stop();
        EXPECT_EQ(h.client.thread, nullptr);
        // The attempt was not carried to its end: a dial or a handshake that ended by itself
        // would have left the state Offline.
        EXPECT_EQ(h.state(), before);
        if (m != Connected) {
            ASSERT_EQ(h.done.size(), 1u);
            EXPECT_EQ(h.done[0].error, "stopped");
        }
        for (int fd : {listener, filler, taken})
            if (fd >= 0 && !(m == Backing_Off && fd == listener)) ::close(fd);
    }
}

TEST(ClientTest, ThroughTheTestServerProgram) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(KIVO_BIN_DIR "/kivocloud-testserver", "kivocloud-testserver", nullptr);
        _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, f));
    std::fclose(f);
    // KIVOTERM_CLOUD_ADDR=127.0.0.1:P KIVOTERM_CLOUD_KEY=<key>
    std::string text = line, addr_word = "KIVOTERM_CLOUD_ADDR=", key_word = " KIVOTERM_CLOUD_KEY=";
    size_t key_at = text.find(key_word);
    ASSERT_EQ(text.rfind(addr_word, 0), 0u) << text;
    ASSERT_NE(key_at, std::string::npos) << text;
    Harness h(false, false);
    h.client.address = text.substr(addr_word.size(), key_at - addr_word.size());
    h.client.server_key = text.substr(key_at + key_word.size());
    while (!h.client.server_key.empty() && h.client.server_key.back() == '\n')
        h.client.server_key.pop_back();
    EXPECT_EQ(h.client.address.rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(h.client.server_key.size(), 44u);
    h.client.hooks = Client_Hooks{}; // the program's own clock
    h.start();
    h.call_echo(1, true);
    ASSERT_TRUE(h.pump([&] { return h.done.size() == 1; }));
    EXPECT_TRUE(h.done[0].ok) << h.done[0].error;
    EXPECT_EQ(h.done[0].result, "{\"n\":1}");
    h.stop();
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace kivocloud
