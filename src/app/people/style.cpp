// The people panel's style from the theme and scale, the hooks the people view calls, the text
// drawing the people and chat panels share, and the people panel's field look.
// Covered by src/app/people/test/people_test.cpp.
#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/utf8.h"
#include "kivocloud/account.h"
#include "render/ui/text/ui_text.h"
#include "src/app/account/account.h"
#include "src/app/core/app.h"
#include "src/app/people/people.h"
#include "src/app/people/people_internal.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

// Text from other people in one line: control characters show as a space, as in every interface
// text, and bad bytes as U+FFFD; directional controls are left for the layout to show as chips.
std::string shown(std::string_view text) {
    // Built anew instead of edited in place, since a replaced byte or control character can change
    // the length.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        i += d.len;
        uint32_t c = d.cp;
        // The ranges are the control characters below space, DELETE, and the second control block
        // 0x80 to 0x9F. Line breaks and tabs are among them, so a message of several lines stays
        // on one.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) c = ' ';
        base::utf8_append(out, c);
    }
    return out;
}

} // namespace

// Draws one line and returns how far it advanced, which people_field_draw uses to place its
// cursor. `other` marks text that is cleaned first and drawn with the name label where there is
// one.
float panel_text(App& app, render::UI_Batch& b, std::string_view text, float x, float baseline,
                 float size, render::UI_Color c, bool bold, bool other) {
    std::string safe = other ? shown(text) : std::string(text);
    View_Api& v = app.wins.view;
    // Whole pixels for the origin; the hook below is told the same rounded place.
    float rx = std::round(x), ry = std::round(baseline);
    // `other` goes before bold, so somebody else's text is drawn by label_name even when bold is
    // asked for. If that function is not set, the choice falls to the bold label and then the
    // plain one.
    auto fn = other && v.label_name ? v.label_name : bold && v.label_bold ? v.label_bold : v.label;
    // Counted before drawing, so that growth afterwards shows this very text asked for letters or
    // emoji.
    const int64_t asked = b.glyph_reqs.len, emoji_asked = b.emoji_reqs.len;
    float adv =
        fn ? fn(app, b, rx, ry, size, safe, c) : panel_text_width(app, safe, size, bold && !other);
    // Letters not made yet were asked for: the panel's window (not among the terminal windows,
    // which the text drawing marks itself) is drawn again until they are there, instead of
    // showing gaps until the pointer moves.
    if (b.glyph_reqs.len > asked || b.emoji_reqs.len > emoji_asked)
        for (bool chat : {false, true})
            if (Window* w = people_window(app, chat); w && &w->batch == &b) w->redraw_again = true;
    // A set hook hears of the text as drawn, after cleaning, with its place and advance.
    const render::Label_Host& h = render::ui_label_host();
    if (h.hook) h.hook(h.user, b, safe, rx, ry, size, adv, c);
    return adv;
}

// Without a measuring function the width is 0, so the fitting functions below take any text as
// fitting.
float panel_text_width(App& app, std::string_view text, float size, bool bold) {
    View_Api& v = app.wins.view;
    auto fn = bold && v.label_width_bold ? v.label_width_bold : v.label_width;
    return fn ? fn(app, size, text) : 0;
}

namespace {

// The start of the character that holds byte i (or i itself at the text's end).
size_t char_start(std::string_view text, size_t i) {
    while (i > 0 && i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80) --i;
    // Bytes of the form 10xxxxxx continue a character: in "aé", one byte and then two, index 2
    // steps back to 1, while 3, the end, stays.
    return i;
}

// The first byte of the character after the one at i.
size_t char_after(std::string_view text, size_t i) {
    base::Utf8_Decoded d = base::utf8_decode(text, i);
    // Moves on by at least one byte, so the searches below cannot stall on a decode of length 0.
    return i + (d.len ? d.len : 1);
}

} // namespace

// Each is a binary search over where the text is cut, so a long text (a 32 KB message, a title
// given by somebody else) costs a few measurements of what can show, never one a character.
std::string fit_line(App& app, std::string_view text, float width, float size) {
    // Text that fits whole is returned as it is, without dots.
    if (panel_text_width(app, text, size) <= width) return std::string(text);
    constexpr std::string_view dots = "\u2026";
    // Past this many bytes nothing more could show on one line of a window.
    size_t lo = 0, hi = char_start(text, std::min<size_t>(text.size(), 4096));
    // Measured with the dots attached, since they take up part of the width.
    auto fits = [&](size_t n) {
        return panel_text_width(app, std::string(text.substr(0, n)) + std::string(dots), size) <=
               width;
    };
    // lo is 0 or a cut known to fit, and hi is the furthest cut still possible; both stay on
    // character starts, so no character is split.
    while (lo < hi) {
        size_t mid = char_start(text, lo + (hi - lo + 1) / 2);
        // Stepping back to a character start can land on lo again. With one character of three
        // bytes, lo 0 and hi 3, mid is 2, steps back to 0, and is moved on to 3; otherwise the
        // loop would not advance.
        if (mid <= lo) mid = char_after(text, lo);
        if (mid > hi) break;
        if (fits(mid)) lo = mid;
        else hi = char_start(text, mid - 1);
    }
    // Blanks at the cut are dropped so the dots follow a letter. If not even one character fits,
    // the dots alone are returned.
    std::string_view kept = text.substr(0, lo);
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
    return std::string(kept) + std::string(dots);
}

// The mirror of fit_line: returns the byte where the longest fitting tail begins, or the text's
// size when nothing fits. In "abcd" with room for two letters, 2 fits, 1 does not, and the answer
// is 2.
size_t fit_end(App& app, std::string_view text, float width, float size) {
    // Only the last few thousand bytes could show in a field.
    size_t lo = char_start(text, text.size() > 4096 ? text.size() - 4096 : 0), hi = text.size();
    // Only a text short enough to be considered whole is measured whole.
    if (lo == 0 && panel_text_width(app, text, size) <= width) return 0;
    while (lo < hi) {
        size_t mid = char_start(text, lo + (hi - lo) / 2);
        if (mid < lo) mid = lo;
        // hi is a start whose tail fits, or the end; a start that is too wide moves lo past its
        // character.
        if (panel_text_width(app, text.substr(mid), size) <= width) hi = mid;
        else lo = char_after(text, mid);
    }
    return lo;
}

Panel_Colours panel_colours(App& app, Window* w) {
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    (void)w;
    Panel_Colours c;
    c.dark = t.dark;
    auto ui = [](Colour x) { return render::UI_Color{x.r, x.g, x.b, x.a}; };
    // The panel's ground is the theme's background moved slightly toward the text colour, twice as
    // far in a dark theme. Most colours below are mixed with or checked against this bg, not the
    // theme's own background.
    Colour bg = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    c.bg = ui(bg);
    c.theme_bg = ui(t.background);
    c.text = ui(t.foreground);
    Colour dim = colour_mix(colour_mix(t.foreground, bg, 0.42f), bg, 0.06f);
    // Takes the text's alpha again, whatever the two mixes made of it.
    dim.a = t.foreground.a;
    c.dim = ui(contrast_fix(dim, bg, 5));
    // Checked against the accent and not bg, because this text is drawn on top of the accent.
    c.on_accent = ui(contrast_fix(colour_mix(t.foreground, t.accent, 0.06f), t.accent, 8));
    c.card = ui(colour_mix(bg, t.background, 0.55f));
    c.hover = ui(colour_mix(bg, t.foreground, t.dark ? 0.10f : 0.07f));
    c.selected = ui(colour_mix(bg, t.accent, 0.18f));
    Colour line = t.faint;
    for (int i = 0; i <= 12; i++) {
        // Starts with 60% bg and gives up 5% a step, so i = 3 holds 45%, and stops at the faintest
        // line whose contrast reaches 1.15. The last step takes the theme's faint colour exactly,
        // whatever its contrast.
        line = i == 12 ? t.faint : colour_mix(t.faint, bg, 0.60f - 0.05f * (float)i);
        if (contrast_ratio(line, bg) >= 1.15f) break;
    }
    c.line = ui(line);
    c.accent = ui(t.accent);
    c.error = ui(contrast_fix(t.palette[1], bg, 4.5f));
    // This and warn are taken from the palette as they are, while error and accent2 are adjusted
    // to a contrast of 4.5.
    c.ok = ui(t.palette[2]);
    c.warn = ui(t.palette[3]);
    c.accent2 = ui(contrast_fix(t.palette[5], bg, 4.5f));
    return c;
}

render::UI_Color ui_mix(render::UI_Color a, render::UI_Color b, float t) {
    // t = 0 gives a and t = 1 gives b, alpha included; from 0.2 to 0.6 at t = 0.25 is 0.3. t is
    // not clamped.
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

render::UI_Color ui_contrast(render::UI_Color c, render::UI_Color bg, float ratio) {
    // The background is taken as opaque whatever its own alpha; the result keeps the alpha
    // contrast_fix returns.
    Colour r = contrast_fix(Colour{c.r, c.g, c.b, c.a}, Colour{bg.r, bg.g, bg.b, 1}, ratio);
    return {r.r, r.g, r.b, r.a};
}

std::vector<peopleview::Shared_Item> shared_items(const peopleview::Convs& convs,
                                                  std::string_view account_id) {
    std::vector<peopleview::Shared_Item> out;
    // An empty id would otherwise match a direct conversation whose peer is empty.
    if (account_id.empty()) return out;
    for (const peopleview::Conversation& c : convs.list) {
        if (c.gone || c.is_self) continue;
        const bool with = c.direct ? c.peer == account_id
                                   : std::any_of(c.members.begin(), c.members.end(),
                                                 [&](const peopleview::Member& m) {
                                                     return m.account_id == account_id;
                                                 });
        if (!with) continue;
        peopleview::Shared_Item it;
        it.title = c.direct ? "Your chat" : !c.title.empty() ? c.title : "A group";
        // Walks from the newest message back to the first that is readable and not taken back;
        // with none, the detail stays empty.
        for (auto m = c.messages.rbegin(); m != c.messages.rend(); ++m) {
            if (!m->readable || m->taken_back) continue;
            std::string_view text = m->text;
            // cut counts bytes but moves by whole characters. A text of 45 letters is cut at 40
            // and gets the ellipsis; one of exactly 40 ends with cut at its size and gets none.
            size_t cut = 0;
            for (int n = 0; n < 40 && cut < text.size(); ++n)
                cut += base::utf8_decode(text, cut).len;
            it.detail =
                "· \"" + std::string(text.substr(0, cut)) + (cut < text.size() ? "…" : "") + "\"";
            break;
        }
        out.push_back(std::move(it));
    }
    return out;
}

// Fills the host from the theme, the window and the account. The hooks are assigned anew each
// time, capture nothing, and find the App through h.user.
void people_style(App& app, render::UI_Batch* b) {
    People_State& ps = people_state(app);
    peopleview::Host& h = ps.view.host;
    Window* w = ps.people_win;
    Panel_Colours c = panel_colours(app, w);
    if (b) h.batch = b;
    h.user = &app;
    // Falls back to 1 without a window or a scale, so sizes never become zero.
    h.scale = w && w->ui_scale > 0 ? w->ui_scale : 1;
    h.dark = c.dark;
    h.background = c.bg;
    h.surface = c.card;
    h.line = c.line;
    h.field = c.hover;
    h.text = c.text;
    h.muted = c.dim;
    h.accent = c.accent;
    h.accent_soft = c.selected;
    h.on_accent = c.on_accent;
    h.online = c.ok;
    h.away = c.warn;
    h.busy = c.error;
    h.separator = c.line;
    // Without a window the pointer fields keep their last values.
    if (w) {
        h.mouse_x = w->pointer_x, h.mouse_y = w->pointer_y;
        h.mouse_in = true;
    }
    h.now = wall_seconds();
    // The signed-in account's address and key, when there is one (the demo has its own).
    Cloud_State& cloud = cloud_state(app);
    const kivocloud::Account_Keys& keys = cloud.account.keys;
    // The demo's own address is left as it is; own_name below prefers the handle and uses the
    // address only when there is none.
    if (!ps.demo && account_ready(app)) ps.own_email = keys.email;
    h.own_name = !ps.own_handle.empty() ? ps.own_handle : ps.own_email;
    // Stays empty unless the account is real, ready, connected and has its keys, so no fingerprint
    // is made from a key not held.
    h.own_safety =
        !ps.demo && account_ready(app) && kivocloud::connected(&cloud.account) && keys.has_account
            ? kivocloud::key_fingerprint(keys.account_pub)
            : std::string();
    h.safety_number = [](void*, const uint8_t key[32]) { return kivocloud::key_fingerprint(key); };
    // The on_invite_made hook in people_hooks_install puts the token directly after this, so it
    // must end with its slash.
    h.link_prefix = "https://kivo.example/add/";
    h.hide_share = true; // sharing files is not part of this build
    h.draw_text = [](void* u, std::string_view t, float x, float y, float size,
                     render::UI_Color col, bool bold, bool other) {
        App& a = *static_cast<App*>(u);
        People_State& s = people_state(a);
        // The batch is read at the time of the call; with none, nothing is drawn and the advance
        // is 0.
        return s.view.host.batch
                   ? panel_text(a, *s.view.host.batch, t, x, y, size, col, bold, other)
                   : 0.0f;
    };
    h.measure = [](void* u, std::string_view t, float size, bool bold) {
        return panel_text_width(*static_cast<App*>(u), t, size, bold);
    };
    h.on_changed = [](void* u) { people_redraw(*static_cast<App*>(u)); };
    h.on_hit = [](void* u, int64_t code, peopleview::Rect r) {
        people_state(*static_cast<App*>(u)).hits.push_back({r, code});
    };
    h.draw_field = [](void* u, peopleview::Field, std::string_view text,
                      std::string_view placeholder, bool focused, peopleview::Rect r) {
        people_field_draw(*static_cast<App*>(u), text, placeholder, focused, r);
        return true;
    };
    h.draw_avatar = [](void* u, std::string_view name, bool square, float cx, float cy, float r) {
        App& a = *static_cast<App*>(u);
        People_State& s = people_state(a);
        if (s.view.host.batch) toast_avatar_draw(a, *s.view.host.batch, name, square, cx, cy, r);
        return true;
    };
    h.copy_text = [](void* u, std::string_view t) {
        App& a = *static_cast<App*>(u);
        if (a.wins.sys.clip_set) a.wins.sys.clip_set(std::string(t));
    };
    h.say = [](void* u, std::string_view t, int64_t undo) { say(*static_cast<App*>(u), t, undo); };
    h.act = [](void* u, int action, std::string_view id, std::string_view conv) {
        App& a = *static_cast<App*>(u);
        // Only 0, 2 and 4 lead to the chat. Action 2 chooses by conversation id, the other two by
        // the person's id.
        if (action != 0 && action != 4 && action != 2) return;
        if (!people_available(a)) {
            say(a, "Chat isn't available on this account.", 0);
            return;
        }
        chat_panel_open(a);
        // Opening may not succeed, so a conversation is selected only once the panel is really
        // open.
        if (people_state(a).chat.open) select(a, action == 2 ? conv : id);
    };
    h.shared_with = [](void* u, std::string_view id, std::vector<peopleview::Shared_Item>& out) {
        std::vector<peopleview::Shared_Item> items =
            shared_items(people_state(*static_cast<App*>(u)).convs, id);
        // Added after what out already holds; the caller's items are not replaced.
        out.insert(out.end(), items.begin(), items.end());
    };
    // Chosen again at each refresh, so entering or leaving the demo takes effect the next time the
    // style is set.
    h.ops = store_ops(app);
}

void people_field_draw(App& app, std::string_view text, std::string_view placeholder, bool focused,
                       peopleview::Rect r) {
    People_State& ps = people_state(app);
    peopleview::Host& h = ps.view.host;
    if (!h.batch) return;
    render::UI_Batch& b = *h.batch;
    float s = h.scale;
    // The border is thicker with focus: 3 against 2 pixels at scale 1, 5 against 3 at 1.5, and
    // never below 3 and 2.
    float bw = focused ? std::max(std::round(3 * s), 3.0f) : std::max(std::round(2 * s), 2.0f);
    render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, 9 * s, focused ? h.accent : h.line);
    // The border is what remains visible of the rectangle beneath. The inner radius is smaller by
    // the border's width, 9 - 3 = 6 at scale 1 with focus, so the corners run parallel.
    render::ui_round_rect(b, r.x0 + bw, r.y0 + bw, r.x1 - bw, r.y1 - bw, std::max(0.0f, 9 * s - bw),
                          h.field);
    // Sets the baseline a little below the middle so the letters look centred: a field from 0 to
    // 40 at scale 1 gives 20 + 4.68, rounded to 25.
    float size = 13 * s, baseline = std::round((r.y0 + r.y1) / 2 + 0.36f * size);
    // A long text shows its end; a long placeholder its start.
    std::string_view t = text.substr(fit_end(app, text, r.x1 - r.x0 - 28 * s, size));
    // Stays 0 for an empty field, which puts the cursor at the start, over the placeholder.
    float adv = 0;
    if (!text.empty()) {
        adv = panel_text(app, b, t, r.x0 + 12 * s, baseline, size, h.text, false, true);
    } else {
        std::string p(placeholder);
        // Drops one whole character at a time from the end, stepping back over continuation bytes,
        // and adds no dots.
        while (!p.empty() && panel_text_width(app, p, size) > r.x1 - r.x0 - 24 * s) {
            size_t at = p.size() - 1;
            while (at > 0 && ((unsigned char)p[at] & 0xC0) == 0x80) at--;
            p.resize(at);
        }
        panel_text(app, b, p, r.x0 + 12 * s, baseline, size, h.muted);
    }
    Window* w = ps.people_win;
    // The cursor needs the focus of both the field and the window, so a panel in the background
    // shows none.
    if (focused && w && w->has_focus) {
        float cx = std::round(r.x0 + 12 * s + adv + s);
        render::ui_rect(b, cx, r.y0 + 9 * s, cx + std::max(std::round(1.5f * s), 1.0f),
                        r.y1 - 9 * s, h.accent);
    }
}

} // namespace app
