// The people and chat panels of the window program, each in a panel window of its own: the
// people panel hosts the people view (its style, hooks, notice with Undo, row menu, keys and
// text fields), the chat panel lists contacts, requests and groups beside the chosen
// conversation with its outbox and a composer. Also the demo people, the control commands
// `chat` and `people`, the meanings of the toasts' parts and the avatar discs. Entry points:
// people_open, people_close, chat_panel_open, say, chat_say, people_frame, people_draw,
// people_owns, people_on_*, people_window_kind, ctl_chat, ctl_people, chat_toast_click,
// toast_avatar_draw, people_available. Covered by src/app/people/test/people_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "peopleview/peopleview.h"
#include "render/ui/ui_draw.h"

namespace app {

struct App;
struct Window;
struct Window_Kind;

struct People_Hit {
    peopleview::Rect r;
    int64_t value = 0; // Hit × 100000 + index; 0 the backdrop, -2 the notice's Undo
};

struct Chat_Hit {
    peopleview::Rect r;
    uint8_t kind = 0; // 1 row, 2 Send, 3 Accept, 4 the composer, 5 People, 6 Try again, 7 Remove
    int64_t index = 0;
};

// A block of a conversation's column (a message by its number, or an outbox item by its id)
// and one of its wrapped lines.
struct Chat_Place {
    bool outbox = false;
    int64_t key = 0;
    int64_t line = 0;
};

struct Chat_Panel {
    bool open = false;
    std::string chosen; // a person's account id or a group's conversation id
    std::string typed;
    std::string typed_note; // why the composer took no more, or kept a text it did not send
    // The conversation scrolls by lines. At rest (not anchored) its newest end stands at the
    // bottom; scrolled, `at` is the block at the pane's top and its first line shown there.
    bool anchored = false;
    Chat_Place at;
    // Written by the drawing for the keys and the wheel: what stands at the top, whether lines
    // follow below the pane, the pane's lines, the wrapping width and size, the list's edge.
    Chat_Place top;
    bool more_below = false;
    int64_t room = 0;
    float wrap_w = 0, wrap_px = 0, list_w = 0;
    std::vector<Chat_Hit> hits;
    Chat_Hit hovered;
    std::string said;
};

// A row of the chat panel's list.
struct Chat_Row {
    peopleview::Person* person = nullptr;
    peopleview::Conversation* conv = nullptr;
    std::string id;
};

struct People_State {
    // The stores the panels read: the signed-in account's, or the demo's.
    peopleview::People store;
    peopleview::Convs convs;
    bool demo = false;
    std::string own_handle; // set by `chat name` in this run
    std::string own_email;

    peopleview::People_View view;
    bool auto_picked = false;
    std::vector<People_Hit> hits;
    struct Menu_Hit {
        peopleview::Rect r;
        int64_t row = 0;
    };
    std::vector<Menu_Hit> menu_hits;
    int64_t hovered = -1, menu_hovered = -1;
    std::string notice;
    int64_t notice_undo = 0, notice_expiry_ns = 0, last_undo = 0;
    int64_t last_row_press = -1, last_row_press_ns = 0;
    int64_t vim_g_ns = 0; // the time of a lone G, for G G

    Chat_Panel chat;
    Window* people_win = nullptr;
    Window* chat_win = nullptr;
    // The ordinary windows the panels were opened from: each panel belongs to its owner.
    Window* people_owner = nullptr;
    Window* chat_owner = nullptr;
    // The account's version the panels were last drawn for: what the service brings (a message,
    // a send confirmed) draws them again.
    uint64_t drawn_version = 0;
    ~People_State();
};

People_State& people_state(App& app);

// The account is ready, or the demo is allowed (KIVO_TEST and KIVOTERM_PEOPLE_FAKE).
bool people_available(App& app);

void people_open(App& app);
void people_close(App& app);
void chat_panel_open(App& app);
void chat_panel_close(App& app);
// The window system closed a panel's window: an event line for the port's listeners, then the
// panel closes (the chat's typed text wiped).
void panel_closed(App& app, bool chat);
// The people panel's notice; an undo above 0 offers Undo for it.
void say(App& app, std::string_view text, int64_t undo);
void chat_say(App& app, std::string_view text);
// The words shown for a send error code.
std::string send_error_text(std::string_view code);

// Per frame: notices that ran out, closed panels' windows hidden, windows made and shown.
void people_frame(App& app);
bool people_dirty(App& app);
// In the frame's draw pass: the panel windows drawn and handed to the renderer.
void people_draw(App& app);
// Drawing the panels into a batch of the size given (the frame's pass and the tests).
void people_panel_draw(App& app, Window& w, render::UI_Batch& b, float width, float height);
void chat_panel_draw(App& app, Window& w, render::UI_Batch& b, float width, float height);
bool people_owns(App& app, void* handle);
Window* people_window(App& app, bool chat);
// At the end, and while the renderer switches: the panel windows go with the dying windows.
void people_windows_release(App& app);
// After a renderer switch: the panels still open get their windows again.
void people_windows_back(App& app);
// The window the panels belonged to closed: they belong to `to` (null: to none).
void people_owner_gone(App& app, const Window& gone, Window* to);

// The panel windows' events (the window of the handle decides which panel).
void people_on_key(App& app, void* handle, int key, int action, int mods);
void people_on_char(App& app, void* handle, uint32_t cp);
void people_on_cursor(App& app, void* handle, float x, float y);
void people_on_button(App& app, void* handle, int button, int action, int mods);
void people_on_scroll(App& app, void* handle, float dy);
void people_on_focus(App& app, void* handle, bool focused);
void people_on_redraw(App& app, void* handle);
// The window-system events of the panel windows, as the callbacks find them.
extern const Window_Kind people_window_kind;

// The people panel's input (also driven by tests).
void people_panel_key(App& app, int key, int mods);
void people_menu_char(App& app, uint32_t cp);
void people_click(App& app, int button, int action);
void people_press(App& app, int64_t value);
void people_pointer(App& app, float x, float y);
// The navigation meaning of a key under key_style: 0 none, 1 down, 2 up, 3 first, 4 last, 5 the
// first G of a double G.
int nav_key_of(App& app, int key, int mods, bool in_field);
// Deletes backwards in a field: one character, or with whole_word the last word.
void field_back(std::string& buf, bool whole_word);
void field_paste(std::string& buf, std::string_view text);

// The chat panel's input.
void chat_panel_key(App& app, int key, int mods);
void chat_panel_char(App& app, uint32_t cp);
void chat_panel_click(App& app, int button, int action);
void chat_pointer(App& app, float x, float y);
void select(App& app, std::string_view id);
void chat_send(App& app);
// Sends to a person: in the direct conversation, else starting it, else after a look-up.
void chat_send_to(App& app, peopleview::Person& person, std::string_view text);
// Asks the service for the account of a handle; its answer sends a contact request (kind 0) or
// the text (kind 1) once the account's key is known, or says why not.
void chat_find(App& app, std::string_view handle, int64_t kind, std::string_view text);
std::vector<Chat_Row> chat_rows(App& app);
peopleview::Conversation* row_conv(App& app, const Chat_Row& row);
std::string group_name(App& app, const Chat_Row& row);
void chat_mark_read(App& app, std::string_view id);
// Lines of a text wrapped to a width in the interface face.
std::vector<std::string> wrap_lines(App& app, std::string_view text, float width, float size);
// The first `max` of those lines, found without wrapping the rest of a long text.
std::vector<std::string> wrap_first(App& app, std::string_view text, float width, float size,
                                    size_t max);
// The text on one line of that width: whole when it fits, else cut with "…".
std::string fit_line(App& app, std::string_view text, float width, float size);
// Where the end of a text that fits the width begins (the start of a field that shows its end).
size_t fit_end(App& app, std::string_view text, float width, float size);

// The demo people and chats, put in place when the panel opens on an empty store and
// demo_allowed() holds: KIVO_TEST and KIVOTERM_PEOPLE_FAKE both set and not empty.
void fake_seed(App& app);
bool demo_allowed();

// `chat ...`; `panel open|close|type|shot|click chat|people ...`; `toast press ...` reaches
// chat_toast_click.
ctl::Answer ctl_chat(App& app, const ctl::Words& words);
// `people [state] [--json]`: the people panel's state (also `panel focus people`).
ctl::Answer ctl_people(App& app, const ctl::Words& words);
ctl::Answer ctl_panel_people(App& app, const ctl::Words& words);
// The chat's or the people panel's line of `panel list`.
std::string people_panel_line(App& app, bool chat);
bool chat_toast_click(App& app, Window& w, float x, float y);
// Brings the tab and split of a job's split to the front; false when the split is gone.
bool tab_reveal(App& app, int64_t split);
void toast_avatar_draw(App& app, render::UI_Batch& b, std::string_view name, bool square, float x,
                       float y, float r);

// One line of interface text, or of text from other people (`other`), through the drawn-text
// hook; the advance.
float panel_text(App& app, render::UI_Batch& b, std::string_view text, float x, float baseline,
                 float size, render::UI_Color c, bool bold = false, bool other = false);
float panel_text_width(App& app, std::string_view text, float size, bool bold = false);

} // namespace app
