// The control commands on windows and tabs as they lie on the desktop.
// Covered by src/app/ctl/test/exec_test.cpp.
#include "src/app/ctl/desk_verbs.h"

#include <cstdio>

#include "base/utf8.h"
#include "ctl/client.h"
#include "src/app/input/input.h"
#include "src/app/port/port.h"
#include "src/app/windows/arrange.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/quick.h"
#include "src/app/windows/workspace.h"

namespace app {

using ctl::done;
using ctl::failed;

ctl::Answer ctl_workspace(App& app, Window& w, const ctl::Words& words) {
    const std::string sub = words.size() > 1 ? words[1] : "list";
    if (sub == "list") {
        std::string out;
        for (const std::string& n : workspace_names()) out += (out.empty() ? "" : "\n") + n;
        return done(out);
    }
    // The answers of save and open tell in their text how it went, refusals included.
    if (sub == "save" || sub == "open") {
        if (words.size() < 3) return failed("workspace " + sub + " NAME | --project");
        const bool project = words[2] == "--project";
        if (sub == "save") return done(workspace_save(app, w, words[2], project));
        return done(project ? workspace_open_project(app, w) : workspace_open(app, w, words[2]));
    }
    return failed("workspace [list | save NAME | save --project | open NAME | open --project]");
}

ctl::Answer ctl_arrange(App& app, const ctl::Words& words) {
    Arrange_Options o;
    std::string message = arrange_args_parse(ctl::Words(words.begin() + 1, words.end()), &o);
    if (!message.empty()) return failed(message);
    return done(arrange_app(app, o));
}

ctl::Answer ctl_key_mode(App& app, Pane& p, const ctl::Words& words) {
    const std::string opt = words.size() > 2 ? words[2] : std::string();
    Window* w = window_of(&p);
    if (w && opt == "--on") {
        // A split of a tab in the background is shown first, so the keys reach its key mode.
        split_focus(app, &p);
        key_mode_enter(app, *w, p);
    } else if (opt == "--off") {
        key_mode_leave(app, p);
    } else if (w && opt == "keys" && words.size() > 3) {
        // Typed as characters into the split's key mode, one code point after another.
        if (w->focused == &p) {
            const std::string& text = words[3];
            for (size_t at = 0; at < text.size();) {
                base::Utf8_Decoded d = base::utf8_decode(text, at);
                key_mode_key(app, *w, d.cp);
                at += d.len;
            }
        }
    }
    return done(key_mode_state(app, p));
}

ctl::Answer ctl_quick(App& app, const ctl::Words& words) {
    if (words.size() > 1 && words[1] == "toggle") quick_toggle(app);
    return done(quick_text(app));
}

int arrange_main(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a == "help" || a == "--help") {
            for (const char* const* line = arrange_help_lines; *line; ++line) std::puts(*line);
            return 0;
        }
    Arrange_Options o;
    std::string message = arrange_args_parse(args, &o);
    if (!message.empty()) {
        std::fprintf(stderr, "kivoterm: %s\n", message.c_str());
        return 2;
    }
    std::string header = ctl::port_header();
    if (!header.empty()) {
        ctl::Words words = {"arrange"};
        words.insert(words.end(), args.begin(), args.end());
        ctl::Port_Answer a = ctl::port_call_at(ctl_socket_path("ctl"), header, words);
        if (a.connected) {
            std::fprintf(a.ok ? stdout : stderr, "%s\n", a.text.c_str());
            return a.ok ? 0 : 1;
        }
    }
    if (o.undo) {
        std::fputs("kivoterm: KivoTerm is not running, so there is nothing to put back\n", stderr);
        return 1;
    }
    // No program to ask: the windows of the other running instances are arranged from here.
    Arrange_State st;
    Arrange_Plan plan = arrange_plan(o, arrange_find(st, true, {}));
    arrange_moves(st, plan);
    std::printf("%s\n", arrange_answer(o.json, plan).c_str());
    return 0;
}

} // namespace app
