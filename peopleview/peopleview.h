// The people panel's view: friends, requests and groups in a list with filter chips and a
// search, a card for the one selected, sheets for adding someone (link, code, QR code, Kivo
// name), nicknames, safety numbers, groups and confirmations, the person menu, and an undo stack
// for mutes, blocks and removed members. It draws into the host's draw list and reports every
// press target as a hit code (Hit × 100000 + index); the host routes presses back to `press`.
// Entry points: open, close, build_rows, press, menu_build, menu_open, menu_key, menu_choose,
// mute, block, push_undo, undo, confirm, save, ask_by_name, candidates, status_text,
// group_label, waiting_count, invite_age. Covered by peopleview/test/peopleview_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "peopleview/stores.h"
#include "qr/qr.h"
#include "render/ui/ui_draw.h"
#include "uikit/menu.h"

namespace peopleview {

using render::UI_Color;

enum class Sheet : uint8_t {
    None = 0,
    Add = 1,
    Remove = 2,
    Leave = 3,
    Nickname = 4,
    Verify = 5,
    New_Group = 6,
    Rename = 7,
    Add_People = 8
};
enum class Field : uint8_t {
    Search = 0,
    Kivo_Name = 1,
    Use_Invite = 2,
    Nickname = 3,
    Group_Title = 4
};
enum class Filter : uint8_t { All = 0, Online = 1, Groups = 2, Muted = 3 };
enum class Add_Tab : uint8_t { Link = 0, Code = 1, QR = 2, Name = 3 };
enum class Row_Kind : uint8_t { Heading = 0, Request = 1, Person = 2, Group = 3 };
enum class Hit : uint8_t {
    None = 0,
    Add,
    New_Group,
    Chip,
    Row,
    Accept,
    Decline,
    Block_Request,
    Message,
    Share,
    Start_Group,
    More,
    Nick_Edit,
    Verify,
    Group_Message,
    Group_Share,
    Group_Add,
    Group_Rename,
    Group_Leave,
    Member_Remove,
    Member_Befriend,
    Sheet_Close,
    Tab,
    Copy_Link,
    New_Link,
    New_Code,
    Revoke,
    Take_Back,
    Ask_Name,
    Use_Invite,
    Yes,
    No,
    Save,
    Pick,
    Field_Focus
};

inline constexpr int64_t hit_code(Hit h, int64_t index = 0) { return (int64_t)h * 100000 + index; }
inline constexpr size_t field_count = 5, undo_max = 16;

// The built-in texts, by number.
extern const char* const texts[114];

struct Row {
    Row_Kind kind = Row_Kind::Heading;
    std::string id, label;
};

struct Undo_Entry {
    int64_t id = 0;
    uint8_t kind = 0; // 0 mute, 1 block, 2 a member removed from a group
    std::string account_id, group_id;
    int64_t value = 0; // for a mute: muted_until before it
};

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// One conversation the account shares with a person, as the person card lists it.
struct Shared_Item {
    std::string title, detail, right;
};

// What the host hands the view before each frame, key or press.
struct Host {
    void* user = nullptr;
    render::UI_Batch* batch = nullptr;
    float scale = 1;
    bool dark = true;
    // Colours by role.
    UI_Color background{}, surface{}, line{}, field{}, text{}, muted{}, accent{}, accent_soft{},
        on_accent{}, online{}, away{}, busy{}, separator{};
    double mouse_x = -1e9, mouse_y = -1e9;
    bool mouse_in = false;
    int64_t now = 0; // Unix seconds
    std::string own_name, link_prefix;
    bool hide_share = false;
    std::string own_safety; // the account's own safety number when known

    // Text in the interface face (bold cut when asked) at a baseline; the advance. `other` marks
    // texts from other people (names, messages), which show control characters as the interface
    // does everywhere.
    float (*draw_text)(void* user, std::string_view text, float x, float y, float size, UI_Color c,
                       bool bold, bool other) = nullptr;
    float (*measure)(void* user, std::string_view text, float size, bool bold) = nullptr;
    void (*on_changed)(void* user) = nullptr;
    void (*on_hit)(void* user, int64_t code, Rect r) = nullptr;
    bool (*draw_field)(void* user, Field f, std::string_view text, std::string_view placeholder,
                       bool focused, Rect r) = nullptr;
    bool (*draw_avatar)(void* user, std::string_view name, bool square, float cx, float cy,
                        float r) = nullptr;
    void (*copy_text)(void* user, std::string_view text) = nullptr;
    void (*say)(void* user, std::string_view text, int64_t undo) = nullptr;
    // 0 chat with the person, 1 share a file with them, 2 the group's chat, 3 share a file with
    // the group, 4 what the account and the person share.
    void (*act)(void* user, int action, std::string_view account_id,
                std::string_view conv_id) = nullptr;
    std::string (*safety_number)(void* user, const uint8_t key[32]) = nullptr;
    // Appends one item per conversation the account shares with the person.
    void (*shared_with)(void* user, std::string_view account_id,
                        std::vector<Shared_Item>& out) = nullptr;
    Store_Ops ops;
};

struct People_View {
    bool open = false;
    People* people = nullptr;
    Convs* convs = nullptr;
    Filter filter = Filter::All;
    std::string person, group; // the selected person's account id, group's conversation id
    Sheet sheet = Sheet::None;
    Add_Tab add_tab = Add_Tab::Link;
    std::string fields[field_count];
    Field field = Field::Search;
    bool focused = false;
    std::string link, code;
    qr::Code qr;
    std::string qr_for;
    std::vector<std::string> picked;
    uikit::Menu menu;
    std::vector<std::string> menu_strs;
    bool menu_open = false;
    Rect menu_anchor;
    int64_t menu_selected = -1;
    std::vector<Undo_Entry> undo;
    int64_t undo_seq = 0;     // the last undo id handed out
    int64_t undo_request = 0; // the id the host asks to undo; 0 none
    float scroll = 0;
    std::string scrolled_to;
    Rect more_anchor; // the person card's "⋯" button, as last drawn
    Rect last_row;    // the selected row's rectangle, as last drawn
    std::vector<Row> rows;
    Host host;
};

void open(People_View& v);
// Frees what the view holds (selection, link, code, QR code, rows, menu) and closes it; the undo
// stack and the fields stay for the next opening.
void close(People_View& v);
// Rebuilds the rows and draws the panel into the rectangle.
void build_rows(People_View& v, Rect panel);
void rows_make(People_View& v);
void press(People_View& v, int64_t code);

// The person menu: built for a person, opened at a rectangle, driven by keys.
void menu_build(People_View& v, const Person& p);
void menu_open(People_View& v, Rect anchor);
// Escape, Enter, Space, Up, Down, Home, End (window-system key codes).
void menu_key(People_View& v, int key);
void menu_choose(People_View& v, int64_t row);

void mute(People_View& v, int64_t until);
void block(People_View& v, std::string_view account_id);
void push_undo(People_View& v, uint8_t kind, std::string_view account_id, int64_t value,
               std::string_view group_id, std::string_view notice);
void undo(People_View& v);
void confirm(People_View& v);
void save(People_View& v);
void ask_by_name(People_View& v);
std::vector<const Person*> candidates(const People_View& v);
std::string member_name(const People_View& v, const Member& m);
void clear_picked(People_View& v);
std::string_view menu_str(People_View& v, std::string text);

std::string status_text(const People_View& v, const Person& p);
std::string group_label(const People_View& v, const Conversation& c);
Conversation* selected_conv(const People_View& v);
Person* selected_person(const People_View& v);
int64_t waiting_count(const People_View& v);
// "%d min ago", "%d h ago", "%d days ago" of an invitation made at `created`.
std::string invite_age(int64_t now, int64_t created);
// "in %d days" of an invitation that ends at `expires`.
std::string invite_ends(int64_t now, int64_t expires);
bool muted(const Person& p, int64_t now);
// The height of the open sheet.
float sheet_height(const People_View& v, float panel_h);

// Filling a "%s" or "%d" text.
std::string fill(std::string_view format, std::string_view s);
std::string fill_n(std::string_view format, int64_t n);

} // namespace peopleview
