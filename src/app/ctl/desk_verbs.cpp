// The control commands on windows and tabs as they lie on the desktop.
// Covered by src/app/ctl/test/exec_test.cpp.
#include "src/app/ctl/desk_verbs.h"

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

} // namespace app
