// The file-search client against canned service frames: frame lengths at their bounds, the
// greeting (short Welcome, an Error's message), query answers (results of two entries, an empty
// result frame, extra and owner frames, an error before the end, unknown types, cut bodies) and
// the query text's size limit.
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kivofind/client/client.h"

namespace {

// The tests build their bytes with this and not with Proto_Writer, so a mistake in the writer's
// byte order would show up as a mismatch. le(400, 4) gives 0x90, 0x01, 0, 0.
std::string le(uint64_t v, int n) {
    std::string b;
    for (int i = 0; i < n; i++) b += char(v >> (8 * i));
    return b;
}
std::string str16(const std::string& s) { return le(s.size(), 2) + s; }
std::string frame(uint8_t type, const std::string& body) {
    // One more than the body, for the type byte: an empty body has length 1.
    return le(body.size() + 1, 4) + char(type) + body;
}
// The numbers after each path only fill the 26 bytes that query reads over; if it skipped too few
// or too many, the second path would come out wrong.
std::string results(const std::vector<std::string>& paths) {
    std::string b = le(0, 4) + le(paths.size(), 4);
    for (const std::string& p : paths)
        b += str16(p) + le(1, 4) + le(2, 4) + le(3, 4) + le(4, 4) + le(5, 2) + le(6, 4) + le(7, 4);
    return frame(client::Msg_Results, b);
}
// The shortest Done that query accepts: 4 + 8 + 4 + 1 = 17 bytes of body.
const std::string done = frame(client::Msg_Done, le(0, 4) + le(0, 8) + le(0, 4) + le(0, 1));

// A client whose service side is the other end of a socket pair, holding `sent` already.
struct Pair {
    client::Service_Client c;
    int peer = -1;
    // The whole answer is written before the client runs, so no second thread is needed; it has to
    // fit in the socket's buffer, or this write would block.
    explicit Pair(const std::string& sent) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        c.fd = sv[0];
        peer = sv[1];
        EXPECT_EQ(write(peer, sent.data(), sent.size()), ssize_t(sent.size()));
        // Only the sending direction is shut. A client that reads past the canned bytes sees the
        // end of the stream instead of waiting, and the peer can still read what the client sent.
        shutdown(peer, SHUT_WR);
    }
    ~Pair() {
        client::close(c);
        ::close(peer);
    }
    std::string received() {
        std::string got;
        char buf[8192];
        // The client's end is still open, so without this 100 ms limit the last read would wait
        // forever. The timeout makes read return -1, which ends the loop.
        timeval tv{0, 100000};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (ssize_t n; (n = read(peer, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
        return got;
    }
};

TEST(Client, FrameLengths) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"length 0", le(0, 4), false},
        {"length 1: a type alone", le(1, 4) + '\x65', true},
        {"length 1,048,577", le(1048577, 4) + std::string(16, 'x'), false},
        {"cut short", le(10, 4) + "abc", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(c.bytes);
        // A value that no case expects, so the check for 0 shows that a failed read really resets
        // the type.
        uint8_t type = 9;
        std::string_view body;
        EXPECT_EQ(client::read_frame(p.c, type, body), c.ok);
        EXPECT_EQ(type, c.ok ? 0x65 : 0);
        EXPECT_TRUE(body.empty());
    }
}

TEST(Client, Answers) {
    // Both entries have the halves 0 and 7, so they share the key 7 and the second must replace
    // the first.
    std::string owners_twice =
        frame(client::Msg_Owners,
              le(2, 2) + le(0, 4) + le(7, 4) + str16("old") + le(0, 4) + le(7, 4) + str16("new"));
    // One entry with every field query steps over: a text with a one-byte length, two with
    // two-byte lengths, a single byte, four u32 as 16 zero bytes, and four more texts.
    std::string extra =
        frame(client::Msg_Extra, le(0, 4) + le(1, 4) + le(1, 1) + "x" + str16("a") + str16("b") +
                                     '\x01' + std::string(16, '\0') + str16("c") + str16("d") +
                                     str16("e") + str16("f"));
    struct Case {
        const char* name;
        std::string frames;
        bool ok;
        std::vector<std::string> paths;
    } cases[] = {
        {"two results", results({"/a/proj", "/b/proj"}) + done, true, {"/a/proj", "/b/proj"}},
        {"an empty result frame, then more", results({}) + results({"/c"}) + done, true, {"/c"}},
        {"extra and owners are read over",
         extra + owners_twice + results({"/d"}) + done,
         true,
         {"/d"}},
        {"an error before the end",
         frame(client::Msg_Error, le(0, 4) + str16("bad")) + done,
         false,
         {}},
        {"owners one byte too long",
         frame(client::Msg_Owners, le(1, 2) + le(0, 4) + le(1, 4) + str16("n") + "x") + done,
         false,
         {}},
        {"a result cut short",
         frame(client::Msg_Results, le(0, 4) + le(1, 4) + str16("/x")),
         false,
         {}},
        {"another type", frame(105, "") + done, false, {}},
        {"done cut short", frame(client::Msg_Done, le(0, 4)), false, {}},
        {"no end", results({"/e"}), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair for each case, because a query that fails early leaves frames unread on its
        // socket.
        Pair p(c.frames);
        std::vector<std::string> paths;
        EXPECT_EQ(client::query(p.c, "folder: name:\"proj\"", paths), c.ok);
        // Paths are compared only on success, since a failed query may have collected some
        // already: in "no end", /e is stored before the stream runs out.
        if (c.ok) { EXPECT_EQ(paths, c.paths); }
    }
    Pair p(owners_twice + done);
    std::vector<std::string> paths;
    EXPECT_TRUE(client::query(p.c, "q", paths));
    // The cases above check only the paths, so the stored names are checked here.
    EXPECT_EQ(p.c.owners.at(7), "new") << "the later name under one key";
}

TEST(Client, QueryFrameAndLimit) {
    {
        Pair p(done);
        std::vector<std::string> paths;
        // Exactly query_max, the longest text that is still sent; the second half of the test goes
        // one byte over.
        std::string text(4096, 'q');
        EXPECT_TRUE(client::query(p.c, text, paths));
        EXPECT_EQ(p.received(), frame(client::Msg_Query, le(1, 4) + le(4, 1) + le(1, 1) + le(0, 4) +
                                                             le(400, 4) + le(0, 4) + str16(text)));
    }
    Pair p(done);
    std::vector<std::string> paths;
    EXPECT_FALSE(client::query(p.c, std::string(4097, 'q'), paths));
    // The Done frame was waiting, so the false result comes from the size check and not from a
    // missing answer.
    EXPECT_EQ(p.received(), "") << "nothing sent";
}

// A service on a Unix socket that answers the greeting with `reply`.
void greet(const std::string& path, const std::string& reply, std::string& hello) {
    int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.data(), path.size());
    // ASSERT_EQ returns from the function on failure and so needs a void one, which is why the
    // greeting comes back through a reference.
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(l, 1);
    std::thread t([&] {
        int c = accept(l, nullptr, nullptr);
        char buf[64];
        ssize_t n = read(c, buf, sizeof buf);
        // A failed read returns -1, which would become an enormous size without the clamp to 0.
        hello.assign(buf, size_t(std::max<ssize_t>(n, 0)));
        (void)!write(c, reply.data(), reply.size());
        ::close(c);
    });
    // The thread uses this function's locals and writes hello, so it must end before either the
    // return or the caller's look at hello.
    t.join();
    ::close(l);
}

TEST(Client, Greeting) {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's.
    char tmpl[] = "/tmp/kf-client-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // 2 + 4 + 8 + 4 + 1 = 19 bytes. The bytes of the long number all differ, so swapped halves or
    // a wrong byte order would be seen; the 18-byte case loses just the final flag.
    std::string welcome = le(1, 2) + le(2, 4) + le(0x1122334455667788ull, 8) + le(9, 4) + '\x01';
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
        std::string error;
    } cases[] = {
        {"a Welcome of 19 bytes", frame(client::Msg_Welcome, welcome), true, ""},
        {"a Welcome of 18 bytes", frame(client::Msg_Welcome, welcome.substr(0, 18)), false, ""},
        {"an Error", frame(client::Msg_Error, le(0, 4) + str16("busy")), false, "busy"},
        {"another type", frame(client::Msg_Done, ""), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sock = dir + "/s", hello, error;
        // The socket file of the case before would make bind fail.
        unlink(sock.c_str());
        client::Service_Client sc;
        bool ok = false;
        std::thread asker([&] {
            // connect_once tries only once, so this wait gives greet, on the main thread, time to
            // bind and listen.
            usleep(50000);
            ok = client::connect_once(sc, error, sock);
        });
        greet(sock, c.reply, hello);
        // ok, error and sc are written by the asking thread, so they are read only after it has
        // ended.
        asker.join();
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(hello, frame(client::Msg_Hello, le(1, 2) + le(0, 2)));
        if (ok) {
            EXPECT_EQ(sc.welcome_value, 0x1122334455667788ull);
            EXPECT_EQ(sc.welcome_number, 9u);
            EXPECT_EQ(sc.welcome_flag, 1);
        } else {
            // connect_once has closed the client itself by now; the close further down then finds
            // nothing to do with the descriptor.
            EXPECT_EQ(sc.fd, -1);
        }
        client::close(sc);
    }
    std::string error;
    client::Service_Client none;
    // No socket was ever bound at this path, so connect itself fails.
    EXPECT_FALSE(client::connect_once(none, error, dir + "/nobody"));
    unlink((dir + "/s").c_str());
    // rmdir removes only an empty directory, so the socket file has to go first.
    rmdir(dir.c_str());
}

} // namespace
