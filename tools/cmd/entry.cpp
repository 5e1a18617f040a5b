// kivotool's entry and its own options. Covered by tools/cmd/test/entry_test.cpp.
#include "tools/cmd/entry.h"

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr std::string_view Tool_Name = "kivotool";

struct Entry_Run {
    std::span<const std::string_view> argv;
};

std::string_view after_last_slash(std::string_view s) {
    size_t slash = s.rfind('/');
    return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// Ends a run that returned to the entry: the same as finish, but by returning, so an ordinary
// end throws nothing (unwinding reads the exception tables: 7 page faults of a start).
void end_run(int status) { t_out.exit_status = finish_status(end_of_command(status)); }

void run_command(std::string_view name, std::span<const std::string_view> args) {
    std::optional<Tool_Cmd> cmd = tool_find(name);
    if (!cmd) {
        t_out.prog = Tool_Name;
        std::string n(name);
        fail("unknown command '%s' (kivotool --list shows them)", n.c_str());
        return end_run(127);
    }
    t_out.prog = cmd->name;
    int status;
    try {
        status = cmd->handler(args);
    } catch (const std::bad_alloc&) {
        fail("memory exhausted");
        status = 1;
    }
    end_run(status);
}

void entry_body(void* data) {
    std::span<const std::string_view> argv = static_cast<Entry_Run*>(data)->argv;
    std::string_view prog = argv.empty() ? Tool_Name : after_last_slash(argv[0]);
    if (prog.empty()) prog = ".";
    std::span<const std::string_view> args = argv.empty() ? argv : argv.subspan(1);
    if (prog.size() < Tool_Name.size() || prog.substr(0, Tool_Name.size()) != Tool_Name)
        return run_command(prog, args);

    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        multi_help();
        return end_run(0);
    }
    std::string_view first = args[0];
    if (first == "--list") {
        for (const Tool_Cmd& c : tool_table()) {
            out_bytes(c.name);
            out_byte('\n');
        }
        return end_run(0);
    }
    if (first == "--version") {
        out_bytes("kivotool (KivoTerm) ");
        out_bytes(Tool_Version);
        out_byte('\n');
        out_bytes(Product_Url);
        out_byte('\n');
        return end_run(0);
    }
    if (first == "--install") return end_run(install_links(args.subspan(1)));
    std::string_view name = after_last_slash(first);
    if (first.empty()) name = ".";
    return run_command(name, args.subspan(1));
}

// Whether the entry at `path` is a symbolic link that leads to this very program.
bool links_to_self(const std::string& path, const Stat_Info& self) {
    auto l = fs_stat(path, false);
    if (!l || l->kind != File_Kind::Symlink) return false;
    auto t = fs_stat(path, true);
    return t && t->dev == self.dev && t->ino == self.ino;
}

} // namespace

void multi_help() {
    std::string text = "Usage: kivotool COMMAND [ARGUMENT]...\n"
                       "  or:  COMMAND [ARGUMENT]...   (through a link named after the command)\n\n"
                       "KivoTerm's own commands:\n";
    for (const Tool_Cmd& c : tool_table()) {
        text.append("  ").append(c.name);
        for (size_t w = c.name.size(); w < 8; w++) text.push_back(' ');
        text.append(" ").append(c.summary).append("\n");
    }
    text.append("\n  --list          print the command names\n"
                "  --install DIR   make a link (or a copy) per command in DIR\n"
                "  --version       print the version\n");
    text.append("\nEach command takes --help. ").append(Product_Url).append("\n");
    out_bytes(text);
}

int install_links(std::span<const std::string_view> args) {
    if (args.size() != 1) {
        fail("--install needs one folder");
        return 1;
    }
    std::string dir(args[0]);
    if (Error e = fs_make_dirs(dir)) {
        std::string text(err_text(e));
        fail("cannot make '%s': %s", dir.c_str(), text.c_str());
        return 1;
    }
    std::string self;
    if (!read_link_target("/proc/self/exe", self) || self.empty() || self[0] != '/') {
        fail("cannot find this program's own path");
        return 1;
    }
    auto self_st = fs_stat(self, true);
    if (!self_st) {
        fail("cannot find this program's own path");
        return 1;
    }
    int status = 0;
    for (const Tool_Cmd& c : tool_table()) {
        std::string joined = dir + "/" + std::string(c.name);
        std::string link;
        for (char ch : joined)
            if (ch != '/' || link.empty() || link.back() != '/') link.push_back(ch);
        // Only an earlier link to this program is replaced; anything else stays as it is.
        if (fs_stat(link, false)) {
            if (!links_to_self(link, *self_st)) {
                fail("not replacing '%s': it is not a link to this program", link.c_str());
                status = 1;
                continue;
            }
            (void)fs_remove(link);
        }
        if (fs_symlink(self, link)) {
            fail("cannot make '%s'", link.c_str());
            status = 1;
        }
    }
    return status;
}

int tool_main(int argc, char** argv) {
    // The picture-helper mode ("--picture-helper" as the only argument) is not part of this
    // build; such a start is an ordinary one.
    std::vector<std::string_view> args;
    args.reserve(size_t(argc));
    for (int i = 0; i < argc; i++) args.emplace_back(argv[i]);

    out_state_start(fd_stream(0), fd_stream(1), fd_stream(2), base::heap_allocator(), true, false,
                    nullptr);
    memtrack_process_start(std::getenv("KIVOTOOL_MEMTRACK"));
    Entry_Run run{args};
    Unwind_Point point;
    try_run(point, entry_body, &run);
    int status = t_out.exit_status;
    out_state_end();
    return status;
}

} // namespace kt
