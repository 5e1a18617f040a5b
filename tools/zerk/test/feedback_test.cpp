// zerk report against a stand-in feedback endpoint on the loopback address (python3): the usage,
// the ticket answers refused (bits 0 and 31), the body of a bug report with its proof of work,
// and a crash report shown, kept without --yes and sent with it; and the note about an earlier
// crash, shown on a terminal only to a run whose script compiled.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "test/support/run.h"

namespace {

namespace fs = std::filesystem;

const std::string k_zerk = std::string(KIVO_BIN_DIR) + "/zerk";
const std::string k_here = std::string(KIVO_SOURCE_DIR) + "/tools/zerk/test";

struct Ran_Report {
    int code;
    std::string out, err;
};

TEST(Report, ToALoopbackEndpoint) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    char tmpl[] = "/tmp/zerk-report-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string d = tmpl;
    fs::create_directories(d + "/crashes");
    std::ofstream(d + "/ticket.json") << "{\"ticket\":\"t1\",\"bits\":8}";
    pid_t peer = fork();
    if (peer == 0) {
        execl("/usr/bin/python3", "python3", (k_here + "/feedback_peer.py").c_str(), d.c_str(),
              nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200 && !fs::exists(d + "/port"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const std::string api =
        "http://127.0.0.1:" + kivo_test::file_text(d + "/port") + "/api/v1/feedback";
    auto zerk = [&](const std::string& words) {
        std::string cmd = "cd " + d + " && env ZERK_TEST=1 ZERK_BUS=off ZERK_CRASH_DIR=" + d +
                          "/crashes ZERK_FEEDBACK_API=" + api + " " + k_zerk + " report " + words +
                          " < /dev/null > out 2> err";
        int status = std::system(cmd.c_str());
        return Ran_Report{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                          kivo_test::file_text(d + "/out"), kivo_test::file_text(d + "/err")};
    };
    const std::string usage =
        "usage: zerk report bug TEXT [--email ADDRESS]   something that is wrong\n"
        "       zerk report idea TEXT [--email ADDRESS]  something Zerk should do\n"
        "       zerk report crash [--yes]                the last crash's report: shown, then "
        "sent if you say yes\n";
    const std::string not_sent = "zerk: it could not be sent just now (perhaps no internet "
                                 "connection); try again later\n";
    struct Case {
        const char* what;
        std::string ticket; // ticket.json for the case; empty: as it is
        std::string words;
        int code;
        std::string out, err;
    };
    const Case cases[] = {
        {"no words", "", "", 2, "", usage},
        {"another word", "", "praise it", 2, "", usage},
        {"no text", "", "bug", 2, "", usage},
        {"only an address", "", "bug --email me@example.com", 2, "", usage},
        {"bits 0 refused", "{\"ticket\":\"t0\",\"bits\":0}", "bug it broke", 1, "", not_sent},
        {"bits 31 refused", "{\"ticket\":\"t0\",\"bits\":31}", "bug it broke", 1, "", not_sent},
        {"no ticket", "{\"bits\":4}", "bug it broke", 1, "", not_sent},
        {"sent with its proof of work", "{\"ticket\":\"t1\",\"bits\":12}",
         "idea a --email ' me@example.com ' b --email", 0, "Sent. Thank you.\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.ticket.empty()) std::ofstream(d + "/ticket.json") << c.ticket;
        Ran_Report r = zerk(c.words);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // Only the last case reached the endpoint.
    std::string posted = kivo_test::file_text(d + "/posted");
    EXPECT_EQ(posted.substr(0, posted.find("\"nonce\"")),
              "{\"kind\":\"idea\",\"message\":\"Zerk: a b --email\",\"email\":\"me@example.com\","
              "\"version\":\"Zerk 1.0.2 Linux\",\"ticket\":\"t1\",");
    EXPECT_EQ(posted.substr(posted.find(",\"x_ref\"")), ",\"x_ref\":\"\"}\n");

    // Crash reports: none, then one shown and kept without --yes, then sent with it.
    Ran_Report r = zerk("crash --yes");
    EXPECT_EQ(r.out, "zerk: there is no crash report to send\n");
    // A record as the reporter writes it, with the user's home in its log: the report shown
    // and sent is the scrubbed one.
    std::ofstream(d + "/crashes/crash-1.raw")
        << "crashreport-raw 1\nproduct: Zerk\nversion: 1.0.2\nprogram: zerk\nkind: crash\n"
           "code: signal 11\nframe: /usr/bin/zerk|0x10|run\nlog:\nopened /home/ann/plans.pdf\n";
    r = zerk("crash");
    EXPECT_EQ(r.code, 0);
    const std::string shown = kivo_test::file_text(d + "/crashes/crash-1.txt");
    EXPECT_NE(shown.find("signal 11"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("plans.pdf"), std::string::npos) << shown;
    EXPECT_EQ(r.out, shown + "\n");
    EXPECT_EQ(r.err, "zerk: this is what would be sent. Nothing has been sent. `zerk report crash "
                     "--yes` sends it.\n");
    fs::remove(d + "/posted");
    r = zerk("crash --yes");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, shown + "\nSent. Thank you. It helps us fix this.\n");
    EXPECT_EQ(kivo_test::file_text(d + "/crashes/crash-1.sent"), "sent\n");
    const std::string sent = kivo_test::file_text(d + "/posted");
    EXPECT_EQ(sent.substr(0, 17), "{\"kind\":\"crash\",\"");
    EXPECT_NE(sent.find(kivo_test::file_text(d + "/crashes/crash-1.json")), std::string::npos)
        << sent;
    EXPECT_EQ(sent.find("plans.pdf"), std::string::npos) << sent;
    r = zerk("crash --yes");
    EXPECT_EQ(r.out, "zerk: there is no crash report to send\n");
    kill(peer, SIGTERM);
    waitpid(peer, nullptr, 0);
    fs::remove_all(d);
}

// The note about an earlier crash goes to a terminal (standard error on a pseudo-terminal,
// outside test mode) only once the script has compiled: not for a file that can't be read or
// a script that doesn't compile, which leave the report unmarked.
TEST(Report, CrashNoteOnlyForAScriptThatCompiled) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    char tmpl[] = "/tmp/zerk-note-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string d = tmpl;
    fs::create_directories(d + "/zerk/crashes");
    std::ofstream(d + "/zerk/crashes/crash-1.raw")
        << "crashreport-raw 1\nproduct: Zerk\nversion: 1.0.2\nprogram: zerk\nkind: crash\n"
           "code: signal 11\nframe: /usr/bin/zerk|0x10|run\nlog:\n";
    std::ofstream(d + "/bad.zk") << "let x =\n";
    std::ofstream(d + "/good.zk") << "print(\"ran\")\n";
    const std::string py = "import os,pty,subprocess,sys\n"
                           "m,s=pty.openpty()\n"
                           "subprocess.run(sys.argv[1:],stdin=subprocess.DEVNULL,stderr=s)\n"
                           "os.close(s)\n"
                           "out=b''\n"
                           "while True:\n"
                           "  try: b=os.read(m,4096)\n"
                           "  except OSError: break\n"
                           "  if not b: break\n"
                           "  out+=b\n"
                           "open(sys.argv[0]+'.err','wb').write(out)\n";
    std::ofstream(d + "/on_tty.py") << py;
    const std::string note = "Zerk itself stopped unexpectedly during an earlier run";
    struct Row {
        const char* file;
        bool noted;
    };
    for (const Row& row : {Row{"missing.zk", false}, Row{"bad.zk", false}, Row{"good.zk", true}}) {
        SCOPED_TRACE(row.file);
        const std::string cmd = "cd " + d +
                                " && env -u ZERK_TEST ZERK_BUS=off XDG_STATE_HOME=" + d +
                                " /usr/bin/python3 on_tty.py " + k_zerk + " " + row.file + " > out";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::string err = kivo_test::file_text(d + "/on_tty.py.err");
        EXPECT_EQ(err.find(note) != std::string::npos, row.noted) << err;
        EXPECT_EQ(fs::exists(d + "/zerk/crashes/crash-1.asked"), row.noted);
    }
    EXPECT_EQ(kivo_test::file_text(d + "/out"), "ran\n");
    fs::remove_all(d);
}

} // namespace
