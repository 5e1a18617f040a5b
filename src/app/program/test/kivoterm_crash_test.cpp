// The crash report's whole road under Xvfb: a crash on purpose leaves a raw record, the next
// start makes it a report, offers it on its page and (with the test's automatic yes) sends it
// to a loopback report server written in Python, which records every request. The sent bytes
// are checked: the proof of work against Python's hashlib, the log free of the user's and
// computer's names, e-mail addresses and file names; the folder's markers and ledger; a second
// start offers nothing; a ticket asking for 31 bits gets no upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/file.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/xvfb.h"
#include "test/support/report_server.h"
#include "test/support/run.h"

namespace {

namespace fs = std::filesystem;
using kivo_test::Child;
using kivo_test::finish;
using kivo_test::Homes;
using kivo_test::Ran;
using kivo_test::wait_for;
using kivo_test::Words;

// Checks an upload with Python: the nonce is the smallest with 8 leading zero bits of
// sha256(ticket ":" n), and the report's text holds none of the given words. Prints "ok" or why
// not.
constexpr const char* upload_check = R"(import hashlib, json, sys
body = json.loads(open(sys.argv[1], "rb").read())
def zeros(n):
    d = hashlib.sha256(("%s:%d" % (body["ticket"], n)).encode()).digest()
    bits = 0
    for b in d:
        if b == 0:
            bits += 8
            continue
        bits += 8 - b.bit_length()
        break
    return bits
n = int(body["nonce"])
bad = []
if str(n) != body["nonce"]: bad.append("nonce text")
if zeros(n) < 8: bad.append("nonce too few bits")
if any(zeros(k) >= 8 for k in range(n)): bad.append("a smaller nonce qualifies")
if body["kind"] != "crash" or body["version"] != "1.0.1" or body["x_ref"] != "": bad.append("fields")
text = json.dumps(body["report"], ensure_ascii=False).lower()
for word in sys.argv[2:]:
    if word.lower() in text: bad.append("holds " + word)
if "<email>" not in text or "<user>" not in text: bad.append("no placeholders")
print("ok" if not bad else ", ".join(bad))
)";

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

std::string stem_of_report(const std::string& dir) {
    for (const std::string& n : names_in(dir))
        if (n.starts_with("crash-") && n.ends_with(".json")) return n.substr(0, n.size() - 5);
    return {};
}

bool thread_named(pid_t pid, const std::string& name) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(task, ec))
        if (kivo_test::file_text(e.path().string() + "/comm") == name + "\n") return true;
    return false;
}

struct Window_Run {
    Child child;
    bool running = false;
    Window_Run(const Homes& h, const kivo_test::Xvfb& x, const Words& env) {
        Words e = {"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh"};
        e.insert(e.end(), env.begin(), env.end());
        child = kivo_test::start({}, h.env(e), h.home.path);
        running = true;
    }
    Ran end() {
        running = false;
        kill(child.pid, SIGTERM);
        return finish(child);
    }
    ~Window_Run() {
        if (running) end();
    }
};

TEST(KivotermCrash, ReportOfferedSentOnceAndScrubbed) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    Homes h;
    const std::string crashes = h.home.path + "/state/crashes";
    // The crash, with the user's and the computer's names in the environment for its log.
    Ran crashed = finish(kivo_test::start(
        {"--crash-test", "null"}, h.env({"USER=annlee", "HOSTNAME=mirrorbox"}), h.home.path));
    ASSERT_EQ(crashed.status, 139) << crashed.err;
    kivo_test::Report_Server server(h.run.path, "{\"ticket\":\"t1\",\"bits\":8}");
    ASSERT_FALSE(server.address.empty());
    const Words env = {"KIVOTERM_CRASH_API=" + server.address, "KIVOTERM_CRASH_AUTO=send",
                       "USER=annlee", "HOSTNAME=mirrorbox"};
    std::string stem;
    {
        Window_Run w(h, x, env);
        ASSERT_TRUE(
            wait_for([&] { return server.requests().find("POST ") != std::string::npos; }, 90000))
            << server.requests();
        ASSERT_TRUE(wait_for(
            [&] {
                return !(stem = stem_of_report(crashes)).empty() &&
                       fs::exists(crashes + "/" + stem + ".sent");
            },
            20000));
        // The thread that presents the frames is named for the watchdog's reports.
        EXPECT_TRUE(thread_named(w.child.pid, "present"));
        // The page logs the send on its next frame.
        const std::string early =
            kivo_test::read_until(w.child.err, "kivoterm: crash card: sent\n", 20000);
        const std::string err = early + w.end().err;
        EXPECT_NE(err.find("kivoterm: crash card: auto send\n"), std::string::npos) << err;
        EXPECT_NE(err.find("kivoterm: crash card: sent\n"), std::string::npos) << err;
    }
    // One ticket, one upload, in that order.
    const std::string req = server.requests();
    const size_t get = req.find("GET /ticket 0\n"), post = req.find("POST / ");
    ASSERT_NE(get, std::string::npos) << req;
    ASSERT_NE(post, std::string::npos) << req;
    EXPECT_LT(get, post);
    EXPECT_EQ(req.find("POST ", post + 1), std::string::npos) << req;
    const size_t body_at = req.find('\n', post) + 1;
    const std::string body = req.substr(body_at, req.size() - body_at - 1);
    const std::string body_file = h.run.path + "/upload.json";
    const std::string check_file = h.run.path + "/check.py";
    ASSERT_TRUE(base::write_file_atomic(body_file, body, 0644));
    ASSERT_TRUE(base::write_file_atomic(check_file, upload_check, 0644));
    const std::string home_base = fs::path(h.home.path).filename();
    EXPECT_EQ(kivo_test::command_output("python3 " + check_file + " " + body_file +
                                        " annlee mirrorbox " +
                                        "ann.lee@example.com 'secret plans' " + home_base),
              "ok\n")
        << body;
    // The report sent is the one stored, byte for byte.
    EXPECT_NE(
        body.find(",\"report\":" + kivo_test::file_text(crashes + "/" + stem + ".json") + "}"),
        std::string::npos);
    // The folder: the report, its markers and the ledger's line.
    for (const char* suffix : {".json", ".txt", ".asked", ".send", ".sent"})
        EXPECT_TRUE(fs::exists(crashes + "/" + stem + suffix)) << suffix;
    EXPECT_EQ(kivo_test::file_text(crashes + "/" + stem + ".asked"), "shown\n");
    EXPECT_EQ(kivo_test::file_text(crashes + "/" + stem + ".send"), "yes\n");
    EXPECT_EQ(kivo_test::file_text(crashes + "/" + stem + ".sent"), "sent\n");
    const std::string ledger = kivo_test::file_text(crashes + "/asked.log");
    EXPECT_TRUE(std::regex_match(ledger, std::regex("[0-9a-f]{12} [0-9]{10}\n"))) << ledger;
    // A second start offers nothing and sends nothing: its page never comes up, although its
    // automatic answer would send at once. A record another program of the family left is made
    // a report by that start (which shows when its offer ran) and is passed over unmarked.
    ASSERT_TRUE(base::write_file_atomic(crashes + "/crash-20261219-000000-1.raw",
                                        "crashreport-raw 1\nproduct: Zerk\nversion: 1.0.2\n"
                                        "program: zerk\nkind: crash\ncode: signal 11\n",
                                        0600));
    {
        Window_Run w(h, x, env);
        ASSERT_TRUE(
            wait_for([&] { return fs::exists(crashes + "/crash-20261219-000000-1.json"); }, 90000));
        // The offer's threads end once it chose nothing; a page would then come up at the next
        // frame and answer itself 0.7 s later.
        EXPECT_TRUE(wait_for(
            [&] {
                return !thread_named(w.child.pid, "crash offer") &&
                       !thread_named(w.child.pid, "crash folder");
            },
            30000));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        Ran r = w.end();
        EXPECT_EQ(r.err.find("crash card"), std::string::npos) << r.err;
    }
    EXPECT_EQ(server.requests(), req);
    EXPECT_EQ(kivo_test::file_text(crashes + "/asked.log"), ledger);
    EXPECT_FALSE(fs::exists(crashes + "/crash-20261219-000000-1.asked"));
}

TEST(KivotermCrash, TooCostlyTicketUploadsNothing) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    Homes h;
    const std::string crashes = h.home.path + "/state/crashes";
    Ran crashed = finish(kivo_test::start({"--crash-test", "abort"}, h.env(), h.home.path));
    ASSERT_EQ(crashed.status, 134) << crashed.err;
    kivo_test::Report_Server server(h.run.path, "{\"ticket\":\"t1\",\"bits\":31}");
    ASSERT_FALSE(server.address.empty());
    Window_Run w(h, x, {"KIVOTERM_CRASH_API=" + server.address, "KIVOTERM_CRASH_AUTO=send"});
    ASSERT_TRUE(wait_for([&] { return server.requests().find("GET /ticket") != std::string::npos; },
                         90000));
    // The refusal is at once: no wait, no proof, no upload; the yes stays for the outbox.
    EXPECT_TRUE(wait_for([&] { return !thread_named(w.child.pid, "crash send"); }, 4000));
    Ran r = w.end();
    EXPECT_EQ(server.requests(), "GET /ticket 0\n\n");
    const std::string stem = stem_of_report(crashes);
    ASSERT_FALSE(stem.empty());
    EXPECT_EQ(kivo_test::file_text(crashes + "/" + stem + ".send"), "yes\n");
    EXPECT_FALSE(fs::exists(crashes + "/" + stem + ".sent"));
    EXPECT_NE(r.err.find("kivoterm: crash card: auto send\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("crash card: sent"), std::string::npos) << r.err;
}

// A scripted run in a home with a report not offered yet: the page comes up, and the run's keys
// still reach the split it drives (the page once took them: the typed line never ran).
TEST(KivotermCrash, ScriptedKeysGoPastTheReportPage) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    Homes h;
    const std::string crashes = h.home.path + "/state/crashes";
    Ran crashed = finish(kivo_test::start({"--crash-test", "null"}, h.env(), h.home.path));
    ASSERT_EQ(crashed.status, 139) << crashed.err;
    const std::string ran = h.run.path + "/ran.txt";
    // The line is typed; the scripted Enter runs it.
    Child c = kivo_test::start({"--fresh", "--type", "echo x >> " + ran, "--keys", "enter"},
                               h.env({"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh"}),
                               h.home.path);
    const bool entered = wait_for([&] { return kivo_test::file_text(ran) == "x\n"; }, 60000);
    std::string stem;
    const bool shown = wait_for(
        [&] {
            return !(stem = stem_of_report(crashes)).empty() &&
                   fs::exists(crashes + "/" + stem + ".asked");
        },
        60000);
    kill(c.pid, SIGTERM);
    Ran r = finish(c);
    EXPECT_TRUE(entered) << kivo_test::file_text(ran) << r.err;
    // The page was up, and nobody answered it.
    ASSERT_TRUE(shown);
    EXPECT_EQ(kivo_test::file_text(crashes + "/" + stem + ".asked"), "shown\n");
    EXPECT_EQ(r.err.find("crash card: declined"), std::string::npos) << r.err;
}

} // namespace
