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
void end_run(Tool_Ctx& cx, int status) {
    cx.exit_status = finish_status(cx, end_of_command(cx, status));
}

void run_command(Tool_Ctx& cx, std::string_view name, std::span<const std::string_view> args) {
    std::optional<Tool_Cmd> cmd = tool_find(name);
    if (!cmd) {
        cx.prog = Tool_Name;
        std::string n(name);
        fail(cx, "unknown command '%s' (kivotool --list shows them)", n.c_str());
        return end_run(cx, 127);
    }
    cx.prog = cmd->name;
    cx.write_error_status = cmd->write_error_status;
    int status;
    try {
        status = cmd->handler(cx, args);
    } catch (const std::bad_alloc&) {
        fail(cx, "memory exhausted");
        status = 1;
    }
    end_run(cx, status);
}

void entry_body(Tool_Ctx& cx, void* data) {
    std::span<const std::string_view> argv = static_cast<Entry_Run*>(data)->argv;
    std::string_view prog = argv.empty() ? Tool_Name : after_last_slash(argv[0]);
    if (prog.empty()) prog = ".";
    std::span<const std::string_view> args = argv.empty() ? argv : argv.subspan(1);
    if (prog.size() < Tool_Name.size() || prog.substr(0, Tool_Name.size()) != Tool_Name)
        return run_command(cx, prog, args);

    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        multi_help(cx);
        return end_run(cx, 0);
    }
    std::string_view first = args[0];
    if (first == "--list") {
        for (const Tool_Cmd& c : tool_table()) {
            out_bytes(cx, c.name);
            out_byte(cx, '\n');
        }
        return end_run(cx, 0);
    }
    if (first == "--version") {
        out_bytes(cx, "kivotool (KivoTerm) ");
        out_bytes(cx, Tool_Version);
        out_byte(cx, '\n');
        out_bytes(cx, Product_Url);
        out_byte(cx, '\n');
        return end_run(cx, 0);
    }
    if (first == "--install") return end_run(cx, install_links(cx, args.subspan(1)));
    std::string_view name = after_last_slash(first);
    if (first.empty()) name = ".";
    return run_command(cx, name, args.subspan(1));
}

// Whether the entry at `path` is a symbolic link that leads to this very program.
bool links_to_self(Tool_Ctx& cx, const std::string& path, const Stat_Info& self) {
    auto l = fs_stat(cx, path, false);
    if (!l || l->kind != File_Kind::Symlink) return false;
    auto t = fs_stat(cx, path, true);
    return t && t->dev == self.dev && t->ino == self.ino;
}

} // namespace

void multi_help(Tool_Ctx& cx) {
    std::string text = "Usage: kivotool COMMAND [ARGUMENT]...\n"
                       "  or:  COMMAND [ARGUMENT]...   (through a link named after the command)\n\n"
                       "KivoTerm's own commands:\n";
    // Names padded to eight columns: the eight-letter ones are followed by a single blank
    // (cmake/help2man-usage.sh widens them for the manual page).
    for (const Tool_Cmd& c : tool_table()) {
        text.append("  ").append(c.name);
        text.append(c.name.size() < 8 ? 8 - c.name.size() : 0, ' ');
        text.append(" ").append(c.summary).append("\n");
    }
    text.append("\n  --list          print the command names\n"
                "  --install DIR   make a link (or a copy) per command in DIR\n"
                "  --version       print the version\n");
    text.append("\nEach command takes --help. ").append(Product_Url).append("\n");
    out_bytes(cx, text);
}

int install_links(Tool_Ctx& cx, std::span<const std::string_view> args) {
    if (args.size() != 1) {
        fail(cx, "--install needs one folder");
        return 1;
    }
    std::string dir(args[0]);
    if (Error e = fs_make_dirs(cx, dir)) {
        std::string text(err_text(e));
        fail(cx, "cannot make '%s': %s", dir.c_str(), text.c_str());
        return 1;
    }
    std::string self;
    if (!read_link_target(cx, "/proc/self/exe", self) || self.empty() || self[0] != '/') {
        fail(cx, "cannot find this program's own path");
        return 1;
    }
    auto self_st = fs_stat(cx, self, true);
    if (!self_st) {
        fail(cx, "cannot find this program's own path");
        return 1;
    }
    int status = 0;
    for (const Tool_Cmd& c : tool_table()) {
        std::string joined = dir + "/" + std::string(c.name);
        std::string link;
        for (char ch : joined)
            if (ch != '/' || link.empty() || link.back() != '/') link.push_back(ch);
        // Only an earlier link to this program is replaced; anything else stays as it is.
        if (fs_stat(cx, link, false)) {
            if (!links_to_self(cx, link, *self_st)) {
                fail(cx, "not replacing '%s': it is not a link to this program", link.c_str());
                status = 1;
                continue;
            }
            (void)fs_remove(cx, link);
        }
        if (fs_symlink(cx, self, link)) {
            fail(cx, "cannot make '%s'", link.c_str());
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

    Tool_Ctx cx;
    out_state_start(cx, fd_stream(0), fd_stream(1), fd_stream(2), base::heap_allocator(), true,
                    false, nullptr);
    memtrack_process_start(cx, std::getenv("KIVOTOOL_MEMTRACK"));
    Entry_Run run{args};
    Unwind_Point point;
    try_run(cx, point, entry_body, &run);
    int status = cx.exit_status;
    out_state_end(cx);
    return status;
}

} // namespace kt
