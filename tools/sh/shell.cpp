// The shell state record: the main record, copies for task threads, descriptor-slot writes,
// the error printer, the environment block, `$-` and the option name tables.
// Entry points: shell_new, shell_clone, shell_free, shell_error, fd_write, env_block.
// Covered by tools/sh/test/state_test.cpp.
#include "tools/sh/shell.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/arena.h"
#include "base/text.h"

namespace kivosh {

namespace {

// Makes, copies and frees the Shell record and carries its output. shell_clone gives a copy its
// own tables but the source's descriptor numbers, and shell_free closes only the slots a record
// owns. A slot stores its descriptor plus one, so 0 means closed and 6 means descriptor 5.
// shell_error and out_of_memory print through fd_write on slot 2, and a broken pipe there may
// itself end the shell through flow.ctl. The current shell is kept per thread.
thread_local Shell* t_current = nullptr;

// The new number is 3 or higher, so a standard descriptor that happens to be closed is not taken.
// A failed duplication gives a handle that is not open.
Folder_Handle dir_dup(const Folder_Handle& h) {
    Folder_Handle out;
    if (!h.open) return out;
    int fd = fcntl(h.fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return out;
    out.open = true;
    out.fd = fd;
    out.path = h.path;
    return out;
}

} // namespace

// Written out because arr is a unique_ptr and its array must be copied in depth. A field added to
// Var has to be added here as well, or copies silently lose it.
Var::Var(const Var& o)
    : value(o.value), exported(o.exported), readonly(o.readonly), set(o.set), kind(o.kind),
      integer(o.integer), nameref(o.nameref), case_conv(o.case_conv), compound(o.compound),
      justify(o.justify), float_kind(o.float_kind), base(o.base), width(o.width),
      precision(o.precision), arr(o.arr ? std::make_unique<Arr>(*o.arr) : nullptr) {}

Var& Var::operator=(const Var& o) {
    if (this != &o) {
        // The copy is finished before the old content goes, so an allocation that fails in it
        // leaves the target unchanged.
        Var copy(o);
        *this = std::move(copy);
    }
    return *this;
}

Shell* shell_new(const Shell_Services& services) {
    Shell* sh = new Shell();
    sh->services = services;
    return sh;
}

Shell* shell_clone(const Shell& src) {
    Shell* c = new Shell(src); // tables copied entry by entry; the strings are shared
    c->jobs.clear();
    // shell_free closes dir.cwd, so the copy needs a descriptor of its own; a shared one would be
    // closed twice.
    c->dir.cwd = dir_dup(src.dir.cwd);
    // The copy uses the source's descriptors without owning them, so freeing it leaves them open
    // for the source.
    for (bool& owned : c->slots.owned) owned = false;
    c->slots.capture = nullptr;
    c->copy.is_copy = true;
    c->copy.depth = src.copy.depth + 1;
    c->copy.own.reset();
    // Each copy draws RANDOM from a sequence of its own, as bash's and ksh93's subshells do:
    // jobs started together would otherwise pick the same "random" names.
    static std::atomic<uint64_t> copies{0};
    // The count starts at 1, as a factor of 0 would leave the first copy's state unchanged by the
    // xor. Relaxed order is enough, since only distinct numbers matter.
    c->dyn.random_state ^=
        (copies.fetch_add(1, std::memory_order_relaxed) + 1) * kRandom_Seed_Spread;
    c->dyn.random_state = c->dyn.random_state * kRandom_Multiplier + kRandom_Increment;
    return c;
}

void shell_free(Shell* sh) {
    if (!sh) return;
    for (int i = 0; i < kSlot_Table; ++i) {
        if (sh->slots.owned[i] && sh->slots.fd[i] > 0) close(sh->slots.fd[i] - 1);
        if (sh->slots.owned[i]) sh->slots.fd[i] = 0;
        sh->slots.owned[i] = false;
    }
    if (sh->dir.cwd.open) close(sh->dir.cwd.fd);
    delete sh;
}

Shell*& current_shell() { return t_current; }

// Writes all bytes or returns false. The first failure on a slot other than 2 stays in write_error
// and later ones do not replace it; a broken pipe that ends the shell sets flow and status
// instead.
bool fd_write(Shell& sh, int slot, std::string_view bytes) {
    if (slot == 1 && sh.slots.capture) {
        sh.slots.capture->append(bytes);
        return true;
    }
    auto failed = [&](int err) {
        if (slot != 2 && sh.slots.write_error == 0) sh.slots.write_error = err;
        return false;
    };
    if (slot < 0 || slot >= kSlot_Table || sh.slots.fd[slot] == 0) return failed(EBADF);
    int fd = sh.slots.fd[slot] - 1;
    while (!bytes.empty()) {
        ssize_t w = write(fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EPIPE) {
            // A broken pipe ends the state that wrote, except an interactive main shell.
            if (sh.copy.is_copy || !sh.interactive) {
                sh.flow.ctl = Ctl_Exit;
                sh.status = kStatus_Broken_Pipe;
                sh.flow.sigpipe = true;
                return false;
            }
            return failed(EPIPE);
        }
        // A write that takes 0 bytes counts as EIO, or the loop would spin. A partial write goes
        // round again with the rest.
        if (w <= 0) return failed(w < 0 ? errno : EIO);
        bytes.remove_prefix(size_t(w));
    }
    return true;
}

void shell_error(Shell& sh, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = base::str_vprintf(fmt, ap);
    va_end(ap);
    std::string line;
    if (bash_rules(sh))
        line = base::str_printf("%s: line %lld: %s\n", sh.err_name.c_str(), (long long)sh.lineno,
                                msg.c_str());
    else if (!sh.err_file.empty())
        line = base::str_printf("%s: %lld: %s: %s\n", sh.err_name.c_str(), (long long)sh.lineno,
                                sh.err_file.c_str(), msg.c_str());
    else
        line = base::str_printf("%s: %lld: %s\n", sh.err_name.c_str(), (long long)sh.lineno,
                                msg.c_str());
    fd_write(sh, 2, line);
}

// Prints a fixed text, so the report needs no message built on the heap. An interactive main shell
// only abandons the command, and run_lines clears Ctl_Abandon once run_depth is back at 0; other
// shells exit.
void out_of_memory(Shell& sh) {
    fd_write(sh, 2, "kivosh: out of memory\n");
    sh.status = 2;
    sh.flow.out_of_memory = true;
    sh.flow.ctl = sh.interactive && !sh.copy.is_copy ? Ctl_Abandon : Ctl_Exit;
}

// The list and its strings live in the scratch arena and last no longer than that memory. Extra
// entries come first and win: an extra PATH=/x hides the exported PATH.
Env_List env_block(const Var_Table& vars, const std::string_view* extra, size_t extra_count) {
    base::Arena& a = base::scratch();
    size_t cap = extra_count + vars.size() + 1;
    const char** items = base::arena_array<const char*>(a, cap);
    size_t n = 0;
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (size_t i = 0; i < extra_count; ++i) items[n++] = base::arena_copy(a, extra[i]).data();
    for (const auto& e : vars) {
        const Var& v = e.value;
        if (!v.exported || !v.set || v.kind != Var_Kind::Scalar) continue;
        bool hidden = false;
        for (size_t i = 0; i < extra_count && !hidden; ++i)
            hidden = name_of(extra[i]) == e.key.view();
        if (hidden) continue;
        std::string_view k = e.key.view(), val = v.value.view();
        // Two bytes more than the texts, for the equals sign and the closing zero: PATH and /bin
        // take 4 + 4 + 2 = 10.
        char* text = static_cast<char*>(base::arena_alloc(a, k.size() + val.size() + 2, 1));
        std::memcpy(text, k.data(), k.size());
        text[k.size()] = '=';
        std::memcpy(text + k.size() + 1, val.data(), val.size());
        text[k.size() + 1 + val.size()] = 0;
        items[n++] = text;
    }
    items[n] = nullptr;
    return Env_List{items, n};
}

std::string_view opt_flags(const Shell& sh) {
    // Holds the ten letters of the table with room to spare; a table of more than 16 rows would
    // need a larger buffer.
    char buf[16];
    size_t n = 0;
    const std::pair<char, bool> flags[] = {
        {'e', sh.opt.errexit},   {'f', sh.opt.noglob}, {'i', sh.interactive},
        {'m', sh.opt.monitor},   {'n', sh.opt.noexec}, {'u', sh.opt.nounset},
        {'v', sh.opt.verbose},   {'x', sh.opt.xtrace}, {'a', sh.opt.allexport},
        {'C', sh.opt.noclobber},
    };
    for (auto& [letter, on] : flags)
        if (on) buf[n++] = letter;
    return base::arena_copy(base::scratch(), std::string_view(buf, n));
}

std::string word(std::string_view templ, std::string_view cmd) {
    std::string out;
    constexpr std::string_view mark = "{cmd}";
    size_t i = 0;
    for (;;) {
        size_t j = templ.find(mark, i);
        if (j == std::string_view::npos) break;
        out.append(templ.substr(i, j - i));
        out.append(cmd);
        // The search goes on after the mark in the template, so a {cmd} inside the inserted text
        // is not expanded again.
        i = j + mark.size();
    }
    out.append(templ.substr(i));
    return out;
}

// Takes b and H, which opt_flags does not print, but not i, which is no settable option here. An
// unknown letter gives null, so callers must test the result.
bool* opt_flag_ptr(Shell& sh, char letter) {
    switch (letter) {
    case 'a': return &sh.opt.allexport;
    case 'b': return &sh.opt.notify;
    case 'C': return &sh.opt.noclobber;
    case 'e': return &sh.opt.errexit;
    case 'f': return &sh.opt.noglob;
    case 'H': return &sh.opt.histexpand;
    case 'm': return &sh.opt.monitor;
    case 'n': return &sh.opt.noexec;
    case 'u': return &sh.opt.nounset;
    case 'v': return &sh.opt.verbose;
    case 'x': return &sh.opt.xtrace;
    default: return nullptr;
    }
}

// A negated flag acts only when switched on: emacs on clears vi, while emacs off leaves vi as it
// is. The null flag of an unknown name is ignored.
void option_flag_store(const Option_Flag& f, bool on) {
    if (!f.flag) return;
    if (!f.negated) *f.flag = on;
    else if (on) *f.flag = false;
}

Option_Flag set_option_flag(Shell& sh, std::string_view name) {
    struct Row {
        std::string_view name;
        // A member pointer, not an address, so one static table serves every Shell.
        bool Shell_Options::*field;
    };
    static const Row rows[] = {
        {"errexit", &Shell_Options::errexit},
        {"nounset", &Shell_Options::nounset},
        {"xtrace", &Shell_Options::xtrace},
        {"noglob", &Shell_Options::noglob},
        {"noexec", &Shell_Options::noexec},
        {"verbose", &Shell_Options::verbose},
        {"noclobber", &Shell_Options::noclobber},
        {"allexport", &Shell_Options::allexport},
        {"monitor", &Shell_Options::monitor},
        {"notify", &Shell_Options::notify},
        {"histexpand", &Shell_Options::histexpand},
        {"pipefail", &Shell_Options::pipefail},
        {"vi", &Shell_Options::vi},
        {"history", &Shell_Options::history},
        {"ignoreeof", &Shell_Options::ignoreeof},
        {"nolog", &Shell_Options::nolog},
        {"debug", &Shell_Options::debug},
    };
    for (const Row& r : rows)
        if (r.name == name) return Option_Flag{&(sh.opt.*r.field), false};
    if (name == "emacs") return Option_Flag{&sh.opt.vi, true};
    return Option_Flag{};
}

} // namespace kivosh
