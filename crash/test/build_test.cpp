// Reports from raw records: parsing, signatures, log lines, the panic line, the JSON limit,
// and finalize over a crash folder (reports written, raw records removed, old files cleared).
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <utime.h>

#include "base/file.h"
#include "crash/build.h"
#include "crash/devavuver.h"

namespace fs = std::filesystem;

namespace {

const crashreport::Identity no_one;

crashreport::Report built(const std::string& raw_text) {
    return crashreport::build_report(crashreport::raw_parse(raw_text), no_one);
}

TEST(CrashBuild, ParseAndFrames) {
    crashreport::Raw_Record raw = crashreport::raw_parse(
        "product: A\nproduct: KivoTerm\nno separator\nframe: /usr/lib/libc.so.6|0x29d90|\n"
        "frame: nobar\nframe: C:\\bin\\k.exe|0x10\nframe: /bin/kivoterm|0x5|draw_row\r\n"
        "logcut: 1\nlog:\npart of a line\nnext: line\n");
    EXPECT_EQ(raw.fields["product"], "KivoTerm");
    ASSERT_EQ(raw.frames.size(), 3u);
    EXPECT_EQ(raw.frames[0].module, "libc.so.6");
    EXPECT_EQ(raw.frames[0].offset, "0x29d90");
    EXPECT_EQ(raw.frames[0].function, "");
    EXPECT_EQ(raw.frames[1].module, "k.exe");
    EXPECT_EQ(raw.frames[1].offset, "0x10");
    EXPECT_EQ(raw.frames[2].function, "draw_row");
    EXPECT_TRUE(raw.log_cut);
    EXPECT_EQ(raw.log, "part of a line\nnext: line\n");
    // The cut log loses its first (partial) line.
    crashreport::Report r = crashreport::build_report(raw, no_one);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0], "next: line");
}

// The signature text for the frames, hashed the same way by a report built with those frames.
TEST(CrashBuild, Signatures) {
    auto sig = [](const std::string& raw) { return built(raw).signature; };
    const std::string head = "product: KivoTerm\nprogram: kivoterm\nexception: abort\n";
    // Times, process ids, paths and logs do not matter; offsets are normalised.
    EXPECT_EQ(sig(head + "time: 1\nframe: /a/libc.so.6|0x0029d90|\nlog:\nx\n"),
              sig(head + "time: 2\nframe: /b/libc.so.6|0X29D90|\n"));
    // Function names are normalised: "+0x", " (" and ":digit" cut, case folded.
    EXPECT_EQ(sig(head + "frame: m|0x1|Foo_Bar+0x1c\n"), sig(head + "frame: m|0x2|foo_bar\n"));
    EXPECT_EQ(sig(head + "frame: m|0x1|draw (inlined)\n"), sig(head + "frame: m|0x2|draw\n"));
    EXPECT_EQ(sig(head + "frame: m|0x1|main.x:120\n"), sig(head + "frame: m|0x2|main.x\n"));
    EXPECT_NE(sig(head + "frame: m|0x1|:5\n"), sig(head + "frame: m|0x2|\n"));
    // Own frames alone, and at most six of them.
    std::string own;
    for (int i = 0; i < 6; ++i) own += "frame: /bin/kivoterm|0x1|f" + std::to_string(i) + "\n";
    EXPECT_EQ(sig(head + "frame: /lib/libc.so.6|0x5|\n" + own), sig(head + own));
    EXPECT_EQ(sig(head + own + "frame: /bin/kivoterm|0x1|seventh\n"), sig(head + own));
    // "kivoterm --host" names no module: every frame counts.
    const std::string host = "product: KivoTerm\nprogram: kivoterm --host\n";
    EXPECT_NE(sig(host + "frame: /lib/libc.so.6|0x5|\n" + own), sig(host + own));
    // Without frames: the product and the exception.
    EXPECT_NE(sig(head), sig("product: KivoTerm\nexception: segmentation fault\n"));
    EXPECT_EQ(sig(head).size(), 12u);
}

TEST(CrashBuild, LogMessageAndText) {
    std::string log;
    for (int i = 1; i <= 250; ++i) log += "line " + std::to_string(i) + "\n";
    crashreport::Report r = built("product: K\nlog:\n" + log);
    ASSERT_EQ(r.log.size(), 200u);
    EXPECT_EQ(r.log.front(), "line 51");
    // No log at all: one empty line.
    r = built("product: K\nversion: 1\n");
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_TRUE(crashreport::report_text(r).ends_with("log (last 1 lines):\n\n"));
    // The panic line among the last 12 lines becomes the message, with its folders scrubbed.
    std::string twelve = "x.cpp:1 is no location\n/w/src/a/frame.cpp(57:81) bounds check\n";
    for (int i = 0; i < 10; ++i) twelve += "after\n";
    r = built("log:\n" + twelve);
    EXPECT_EQ(r.message, "frame.cpp(57:81) bounds check");
    r = built("log:\n" + twelve + "one more\ntwo more\n"); // now 13 lines from the end
    EXPECT_EQ(r.message, "");
    r = built("kind: watchdog\nproduct: KivoTerm\nversion: 1.0.1\nexception: hang\ncode: hang\n"
              "detail: the window thread did not answer for 9 s\nframe: /bin/k|0x5|f\n");
    const std::string text = crashreport::report_text(r);
    EXPECT_TRUE(text.starts_with("KivoTerm 1.0.1 found a part of itself stuck (it did not "
                                 "crash)\nsignature: "));
    EXPECT_NE(text.find("\nexception: hang (hang), the window thread did not answer for 9 s\n"
                        "stack:\n  k!f (k+0x5)\n"),
              std::string::npos)
        << text;
}

TEST(CrashBuild, JsonStaysUnderItsLimit) {
    std::string log;
    for (int i = 0; i < 200; ++i)
        log += "l" + std::to_string(i) + " " + std::string(70, 'x') + "\n";
    crashreport::Report r = built("product: K\nlog:\n" + log);
    const std::string json = crashreport::report_json(r);
    EXPECT_LE(json.size(), 12000u);
    EXPECT_TRUE(json.starts_with("{\"schema\":1,\"signature\":\"")) << json.substr(0, 40);
    // The oldest lines go first, an eighth of those left at a time: the first 25 together.
    EXPECT_EQ(json.find("\"l24 "), std::string::npos);
    EXPECT_NE(json.find("\"l199 "), std::string::npos);
    EXPECT_EQ(r.log.size(), 200u); // the report itself keeps them all
}

TEST(CrashBuild, FinalizeAFolder) {
    char t[] = "/tmp/crash-build-XXXXXX";
    const std::string dir = mkdtemp(t);
    auto put = [&](const std::string& name, const std::string& text, int days_old) {
        ASSERT_TRUE(base::write_file_atomic(dir + "/" + name, text, 0600));
        if (days_old) {
            utimbuf times{time(nullptr) - days_old * 86400, time(nullptr) - days_old * 86400};
            utime((dir + "/" + name).c_str(), &times);
        }
    };
    put("crash-1-1.raw",
        "crashreport-raw 1\nproduct: KivoTerm\nversion: 1.0.1\nprogram: kivoterm\nexception: "
        "segmentation fault\ncode: signal 11\nlog:\nopened /home/ann/secret plans.pdf\n",
        0);
    put("crash-2-2.raw", "not a record at all\n", 0);
    put("crash-old.json", "{}", 31);
    put("crash-young.json", "{}", 29);
    put("other-old.txt", "x", 31);
    crashreport::finalize(dir);
    EXPECT_FALSE(fs::exists(dir + "/crash-1-1.raw"));
    EXPECT_FALSE(fs::exists(dir + "/crash-2-2.raw"));
    EXPECT_FALSE(fs::exists(dir + "/crash-old.json"));
    EXPECT_TRUE(fs::exists(dir + "/crash-young.json"));
    EXPECT_TRUE(fs::exists(dir + "/other-old.txt"));
    auto json = base::read_file(dir + "/crash-1-1.json", 1 << 20);
    auto txt = base::read_file(dir + "/crash-1-1.txt", 1 << 20);
    ASSERT_TRUE(json && txt);
    EXPECT_NE(json->find("\"log\":[\"opened <file:pdf>\"]"), std::string::npos) << *json;
    EXPECT_TRUE(txt->starts_with("KivoTerm 1.0.1 crashed\nsignature: ")) << *txt;
    struct stat st = {};
    ASSERT_EQ(stat((dir + "/crash-1-1.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// At start the session host's and the shell's records join the window program's and become
// reports there.
TEST(CrashBuild, ReportsAtStart) {
    char t[] = "/tmp/crash-start-XXXXXX";
    const std::string home = mkdtemp(t);
    setenv("KIVOTERM_HOME", home.c_str(), 1);
    const std::string root = devavuver::base_dir();
    fs::create_directories(root + "/host");
    ASSERT_TRUE(base::write_file_atomic(root + "/host/crash-1-9.raw",
                                        "crashreport-raw 1\nproduct: KivoTerm\n", 0600));
    devavuver::reports_run();
    EXPECT_TRUE(fs::exists(root + "/crash-1-9.json"));
    EXPECT_TRUE(fs::exists(root + "/crash-1-9.txt"));
    EXPECT_FALSE(fs::exists(root + "/host/crash-1-9.raw"));
    unsetenv("KIVOTERM_HOME");
    std::error_code ec;
    fs::remove_all(home, ec);
}

} // namespace
