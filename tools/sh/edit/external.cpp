// The external editor: edit-and-execute-command (Ctrl+X Ctrl+E) and vi's "v" write the line to
// a file, run the user's editor on it with the terminal in its normal mode, and accept what
// the file holds afterwards. Covered by tools/sh/edit/test/keys_test.py.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/expand.h"

extern char** environ;

namespace kivosh {

namespace {

Rl_End f_external(Editor& e, int64_t, unsigned char) {
    Shell& sh = *e.shell;
    std::string editor = ed_shell_var(sh, "VISUAL");
    if (editor.empty()) editor = ed_shell_var(sh, "EDITOR");
    if (editor.empty()) editor = "vi";
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivosh-edit-" +
                       std::to_string(getpid()) + ".sh";
    // A file of our own, readable only by us (the line may hold anything): a link or file
    // someone else put at that name is removed, never followed.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Rl_End::Go;
    bool written = bool(base::write_all(fd, e.line + "\n"));
    close(fd);
    if (!written) {
        unlink(path.c_str());
        return Rl_End::Go;
    }
    // The editor command's words, split at white space (no quoting).
    constexpr std::string_view white = " \t\n\v\f\r";
    std::vector<std::string> words;
    for (size_t i = editor.find_first_not_of(white); i != editor.npos;) {
        size_t j = std::min(editor.find_first_of(white, i), editor.size());
        words.push_back(editor.substr(i, j - i));
        i = editor.find_first_not_of(white, j);
    }
    words.push_back(path);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ed_finish(e);
    ed_write(e, "\r\n");
    tty_raw_off(sh);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    tty_raw_on(sh);
    ed_fresh_row(e);
    auto text = base::read_file(path, kMax_Line);
    unlink(path.c_str());
    if (!text) return Rl_End::Go;
    ed_save_undo(e);
    std::string line = *text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    ed_set(e, line);
    return Rl_End::Line;
}

} // namespace

Rl_Command rl_external_command(std::string_view name) {
    if (name == "edit-and-execute-command" || name == "vi-edit-and-execute-command")
        return f_external;
    return nullptr;
}

} // namespace kivosh
