// `calendar` and `notepad-cloud`: the calendar card's state (opened or closed first when asked)
// with the status line's next-item words, and the notepad sync's state, a round asked for now
// (`take`) and the sync document of the notes folder made now (`build`). Both read the state
// the card and the sync keep; neither keeps any of its own. Entry points ctl_calendar and
// ctl_notepad_cloud (exec.h); covered by src/app/ctl/test/exec_test.cpp.
#include "base/clock.h"
#include "base/text.h"
#include "src/app/account/account.h"
#include "src/app/account/notes_sync.h"
#include "src/app/calendar/calendar.h"
#include "src/app/cards/calendar_card.h"
#include "src/app/core/app.h"
#include "src/app/ctl/exec.h"
#include "src/app/windows/scroll_bar.h"

namespace app {

namespace {

using ctl::done;
using ctl::failed;

const char* tf(bool b) { return b ? "true" : "false"; }

// A row's words on one line: the blanks of tabs and line breaks in a title.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

} // namespace

ctl::Answer ctl_calendar(App& app, const std::vector<std::string>& words) {
    Calendar_State& c = calendar_state(app);
    // Always answered: of --open and --close the last one given stands; other words are let be.
    int want = -1;
    for (const std::string& w : words)
        if (w == "--open" || w == "--close") want = w == "--open";
    if (want >= 0 && bool(want) != c.open.load()) calendar_toggle(app);
    std::string out = std::string("open ") + tf(c.open.load()) + "\n";
    {
        std::lock_guard<std::mutex> l(c.lock);
        out += base::str_printf("rows %zu\nselected %lld\nfield %s\nfield-text %s\n", c.rows.size(),
                                (long long)c.selected, tf(c.field_open),
                                one_line(c.field_text).c_str());
        out += std::string("editing ") + tf(!c.editing_uid.empty()) + "\n";
        out += std::string("delete-armed ") + tf(c.delete_armed) + "\n";
        out += "status " + one_line(c.status) + "\n";
        for (const Cal_Row& r : c.rows) {
            if (!r.heading.empty()) out += "day\t" + one_line(r.heading) + "\n";
            else
                out += base::str_printf("event\t%lld\t%lld\t%s\n", (long long)r.start_utc,
                                        (long long)r.end_utc, one_line(r.title).c_str());
        }
    }
    Calendar_Chip& chip = app.wins.calendar;
    std::lock_guard<std::mutex> l(chip.lock);
    out +=
        base::str_printf("chip %s", soon_text(chip.rows, base::wall_ns() / base::ns_per_s).c_str());
    return done(std::move(out));
}

ctl::Answer ctl_notepad_cloud(App& app, const std::vector<std::string>& words) {
    Cloud_State& cs = cloud_state(app);
    notecloud::Note_Cloud& nc = cs.notes;
    const std::string verb = words.size() > 1 ? words[1] : "";
    if (verb.empty() || verb == "state") {
        const kivocloud::Account_File& f = nc.file;
        return done(base::str_printf(
            "enabled %s\nstarted %s\nround %s\nrounds %lld\nlocal-version %lld\nsynced-version "
            "%lld\nconflicts %lld\nconflict-copies %lld\nlast-ok %lld\nfailure %s\nerror %s",
            tf(app.settings.vars.notepad_cloud), tf(nc.started), tf(nc.in_round),
            (long long)f.rounds, (long long)f.local_version, (long long)f.synced_version,
            (long long)f.conflicts, (long long)(nc.conflict_copies + notes_sync_conflict_copies()),
            (long long)f.last_ok, kivocloud::shown(one_line(f.status)).c_str(),
            kivocloud::shown(one_line(nc.error.empty() ? notes_sync_error() : nc.error)).c_str()));
    }
    if ((verb != "take" && verb != "build") || words.size() > 2)
        return failed("notepad-cloud [state | take | build]");
    if (!nc.started)
        return failed("the notepad sync has not started (it needs the account and "
                      "notepad_cloud on)");
    // The notes' records as JSON lines, with what another computer put in them kept from acting
    // on the terminal.
    if (verb == "build")
        return done(kivocloud::shown_json_text(notecloud::nc_scan(nc.notes, nc.last)));
    if (!app.settings.vars.notepad_cloud) return failed("notepad_cloud is off");
    // The round begins over a look at the folder begun after this, so it carries every edit
    // made before the take.
    nc.file.changed = true;
    return done(nc.in_round ? "a round runs; another follows it" : "a round begins");
}

} // namespace app
