// The wire protocol against tables of well-formed and broken messages; the confinement probed
// by a helper (this test program run again) with landlock on and refused by the test; and the
// pool driving that helper: reuse, crashes, kill -9, hangs, memory, stray output, refused
// handshakes, queued deadlines, closing, fetches, and a PNG made by ImageMagick decoded inside
// the sandbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/bytes.h"
#include "base/clock.h"
#include "image/image.h"
#include "proc/proc.h"
#include "sandbox/confine.h"
#include "sandbox/helper.h"
#include "sandbox/picture.h"
#include "sandbox/pool.h"
#include "test/support/scratch.h"

namespace {

using sandbox::Answer;
using sandbox::Job_Spec;
using sandbox::Status;

// ---- the helper side, when this program is started as a helper ----

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// The sanitizer's shadow memory does not fit under an address-space ceiling.
sandbox::Confine_Options helper_options() {
    sandbox::Confine_Options o;
    o.address_space = sanitized() ? 0 : sandbox::picture_address_space;
    return o;
}

// Makes landlock unavailable to this process, as an older kernel would.
void refuse_landlock() {
    sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 444, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 446, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{uint16_t(sizeof f / sizeof f[0]), f};
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog);
}

int err_of(long r) { return r < 0 ? errno : 0; }

// Tries calls a hostile input would want, printing "name errno" per line after the level.
void probe() {
    if (getenv("KIVO_SANDBOX_REFUSE_LANDLOCK")) refuse_landlock();
    sandbox::Level level = sandbox::enter(helper_options());
    std::string out = "level " + std::to_string(int(level)) + "\n";
    auto row = [&](const char* name, int e) {
        out += std::string(name) + " " + std::to_string(e) + "\n";
    };
    row("open_passwd", err_of(open("/etc/passwd", O_RDONLY)));
    row("open_lib", err_of(open("/usr/lib/os-release", O_RDONLY)));
    row("create_tmp", err_of(open("/tmp/kivo-sandbox-probe", O_CREAT | O_WRONLY, 0600)));
    row("socket", err_of(socket(AF_INET, SOCK_STREAM, 0)));
    row("connect", err_of(syscall(SYS_connect, 0, nullptr, 0)));
    row("socketpair", err_of(syscall(SYS_socketpair, AF_UNIX, SOCK_STREAM, 0, nullptr)));
    row("execve", err_of(syscall(SYS_execve, "/bin/true", nullptr, nullptr)));
    row("fork", err_of(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)));
    row("clone3", err_of(syscall(435, nullptr, 0)));
    row("kill_parent", err_of(kill(getppid(), 0)));
    row("kill_self", err_of(kill(getpid(), 0)));
    row("mkdir", err_of(mkdir("/tmp/kivo-sandbox-dir", 0700)));
    int thread_ran = 0;
    std::thread([&] { thread_ran = 1; }).join();
    row("thread", thread_ran ? 0 : -1);
    sandbox::write_all(1, out.data(), out.size());
}

// Kinds of the test helper beside the picture decode.
enum : uint16_t {
    Echo = 4,
    Hang = 2,
    Die = 3,
    Fetch_All = 5,
    Stray = 6,
    Hog = 7,
    Garbled = 8,
    Fds = 9
};

Answer test_request(void*, const sandbox::Request& r) {
    Answer a;
    switch (r.kind) {
    case sandbox::kind_picture: return sandbox::picture_request(r);
    case Echo:
        a.data = r.data;
        a.text = "n=" + std::to_string(r.data.size()) + "\nname=" + r.name;
        return a;
    case Hang:
        for (;;) usleep(100000);
    case Die: kill(getpid(), SIGKILL); return a;
    case Fetch_All: {
        std::vector<uint8_t> buf(7);
        bool eof = false;
        for (uint64_t at = 0;;) {
            uint64_t n = sandbox::fetch_range(at, buf, &eof);
            if (n == 0) break;
            a.data.insert(a.data.end(), buf.begin(), buf.begin() + long(n));
            at += n;
        }
        a.text = eof ? "eof=1" : "eof=0";
        return a;
    }
    case Stray:
        // A byte after the answer, as a confused helper might write.
        std::thread([] {
            usleep(20000);
            sandbox::write_all(1, "x", 1);
        }).detach();
        return a;
    case Hog: {
        std::vector<char> big(size_t(300) << 20, 1);
        for (;;) usleep(100000 + big[size_t(getpid()) % big.size()]);
    }
    case Garbled: {
        // status 7 in an otherwise well-formed answer
        const uint8_t bad[] = {12, 0, 0, 0, 'A', 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        sandbox::write_all(1, bad, sizeof bad);
        return a;
    }
    case Fds:
        a.text = "open=";
        for (int fd = 0; fd < 1024; fd++)
            if (fcntl(fd, F_GETFD) >= 0) a.text += std::to_string(fd) + ",";
        return a;
    default: a.status = Status::Unsupported; return a;
    }
}

void handshake_only(sandbox::Level level, uint32_t version, bool deaf = false) {
    auto r = sandbox::encode_sandbox_report(level);
    auto v = sandbox::encode_protocol_version(version);
    sandbox::write_all(1, r.data(), 8);
    sandbox::write_all(1, v.data(), 8);
    if (deaf)
        for (;;) usleep(100000); // never reads a request
    char c;
    while (read(0, &c, 1) > 0) {}
}

// A picture helper that lies: its answer for the request "ten" gives a "w" of ten digits, for
// "short" a payload one byte short, for anything else a 1 x 1 picture.
sandbox::Answer lying_picture(const sandbox::Request& r) {
    sandbox::Answer a;
    const std::string asked(r.data.begin(), r.data.end());
    if (asked == "ten") a.text = "w=1234567890\nh=1", a.data.assign(4, 9);
    else if (asked == "short") a.text = "w=2\nh=2", a.data.assign(15, 9);
    else a.text = "w=1\nh=1", a.data = {1, 2, 3, 4};
    return a;
}

// Whether this program was started as ".../kivotool --picture-helper" (a picture pool starts
// its helper with no environment).
bool started_as_picture_helper() {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t end = all.find('\0');
    return end != std::string::npos &&
           all.compare(end + 1, std::string::npos, std::string("--picture-helper\0", 17)) == 0;
}

// This program started as a helper runs the mode its environment names and never reaches the
// tests.
const bool helper_mode = [] {
    if (started_as_picture_helper()) {
        sandbox::helper_serve(
            helper_options(), sandbox::picture_caps, 1,
            [](void*, const sandbox::Request& r) { return lying_picture(r); }, nullptr);
        _exit(0);
    }
    const char* mode = getenv("KIVO_SANDBOX_HELPER");
    if (!mode) return false;
    std::string m = mode;
    if (m == "probe") probe();
    else if (m == "serve")
        sandbox::helper_serve(helper_options(), sandbox::picture_caps, 1, test_request, nullptr);
    else if (m == "level0") handshake_only(sandbox::Level::None, 1);
    else if (m == "version2") handshake_only(sandbox::Level::Partial, 2);
    else if (m == "deaf") handshake_only(sandbox::Level::Partial, 1, true);
    _exit(0);
}();

std::string self_exe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// ---- wire protocol ----

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Wire, RequestHeadAndParse) {
    Job_Spec empty;
    std::string head = sandbox::encode_request_head(empty);
    ASSERT_EQ(head.size(), 30u);
    EXPECT_EQ(base::load_le32(reinterpret_cast<const uint8_t*>(head.data())), 26u);

    Job_Spec long_name;
    long_name.name = std::string(300, 'n');
    head = sandbox::encode_request_head(long_name);
    EXPECT_EQ(head.size(), 30u + 256u);
    EXPECT_EQ(base::load_le16(reinterpret_cast<const uint8_t*>(head.data()) + 20), 256u);

    // What the parent sends, the helper reads back field by field.
    std::vector<uint8_t> data = {1, 2, 3};
    Job_Spec s{7, 9, 5000, 100, 200, "label", "size=3\next=png", data};
    std::string whole = sandbox::encode_request_head(s) + "\x01\x02\x03";
    sandbox::Request r;
    auto body = std::span(reinterpret_cast<const uint8_t*>(whole.data()) + 4, whole.size() - 4);
    ASSERT_TRUE(sandbox::parse_request(body, sandbox::picture_caps, &r));
    EXPECT_EQ(r.kind, 7);
    EXPECT_EQ(r.source, 9);
    EXPECT_EQ(r.timeout_ms, 5000u);
    EXPECT_EQ(r.max_input, 100u);
    EXPECT_EQ(r.max_answer, 200u);
    EXPECT_EQ(r.name, "label");
    EXPECT_EQ(r.text, "size=3\next=png");
    EXPECT_EQ(r.data, data);

    // Broken requests: each rule once.
    struct Case {
        const char* what;
        size_t cut; // bytes dropped from the end
        size_t at;  // a byte to change (0: none)
        uint8_t value;
    } cases[] = {
        {"one byte short", 1, 0, 0},
        {"name length past the end", 0, 4 + 16, 250},
        {"name length over 256", 0, 4 + 17, 2},
        {"data length one more", 0, whole.size() - 7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string b = whole.substr(4, whole.size() - 4 - c.cut);
        if (c.at) b[c.at - 4] = char(c.value);
        EXPECT_FALSE(sandbox::parse_request(bytes_of(b), sandbox::picture_caps, &r));
    }
    EXPECT_FALSE(sandbox::parse_request(body, sandbox::Request_Caps{1000, 2}, &r))
        << "data over the helper's cap";
}

TEST(Wire, AnswerFields) {
    struct Case {
        const char* text;
        const char* key;
        const char* want;
    } cases[] = {
        {"w=1\nh=2", "h", "2"},  {"w=1\nw=2", "w", "1"}, {"=x\nw=3", "", ""},
        {"w=4\r\n", "w", "4\r"}, {"nothing", "w", ""},   {"wide=1\nw=5", "w", "5"},
    };
    for (const Case& c : cases) EXPECT_EQ(sandbox::answer_field(c.text, c.key), c.want) << c.text;
    struct Err {
        const char* text;
        int want;
    } errs[] = {{"err=15", 15},  {"err=16", 10},          {"err=x", 10},
                {"w=1", 10},     {"a=1\nerr=3", 3},       {"err=015", 15},
                {"err=0003", 3}, {"err=99999999999", 10}, {"err=", 10}};
    for (const Err& e : errs) EXPECT_EQ(sandbox::answer_err(e.text), e.want) << e.text;
}

// A helper's messages held in memory; fetch replies collected.
struct Memory_Channel {
    std::string in;
    size_t at = 0;
    std::string written;
    static Status read(void* ctx, uint8_t* buf, size_t n) {
        auto* m = static_cast<Memory_Channel*>(ctx);
        if (m->in.size() - m->at < n) return Status::Crashed;
        std::memcpy(buf, m->in.data() + m->at, n);
        m->at += n;
        return Status::Ok;
    }
    static bool write(void* ctx, const uint8_t* buf, size_t n) {
        static_cast<Memory_Channel*>(ctx)->written.append(reinterpret_cast<const char*>(buf), n);
        return true;
    }
};

std::string le32(uint32_t v) {
    uint8_t b[4];
    base::store_le32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

std::string answer_msg(uint16_t status, uint8_t flag, const std::string& data,
                       const std::string& text, int text_len_off = 0) {
    std::string m = le32(uint32_t(12 + data.size() + text.size())) + "A";
    m += char(status & 0xff);
    m += char(status >> 8);
    m += char(flag);
    m +=
        le32(uint32_t(data.size())) + data + le32(uint32_t(int(text.size()) + text_len_off)) + text;
    return m;
}

std::string fetch_msg(const std::string& off, const std::string& count) {
    std::string m = le32(uint32_t(7 + off.size() + count.size())) + "F";
    m += std::string("\x03\x00", 2);
    m += char(off.size()) + std::string(1, '\0') + char(count.size()) + std::string(1, '\0');
    return m + off + count;
}

sandbox::Fetch_Result serve_fetch(void*, uint16_t, uint16_t tag, std::string_view off,
                                  std::string_view count) {
    std::string s = "tag" + std::to_string(tag) + ":" + std::string(off) + "+" + std::string(count);
    return {true, {s.begin(), s.end()}};
}

TEST(Wire, ParentReadsAnswers) {
    Job_Spec spec;
    spec.max_answer = 100;
    sandbox::Fetcher fetcher{nullptr, serve_fetch, 2, 1000};
    struct Case {
        const char* what;
        std::string stream;
        Status want;
    } cases[] = {
        {"plain answer", answer_msg(3, 1, "abc", "w=1"), Status::Ok},
        {"status 7", answer_msg(7, 0, "", ""), Status::Bad_Answer},
        {"flag 2", answer_msg(0, 2, "", ""), Status::Bad_Answer},
        {"text length one more than the frame", answer_msg(0, 0, "ab", "xy", 1),
         Status::Bad_Answer},
        {"text length one less", answer_msg(0, 0, "ab", "xy", -1), Status::Bad_Answer},
        {"data over max answer", answer_msg(0, 0, std::string(101, 'd'), ""), Status::Bad_Answer},
        {"frame under 12", le32(11) + "A" + std::string(7, '\0'), Status::Bad_Answer},
        {"unknown type", le32(12) + "Z", Status::Bad_Answer},
        {"cut short", answer_msg(0, 0, "abc", "t").substr(0, 14), Status::Crashed},
        {"fetch then answer", fetch_msg("10", "5") + answer_msg(0, 0, "", "ok"), Status::Ok},
        {"three fetches, two allowed",
         fetch_msg("0", "1") + fetch_msg("1", "1") + fetch_msg("2", "1") + answer_msg(0, 0, "", ""),
         Status::Bad_Answer},
        {"fetch texts disagree with the frame",
         le32(9) + "F" + std::string("\x03\x00\x01\x00\x02\x00", 6) + "1", Status::Bad_Answer},
        {"fetch frame too long", le32(520) + "F", Status::Bad_Answer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Memory_Channel m{c.stream};
        sandbox::Channel ch{&m, Memory_Channel::read, Memory_Channel::write};
        Answer a;
        EXPECT_EQ(sandbox::read_message(ch, spec, fetcher, &a), c.want);
        if (c.want != Status::Ok) { EXPECT_TRUE(a.data.empty()); }
    }
    // The answer's own fields, and the fetch reply on the helper's input.
    Memory_Channel m{fetch_msg("10", "5") + answer_msg(3, 1, "abc", "w=1")};
    sandbox::Channel ch{&m, Memory_Channel::read, Memory_Channel::write};
    Answer a;
    ASSERT_EQ(sandbox::read_message(ch, spec, fetcher, &a), Status::Ok);
    EXPECT_EQ(a.status, Status::Damaged);
    EXPECT_TRUE(a.flag);
    EXPECT_EQ(std::string(a.data.begin(), a.data.end()), "abc");
    EXPECT_EQ(a.text, "w=1");
    EXPECT_EQ(m.written, std::string("\x01", 1) + le32(9) + "tag3:10+5");
}

// Large data arrives whole, with no memory given for it, with less than it needs and with
// more (holding older bytes), which it then takes in place.
TEST(Wire, LargeAnswerDataArrivesWhole) {
    for (size_t n : {size_t(1) << 20, (size_t(1) << 20) + 1, size_t(3) << 20})
        for (size_t room : {size_t(0), n / 2, n + 4096}) {
            SCOPED_TRACE(testing::Message() << n << " into " << room);
            std::string data(n, '\0');
            for (size_t i = 0; i < n; i++) data[i] = char(i * 7 + i / 4096);
            Memory_Channel m{answer_msg(0, 0, data, "t")};
            sandbox::Channel ch{&m, Memory_Channel::read, Memory_Channel::write};
            Answer a;
            a.data.assign(room, 0xEE);
            const uint8_t* held = a.data.data();
            ASSERT_EQ(sandbox::read_message(ch, Job_Spec{}, sandbox::Fetcher{}, &a), Status::Ok);
            EXPECT_TRUE(std::string(a.data.begin(), a.data.end()) == data);
            EXPECT_EQ(a.text, "t");
            if (room >= n) { EXPECT_EQ(a.data.data(), held); }
        }
}

TEST(Wire, PictureAnswerChecks) {
    struct Case {
        const char* text;
        size_t bytes;
        bool ok;
    } cases[] = {
        {"w=2\nh=3", 24, true},          {"w=2\nh=3", 23, false},      {"w=0\nh=3", 0, false},
        {"w=1234567890\nh=1", 0, false}, {"w=7000\nh=7000", 0, false}, {"h=3", 12, false},
        {"w=+2\nh=3", 24, false},
    };
    for (const Case& c : cases) {
        Answer a;
        a.text = c.text;
        a.data.resize(c.bytes);
        int64_t w = 0, h = 0;
        EXPECT_EQ(sandbox::picture_answer_valid(a, &w, &h), c.ok) << c.text << " " << c.bytes;
    }
}

// ---- confinement ----

std::string run_probe(bool refuse_landlock) {
    std::vector<std::string> env = {"KIVO_SANDBOX_HELPER=probe", "PATH=/usr/bin:/bin"};
    if (refuse_landlock) env.push_back("KIVO_SANDBOX_REFUSE_LANDLOCK=1");
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    pid_t pid = 0;
    std::vector<std::string> argv = {self_exe()};
    EXPECT_TRUE(proc::spawn(argv, &env, {}, -1, p[1], -1, &pid));
    close(p[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(p[0]);
    int st;
    waitpid(pid, &st, 0);
    return out;
}

TEST(Confine, CallsRefusedWithAndWithoutLandlock) {
    // What each call gives inside the picture helper's sandbox: landlock on, then refused.
    struct Row {
        const char* call;
        int with_landlock;
        int without;
    } rows[] = {
        {"open_passwd", EACCES, EACCES},
        {"open_lib", 0, EACCES},
        {"create_tmp", EACCES, EACCES},
        {"socket", EPERM, EPERM},
        {"connect", EPERM, EPERM},
        {"socketpair", EPERM, EPERM},
        {"execve", EPERM, EPERM},
        {"fork", EPERM, EPERM},
        {"clone3", ENOSYS, ENOSYS},
        {"kill_parent", EPERM, EPERM},
        {"kill_self", 0, 0},
        {"mkdir", EPERM, EPERM},
        {"thread", 0, 0},
    };
    const std::string level = sanitized() ? "1" : "2";
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "landlock refused" : "landlock on");
        std::string want = "level " + level + "\n";
        for (const Row& r : rows)
            want += std::string(r.call) + " " +
                    std::to_string(refuse ? r.without : r.with_landlock) + "\n";
        EXPECT_EQ(run_probe(refuse), want);
    }
}

TEST(Confine, FilterShape) {
    // Architecture check first, the default last: every call not listed fails with EPERM.
    std::vector<sock_filter> p = sandbox::filter_program(true, 1234, false);
    ASSERT_GT(p.size(), 150u);
    EXPECT_EQ(p[0].k, 4u);
    EXPECT_EQ(p[1].k, 0xC000003Eu);
    EXPECT_EQ(p[2].k, SECCOMP_RET_KILL_PROCESS);
    EXPECT_EQ(p.back().k, SECCOMP_RET_ERRNO | EPERM);
    EXPECT_EQ(sandbox::filter_program(true, 1234, true).size(), p.size() + 6) << "socketpair rule";
}

// ---- the pool ----

struct Test_Pool {
    sandbox::Pool pool;
    explicit Test_Pool(const char* mode = "serve", int64_t mem_mib = 0,
                       std::vector<std::string> argv = {}) {
        sandbox::Pool_Config config;
        config.env = {std::string("KIVO_SANDBOX_HELPER=") + mode, "PATH=/usr/bin:/bin"};
        config.fetcher.fetch = [](void* ctx, uint16_t, uint16_t, std::string_view off,
                                  std::string_view count) {
            auto* src = static_cast<std::string*>(ctx);
            size_t o = std::stoul(std::string(off)), n = std::stoul(std::string(count));
            if (o > src->size()) return sandbox::Fetch_Result{};
            std::string part = src->substr(o, n);
            return sandbox::Fetch_Result{true, {part.begin(), part.end()}};
        };
        config.fetcher.ctx = &fetch_source;
        if (argv.empty()) argv = {self_exe()};
        EXPECT_TRUE(sandbox::pool_make(pool, argv, 1, sandbox::Pool_Options{mem_mib}, config));
    }
    ~Test_Pool() { sandbox::pool_free(pool); }
    Status run(uint16_t kind, std::string data = "", int64_t ms = 5000, Answer* out = nullptr) {
        Job_Spec spec;
        spec.kind = kind;
        spec.text = "size=" + std::to_string(data.size());
        spec.data = std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        spec.max_input = 1000;
        Answer a;
        Status s = sandbox::job_make(pool, "", spec, base::monotonic_ns() + ms * 1000000, &a);
        if (out) *out = std::move(a);
        return s;
    }
    std::string fetch_source;
};

bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Pool, EmptyArgumentListMakesNoPool) {
    sandbox::Pool pool;
    EXPECT_FALSE(sandbox::pool_make(pool, {}, 1, {}, {}));
    EXPECT_EQ(pool.state, nullptr);
    sandbox::pool_free(pool);
    Answer a;
    EXPECT_EQ(sandbox::job_make(pool, "", Job_Spec{}, 0, &a), Status::Closing);
}

TEST(Pool, HelperReusedAndReplacedAfterFailures) {
    Test_Pool t;
    Answer a;
    ASSERT_EQ(t.run(Echo, "hello", 5000, &a), Status::Ok);
    EXPECT_EQ(std::string(a.data.begin(), a.data.end()), "hello");
    pid_t first = sandbox::pool_helper_pid(t.pool);
    ASSERT_GT(first, 0);
    ASSERT_EQ(t.run(Echo, "again"), Status::Ok);
    EXPECT_EQ(sandbox::pool_helper_pid(t.pool), first) << "one process for both jobs";

    // kill -9 between jobs: the next request is served by a new helper.
    kill(first, SIGKILL);
    usleep(50000);
    ASSERT_EQ(t.run(Echo, "after kill", 5000, &a), Status::Ok);
    EXPECT_EQ(std::string(a.data.begin(), a.data.end()), "after kill");
    pid_t second = sandbox::pool_helper_pid(t.pool);
    EXPECT_NE(second, first);

    // Each failure retires the helper; the job after it succeeds on a fresh one.
    struct Case {
        uint16_t kind;
        int64_t ms;
        Status want;
    } cases[] = {
        {Die, 5000, Status::Crashed},
        {Hang, 300, Status::Timeout},
        {Garbled, 5000, Status::Bad_Answer},
        {Stray, 5000, Status::Ok}, // the stray byte retires it before the next job
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        pid_t before = sandbox::pool_helper_pid(t.pool);
        EXPECT_EQ(t.run(c.kind, "", c.ms), c.want);
        usleep(50000);
        EXPECT_EQ(t.run(Echo, "x"), Status::Ok);
        pid_t now = sandbox::pool_helper_pid(t.pool);
        EXPECT_NE(now, before);
        if (before) { EXPECT_TRUE(process_gone(before)) << "no helper left behind"; }
    }
    EXPECT_EQ(t.run(Echo, std::string(1001, 'x')), Status::Too_Large);
    EXPECT_EQ(t.run(99), Status::Unsupported);
}

TEST(Pool, HelperInheritsOnlyItsPipes) {
    // A descriptor of ours without close-on-exec reaches the child, but not past the lock-in.
    int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    Test_Pool t;
    Answer a;
    ASSERT_EQ(t.run(Fds, "", 5000, &a), Status::Ok);
    EXPECT_EQ(a.text, "open=0,1,2,");
    close(leaked);
}

// The list is the helper's whole environment; an empty list gives it none of ours.
TEST(Pool, HelperEnvironmentIsTheListAlone) {
    kivo_test::Temp_Dir dir;
    kivo_test::Env_Scope secret("KIVO_TEST_SECRET", "token");
    struct Case {
        std::vector<std::string> env;
        std::string want;
    } cases[] = {
        {{}, ""},
        {{"LANG=C.UTF-8", "HOME=/nowhere"}, std::string("LANG=C.UTF-8\0HOME=/nowhere\0", 27)},
    };
    for (const Case& c : cases) {
        const std::string out = dir.path + "/environ";
        unlink(out.c_str());
        // The handshake, the environment the helper started with, then it only listens.
        const std::string script =
            "printf 'KLSB\\001\\001\\000\\000KLPV\\001\\000\\000\\000'; /bin/cat /proc/$$/environ > " +
            out + "; exec /bin/sleep 10";
        sandbox::Pool pool;
        sandbox::Pool_Config config;
        config.env = c.env;
        ASSERT_TRUE(sandbox::pool_make(pool, {"/bin/sh", "-c", script}, 1, {}, config));
        Job_Spec spec;
        Answer a;
        EXPECT_EQ(sandbox::job_make(pool, "", spec, base::monotonic_ns() + 300000000, &a),
                  Status::Timeout);
        sandbox::pool_free(pool);
        std::ifstream f(out, std::ios::binary);
        std::stringstream got;
        got << f.rdbuf();
        EXPECT_EQ(got.str(), c.want);
    }
}

TEST(Pool, WriteToAHelperThatNeverReadsEndsAtTheDeadline) {
    // More than a pipe holds: the write blocks until the watch kills the helper.
    Test_Pool t("deaf");
    std::string big(1 << 20, 'x');
    Job_Spec spec;
    spec.kind = Echo;
    spec.data = std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size());
    Answer a;
    int64_t t0 = base::monotonic_ns();
    EXPECT_EQ(sandbox::job_make(t.pool, "", spec, t0 + 300000000, &a), Status::Timeout);
    EXPECT_LT(base::monotonic_ns() - t0, int64_t(3) * 1000000000);
    EXPECT_EQ(sandbox::pool_helper_pid(t.pool), 0);
}

TEST(Pool, MemoryCeiling) {
    Test_Pool t("serve", 128);
    EXPECT_EQ(t.run(Hog, "", 10000), Status::Over_Memory);
    EXPECT_EQ(t.run(Echo, "x"), Status::Ok);
}

TEST(Pool, RefusedHelpers) {
    struct Case {
        const char* mode;
        std::vector<std::string> argv;
    } cases[] = {
        {"level0", {}},
        {"version2", {}},
        {"serve", {"/nonexistent/kivo-helper"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Test_Pool t(c.mode, 0, c.argv);
        EXPECT_EQ(t.run(Echo, "x"), Status::Not_Started);
        // Within 10 s of a failed start no new helper is tried.
        int64_t t0 = base::monotonic_ns();
        EXPECT_EQ(t.run(Echo, "x"), Status::Not_Started);
        EXPECT_LT(base::monotonic_ns() - t0, int64_t(200) * 1000000);
        EXPECT_EQ(sandbox::pool_helper_pid(t.pool), 0);
    }
}

TEST(Pool, QueuedDeadlineAndClosing) {
    Test_Pool t;
    ASSERT_EQ(t.run(Echo, "warm"), Status::Ok);
    // A job queued behind a hanging one whose own deadline passes meanwhile never reaches the
    // helper.
    Status hang = Status::Ok;
    std::thread a([&] { hang = t.run(Hang, "", 400); });
    usleep(100000);
    Answer queued;
    EXPECT_EQ(t.run(Echo, "late", 100, &queued), Status::Timeout);
    EXPECT_EQ(queued.text, "queued=1\n");
    a.join();
    EXPECT_EQ(hang, Status::Timeout);

    // Freeing the pool ends a waiting caller with Closing.
    Status waiting = Status::Ok;
    std::thread b([&] { waiting = t.run(Hang, "", 20000); });
    usleep(200000);
    sandbox::pool_free(t.pool);
    b.join();
    EXPECT_EQ(waiting, Status::Closing);
    Answer after;
    EXPECT_EQ(sandbox::job_make(t.pool, "", Job_Spec{}, 0, &after), Status::Closing);
}

TEST(Pool, FetchesThroughTheParent) {
    Test_Pool t;
    t.fetch_source = "0123456789abcdefghijklmnopqrstuvwxyz";
    Answer a;
    // The job's data is empty: the helper reads the input through fetches of 7 bytes.
    Job_Spec spec;
    spec.kind = Fetch_All;
    spec.text = "size=" + std::to_string(t.fetch_source.size());
    ASSERT_EQ(sandbox::job_make(t.pool, "", spec, base::monotonic_ns() + 5000000000, &a),
              Status::Ok);
    EXPECT_EQ(std::string(a.data.begin(), a.data.end()), t.fetch_source);
    EXPECT_EQ(a.text, "eof=0");
}

TEST(Pool, PictureDecodedInsideTheSandbox) {
    kivo_test::Temp_Dir dir;
    std::string png = dir.path + "/p.png";
    std::string cmd = "/usr/bin/convert -size 7x5 gradient:red-blue -alpha set -channel A "
                      "-evaluate set 50% +channel " +
                      png + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ImageMagick's convert did not run";
    std::ifstream in(png, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());

    Test_Pool t;
    Job_Spec spec;
    spec.kind = sandbox::kind_picture;
    spec.timeout_ms = 5000;
    spec.max_input = uint32_t(file.size());
    spec.max_answer = 160000000;
    spec.data = std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    Answer a;
    ASSERT_EQ(sandbox::job_make(t.pool, png, spec, base::monotonic_ns() + 5000000000, &a),
              Status::Ok);
    int64_t w = 0, h = 0;
    ASSERT_TRUE(sandbox::picture_answer_valid(a, &w, &h)) << a.text;
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    // The same pixels as a decode in this process.
    image::Image_Result local = image::decode(spec.data, base::heap_allocator());
    ASSERT_TRUE(local);
    EXPECT_EQ(0, std::memcmp(local.value().pixels.data, a.data.data(), a.data.size()));
    image::decoded_image_free(local.value());
    spec.data = std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size() / 2);
    EXPECT_EQ(sandbox::job_make(t.pool, png, spec, base::monotonic_ns() + 5000000000, &a),
              Status::Damaged);

    // The multi-call tool's picture helper, as the terminal's pool starts it.
    std::string tool = std::string(KIVO_BIN_DIR) + "/kivotool";
    if (access(tool.c_str(), X_OK) != 0) return;
    Test_Pool kt("serve", 0, {tool, "--picture-helper"});
    spec.data = std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    ASSERT_EQ(sandbox::job_make(kt.pool, png, spec, base::monotonic_ns() + 5000000000, &a),
              Status::Ok);
    ASSERT_TRUE(sandbox::picture_answer_valid(a, &w, &h)) << a.text;
    EXPECT_EQ(w * h, 35);

    // The program's picture pool, as a terminal's picture decoder.
    EXPECT_FALSE(sandbox::picture_pool_set_tools(dir.path));
    ASSERT_TRUE(sandbox::picture_pool_set_tools(KIVO_BIN_DIR));
    uint8_t* px = nullptr;
    ASSERT_TRUE(sandbox::picture_decode(spec.data, base::heap_allocator(), &px, &w, &h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    image::Image_Result again = image::decode(spec.data, base::heap_allocator());
    ASSERT_TRUE(again);
    EXPECT_EQ(0, std::memcmp(again.value().pixels.data, px, size_t(w * h * 4)));
    image::decoded_image_free(again.value());
    base::mem_free(base::heap_allocator(), px, size_t(w * h * 4));
    EXPECT_FALSE(sandbox::picture_decode(spec.data.first(40), base::heap_allocator(), &px, &w, &h));
    EXPECT_EQ(px, nullptr);
    sandbox::picture_pool_free();
}

// The terminal's decode through a helper's pool refuses answers that do not check out, and
// without a tools folder no pool is made.
TEST(Pool, PictureDecodeRefusesWhatDoesNotCheckOut) {
    kivo_test::Temp_Dir dir;
    ASSERT_EQ(symlink(self_exe().c_str(), (dir.path + "/kivotool").c_str()), 0);
    sandbox::Picture_Helper h;
    h.tools_dir = dir.path;
    struct Case {
        const char* request;
        bool ok;
        int64_t w, h;
    } cases[] = {{"ten", false, 0, 0}, {"short", false, 0, 0}, {"png", true, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        uint8_t* px = reinterpret_cast<uint8_t*>(&h); // set to null on every way out
        int64_t w = -1, ht = -1;
        const std::string_view req = c.request;
        EXPECT_EQ(sandbox::picture_helper_decode(
                      h, std::span(reinterpret_cast<const uint8_t*>(req.data()), req.size()),
                      base::heap_allocator(), &px, &w, &ht),
                  c.ok);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(ht, c.h);
        if (!c.ok) {
            EXPECT_EQ(px, nullptr);
            continue;
        }
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
        base::mem_free(base::heap_allocator(), px, 4);
    }
    sandbox::picture_helper_free(h);
    // No tools folder: no pool, and no second try; a folder without the program: no picture.
    for (const std::string& tools : {std::string(), dir.path + "/nowhere"}) {
        SCOPED_TRACE(tools);
        sandbox::Picture_Helper none;
        none.tools_dir = tools;
        uint8_t* px = nullptr;
        int64_t w = 0, ht = 0;
        const uint8_t one[1] = {0};
        EXPECT_FALSE(
            sandbox::picture_helper_decode(none, one, base::heap_allocator(), &px, &w, &ht));
        EXPECT_TRUE(none.started);
        EXPECT_EQ(none.ready, !tools.empty());
        sandbox::picture_helper_free(none);
    }
}

// ---- the media helper's side ----

// Writes bytes into a pipe from a thread; the write end stays open until the object goes, so
// a reader that wants more blocks rather than seeing the end. The read end closes first, so a
// writer the reader left behind fails rather than waits.
struct Pipe_Feed {
    int fds[2] = {-1, -1};
    std::thread writer;
    explicit Pipe_Feed(std::string bytes) {
        signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(pipe(fds), 0);
        writer = std::thread(
            [this, b = std::move(bytes)] { sandbox::write_all(fds[1], b.data(), b.size()); });
    }
    ~Pipe_Feed() {
        close(fds[0]);
        writer.join();
        close(fds[1]);
    }
};

TEST(Media, RequestLimits) {
    const size_t mib = size_t(1) << 20;
    auto request = [](size_t name, size_t text, size_t data) {
        static std::vector<uint8_t> bytes;
        bytes.assign(data, 0x5a);
        Job_Spec s;
        s.kind = 8;
        s.name = std::string(name, 'n');
        s.text = std::string(text, 't');
        s.data = bytes;
        return sandbox::encode_request_head(s) + std::string(bytes.begin(), bytes.end());
    };
    // The largest request there can be (name 256, text 1 MiB, data 32 MiB) is read whole; data
    // one byte over 32 MiB is the picture helper's, not the media helper's.
    struct Case {
        const char* what;
        size_t name, text, data;
        bool media, picture;
    } cases[] = {
        {"the largest request", 256, mib, 32 * mib, true, true},
        {"data over 32 MiB", 0, 0, 32 * mib + 1, false, true},
        {"an empty request", 0, 0, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = request(c.name, c.text, c.data);
        for (bool media : {true, false}) {
            Pipe_Feed feed(bytes);
            sandbox::Request r;
            EXPECT_EQ(sandbox::read_request(
                          feed.fds[0], media ? sandbox::media_caps : sandbox::picture_caps, &r),
                      media ? c.media : c.picture);
            if (media ? c.media : c.picture) { EXPECT_EQ(r.data.size(), c.data); }
        }
    }
    // Lengths outside 20 to 34,603,296 are refused as soon as they are read, before any byte
    // of the body (the writer never sends one, nor closes).
    for (uint32_t length : {0u, 19u, 34603297u, 0xffffffffu}) {
        SCOPED_TRACE(length);
        Pipe_Feed feed(le32(length));
        sandbox::Request r;
        EXPECT_FALSE(sandbox::read_request(feed.fds[0], sandbox::media_caps, &r));
    }
    EXPECT_EQ(sandbox::media_caps.max_length, 34603296u);
}

} // namespace
