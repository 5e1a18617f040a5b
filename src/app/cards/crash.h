// The "Crash report" page: the report found at start-up that was not offered yet, shown whole
// over the focused window with "Send the report" and "Not now". Nothing is sent unless the
// person presses the button, or configured the answer beforehand (the problem_reports setting
// "always", or the test answer KIVOTERM_CRASH_AUTO under a test home).
// Entry points: crash_offer_start, crash_card_tick, crash_card_up, crash_offer_scanning,
// crash_card_draw, crash_card_press, crash_card_key, crash_card_scroll.
// Covered by src/app/program/test/kivoterm_crash_test.cpp.
#pragma once

#include <cstdint>

namespace app {

struct App;
struct Window;

// Once per process: the offer filled and its thread started.
void crash_offer_start(App& app);
// Every frame: the page driver (Ready shows the page, the automatic answer, Sent and Closed
// free it).
void crash_card_tick(App& app);
bool crash_card_up();
bool crash_offer_scanning();
// In the focused window, over everything else.
void crash_card_draw(App& app, Window& w, float width, float height);
// While the page is up it takes the presses, keys and wheel of the focused window.
bool crash_card_press(App& app, Window& w, int button, int action);
bool crash_card_key(App& app, Window& w, int key);
bool crash_card_scroll(App& app, Window& w, double dy);

} // namespace app
