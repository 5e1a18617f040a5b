// Redirections on the descriptor slots: every operator, device paths for the standard streams
// and /dev/fd/N, here-documents through a pipe or an unlinked temporary file, the ksh seek
// operators, and the save-and-restore list used around commands.
// Entry points: redirs_apply, redirs_restore, slot_store. Covered by tools/sh/test/redir_test.cpp.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/parse.h"

namespace kivosh {

namespace {

// Bodies up to this size always fit into an empty pipe, so writing them never blocks.
constexpr size_t kPipe_Body_Max = 4096;

// The copy gets a number of 10 or more, so it never lands on 0 to 9, and it is closed on exec
// unless the start of a program maps it onto a slot.
int dup_high(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 10); }

// /dev/stdin, /dev/stdout, /dev/stderr and /dev/fd/N: the slot they name, or -1.
int dev_slot(std::string_view path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    // The length test admits one digit only: "/dev/fd/7" gives 7, while "/dev/fd/12" gives -1 and
    // is opened like an ordinary path.
    if (path.starts_with("/dev/fd/") && path.size() == 9 && path[8] >= '0' && path[8] <= '9')
        return path[8] - '0';
    return -1;
}

// Records a slot before a redirection changes it. Only the first record of a slot counts: with `>a
// >b` the second call finds slot 1 in the list and returns, so the restore goes back to the state
// before the command and not to a.
void save_slot(Shell& sh, int slot, bool save, Save_List* saved) {
    if (!save || !saved) return;
    for (const Saved_Slot& s : *saved)
        if (s.slot == slot) return;
    saved->push_back(Saved_Slot{slot, sh.slots.fd[slot], sh.slots.owned[slot]});
    sh.slots.owned[slot] = false; // the old descriptor must survive to be put back
}

// Makes target refer to the same open file as source through a fresh descriptor, so each slot owns
// its own and closing one leaves the other usable. A closed source (value 0) is an error.
bool dup_from_slot(Shell& sh, int target, int source) {
    if (source < 0 || source >= kSlot_Table || sh.slots.fd[source] == 0) {
        shell_error(sh, "%d: Bad file descriptor", source);
        return false;
    }
    if (source == target) return true;
    int fd = dup_high(slot_fd(sh, source));
    if (fd < 0) {
        shell_error(sh, "%d: Bad file descriptor", source);
        return false;
    }
    slot_store(sh, target, fd);
    return true;
}

// Null tells the caller to fall back to strerror. ENOENT reads differently for output because
// those opens create a missing file, so what is missing then is a folder on the way.
const char* open_error_text(int err, bool in) {
    switch (err) {
    case ENOENT: return in ? "No such file" : "Directory nonexistent";
    case ENOTDIR: return in ? "Not a directory" : "Directory nonexistent";
    case EACCES: return "Permission denied";
    case EISDIR: return "Is a directory";
    default: return nullptr;
    }
}

// Opens a path as the shell copy sees it (relative to its own folder).
int open_path(Shell& sh, const std::string& path, int flags) {
    if (sh.copy.is_copy && sh.dir.cwd.open && !path.empty() && path[0] != '/')
        return openat(sh.dir.cwd.fd, path.c_str(), flags | O_CLOEXEC, 0666);
    std::string real = sh_path(sh, path);
    return open(real.c_str(), flags | O_CLOEXEC, 0666);
}

// Resolves the path by the same rule as open_path, so the noclobber test looks at the file that
// the open would reach.
int stat_path(Shell& sh, const std::string& path, struct stat* st) {
    if (sh.copy.is_copy && sh.dir.cwd.open && !path.empty() && path[0] != '/')
        return fstatat(sh.dir.cwd.fd, path.c_str(), st, 0);
    std::string real = sh_path(sh, path);
    return stat(real.c_str(), st);
}

// A pipe or file may take only part of the data, so the loop goes on with the rest. An empty
// string succeeds without a write.
bool write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t w = write(fd, s.data(), s.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        s.remove_prefix(size_t(w));
    }
    return true;
}

// A descriptor from which the body can be read from its start.
int body_fd(Shell& sh, std::string_view body) {
    if (body.size() <= kPipe_Body_Max) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) == 0) {
            bool ok = write_all(p[1], body);
            // The write end must be closed before the body is read: a reader sees end of file only
            // when no writer is left.
            close(p[1]);
            if (ok) return p[0];
            // A failed pipe is no error yet: control falls through to the temporary file.
            close(p[0]);
        }
    }
    char tmpl[] = "/tmp/kivosh-hd-XXXXXX";
    int fd = mkostemp(tmpl, O_CLOEXEC);
    if (fd < 0) {
        shell_error(sh, "cannot create temporary file for here-document");
        return -1;
    }
    // With its name gone, the file lives only as long as a descriptor is open on it, so no later
    // path has to delete it.
    unlink(tmpl);
    // Writing leaves the offset at the end, and a reader would find nothing there without the seek
    // back to 0.
    if (!write_all(fd, body) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        shell_error(sh, "cannot create temporary file for here-document");
        return -1;
    }
    return fd;
}

// `{name}>file`: the slot to close is the one the variable names; a new descriptor goes into
// the lowest free slot from 10 up, which no explicit number reaches (so `exec 9>lock` never
// replaces it), and the variable is set to it.
bool named_slot(Shell& sh, const Redir& r, int64_t* slot) {
    std::string name(r.fd_name);
    bool closing = false;
    if (r.op == Redir_Op::Dup_In || r.op == Redir_Op::Dup_Out) {
        std::string word;
        if (!expand_single(sh, r.target, false, &word)) return false;
        closing = word == "-";
    }
    if (closing) {
        std::string value;
        int64_t n = -1;
        // At most three digits pass, so stoll cannot overflow or throw. An unset, empty or
        // non-numeric value leaves n at -1 and is refused below.
        if (var_lookup(sh, name, &value) && !value.empty() && value.size() < 4 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            n = std::stoll(value);
        if (n < 0 || n >= kSlot_Table) {
            shell_error(sh, "%s: ambiguous redirect", name.c_str());
            return false;
        }
        *slot = n;
        return true;
    }
    for (int s = kSlots; s < kSlot_Table; ++s)
        if (sh.slots.fd[s] == 0) {
            if (!var_set(sh, name, int_text(s), false)) return false;
            *slot = s;
            return true;
        }
    shell_error(sh, "{%s}: no free descriptor slot", name.c_str());
    return false;
}

// Carries out one redirection: settles the slot, records it for the restore, then acts by
// operator. On false the slot may already be recorded, so the caller still has to run
// redirs_restore.
bool redir_one(Shell& sh, const Redir& r, bool save, Save_List* saved) {
    int64_t target = r.fd;
    if (!r.fd_name.empty()) {
        if (!named_slot(sh, r, &target)) return false;
        save = false; // the redirection outlives the command
    }
    if (target < 0) {
        switch (r.op) {
        case Redir_Op::Out:
        case Redir_Op::Append:
        case Redir_Op::Clobber:
        case Redir_Op::Dup_Out: target = 1; break;
        default: target = 0; break;
        }
    }
    // Error messages from here on carry the line of the redirection itself.
    if (r.line >= 1) sh.lineno = r.line;
    // Numbers written in the script reach slots 0 to 9 only; the higher ones are open to the
    // `{name}` form alone.
    if (target >= kSlots && r.fd_name.empty()) {
        shell_error(sh, "%lld: Bad file descriptor", (long long)target);
        return false;
    }
    int slot = int(target);
    save_slot(sh, slot, save, saved);

    switch (r.op) {
    case Redir_Op::In:
    case Redir_Op::Out:
    case Redir_Op::Append:
    case Redir_Op::Clobber:
    case Redir_Op::Read_Write: {
        std::string path;
        if (!expand_single(sh, r.target, false, &path)) return false;
        int dev = dev_slot(path);
        // The name means the shell's slot, which may be redirected, and not the descriptor of that
        // number in this process.
        if (dev >= 0) return dup_from_slot(sh, slot, dev);
        int flags;
        switch (r.op) {
        case Redir_Op::In: flags = O_RDONLY; break;
        case Redir_Op::Append: flags = O_WRONLY | O_CREAT | O_APPEND; break;
        case Redir_Op::Read_Write: flags = O_RDWR | O_CREAT; break;
        default: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
        }
        // Clobber skips this test by its operator. Only regular files are protected, so writing to
        // a device such as /dev/null still works under noclobber.
        if (r.op == Redir_Op::Out && sh.opt.noclobber) {
            struct stat st;
            if (stat_path(sh, path, &st) == 0 && S_ISREG(st.st_mode)) {
                shell_error(sh, "cannot create %s: File exists", path.c_str());
                return false;
            }
        }
        int fd = open_path(sh, path, flags);
        if (fd < 0) {
            // Kept at once, since a later call may change errno before the message is built.
            int err = errno;
            const char* text = open_error_text(err, r.op == Redir_Op::In);
            shell_error(sh, "cannot %s %s: %s", r.op == Redir_Op::In ? "open" : "create",
                        path.c_str(), text ? text : strerror(err));
            return false;
        }
        slot_store(sh, slot, fd);
        return true;
    }
    case Redir_Op::Dup_In:
    case Redir_Op::Dup_Out: {
        std::string word;
        if (!expand_single(sh, r.target, false, &word)) return false;
        if (word == "-") {
            // If the slot was saved just above, it no longer owns its descriptor, so this only
            // marks it closed and the restore can bring it back.
            slot_close(sh, slot);
            return true;
        }
        if (ksh_rules(sh) && word == "p") {
            // A reference, so that setting co to -1 below updates the shell's own record.
            int64_t& co =
                r.op == Redir_Op::Dup_Out ? sh.ksh.coproc_write_slot : sh.ksh.coproc_read_slot;
            if (co < 0) {
                shell_error(sh, "no query process");
                return false;
            }
            int src = int(co);
            if (!dup_from_slot(sh, slot, src)) return false;
            // The coprocess end is moved, not copied: the old slot is closed and co becomes -1, so
            // the next use of `p` reports that there is no query process.
            if (src != slot) slot_close(sh, src);
            co = -1;
            return true;
        }
        // An empty word names no descriptor; reading it as 0 would quietly duplicate stdin.
        if (word.empty() && bash_rules(sh)) {
            shell_error(sh, "%.*s: ambiguous redirect", int(r.target.size()), r.target.data());
            return false;
        }
        int64_t n = 0;
        // An empty word is replaced by "-", which fails the digit test and so ends in the same
        // error as any other non-number.
        for (char c : word.empty() ? std::string_view("-") : std::string_view(word)) {
            if (c < '0' || c > '9') {
                shell_error(sh, "Syntax error: Bad fd number");
                sh.flow.expand_error = true;
                return false;
            }
            // "12" goes from 1 to 1 * 10 + 2 = 12. The cap at every step keeps a long run of
            // digits from overflowing, while the loop still checks each character.
            n = std::min<int64_t>(n * 10 + (c - '0'), kMax_Fd_Number);
        }
        if (n == slot) return true;
        if (n >= kSlot_Table) {
            shell_error(sh, "%lld: Bad file descriptor", (long long)n);
            return false;
        }
        return dup_from_slot(sh, slot, int(n));
    }
    case Redir_Op::Seek: {
        if (sh.slots.fd[slot] == 0) {
            shell_error(sh, "%d: cannot seek", slot);
            return false;
        }
        int fd = slot_fd(sh, slot);
        off_t cur = lseek(fd, 0, SEEK_CUR);
        // Seeking to the end is how the size is learned. The next line puts the offset back, so an
        // expression that fails leaves the position as it was. Pipes and terminals already fail at
        // the first lseek.
        off_t end = cur < 0 ? -1 : lseek(fd, 0, SEEK_END);
        if (cur < 0 || end < 0 || lseek(fd, cur, SEEK_SET) < 0) {
            shell_error(sh, "%d: cannot seek", slot);
            return false;
        }
        // CUR and EOF are there for the expression only: at offset 100, `CUR + 20` gives position
        // 120. They are removed before the result is checked, so a failed evaluation does not
        // leave them behind.
        var_set(sh, "CUR", int_text(int64_t(cur)), false);
        var_set(sh, "EOF", int_text(int64_t(end)), false);
        int64_t pos = 0;
        bool ok = arith_eval(sh, r.target, "", &pos);
        var_unset(sh, "CUR");
        var_unset(sh, "EOF");
        if (!ok) return false;
        // The offset belongs to the open file, so other descriptors duplicated from it move too,
        // and redirs_restore, which puts back slots and not offsets, does not undo this.
        if (lseek(fd, off_t(pos), SEEK_SET) < 0) {
            shell_error(sh, "%d: cannot seek", slot);
            return false;
        }
        return true;
    }
    case Redir_Op::Here_Doc: {
        std::string body;
        if (r.herestring) {
            if (!expand_single(sh, r.target, false, &body)) return false;
            body += '\n';
        } else if (r.heredoc) {
            // A quoted delimiter means the body is taken literally; otherwise its expansions run
            // now, and a failure there fails the redirection.
            if (r.heredoc->quoted) body.assign(r.heredoc->body);
            else if (!expand_heredoc(sh, r.heredoc->body, &body)) return false;
        }
        int fd = body_fd(sh, body);
        if (fd < 0) return false;
        slot_store(sh, slot, fd);
        return true;
    }
    }
    return false;
}

} // namespace

// Takes over fd: the slot closes it when it is replaced, closed or restored. Slots hold the
// descriptor plus one, so 12 is stored as 13 and 0 means closed. The previous descriptor is closed
// only if the slot owned it, which is no longer so after save_slot.
void slot_store(Shell& sh, int slot, int fd) {
    int old = sh.slots.fd[slot] - 1;
    if (sh.slots.owned[slot] && old >= 0 && old != fd) close(old);
    sh.slots.fd[slot] = fd + 1;
    sh.slots.owned[slot] = true;
}

void slot_close(Shell& sh, int slot) {
    if (sh.slots.owned[slot] && sh.slots.fd[slot] > 0) close(sh.slots.fd[slot] - 1);
    sh.slots.fd[slot] = 0;
    sh.slots.owned[slot] = false;
}

// Works from left to right, so `>f 2>&1` sends both streams to f. It stops at the first failure
// and leaves the earlier ones in place for the caller to undo.
bool redirs_apply(Shell& sh, Seq<Redir> redirs, bool save, Save_List* saved) {
    for (const Redir& r : redirs)
        if (!redir_one(sh, r, save, saved)) return false;
    return true;
}

// Closes what the redirections put into each saved slot, then puts back the old descriptor
// together with its ownership. Slots changed without saving, such as `{name}` ones, are not in the
// list and stay as they are.
void redirs_restore(Shell& sh, Save_List& saved) {
    for (size_t i = saved.size(); i-- > 0;) {
        const Saved_Slot& s = saved[i];
        if (sh.slots.owned[s.slot] && sh.slots.fd[s.slot] > 0) close(sh.slots.fd[s.slot] - 1);
        sh.slots.fd[s.slot] = s.value;
        sh.slots.owned[s.slot] = s.owned;
    }
    // Emptying the list makes a second call harmless; otherwise it would close the descriptors
    // just put back.
    saved.clear();
}

} // namespace kivosh
