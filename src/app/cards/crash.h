// The crash card: the report found at start-up that was not offered yet, over the focused
// window: its title, apology and note, "Send the report" and "Not now", the status, and the
// report itself in a box, all scrolled together when taller than the window. Nothing is sent unless
// the person presses the button, or configured the answer beforehand (the problem_reports setting
// "always", or the test answer KIVOTERM_CRASH_AUTO in a test run, KIVO_TEST and KIVOTERM_HOME both
// set). Entry points: crash_offer_start, crash_offer_stop, crash_card_tick, crash_card_up,
// crash_offer_scanning, crash_card_draw, crash_card_press, crash_card_key, crash_card_scroll,
// crash_wrap_text, crash_card_inks.
// Covered by src/app/cards/test/crash_card_test.cpp and
// src/app/program/test/kivoterm_crash_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/settings/themes.h"

namespace app {

struct Layer;
struct App;
struct Window;

// Once per process: the offer filled and its thread started.
void crash_offer_start(App& app);
// At the program's end: the offer's threads stopped and joined (crashreport::offer_stop).
void crash_offer_stop(App& app);
// Every frame: the page driver (Ready shows the page, the automatic answer, Sent and Closed
// free it).
void crash_card_tick(App& app);
// The problem_reports setting as the offer's automatic answer: "send" for always, none for ask.
void crash_reports_mode_apply(App& app);
bool crash_card_up();
bool crash_offer_scanning();
// In the focused window, over everything else (in the question panel's window when that holds
// the focused window's question cards).
void crash_card_draw(App& app, Window& w, float width, float height);
// The card as last drawn (x0, y0, x1, y1 in the pixels of what it was drawn into), and what it
// showed then (to draw it again when that changes); zeros while it is down.
void crash_card_box(float out[4]);
std::string crash_card_look();
// While the page is up it takes the presses, keys and wheel of the focused window.
bool crash_card_press(App& app, Window& w, int button, int action);
bool crash_card_key(App& app, Window& w, int key);
// Wheel notches (up positive) over the page; false when it is not up in the window.
bool crash_card_scroll(App& app, Window& w, double notches);

// The card's width in a window that wide: 720 at most, 32 clear on each side, 200 at the least
// (the window's own width when it is narrower).
float crash_card_width(float window_w, float scale);
// The card's wrapping: each line of the text wrapped greedily at spaces to the width (leading
// spaces skipped); a word wider than the width is cut between UTF-8 characters, one at the
// least per line; an empty line stays.
std::vector<std::string> crash_wrap_text(float (*measure)(void* user, std::string_view text),
                                         void* user, std::string_view text, float width);

// The card's colours on a theme: its face, the text on it, the report box's fill and the dim
// text in the box; each text raised to its contrast (8 and 5) in twentieths of the way.
struct Crash_Inks {
    Colour face, ink, box_fill, box_dim;
};
Crash_Inks crash_card_inks(const Theme& t);

// The crash card: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer crash_card_layer;

} // namespace app
