// Appending to the change log: in place, in the mode the umask leaves, no line lost between
// processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings/settings.h"
#include "settings/test/test_registry.h"

using namespace settings;
using settings_test::lines_of;
using settings_test::read_text;

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(Log, AppendsLinesInTheUmasksMode) {
    settings_test::Scratch_Dir dir;
    std::string path = dir.file("settings.log");
    mode_t mask = ::umask(022);
    EXPECT_TRUE(log_append(path, "one\n"));
    ::umask(077);
    EXPECT_TRUE(log_append(path, "two\n"));
    ::umask(mask);
    EXPECT_EQ(read_text(path), "one\ntwo\n");
    // Made with 0777 less the umask of the first writer; later lines leave the mode alone.
    EXPECT_EQ(mode_of(path), 0755u);
    // A log whose folder is missing takes no line (the change it tells of still stands).
    EXPECT_FALSE(log_append(dir.file("none/settings.log"), "line\n"));
}

TEST(Log, AppendsInPlace) {
    // A long log is not copied for every line: the file stays the same file (readers holding it
    // open see the new line) and only the line is written.
    settings_test::Scratch_Dir dir;
    std::string path = dir.file("settings.log");
    std::string big(4 << 20, 'x');
    big += '\n';
    ASSERT_TRUE(base::write_file_atomic(path, big, 0600).has_value());
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(log_append(path, "last\n"));
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size + 5);
    char tail[5];
    EXPECT_EQ(::pread(reader, tail, 5, before.st_size), 5);
    EXPECT_EQ(std::string(tail, 5), "last\n");
    ::close(reader);
}

TEST(Log, ChangeLineFormat) {
    settings_test::Scratch_Dir dir;
    Registry r;
    settings_test::fill_test_registry(r);
    r.log_path = dir.file("settings.log");
    log_change(r, "shell.paths", "a\nb", Origin::Config_Command, "a");
    log_change(r, "window.border_width", "1", Origin::Control_Port, "2");
    // A value cannot end its line or carry a terminal's control sequence into the log.
    log_change(r, "term.title", "a \"b\"", Origin::Control_Port,
               "x\r2026-01-05T09:30:00Z ai.control: off -> on (by Preferences)\x1b]0;t\x07");
    log_change(r, "shell.paths", "", Origin::Config_Command, "/bin/sh\n/bin/\x9b");
    auto lines = lines_of(read_text(r.log_path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(settings_test::without_time(lines[2]),
              "term.title: \"a \\\"b\\\"\" -> \"x\\r2026-01-05T09:30:00Z ai.control: off -> on "
              "(by Preferences)\\x1b]0;t\\a\" (by Control_Port)");
    EXPECT_EQ(settings_test::without_time(lines[3]),
              "shell.paths:  -> /bin/sh, \"/bin/\\x9b\" (by Config_Command)");
    EXPECT_EQ(settings_test::without_time(lines[0]), "shell.paths: a, b -> a (by Config_Command)");
    EXPECT_EQ(settings_test::without_time(lines[1]),
              "window.border_width: 1 -> 2 (by Control_Port)");
    const struct {
        Log_Time form;
        const char* shape;
    } forms[] = {
        {Log_Time::Rfc3339, "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"},
        {Log_Time::Plain, "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"},
    };
    for (const auto& f : forms) {
        std::string now = log_time_now(f.form);
        EXPECT_TRUE(std::regex_match(now, std::regex(f.shape))) << now;
    }
}

TEST(Log, ConcurrentWritersLoseNoLine) {
    settings_test::Scratch_Dir dir;
    std::string path = dir.file("settings.log");
    const int writers = 4, each = 25;
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < each; ++i)
                ok = log_append(path, "writer " + std::to_string(w) + " line " + std::to_string(i) +
                                          "\n") &&
                     ok;
            ::_exit(ok ? 0 : 1);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto lines = lines_of(read_text(path));
    EXPECT_EQ(lines.size(), (size_t)(writers * each));
    // Each writer's lines are all there, in its own order.
    for (int w = 0; w < writers; ++w) {
        int next = 0;
        for (const std::string& l : lines)
            if (l.rfind("writer " + std::to_string(w) + " ", 0) == 0) {
                EXPECT_EQ(l, "writer " + std::to_string(w) + " line " + std::to_string(next++));
            }
        EXPECT_EQ(next, each);
    }
}

} // namespace
