// The Account page of Preferences: the sign-in form step by step (e-mail, mailed code, the
// recovery choice, the recovery code sheet with its two groups typed back, the recovery code of
// a locked key), and once signed in the computers of the account, its notifications and
// signing out. Buttons record Account_Button hits whose index is action × 100000 + row; fields
// record Account_Field hits whose index is the field. Entry point: account_page_draw.
// Covered by src/app/program/test/account_page_test.py (under Xvfb against the loopback
// service) and src/app/prefs/test/prefs_test.cpp.
#include <cmath>
#include <ctime>

#include "base/text.h"
#include "src/app/account/account.h"
#include "src/app/prefs/prefs.h"

namespace app {

namespace {

using kivocloud::Account;
using kivocloud::Step;

// The page is laid out and drawn in one pass, anew for each frame. Page carries the cursor `y`,
// which each text, field and button row moves down by its own height, so the order of the calls is
// the order on the screen. account_page_draw picks signed_out or signed_in, which read the
// account's state and record hits but change nothing in it. Where the cursor ends gives the card
// its height for the next frame.
struct Page {
    Prefs_Ctx& p;
    float x0, x1, y;
    Colour surface;
    float px(float n) const { return px_at(p.env.scale, n); }
    // `size` is unscaled. Each wrapped line moves the cursor by the size plus 8, so at scale 1 a
    // text of size 12 that wraps to two lines takes 40.
    void text(std::string_view t, float size, bool strong, bool bold = false) {
        float width = x1 - x0 - px(32);
        for (const std::string& line : wrap(p, t, px(size), width)) {
            prefs_text(p, x0 + px(16), y + px(size) + px(4), px(size), line,
                       strong ? ink_strong(p, surface) : ink_muted(p, surface), bold);
            y += px(size) + px(8);
        }
    }
    void gap(float n) { y += px(n); }
    // A row of buttons, left to right; each {label, action, row}.
    struct Button {
        std::string_view label;
        int action;
        int64_t row = 0;
    };
    void buttons(std::initializer_list<Button> list) {
        float x = x0 + px(16), size = px(13);
        for (const Button& b : list) {
            float w = prefs_text_width(p, size, b.label) + 2 * px(16);
            // The action is widened before the multiplication, and the row must stay below 100000
            // or it would read as another action. Remove (13) on row 2 gives 1300002.
            button_draw(p, b.label, Pref_Hit_Kind::Account_Button, "account",
                        int64_t(b.action) * 100000 + b.row, x, y, x + w, y + px(32), surface,
                        false);
            x += w + px(8);
        }
        y += px(32) + px(12);
    }
    void field(Cloud_State& c, Account_Field f, std::string_view hint) {
        y += px(6); // room for the focus ring under the text above
        // At most 360 wide, less when the card is narrow, so the 16 margin on the right stays.
        float fx0 = x0 + px(16), fx1 = std::min(x1 - px(16), fx0 + px(360)), fy1 = y + px(32);
        bool focused =
            p.st.focus.kind == Pref_Hit_Kind::Account_Field && p.st.focus.index == int64_t(f);
        Colour fill = colour_mix(surface, p.c.text, p.c.dark ? 0.09f : 0.06f);
        if (focused) focus_ring_draw(p, fx0, y, fx1, fy1, px(8), surface);
        prefs_rrect(p, fx0, y, fx1, fy1, px(8), fill);
        const std::string& value = c.fields[size_t(f)];
        // The baseline sits 0.36 of the size below the middle: with y 100, bottom 132 and size 13,
        // 116 + 4.68 rounds to 121.
        float size = px(13), base = std::round((y + fy1) / 2 + 0.36f * size);
        if (value.empty()) prefs_text(p, fx0 + px(12), base, size, hint, ink_muted(p, fill));
        else prefs_text(p, fx0 + px(12), base, size, value, ink_strong(p, fill));
        // The caret stands after the whole value; in an empty field that is where the hint begins.
        if (focused && p.env.caret_on) {
            float cx = fx0 + px(12) + prefs_text_width(p, size, value) + px(1);
            prefs_rrect(p, cx, y + px(8), cx + 1.5f * p.env.scale, fy1 - px(8), 0,
                        ink_strong(p, fill));
        }
        hit_add(p, {fx0, y, fx1, fy1, Pref_Hit_Kind::Account_Field, "account", int64_t(f), true,
                    false});
        y = fy1 + px(10);
    }
};

std::string date_of(int64_t seconds) {
    time_t t = time_t(seconds);
    tm local{};
    // The day is that of the computer's own time zone; a time that cannot be converted gives an
    // empty string.
    if (!localtime_r(&t, &local)) return {};
    return base::str_printf("%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void signed_out(Page& pg, Cloud_State& c) {
    Account& a = c.account;
    switch (a.step) {
    case Step::Code:
        pg.text(base::str_printf("We mailed a code to %s. Type it here.", a.email.c_str()), 13.5f,
                true);
        pg.gap(4);
        pg.field(c, Account_Field::Code, "Code from the mail");
        pg.buttons({{"Sign in", 2}, {"Start over", 3}});
        break;
    case Step::Choose:
        pg.text("A new account. How should it be restored on another computer?", 13.5f, true);
        pg.gap(4);
        if (a.easy_available) {
            pg.text("Easy: the service keeps the account's key for you.", 12, false);
            pg.buttons({{"Choose Easy recovery", 4}});
        }
        pg.text("Private: only a recovery code that you write down can restore it.", 12, false);
        pg.buttons({{"Choose Private", 5}, {"Start over", 3}});
        break;
    case Step::Sheet:
        pg.text("Your recovery code", 13.5f, true);
        pg.text(a.recovery_code, 18, true, true);
        pg.text("Write it down now: it is shown only this once and kept nowhere.", 12, false);
        pg.buttons({{c.copied ? "Copied" : "Copy", 6}});
        pg.text(base::str_printf("Type group %lld and group %lld of the code back:",
                                 (long long)a.group_a, (long long)a.group_b),
                12, false);
        pg.field(c, Account_Field::Group_A, base::str_printf("Group %lld", (long long)a.group_a));
        pg.field(c, Account_Field::Group_B, base::str_printf("Group %lld", (long long)a.group_b));
        pg.buttons({{"Create account", 8}, {"Back", 7}});
        break;
    // Any step without a case of its own shows the e-mail form, the start of signing in.
    default:
        pg.text("Not signed in", 13.5f, true);
        pg.text("Sign in to keep notes and history in step between your computers.", 11.5f, false);
        pg.gap(4);
        pg.field(c, Account_Field::Email, "you@example.org");
        pg.buttons({{"Send code", 1}});
        break;
    }
}

void signed_in(Page& pg, Cloud_State& c) {
    Account& a = c.account;
    pg.text(base::str_printf("Signed in as %s", a.keys.email.c_str()), 13.5f, true);
    if (a.keys.locked && !a.keys.has_account) {
        pg.text("This computer does not hold the account's key yet.", 12, false);
        if (a.step == Step::Enter_Recovery) {
            pg.field(c, Account_Field::Recovery, "Recovery code");
            pg.buttons({{"Unlock", 10}, {"Cancel", 11}});
        } else if (!a.unlock) {
            // Once an unlock is under way neither the form nor this button is drawn, so it cannot
            // be asked for twice from here.
            pg.buttons({{"Enter the recovery code", 9}});
        }
    }
    if (!a.devices.empty()) {
        pg.gap(4);
        pg.text("Computers", 12, false, true);
        for (size_t i = 0; i < a.devices.size(); ++i) {
            const kivocloud::Device& d = a.devices[i];
            // This computer gets no Remove button. Skipping it leaves `i` alone, so the other
            // buttons still carry their place in `devices`.
            if (d.this_device) {
                pg.text(base::str_printf("%s (this computer)", d.name.c_str()), 12.5f, true);
                continue;
            }
            // A negative time means none is known, and the name then stands alone.
            std::string seen =
                d.last_seen >= 0 ? "Last seen " + date_of(d.last_seen) : std::string();
            pg.text(d.name + (seen.empty() ? "" : "  " + seen), 12.5f, true);
            pg.buttons({{"Remove", 13, int64_t(i)}});
        }
    }
    if (!a.inbox.items.empty()) {
        pg.gap(4);
        pg.text("Notifications", 12, false, true);
        for (size_t i = 0; i < a.inbox.items.size(); ++i) {
            const kivocloud::Inbox_Item& it = a.inbox.items[i];
            std::string title, body;
            account_notice_text(it.kind, it.data, &title, &body);
            // A notice without a title is shown under its raw kind, so it can still be recognised
            // and dismissed.
            if (title.empty()) title = it.kind;
            pg.text(body.empty() ? title : title + ": " + body, 12.5f, true);
            pg.buttons({{"Dismiss", 14, int64_t(i)}});
        }
        pg.buttons({{"Dismiss all", 15}});
    }
    pg.gap(4);
    pg.buttons({{"Sign out", 12}});
}

} // namespace

float account_page_draw(Prefs_Ctx& p, Cloud_State& c, float x0, float x1, float y) {
    Account& a = c.account;
    // The card's height is what the last frame's content took.
    float top = y, height = p.st.account_height > 0 ? p.st.account_height : px(p, 160);
    Hide_Mark m = hide_begin(p, y, y + height);
    float b = px(p, 2);
    prefs_rrect(p, x0, y, x1, y + height, px(p, 10), p.c.border);
    // The inner radius is smaller by the border's width, which keeps the border even around the
    // corners.
    prefs_rrect(p, x0 + b, y + b, x1 - b, y + height - b, px(p, 10) - b, p.c.card);
    Page pg{p, x0, x1, y + px(p, 12), p.c.card};
    pg.text("Account", 12, false);
    if (a.keys_read && kivocloud::has_account(&a)) signed_in(pg, c);
    else signed_out(pg, c);
    if (std::string_view trouble = kivocloud::service_trouble(&a); !trouble.empty())
        pg.text(trouble, 12, true);
    std::string note = kivocloud::note_sentence(a.note, a.note_text);
    // While a request runs, this replaces the note left by an earlier one.
    if (a.busy) note = a.unlock ? "Opening the account's key…" : "Waiting for the service…";
    if (!note.empty()) pg.text(note, 12, true);
    hide_end(p, m);
    float used = pg.y + px(p, 8) - top;
    // The content's layout does not depend on the height, so the redrawn frame measures the same
    // value and the redraws stop. Without this test each frame would ask for another.
    if (used != p.st.account_height) {
        p.st.account_height = used;
        p.st.redraws++; // drawn again at the new height
    }
    // Uses the height just measured, not the one the card was drawn with, so what follows is
    // placed right at once.
    return top + used + px(p, 16);
}

} // namespace app
