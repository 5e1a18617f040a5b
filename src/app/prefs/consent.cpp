// The consent card: a program's change of a setting that needs the person's yes, shown over
// whichever window has the keyboard with "Don't allow" and "Allow". It names the setting by its
// title and the value by its label; the asker's own words come quoted and escaped, and cut to
// a bounded length, so no program can dress its text up as the card's. A click counts only when
// press and release land on the same button; no key or click counts in the half second after
// the card was first drawn, and only Escape, Enter, Space and the keys that move between the
// buttons answer it.
// Entry points: confirm_message, prefs_confirm_draw, consent_answer_key, confirm_key,
// confirm_button.
// Covered by src/app/prefs/test/prefs_test.cpp.

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "keymap/keymap.h"
#include "src/app/prefs/prefs.h"
#include "src/app/settings/change.h"

namespace app {

namespace {

// The most of the asker's words the card shows: the question stays readable on one card.
constexpr size_t who_shown_max = 120;

std::string bounded(std::string_view who) {
    if (who.size() <= who_shown_max) return std::string(who);
    size_t cut = who_shown_max;
    while (cut > 0 && ((uint8_t)who[cut] & 0xC0) == 0x80) --cut;
    std::string out(who.substr(0, cut));
    out += "\xE2\x80\xA6"; // an ellipsis
    if (who.front() == '"') out += '"';
    return out;
}

float card_width(const Prefs_Ctx& p, float W) { return std::min(px(p, 460), W - px(p, 32)); }

} // namespace

std::string confirm_message(Settings_Ctx& s) {
    if (!confirm_shown(s)) return {};
    const Consent_Ask& a = confirm_front(s);
    const Setting_Desc* d = setting_find(a.key);
    if (!d) return {};
    // The value as the setting would show it: tried in the variable and put back at once.
    std::string kept = setting_get(s, *d);
    std::string label = a.value;
    if (setting_set(s, *d, a.value)) {
        label = value_label(s, *d);
        (void)setting_set(s, *d, kept);
    }
    std::string who = a.who.empty() ? std::string("A program") : bounded(a.who);
    return who + " asks to change " + std::string(d->title) + " to " + label + ".";
}

void prefs_confirm_draw(Prefs_Ctx& p, float W, float H) {
    Settings_Ctx& s = *p.env.s;
    if (!confirm_shown(s)) return;
    std::string msg = confirm_message(s);
    if (msg.empty()) return;
    render::UI_Batch* b = p.b;
    if (b) render::ui_rect(*b, 0, 0, W, H, {0, 0, 0, p.c.dark ? 0.45f : 0.32f});
    float w = card_width(p, W);
    std::vector<std::string> lines = wrap(p, msg, px(p, 14), w - 2 * px(p, 24));
    float n = (float)lines.size();
    float h = px(p, 24) + px(p, 24) + n * px(p, 20) + px(p, 20) + px(p, 16) + px(p, 36);
    float x = std::round((W - w) / 2), y = std::round((H - h) / 2);
    Colour face = p.c.panel;
    if (b) {
        float r = px(p, 10);
        for (int k = 1; k <= 4; ++k) {
            float d = px(p, (float)(3 * k - 1));
            render::ui_round_rect(*b, x - d / 2, y - 0.2f * d, x + w + d / 2, y + h + d, r + d,
                                  {0, 0, 0, (p.c.dark ? 0.14f : 0.06f) / (float)k});
        }
        Colour edge = p.c.border;
        render::ui_round_rect(*b, x, y, x + w, y + h, r, {edge.r, edge.g, edge.b, edge.a});
        float in = px(p, 2);
        render::ui_round_rect(*b, x + in, y + in, x + w - in, y + h - in, r - in,
                              {face.r, face.g, face.b, face.a});
    }
    p.st.hits.clear();
    hit_add(p, {0, 0, W, H, Pref_Hit_Kind::Swallow, {}, 0, false, false});
    float base = y + px(p, 24) + px(p, 14);
    Colour strong = strong_text(p.c.text, face), muted = muted_text(p.c.text, face);
    for (size_t i = 0; i < lines.size(); ++i)
        if (p.env.label && b)
            p.env.label(p.env.user, *b, x + px(p, 24), base + (float)i * px(p, 20), px(p, 14),
                        lines[i], {strong.r, strong.g, strong.b, strong.a}, false);
    if (p.env.label && b)
        p.env.label(p.env.user, *b, x + px(p, 24), base + n * px(p, 20), px(p, 12.5f),
                    "Only you can allow this, here.", {muted.r, muted.g, muted.b, muted.a}, false);
    float size = px(p, 13);
    auto bw = [&](std::string_view t) {
        return (p.env.width ? p.env.width(p.env.user, size, t) : 0) + 2 * px(p, 24);
    };
    float by1 = y + h - px(p, 24), by0 = by1 - px(p, 36);
    float ax1 = x + w - px(p, 24), ax0 = ax1 - bw("Allow");
    float nx1 = ax0 - px(p, 8), nx0 = nx1 - bw("Don't allow");
    p.st.focus.kind = s.consent.focus_yes ? Pref_Hit_Kind::Confirm_Yes : Pref_Hit_Kind::Confirm_No;
    p.st.focus.key.clear(), p.st.focus.index = 0;
    button_draw(p, "Don't allow", Pref_Hit_Kind::Confirm_No, {}, 0, nx0, by0, nx1, by1, face,
                false);
    button_draw(p, "Allow", Pref_Hit_Kind::Confirm_Yes, {}, 0, ax0, by0, ax1, by1, face, false);
    confirm_drawn(s);
}

Answer_Key consent_answer_key(int key, int mods) {
    return answer_key(key == keymap::key_space ? keymap::key_enter : key, mods);
}

bool confirm_key(Prefs_Ctx& p, int key, int mods) {
    Settings_Ctx& s = *p.env.s;
    if (!confirm_shown(s)) return false;
    switch (consent_answer_key(key, mods)) {
    case Answer_Key::Answer: return confirm_answer(s, s.consent.focus_yes, Answer_Via::Key);
    case Answer_Key::Refuse: return confirm_answer(s, false, Answer_Via::Key);
    case Answer_Key::Move: s.consent.focus_yes = !s.consent.focus_yes; return false;
    case Answer_Key::None: return false;
    }
    return false;
}

void confirm_button(Prefs_Ctx& p, int button, int action) {
    if (button != 0) return;
    const Pref_Hit* under = nullptr;
    for (size_t i = p.st.hits.size(); i-- > 0;) {
        const Pref_Hit& h = p.st.hits[i];
        if (!h.hidden && h.x0 <= p.env.pointer_x && p.env.pointer_x < h.x1 &&
            h.y0 <= p.env.pointer_y && p.env.pointer_y < h.y1) {
            under = &h;
            break;
        }
    }
    if (action == 1) {
        p.st.pressed = under ? *under : Pref_Hit{};
        p.env.s->consent.attended = true; // a press on the card turns the person to it
        return;
    }
    Pref_Hit_Kind was = p.st.pressed.kind;
    p.st.pressed = {};
    if (!under || under->kind != was) return;
    if (was == Pref_Hit_Kind::Confirm_Yes) (void)confirm_answer(*p.env.s, true, Answer_Via::Click);
    else if (was == Pref_Hit_Kind::Confirm_No)
        (void)confirm_answer(*p.env.s, false, Answer_Via::Click);
}

} // namespace app
