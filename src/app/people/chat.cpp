// The control command `chat`, what a click on each part of a toast means, and the avatar disc of
// toasts and people rows. Covered by src/app/people/test/people_test.cpp.
#include <algorithm>
#include <cmath>

#include "avatar/avatar.h"
#include "base/number.h"
#include "base/text.h"
#include "kivocloud/account.h"
#include "kivocloud/conv.h"
#include "kivocloud/json.h"
#include "src/app/account/account.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/people/people.h"
#include "src/app/people/people_internal.h"
#include "src/app/settings/themes.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

// Answers the `chat` command, acts on clicks on toasts and draws their avatars. ctl_chat picks a
// branch by the second word, reads the lists in people_state and passes changes on through the
// store operations or the service. Answers from the service come later: "asked" means only that a
// request was handed on, and name_answer, for one, leaves its outcome as a notice that `chat
// status` prints. chat_toast_click finds the toast under the pointer and lets the prefix of its
// key decide what the click does.
constexpr char chat_usage[] =
    "chat name NAME | contacts [--json] | request NAME | accept ACCOUNT | send NAME TEXT | list [--json] | read "
    "CONV [--json] | status | outbox | retry ID | drop ID";

const char* state_word(peopleview::Person_State s) {
    switch (s) {
    case peopleview::Person_State::Contact: return "contact";
    case peopleview::Person_State::Asked_You: return "asked_you";
    case peopleview::Person_State::Asked: return "asked";
    }
    // Reached only by a value outside the named states, as the switch has no default.
    return "";
}

// Reads an optional minus and decimal digits, nothing else. An empty word or a lone "-" is
// refused, and *out is written only on success.
bool whole_number(const std::string& w, int64_t* out) {
    if (w.empty()) return false;
    size_t i = w[0] == '-' ? 1 : 0;
    if (i == w.size()) return false;
    int64_t v = 0;
    for (; i < w.size(); i++) {
        // The bound is tested before the multiplication, so v * 10 + 9 still fits. It is
        // 922337203685477579, so 9223372036854775799 is the largest number taken, and the same
        // limit holds for the digits of negative ones.
        if (w[i] < '0' || w[i] > '9' || v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (w[i] - '0');
    }
    *out = w[0] == '-' ? -v : v;
    return true;
}

// The service's answer to "account.name_set": the handle it gives becomes the user's own.
void name_answer(kivocloud::Account* a, kivocloud::Request* r) {
    // The account's hook_data must point to the App that made the call.
    App& app = *static_cast<App*>(a->hook_data);
    if (!r->ok) {
        chat_say(app, r->error); // the service's error code
        return;
    }
    kivocloud::Json v;
    if (kivocloud::result(r, &v)) {
        people_state(app).own_handle = kivocloud::json_str(&v, "kivo_name");
        a->kivo_name = people_state(app).own_handle;
    }
    chat_say(app, "named");
}

} // namespace

namespace {

using kivocloud::shown;
using kivocloud::shown_json;

// `chat send`: a contact with that handle gets the text, any other handle is looked up and the
// look-up's answer sends it (or says why not, in the notice `chat status` shows). A text the
// service would refuse is refused at once, never "asked"; when the outbox cannot keep the text
// on disk, the answer says it is lost if the program ends first.
ctl::Answer chat_send_cmd(App& app, const std::string& name, const std::string& text) {
    // The limit counts bytes, not characters, so accented text reaches it with fewer letters.
    if (text.size() > kivocloud::max_text_bytes || !kivocloud::post_fits(text))
        return ctl::failed("refused too_long: " + send_error_text("too_long"));
    if (text.empty()) return ctl::failed("refused empty: there is nothing to send");
    People_State& ps = people_state(app);
    peopleview::Person* contact = nullptr;
    // Someone with this handle who is not yet a contact is passed over, and the text then takes
    // one of the other two ways.
    for (peopleview::Person& p : ps.store.people)
        if (p.state == peopleview::Person_State::Contact && p.kivo_name == name) {
            contact = &p;
            break;
        }
    Cloud_State& cs = cloud_state(app);
    // Only a list that is loaded and not being fetched again can prove that the handle is no
    // contact. While it is being fetched, a text to an unknown handle waits in the outbox;
    // afterwards the same text goes to a look-up.
    const bool waits = !contact && !(cs.people.loaded && !cs.people.fetching);
    if (contact) {
        chat_send_to(app, *contact, text);
    } else if (waits) {
        // The contact list has not come yet (just started, or the service is away): the text
        // waits in the outbox, on disk, for the handle to turn into a contact; held by a
        // look-up in memory it would be lost if KivoTerm ended first.
        (void)kivocloud::out_add_for(&cs.convs, {}, nullptr, name, text);
    } else {
        chat_find(app, name, 1, text);
    }
    people_live_sync(app);
    // Read after the text was added. A text handed to a look-up has not gone through the outbox
    // here, so an outbox error is not reported for it.
    const std::string& lost = cs.convs.outbox_error;
    if ((contact || waits) && !lost.empty())
        return ctl::done("asked\nnot on disk (" + shown(lost) +
                         "): it is lost if KivoTerm ends before it goes");
    return ctl::done("asked");
}

const char* tf(bool b) { return b ? "true" : "false"; }

} // namespace

ctl::Answer ctl_chat(App& app, const ctl::Words& words) {
    using ctl::done;
    using ctl::failed;
    // words[0] is the command itself, so n counts it too: `chat send NAME TEXT` has n == 4.
    if (words.size() < 2) return failed(chat_usage);
    People_State& ps = people_state(app);
    // Tested ahead of the verbs, so even the reading ones need a signed-in account.
    if (!account_ready(app)) return failed("not signed in");
    people_live_sync(app);
    const std::string& verb = words[1];
    size_t n = words.size();
    // contacts, list and read take a trailing "--json" and answer in the text form.
    peopleview::Store_Ops ops = store_ops(app);
    if (verb == "status")
        return done(base::str_printf("said %s\nerror %s\nname %s\nconversations %zu\ncontacts %zu",
                                     shown(ps.chat.said).c_str(), shown(ps.convs.error).c_str(),
                                     shown(ps.own_handle).c_str(), ps.convs.list.size(),
                                     ps.store.people.size()));
    if (verb == "outbox") {
        std::string out;
        // One line per item with tabs between fields. The text is given by its size alone, and an
        // empty error prints as "-" so that the column is never blank.
        for (const peopleview::Outbox_Item& it : ps.convs.outbox)
            out +=
                base::str_printf("%lld\t%s\t%s\t%s\t%zu bytes\n", (long long)it.id,
                                 shown(it.conv_id).c_str(), it.failed ? "failed" : "sending",
                                 it.error.empty() ? "-" : shown(it.error).c_str(), it.text.size());
        return done(out);
    }
    // With any other number of words these verbs fall through to the usage at the end.
    if ((verb == "retry" || verb == "drop") && n == 3) {
        int64_t id;
        if (!whole_number(words[2], &id)) return failed(chat_usage);
        if (verb == "drop") {
            // The item is also erased from the list held here, so the next `chat outbox` no longer
            // shows it. A number that matches no item still answers "ok".
            if (ops.out_drop) ops.out_drop(ops.user, id);
            auto& out = ps.convs.outbox;
            std::erase_if(out, [&](const peopleview::Outbox_Item& it) { return it.id == id; });
            ps.convs.changed = true;
            return done("ok");
        }
        if (!ops.out_retry || !ops.out_retry(ops.user, id))
            return failed("nothing to try again with that number");
        return done("ok");
    }
    if (verb == "name" && n == 3) {
        // The name is escaped because it is put into JSON by hand: a quote in it would otherwise
        // end the string early.
        kivocloud::acall(&cloud_state(app).account, "account.name_set",
                         "{\"kivo_name\":\"" + kivocloud::json_escape(words[2]) + "\"}",
                         name_answer, true, false);
        return done("asked");
    }
    if (verb == "contacts") {
        // This only sets a flag. The lines below come from the list as it is now, so anything
        // newer shows in a later call.
        ps.store.want_list = true;
        std::string out;
        for (const peopleview::Person& p : ps.store.people)
            out += shown(p.account_id) + "\t" + state_word(p.state) + "\t" + shown(p.kivo_name) +
                   "\t" + shown(p.name) + "\n";
        return done(out);
    }
    if (verb == "request" && n == 3) {
        // The 0 and the empty text ask for a contact request, where chat_send_cmd passes 1 and the
        // text to be sent.
        chat_find(app, words[2], 0, "");
        return done("asked");
    }
    if (verb == "accept" && n == 3) {
        // The account must already be in the store, so a mistyped id is refused here before the
        // accept operation is called.
        if (words[2].empty() || !peopleview::find_person(&ps.store, words[2]))
            return failed("no such request");
        if (ops.contact_accept) ops.contact_accept(ops.user, words[2]);
        chat_say(app, "accepted");
        return done("asked");
    }
    if (verb == "send" && n == 4) return chat_send_cmd(app, words[2], words[3]);
    if (verb == "list") {
        std::string out;
        for (const peopleview::Conversation& c : ps.convs.list) {
            if (c.gone) continue;
            const peopleview::Person* peer =
                c.direct ? peopleview::find_person(&ps.store, c.peer) : nullptr;
            // The handle column stays empty for a conversation that is not direct, or whose peer
            // is not in the store.
            const std::string handle = peer ? peer->kivo_name : std::string();
            out += base::str_printf("%s\t%s\tkey %s\tgen %lld\tmessages %zu\n", shown(c.id).c_str(),
                                    shown(handle).c_str(), tf(c.key_held), (long long)c.generation,
                                    c.messages.size());
        }
        return done(out);
    }
    if (verb == "read" && n >= 3) {
        const peopleview::Conversation* c = peopleview::find_conv(&ps.convs, words[2]);
        if (!c) return failed("no such conversation");
        std::string out;
        for (const peopleview::Message& m : c->messages) {
            // The first match wins: a message that is both taken back and unreadable prints
            // "deleted".
            const char* state = m.taken_back  ? "deleted"
                                : !m.readable ? "unreadable"
                                : m.again     ? "again"
                                              : "";
            // A friend's text can hold escape codes: shown escaped, never acted on.
            out += base::str_printf("%lld\t%s\t%s\t%s\n", (long long)m.seq, m.mine ? "me" : "them",
                                    state, shown(m.text).c_str());
        }
        return done(out);
    }
    // Unknown verbs and known ones with the wrong number of words both end here.
    return failed(chat_usage);
}

// Returns true when the click landed on a toast, even if that toast has gone since, and false when
// the click is still free for whatever lies below.
bool chat_toast_click(App& app, Window& w, float x, float y) {
    uikit::Toast_Stack& st = toasts(app);
    const uikit::Toast_Hit_Rect* hit = nullptr;
    // Walks backwards so that the rectangle added last wins where two overlap. The right and
    // bottom edges are outside, so touching rectangles never share a point.
    for (size_t i = st.hits.size(); i-- > 0;) {
        const uikit::Toast_Hit_Rect& h = st.hits[i];
        if (x >= h.x0 && x < h.x1 && y >= h.y0 && y < h.y1) {
            hit = &h;
            break;
        }
    }
    if (!hit) return false;
    w.dirty = true;
    // The part and id are copied out because hit points into the stack, which the calls below
    // change.
    uikit::Toast_Hit part = hit->hit;
    int64_t id = hit->id;
    if (part == uikit::Toast_Hit::More) {
        uikit::toasts_clear(st);
        chat_panel_open(app);
        return true;
    }
    auto it = std::find_if(st.toasts.begin(), st.toasts.end(),
                           [&](const uikit::Toast& t) { return t.id == id; });
    if (it == st.toasts.end()) return true;
    // Copied for the same reason: the key is still needed after toast_dismiss may have removed the
    // toast.
    std::string key = it->key;
    // The number given to substr is the length of the prefix, so "job:12" yields "12".
    // "watchnote:" cannot be taken for "watch:", as its sixth character is not a colon.
    if (key.starts_with("job:")) {
        uikit::toast_dismiss(st, id);
        // A click on any other part just dismisses the toast, as does any click when no job_split
        // hook is set.
        if ((part == uikit::Toast_Hit::Body || part == uikit::Toast_Hit::Action_0) &&
            app.hooks.job_split)
            (void)tab_reveal(app, app.hooks.job_split(app, std::string_view(key).substr(4)));
    } else if (key.starts_with("watchnote:")) {
        uikit::toast_dismiss(st, id);
    } else if (key.starts_with("watch:")) {
        // Watch accepts the invitation of that room, Decline declines it; Close only goes.
        if (part != uikit::Toast_Hit::Body) uikit::toast_dismiss(st, id);
        // A click on the body meets neither test, so the invitation stays up unanswered.
        if (part == uikit::Toast_Hit::Action_0 || part == uikit::Toast_Hit::Action_1)
            (void)watch_invite_answer(app, std::string_view(key).substr(6),
                                      part == uikit::Toast_Hit::Action_0);
    } else {
        if (part == uikit::Toast_Hit::Body) {
            chat_panel_open(app);
            // Tested after the call because opening may leave the panel closed, and then nothing
            // is selected. A key without a known prefix is passed to select as it stands.
            if (people_state(app).chat.open) select(app, key);
        }
        uikit::toast_dismiss(st, id);
    }
    return true;
}

bool tab_reveal(App& app, int64_t split) {
    // Split 0 stands for none. It returns false, with nothing changed, when the split is unknown
    // or is not in a tab of a window.
    Pane* p = split ? pane_by_id(app, split) : nullptr;
    if (!p || !p->tab || !p->tab->window) return false;
    Window& w = *p->tab->window;
    if (app.wins.focused != &w) app.wins.focused = &w;
    split_focus(app, p);
    // With a test home set the system is not asked to raise the window, though the focus inside
    // the program has already moved.
    if (!test_home_set() && w.handle && app.wins.sys.focus) app.wins.sys.focus(w.handle);
    w.dirty = true;
    return true;
}

// Draws a ring, a tinted fill and the initials around the centre (x, y), with r as half the width.
// The colour comes from the name and the theme alone, so a name looks the same wherever it is
// drawn under one theme.
void toast_avatar_draw(App& app, render::UI_Batch& b, std::string_view name, bool square, float x,
                       float y, float r) {
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    // Each byte is xored in and the result multiplied. The product is meant to wrap, which
    // unsigned arithmetic defines.
    uint64_t h = 14695981039346656037ull;
    auto mixin = [&](unsigned char c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    mixin(0x41);
    // ASCII capitals are folded, so "Ann" and "ann" get the same colour. Other bytes go in
    // unchanged.
    for (unsigned char c : name) mixin(c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c);
    // The shifts and multiplications spread each byte over the whole value before a few of its
    // bits choose the colour.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    // The palette: the theme's first name colour, its complement, and three more of its colours.
    Colour first = t.palette[4];
    Colour comp = first;
    {
        float mx = std::max({first.r, first.g, first.b}),
              mn = std::min({first.r, first.g, first.b});
        // Each channel is mirrored between the largest and the smallest: (0.8, 0.4, 0.2) becomes
        // (0.2, 0.6, 0.8). The result stays within the range of the original channels.
        comp = {mx + mn - first.r, mx + mn - first.g, mx + mn - first.b, first.a};
    }
    const Colour palette[5] = {first, comp, t.palette[5], t.palette[6], t.palette[2]};
    Colour ring = contrast_fix(palette[(h >> 20) % 5], t.background, 3);
    Colour fill = t.background, ink = t.foreground;
    // Tries tints from 26% of the ring colour down to 2% in steps of 2 and takes the first, so the
    // strongest, on which the text can reach its contrast. If none does, the fill stays the plain
    // background.
    for (int k = 0; k < 13; k++) {
        float a = 0.26f - 0.02f * (float)k;
        Colour f = colour_mix(t.background, ring, a);
        f.a = 1;
        Colour tx = contrast_fix(colour_mix(t.foreground, f, 0.06f), f, 8);
        // Slightly under the 8 asked of contrast_fix, so that rounding does not reject a colour
        // that just reaches it.
        if (contrast_ratio(tx, f) >= 7.995f) {
            fill = f;
            break;
        }
    }
    // Worked out again from the chosen fill, which also covers the case where no tint passed.
    ink = contrast_fix(colour_mix(t.foreground, fill, 0.06f), fill, 8);
    auto ui = [](Colour c) { return render::UI_Color{c.r, c.g, c.b, c.a}; };
    float scale =
        app.wins.focused && app.wins.focused->ui_scale > 0 ? app.wins.focused->ui_scale : 1;
    // The ring is 2 units wide in whole pixels and never thinner than 1: a scale of 1.5 gives 3.
    float in = std::max(1.0f, std::round(scale * 2));
    float radius = square ? 0.3f * r : r;
    // The ring is a full shape that the smaller fill then covers except for its edge. With r = 20
    // and an edge of 2, a square one has corners of 6 outside and 4 inside, and a round one 20 and
    // 18.
    render::ui_round_rect(b, x - r, y - r, x + r, y + r, radius, ui(ring));
    render::ui_round_rect(b, x - r + in, y - r + in, x + r - in, y + r - in,
                          std::max(0.0f, radius - in), ui(fill));
    // The initials are a view into this buffer, so it has to live until the text is drawn.
    char buf[avatar::initials_capacity];
    size_t n = avatar::initials_of(name, buf, sizeof buf);
    std::string_view initials(buf, n);
    // The "more" card's count ("+3") shows whole: its initials would be the sign alone.
    bool count =
        name.size() >= 2 && name.size() <= avatar::initials_capacity && name[0] == '+' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A lone "+", or a sign followed by anything but digits, keeps its initials.
    if (count) initials = name;
    float size = 0.8f * r;
    float w = panel_text_width(app, initials, size);
    // Centred by its measured width. The height offset is rounded to a whole pixel: with r = 20
    // the size is 16, and y = 100 gives 106.
    panel_text(app, b, initials, x - w / 2, std::round(y + 0.35f * size), size, ui(ink), false,
               true);
}

} // namespace app
