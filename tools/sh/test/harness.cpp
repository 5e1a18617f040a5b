// Test helpers for the executor. See harness.h.
#include "tools/sh/test/harness.h"
#include "test/support/run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/sh/exec.h"
#include "tools/sh/run.h"
#include "tools/sh/test/dump.h"

namespace kivosh::test {

namespace {

// Runs shell code in two ways and returns what it printed and its status as a Ran. run_here drives
// a Shell inside this process: it enters a new folder, points the shell's slots at memory files,
// runs the text, then puts the current folder, mask, traps and current shell back. run_program
// spawns a child with its standard streams on files in a given folder. check_scripts compares
// run_here's results with a table, and read_back rewinds a memory file before reading, because
// writing leaves the offset at the end.
std::string read_back(int fd) {
    std::string out;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(r));
    return out;
}

} // namespace

Ran run_here(std::string_view text, Dialect mode, void (*setup)(Shell&)) {
    signal(SIGPIPE, SIG_IGN); // as the shell program runs
    // Each run works in a folder of its own, so scripts may make files.
    std::string dir = make_temp_dir();
    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // make_temp_dir returns an empty string on failure, and chdir("") fails too, so that case also
    // ends here with status -1.
    if (chdir(dir.c_str()) != 0) return Ran{"", "cannot enter " + dir, -1};
    // Memory files take output of any length without a reader, where a full pipe would block a
    // shell running in this same thread.
    int out_fd = memfd_create("stdout", MFD_CLOEXEC);
    int err_fd = memfd_create("stderr", MFD_CLOEXEC);
    int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Shell* sh = shell_new(executor_services());
    Shell* outer = current_shell();
    current_shell() = sh;
    sh->pid = getpid();
    import_environment(*sh, environ);
    // The inherited PWD names the folder the process was in before chdir. With it gone,
    // set_defaults fills in the folder just entered.
    var_unset(*sh, "PWD");
    set_defaults(*sh);
    // A slot holds its descriptor plus one: descriptor 7 is stored as 8. The process's own
    // descriptors 0 to 2 stay as they are, so the test runner's output is not captured.
    sh->slots.fd[0] = in_fd + 1;
    sh->slots.fd[1] = out_fd + 1;
    sh->slots.fd[2] = err_fd + 1;
    if (ksh_rules(mode)) ksh_mode_on(*sh);
    else if (bash_rules(mode)) bash_mode_on(*sh);
    if (setup) setup(*sh);
    // umask can be read only by setting it, so it is set to 0 and restored at once. The saved
    // value undoes any umask command in the script later.
    mode_t mask = umask(0);
    umask(mask);
    run_text(*sh, text, 1, "");
    Ran r;
    r.status = shell_end_status(*sh); // as the script's end: the EXIT trap
    umask(mask);
    r.out = read_back(out_fd);
    r.err = read_back(err_fd);
    // Background jobs are waited for after the output was read, so what they print later is not in
    // r, but before their folder is removed.
    for (Shell_Job& j : sh->jobs) job_wait(*sh, j);
    orphans_reap(true);
    // Signal actions are the process's: put back what the script's traps changed.
    for (int s = 1; s <= 64; ++s)
        if (sh->trap.set[s]) trap_signal_install(s, false, true);
    // Must come before the delete, or current_shell() would still point at the freed shell.
    current_shell() = outer;
    delete sh;
    close(out_fd);
    close(err_fd);
    close(in_fd);
    if (fchdir(back) != 0) r.status = -1;
    close(back);
    remove_tree(dir);
    return r;
}

void check_scripts(const Script_Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Script_Case& c = cases[i];
        SCOPED_TRACE(std::string(bash_rules(c.mode) ? "bash: " : "posix: ") + c.text);
        Ran r = run_here(c.text, c.mode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

Ran run_program(const std::string& prog, const std::string& argv0,
                const std::vector<std::string>& args, const std::string& dir,
                const std::string& input, const std::vector<std::string>& env) {
    Ran r;
    std::string in = dir + "/.stdin", out = dir + "/.stdout", err = dir + "/.stderr";
    write_file(in, input);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so a relative dir still names the right
    // stream files: they are opened before the folder changes.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::vector<std::string> argv_text{argv0};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // The pointers refer to the strings in argv_text, so that vector must be complete first; a
    // later push_back could move them. The same holds for envp and env_text.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child gets these entries alone and inherits nothing. If env also sets PATH, both entries
    // are passed, and import_environment keeps the later one, the fixed value.
    std::vector<std::string> env_text = env;
    env_text.push_back("PATH=/usr/bin:/bin");
    env_text.push_back("HOME=" + dir);
    env_text.push_back("KIVOTERM_HOME=" + dir + "/.home");
    env_text.push_back("LC_ALL=C");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        r.status = -1;
        return r;
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {}
    // Death by a signal is reported the way shells do it: signal 11 gives 139.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = kivo_test::file_text(out);
    r.err = kivo_test::file_text(err);
    return r;
}

std::string kivosh_path() { return std::string(KIVO_BIN_DIR) + "/kivosh"; }

std::string make_temp_dir() {
    char tmpl[] = "/tmp/kivosh-test-XXXXXX";
    return mkdtemp(tmpl) ? std::string(tmpl) : std::string();
}

void remove_tree(const std::string& dir) {
    // The prefix "/tmp/" has five characters, so a length under six rejects that folder itself as
    // well as the empty name of a failed make_temp_dir.
    if (dir.size() < 6 || dir.rfind("/tmp/", 0) != 0) return;
    // Depth first, without following links.
    auto remove = [](const char* path, const struct stat*, int kind, struct FTW*) {
        // FTW_DP marks a folder whose contents were already visited. A nonzero result stops the
        // walk, so the first failure leaves the rest in place.
        return kind == FTW_DP ? rmdir(path) : unlink(path);
    };
    nftw(dir.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS);
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// run_program starts a child that reads it.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace kivosh::test
