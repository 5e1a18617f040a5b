// The terminal's own terminfo entry, compiled with "tic" into the person's ~/.terminfo. The
// source file goes into the per-user private folder (0700) and is created afresh, never through
// a link, so no other user can plant or read it. Covered by src/app/program/test/terminfo_test.cpp.
#include "src/app/program/terminfo.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file.h"
#include "localchan/localchan.h"
#include "proc/proc.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"

namespace app {

// In terminfo source a line that starts in the first column opens a new entry, so every capability
// line here keeps its leading tab. The doubled backslashes leave \E and \007 in the text for tic
// to turn into control bytes. The closing use= takes the rest from xterm-256color.
const char terminfo_entry[] =
    "# KivoTerm's terminfo entry, written from terminfo(5) and the extended capabilities' published descriptions (tmux's\n"
    "# and ncurses' user capabilities): what KivoTerm adds over xterm-256color, which it is otherwise compatible with.\n"
    "# Installed with `kivoterm --install-terminfo` (tic -x into ~/.terminfo); TERM stays xterm-256color unless the\n"
    "# person chooses \"kivoterm\" in Preferences (the entry must then exist where the program runs, e.g. over ssh).\n"
    "kivoterm|KivoTerm terminal,\n"
    "# True colour (SGR 38/48;2;r;g;b), the extended keys and the XTVERSION query (CSI > q).\n"
    "\tTc, RGB, XT, Su,\n"
    "# Underline styles (SGR 4:n): curly, dotted, dashed, double.\n"
    "\tSmulx=\\E[4:%p1%dm,\n"
    "# Synchronized output (DECSET 2026).\n"
    "\tSync=\\E[?2026%?%p1%{1}%-%tl%eh%;,\n"
    "# The clipboard (OSC 52): the program sets it; KivoTerm asks the person first by default.\n"
    "\tMs=\\E]52;%p1%s;%p2%s\\007,\n"
    "# Bracketed paste.\n"
    "\tBE=\\E[?2004h, BD=\\E[?2004l, PS=\\E[200~, PE=\\E[201~,\n"
    "# Cursor shapes (DECSCUSR) and back to the default.\n"
    "\tSs=\\E[%p1%d q, Se=\\E[2 q,\n"
    "# Focus events.\n"
    "\tfe=\\E[?1004h, fd=\\E[?1004l, kxIN=\\E[I, kxOUT=\\E[O,\n"
    "\tuse=xterm-256color,\n";

// True only when the whole entry was written and the close succeeded as well.
static bool write_source(const std::string& path) {
    // A file left by an earlier run is ours (the folder is private): replace it.
    (void)::unlink(path.c_str());
    // O_EXCL makes the open fail if anything stands at the name again after the unlink, instead of
    // writing into it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The array's size counts the terminating zero byte, which must stay out of the file.
    bool ok = base::write_all(fd, std::string_view(terminfo_entry, sizeof terminfo_entry - 1))
                  .has_value();
    // The close comes first in the condition, so the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && ok;
}

std::string terminfo_source_path() {
    std::string dir = localchan::user_dir(localchan::word_terminal);
    if (!localchan::dir_ready(dir)) return {};
    return dir + "/kivoterm.terminfo";
}

void terminfo_install() {
    std::string source = terminfo_source_path();
    // An empty path means no usable private folder; it is tested first, so write_source is not
    // called with it.
    if (source.empty() || !write_source(source)) {
        std::fprintf(stderr, "kivoterm: could not write %s\n", source.c_str());
        return;
    }
    std::string home = env_text("HOME");
    // Without HOME the target is relative: .terminfo in the working folder.
    std::string target = home.empty() ? std::string(".terminfo") : home + "/.terminfo";
    (void)make_folders(target);
    // Without -x tic drops names it does not know, such as Tc, Smulx and Sync.
    std::vector<std::string> argv = {"tic", "-x", "-o", target, source};
    pid_t pid = 0;
    if (!proc::spawn(argv, nullptr, {}, -1, -1, -1, &pid)) {
        std::fprintf(stderr, "kivoterm: tic is not installed (ncurses' tools)\n");
        return;
    }
    int status = 0;
    pid_t got;
    // A signal can interrupt the wait. It is repeated until tic has ended, because the source may
    // be removed only after tic has read it.
    do got = ::waitpid(pid, &status, 0);
    while (got < 0 && errno == EINTR);
    (void)::unlink(source.c_str());
    // The status means something only if waitpid returned this child; a tic killed by a signal
    // counts as failed too.
    if (got == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        std::printf("kivoterm: the kivoterm entry is in %s\n", target.c_str());
    else std::fprintf(stderr, "kivoterm: tic failed\n");
}

} // namespace app
