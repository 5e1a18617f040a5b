// The bug report card, "Tell us about a bug or a wish": a bug or a wish, a message, an e-mail
// address if a reply is wanted and a note on what is sent; Send asks the report service for a
// ticket, works its proof and posts the report on a thread of its own. Only the person's own
// press (or key) on the card sends: the control port fills the card and reads its state but
// never sends. Entry points: report_open, report_close, report_send, report_key, report_char,
// report_click, report_draw, ctl_report, report_body.
// Covered by src/app/strip/test/report_test.cpp and src/app/program/test/frame_upkeep_test.py.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ctl/answer.h"

namespace app {

struct Layer;
struct App;
struct Window;

enum class Report_State : int32_t { Idle = 0, Sending = 1, Sent = 2, Failed = 3 };

// Opens the card on the window (its fields empty unless a report is on its way).
void report_open(App& app, Window& w);
void report_close(App& app);
bool report_open_in(App& app, const Window& w);
// Where the card was last drawn: left, top, right, bottom.
void report_card_rect(App& app, float out[4]);
Report_State report_state(App& app);

struct Report_Answer {
    bool ok = false;
    std::string text;
};
// Starts sending (kind 0 a bug, 1 a wish): "Write something first" for a blank message, "One is
// being sent" while one is on its way, else "ok".
Report_Answer report_send(App& app, int kind, std::string_view message, std::string_view email);

// Keys and typed characters while the card is open in the window; true when taken (all are).
bool report_key(App& app, Window& w, int key, int mods);
bool report_char(App& app, Window& w, uint32_t cp);
// A button press or release at the window's pointer; true when taken.
bool report_click(App& app, Window& w, int button, int action);
// The card over the window it is open in; it closes 1.8 s after "Sent. Thank you.".
void report_draw(App& app, Window& w, float width, float height);

// `report [open | close | state | type TEXT | kind bug|wish | field text|email | send | post KIND
// TEXT [EMAIL]]`.
ctl::Answer ctl_report(App& app, Window& w, const ctl::Words& words);

// The posted JSON: kind, "KivoTerm: " and the message, e-mail, version, ticket, nonce, x_ref.
std::string report_body(std::string_view kind_word, std::string_view message,
                        std::string_view email, std::string_view version, std::string_view ticket,
                        std::string_view nonce);

// The bug report card: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer report_layer;

} // namespace app
