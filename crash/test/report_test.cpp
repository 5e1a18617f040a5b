// The raw record writers, the system text, and crashes on purpose in child processes: the
// record each leaves (or not), its mode, items and log tail, and the signal the child dies of.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/file.h"
#include "crash/build.h"
#include "crash/devavuver.h"
#include "crash/report.h"

namespace fs = std::filesystem;

namespace {

std::string written(void (*fill)(crashreport::Raw_Writer&), size_t cap = 256) {
    std::vector<char> buf(cap);
    crashreport::Raw_Writer w{buf.data(), cap};
    fill(w);
    return std::string(buf.data(), w.len);
}

TEST(CrashReport, RawWriters) {
    using crashreport::Raw_Writer;
    struct Case {
        void (*fill)(Raw_Writer&);
        const char* want;
    };
    const Case cases[] = {
        {[](Raw_Writer& w) { crashreport::raw_decimal(w, 0, 0); }, "0"},
        {[](Raw_Writer& w) { crashreport::raw_decimal(w, 7, 4); }, "0007"},
        {[](Raw_Writer& w) { crashreport::raw_decimal(w, UINT64_MAX, 0); }, "18446744073709551615"},
        {[](Raw_Writer& w) { crashreport::raw_hex(w, 0); }, "0x0"},
        {[](Raw_Writer& w) { crashreport::raw_hex(w, 0x1f00ab); }, "0x1f00ab"},
        {[](Raw_Writer& w) { crashreport::raw_time_iso(w, 0); }, "1970-01-01T00:00:00Z"},
        {[](Raw_Writer& w) { crashreport::raw_time_iso(w, 1709210096); }, "2024-02-29T12:34:56Z"},
        {[](Raw_Writer& w) { crashreport::raw_time_stamp(w, 1709210096); }, "20240229-123456"},
        {[](Raw_Writer& w) { crashreport::raw_field(w, "renderer", "a\nb\rc", 5); },
         "renderer: a b c\n"},
        {[](Raw_Writer& w) { crashreport::raw_field(w, "program", "", 0); }, "program: \n"},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.fill), c.want);
    // What does not fit is dropped, never written past the buffer.
    EXPECT_EQ(written([](Raw_Writer& w) { crashreport::raw_text(w, "abcdefgh"); }, 5), "abcde");
    EXPECT_EQ(written([](Raw_Writer& w) { crashreport::raw_hex(w, 0xabcdef); }, 4), "0xab");
}

TEST(CrashReport, SystemText) {
    struct Case {
        std::string os_release, want;
    };
    const Case cases[] = {
        {"NAME=x\nPRETTY_NAME=\"Example OS 1\"\n", "Example OS 1, kernel 6.1.0"},
        {"PRETTY_NAME='Example OS 1'\nPRETTY_NAME=\"later\"", "Example OS 1, kernel 6.1.0"},
        {"NAME=x\n", "Linux, kernel 6.1.0"},
        {"", "Linux, kernel 6.1.0"},
        {"PRETTY_NAME=\n", ", kernel 6.1.0"},
        {"PRETTY_NAME=" + std::string(300, 'n'), std::string(200, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.os_release);
        EXPECT_EQ(crashreport::os_description_from(c.os_release, "6.1.0"), c.want);
    }
}

struct Child_End {
    int signal = 0, status = -1;
};

// Runs body in a child with KIVOTERM_HOME set to home; how the child ended.
Child_End in_child(const std::string& home, const std::vector<std::string>& env,
                   void (*body)(const std::string&)) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("KIVOTERM_HOME", home.c_str(), 1);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        body(home);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Child_End end;
    if (WIFSIGNALED(st)) end.signal = WTERMSIG(st);
    if (WIFEXITED(st)) end.status = WEXITSTATUS(st);
    return end;
}

std::vector<std::string> raw_records(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name.starts_with("crash-") && name.ends_with(".raw")) out.push_back(e.path().string());
    }
    return out;
}

struct Temp_Home {
    std::string path;
    Temp_Home() {
        char t[] = "/tmp/crash-test-XXXXXX";
        path = mkdtemp(t);
    }
    ~Temp_Home() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string kind_of_test; // the kind the child crashes with

TEST(CrashReport, CrashTestKinds) {
    struct Case {
        const char* kind;
        int signal; // 0: no crash, the child exits 2
        const char* must_hold;
    };
    const Case cases[] = {
        {"null", SIGSEGV, "code: signal 11\ndetail: fault address 0x0\n"},
        {"thread", SIGSEGV, "exception: segmentation fault\ncode: signal 11\n"},
        {"abort", SIGABRT, "exception: abort\ncode: signal 6\n"},
        {"div0", SIGILL, "code: signal 4\n"},
        {"panic", SIGILL, " panic: a crash test panic on purpose\n"},
        {"bounds", SIGILL, " bounds check: index 21 is out of range for a length of 4\n"},
        {"assert", SIGILL, " assertion: a crash test assertion on purpose\n"},
        {"nothing", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Temp_Home home;
        kind_of_test = c.kind;
        Child_End end = in_child(home.path, {}, [](const std::string&) {
            std::vector<std::string> args = {"--crash-test", kind_of_test};
            devavuver::install(args);
            _exit(devavuver::crash_test(kind_of_test, 1));
        });
        const std::string dir = home.path + "/state/crashes";
        std::vector<std::string> records = raw_records(dir);
        if (!c.signal) {
            EXPECT_EQ(end.status, 2);
            EXPECT_TRUE(records.empty());
            continue;
        }
        EXPECT_EQ(end.signal, c.signal);
        ASSERT_EQ(records.size(), 1u);
        struct stat st = {};
        ASSERT_EQ(stat(records[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        auto text = base::read_file(records[0], 1 << 20);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with("crashreport-raw 1\nproduct: KivoTerm\nversion: 1.0.1\n"
                                      "program: crash_test\nplatform: linux\nos: "))
            << *text;
        EXPECT_NE(text->find(c.must_hold), std::string::npos) << *text;
        // The walker is first used inside the handler: it still gets from the signal's frame
        // through the crashing function to the callers below it.
        size_t frames = 0;
        for (size_t at = text->find("\nframe: "); at != std::string::npos;
             at = text->find("\nframe: ", at + 1))
            ++frames;
        EXPECT_GE(frames, 3u) << *text;
        // Standard error went to the session log, whose tail ends the record.
        EXPECT_NE(text->find("\nlog:\ncrash-test: crashing on purpose, " + std::string(c.kind)),
                  std::string::npos)
            << *text;
        EXPECT_EQ(text->find("logcut"), std::string::npos);
        // A failure's own line in the log names its place as "file.cpp(line:column)": a report
        // made without the record's message line takes it from the log, with the file's name.
        if (c.must_hold[0] == ' ') {
            std::string body = text->substr(std::string_view("crashreport-raw 1\n").size());
            const size_t m = body.find("\nmessage: ");
            ASSERT_NE(m, std::string::npos) << *text;
            body.erase(m + 1, body.find('\n', m + 1) - m);
            const crashreport::Report r =
                crashreport::build_report(crashreport::raw_parse(body), {});
            EXPECT_NE(r.message.find("devavuver.cpp("), std::string::npos) << r.message;
            const std::string_view said = std::string_view(c.must_hold + 1);
            EXPECT_NE(r.message.find(said.substr(0, said.size() - 1)), std::string::npos)
                << r.message;
        }
    }
}

TEST(CrashReport, UnarmedAndLongLogs) {
    // Under crash-run no handler is installed: no record, the same death. Set is set, also
    // when empty.
    for (const char* crash_run : {"KL_CRASHRUN=1", "KL_CRASHRUN="}) {
        SCOPED_TRACE(crash_run);
        Temp_Home home;
        Child_End end = in_child(home.path, {crash_run}, [](const std::string& h) {
            signal(SIGSEGV, SIG_DFL); // the sanitizer's own handler would end it otherwise
            crashreport::install("KivoTerm", "1.0.1", "p", h + "/c", true, false);
            raise(SIGSEGV);
        });
        EXPECT_EQ(end.signal, SIGSEGV);
        EXPECT_TRUE(raw_records(home.path + "/c").empty());
    }
    {
        // A crash folder that is a file arms nothing.
        Temp_Home home;
        ASSERT_TRUE(base::write_file_atomic(home.path + "/c", "x", 0600));
        Child_End end = in_child(home.path, {}, [](const std::string& h) {
            signal(SIGBUS, SIG_DFL);
            crashreport::install("KivoTerm", "1.0.1", "p", h + "/c", true, true);
            raise(SIGBUS);
        });
        EXPECT_EQ(end.signal, SIGBUS);
        auto file = base::read_file(home.path + "/c", 16);
        ASSERT_TRUE(file);
        EXPECT_EQ(*file, "x");
    }
    {
        // A session log of 30,000 bytes: cut, with its last bytes after "log:".
        Temp_Home home;
        Child_End end = in_child(home.path, {}, [](const std::string& h) {
            crashreport::install("KivoTerm", "1.0.1", "", h + "/c", true, true);
            crashreport::set_renderer("renderer: Software (" + std::string(300, 'r') + ")");
            std::string log(29999, 'a');
            log += 'z';
            if (write(2, log.data(), log.size()) != (ssize_t)log.size()) _exit(3);
            raise(SIGFPE);
        });
        EXPECT_EQ(end.signal, SIGFPE);
        std::vector<std::string> records = raw_records(home.path + "/c");
        ASSERT_EQ(records.size(), 1u);
        auto text = base::read_file(records[0], 1 << 20);
        ASSERT_TRUE(text);
        EXPECT_NE(text->find("\nrenderer: Software (" + std::string(246, 'r') + "\n"),
                  std::string::npos);
        EXPECT_NE(text->find("\nexception: arithmetic error\ncode: signal 8\n"), std::string::npos);
        EXPECT_NE(text->find("\nlogcut: 1\nlog:\naaaa"), std::string::npos);
        EXPECT_LE(text->size(), 32768u);
        // The session log of the run before is kept beside the new one.
        EXPECT_TRUE(fs::exists(home.path + "/c/session.log"));
    }
}

// The descriptor of the record's file made at arming: the one with no name in the folder.
int unnamed_record_fd(const std::string& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::string target = fs::read_symlink(e.path(), ec).string();
        if (target.starts_with(dir + "/") && target.ends_with(" (deleted)"))
            return std::atoi(e.path().filename().c_str());
    }
    return -1;
}

bool record_fd_taken = false; // the case of the test below that runs in the child
bool record_fork_first = false;

// The handler writes into a file made when the reporter was armed and names it; when a
// redirection has put another file at that number, or in a forked child, the record is opened
// by its name instead, so no other file is written and no two records share one file.
TEST(CrashReport, RecordFileMadeAtArming) {
    struct Case {
        const char* what;
        bool taken, fork_first;
        size_t records;
    } cases[] = {
        {"the file made at arming", false, false, 1},
        {"its number taken by another file", true, false, 1},
        {"a forked child crashes first", false, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Temp_Home home;
        record_fd_taken = c.taken;
        record_fork_first = c.fork_first;
        Child_End end = in_child(home.path, {}, [](const std::string& h) {
            signal(SIGSEGV, SIG_DFL);
            crashreport::install("KivoTerm", "1.0.1", "p", h + "/c", true, false);
            int fd = unnamed_record_fd(h + "/c");
            if (fd < 0) _exit(3);
            if (record_fd_taken) {
                int other = open((h + "/other").c_str(), O_RDWR | O_CREAT, 0600);
                if (other < 0 || write(other, "mine", 4) != 4 || dup2(other, fd) != fd) _exit(4);
            }
            if (record_fork_first) {
                pid_t kid = fork();
                if (kid == 0) raise(SIGSEGV);
                waitpid(kid, nullptr, 0);
            }
            raise(SIGSEGV);
        });
        EXPECT_EQ(end.signal, SIGSEGV) << end.status;
        std::vector<std::string> records = raw_records(home.path + "/c");
        ASSERT_EQ(records.size(), c.records);
        for (const std::string& r : records) {
            auto text = base::read_file(r, 1 << 20);
            ASSERT_TRUE(text);
            // Each record is whole and names the process its file name carries.
            std::string pid = r.substr(r.rfind('-') + 1);
            pid = pid.substr(0, pid.find('.'));
            EXPECT_NE(text->find("\npid: " + pid + "\n"), std::string::npos) << *text;
            EXPECT_NE(text->find("\nframe: "), std::string::npos) << *text;
            struct stat st = {};
            ASSERT_EQ(stat(r.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(st.st_nlink, 1u);
        }
        if (c.taken) { EXPECT_EQ(base::read_file(home.path + "/other", 64).value_or(""), "mine"); }
    }
}

// The shell's light arming writes the record the full one does: the same identity lines (the
// os line read at the crash), frames from a walker first used in the handler, in a file the
// handler makes; only the log tail is missing, as it keeps no log (and so turns none over:
// the full arming moves the run before's log aside, the light one leaves the folder alone).
TEST(CrashReport, LightArmingWritesTheSameRecord) {
    const std::string head = "crashreport-raw 1\nproduct: KivoTerm\nversion: 1.0.1\nprogram: p\n"
                             "platform: linux\nos: " +
                             crashreport::os_description() + "\narch: amd64\ntime: ";
    for (bool light : {false, true}) {
        SCOPED_TRACE(light ? "light" : "full");
        Temp_Home home;
        fs::create_directories(home.path + "/c");
        ASSERT_TRUE(base::write_file_atomic(home.path + "/c/session.log", "before\n", 0600));
        auto full = [](const std::string& h) {
            crashreport::install("KivoTerm", "1.0.1", "p", h + "/c", false, true);
            if (write(2, "logged\n", 7) != 7) _exit(3);
            raise(SIGSEGV);
        };
        auto lightly = [](const std::string& h) {
            crashreport::install_light("KivoTerm", "1.0.1", "p", h + "/c", false);
            raise(SIGSEGV);
        };
        Child_End end = in_child(home.path, {}, light ? +lightly : +full);
        EXPECT_EQ(end.signal, SIGSEGV);
        std::vector<std::string> records = raw_records(home.path + "/c");
        ASSERT_EQ(records.size(), 1u);
        auto text = base::read_file(records[0], 1 << 20);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with(head)) << *text;
        EXPECT_NE(text->find("\ncode: signal 11\n"), std::string::npos) << *text;
        EXPECT_NE(text->find("\nframe: "), std::string::npos) << *text;
        EXPECT_EQ(text->find("\nlog:\nlogged\n") == std::string::npos, light) << *text;
        auto prev = base::read_file(home.path + "/c/session-prev.log", 64);
        EXPECT_EQ(prev.has_value(), !light);
        if (light)
            EXPECT_EQ(base::read_file(home.path + "/c/session.log", 64).value_or(""), "before\n");
        else EXPECT_EQ(prev.value_or(""), "before\n");
    }
}

// Sleeps through signals (the stack capture interrupts the sleep).
void stall(double seconds) {
    timespec left = {time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

TEST(CrashReport, HangRecords) {
    {
        // A stall of about 1.2 s over a threshold of 0.3 s: a record while stuck, rewritten
        // when the loop answers again, with the main thread's stack.
        Temp_Home home;
        Child_End end = in_child(home.path, {}, [](const std::string& h) {
            crashreport::install("KivoTerm", "1.0.1", "kivoterm", h + "/c", true, true);
            crashreport::hang_start(0.3);
            crashreport::hang_beat(false);
            stall(1.2);
            crashreport::hang_beat(false);
            crashreport::hang_beat(true); // back in its wait for events
            stall(0.6);
            crashreport::hang_stop();
            _exit(0);
        });
        EXPECT_EQ(end.status, 0);
        std::vector<std::string> records = raw_records(home.path + "/c");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records[0].ends_with("-hang.raw")) << records[0];
        auto text = base::read_file(records[0], 1 << 20);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with("crashreport-raw 1\nproduct: KivoTerm\n")) << *text;
        // The stall's length in whole seconds: 1, or more on a loaded machine.
        EXPECT_TRUE(std::regex_search(
            *text, std::regex("\nkind: watchdog\nexception: hang: the window stopped answering "
                              "\\(not a crash\\)\ncode: hang\ndetail: the window thread did "
                              "not answer for [1-9][0-9]* s, then answered again\n")))
            << *text;
        EXPECT_NE(text->find("\nthread: "), std::string::npos);
        EXPECT_NE(text->find("\nframe: "), std::string::npos) << *text;
    }
    {
        // Blocked in the wait for events is no hang, however long.
        Temp_Home home;
        Child_End end = in_child(home.path, {}, [](const std::string& h) {
            crashreport::install("KivoTerm", "1.0.1", "kivoterm", h + "/c", true, true);
            crashreport::hang_start(0.1);
            crashreport::hang_beat(true);
            stall(0.5);
            crashreport::hang_alive(); // a resize inside the wait keeps it idle
            stall(0.5);
            crashreport::hang_stop();
            _exit(0);
        });
        EXPECT_EQ(end.status, 0);
        EXPECT_TRUE(raw_records(home.path + "/c").empty());
    }
}

TEST(CrashReport, Folders) {
    Temp_Home home;
    setenv("KIVOTERM_HOME", "/tmp/h", 1);
    EXPECT_EQ(devavuver::base_dir(), "/tmp/h/state/crashes");
    EXPECT_EQ(devavuver::dir_for(devavuver::Crash_Program::Host), "/tmp/h/state/crashes/host");
    EXPECT_EQ(devavuver::dir_for(devavuver::Crash_Program::Shell), "/tmp/h/state/crashes/kivosh");
    unsetenv("KIVOTERM_HOME");
    setenv("XDG_STATE_HOME", "/s", 1);
    EXPECT_EQ(crashreport::default_dir("KivoTerm"), "/s/kivoterm/crashes");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(crashreport::default_dir("Zerk"), "/home/u/.local/state/zerk/crashes");
}

} // namespace
