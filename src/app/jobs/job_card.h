// The job card: a card across the top of a tab's split area telling a job's title, its state
// with a running clock, where it came from, and its message when unfolded; buttons stop the
// job (asking "Stop this job?" first), withdraw the question, close a finished job's tab, and
// show or hide the message, through the jobs list's own presses (src/app/jobs/jobs.h).
// Entry points: job_pill_label, job_buttons, job_title_fit, job_from_line, job_card_of,
// job_card_height, job_card_draw, job_card_press. Covered by
// src/app/cards/test/notifications_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "src/app/jobs/jobs.h"
#include "uikit/paint.h"

namespace app {

struct App;
struct Window;

struct Job_Button {
    std::string_view label;
    Job_Action action;
    bool filled; // the red "Stop it"
};

std::vector<Job_Hit>& job_hits(App& app);

// "Stop this job?" while asking; "Working · 3:07" for a running job; else the state's label.
std::string job_pill_label(const Job& j, int64_t now_ns);
// The buttons from right to left.
std::vector<Job_Button> job_buttons(const Job& j);
// The title without trailing bytes until it is at most `room` wide (no ellipsis).
std::string job_title_fit(uikit::Painter& p, std::string_view title, float size, float room);
// "From ORIGIN · FOLDER · AGENT", the folder's head dropped behind "…" until it fits.
std::string job_from_line(uikit::Painter& p, const Job& j, float size, float room);
// The newest job of the window's current tab; null when none.
Job* job_card_of(App& app, Window& w);
// The card's height over the split area (0 without a card).
float job_card_height(App& app, Window& w);
void job_card_draw(App& app, Window& w, float W);
// A left press: true when it fell on the card.
bool job_card_press(App& app, Window& w, float x, float y);

} // namespace app
