// The chat panel: contacts, requests and groups in the left column, the chosen row's messages
// with the outbox's waiting and failed ones, a request to accept or the composer; its keys,
// typed characters and clicks, choosing rows, sending and telling how far the user has read.
// Covered by src/app/people/test/people_test.cpp.
#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/utf8.h"
#include "keymap/keymap.h"
#include "kivocloud/account.h"
#include "kivocloud/conv.h"
#include "src/app/account/account.h"
#include "src/app/core/app.h"
#include "src/app/people/people.h"
#include "src/app/people/people_internal.h"

namespace app {

namespace {

using peopleview::Conversation;
using peopleview::Person;
using peopleview::Person_State;
using peopleview::Rect;

// The largest message the service takes: typing stops past it.
constexpr size_t typed_max = kivocloud::max_text_bytes;
constexpr std::string_view full_note = "A message holds 32 KB at most: this one is full.";
constexpr int mod_shift = 1, mod_control = 2, mod_super = 8;

void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

int row_kind(const Chat_Row& r) {
    if (!r.person) return 3;
    return r.person->state == Person_State::Asked_You ? 2 : 1;
}

std::string person_name(const Person& p, std::string_view fallback) {
    std::string_view n = peopleview::display_name(p);
    return std::string(n.empty() ? fallback : n);
}

std::string person_name_of(App& app, std::string_view id, std::string_view fallback) {
    const Person* p = peopleview::find_person(&people_state(app).store, id);
    return p ? person_name(*p, fallback) : std::string(fallback);
}

std::string member_name_of(App& app, const Conversation& c, std::string_view id) {
    for (const peopleview::Member& m : c.members)
        if (m.account_id == id && !id.empty())
            return person_name_of(app, id, m.name.empty() ? m.kivo_name : m.name);
    return person_name_of(app, id, "");
}

void redraw(App& app) {
    People_State& ps = people_state(app);
    if (ps.chat_win) ps.chat_win->dirty = true;
    if (app.wins.focused) app.wins.focused->dirty = true;
    main_wake();
}

} // namespace

std::vector<Chat_Row> chat_rows(App& app) {
    People_State& ps = people_state(app);
    std::vector<Chat_Row> rows;
    for (Person& p : ps.store.people)
        if (p.state == Person_State::Contact) rows.push_back({&p, nullptr, p.account_id});
    for (Person& p : ps.store.people)
        if (p.state == Person_State::Asked_You) rows.push_back({&p, nullptr, p.account_id});
    for (Conversation& c : ps.convs.list)
        if (!c.direct && !c.is_self && !c.gone) rows.push_back({nullptr, &c, c.id});
    return rows;
}

Conversation* row_conv(App& app, const Chat_Row& row) {
    if (row.conv) return row.conv;
    if (!row.person) return nullptr;
    for (Conversation& c : people_state(app).convs.list)
        if (c.direct && c.peer == row.person->account_id) return &c;
    return nullptr;
}

std::string group_name(App& app, const Chat_Row& row) {
    if (row.person) return person_name(*row.person, "A contact");
    if (!row.conv) return "A contact";
    if (!row.conv->title.empty()) return row.conv->title;
    std::string out;
    for (const peopleview::Member& m : row.conv->members) {
        if (m.account_id == row.conv->peer) continue;
        std::string n = member_name_of(app, *row.conv, m.account_id);
        if (n.empty()) continue;
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out.empty() ? "A group" : out;
}

std::vector<std::string> wrap_lines(App& app, std::string_view text, float width, float size) {
    std::vector<std::string> out;
    if (app.wins.view.wrap) {
        for (std::string_view line : app.wins.view.wrap(app, text, size, width))
            out.emplace_back(line);
        return out;
    }
    // Without the interface face (a test's bare program) every line stays whole.
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
        out.emplace_back(text.substr(start, nl - start));
    out.emplace_back(text.substr(start));
    return out;
}

std::vector<std::string> wrap_first(App& app, std::string_view text, float width, float size,
                                    size_t max) {
    std::vector<std::string> out;
    if (max == 0) return out;
    if (!app.wins.view.wrap) {
        for (std::string& l : wrap_lines(app, text, width, size)) {
            if (out.size() == max) break;
            out.push_back(std::move(l));
        }
        return out;
    }
    // Where a line ends depends only on the text up to its end: a long text is wrapped a window
    // at a time, each window's last line (which the window may have cut) left to the next one.
    size_t at = 0, window = 2048;
    for (;;) {
        std::string_view rest = text.substr(at);
        const bool whole = rest.size() <= window;
        size_t end = whole ? rest.size() : window;
        while (!whole && end > 0 && (uint8_t(rest[end]) & 0xC0) == 0x80) --end;
        std::string_view part = rest.substr(0, end);
        std::vector<std::string_view> lines = app.wins.view.wrap(app, part, size, width);
        const size_t last_at = lines.empty() ? 0 : size_t(lines.back().data() - part.data());
        if (!whole && (lines.size() < 2 || last_at == 0 || last_at > part.size())) {
            window *= 2;
            continue;
        }
        const size_t keep = whole ? lines.size() : lines.size() - 1;
        for (size_t k = 0; k < keep; ++k) {
            out.emplace_back(lines[k]);
            if (out.size() == max) return out;
        }
        if (whole) return out;
        at += last_at;
    }
}

void chat_say(App& app, std::string_view text) {
    people_state(app).chat.said.assign(text);
    people_redraw(app);
    for (Window* w : app.wins.windows) w->dirty = true;
}

void chat_mark_read(App& app, std::string_view id) {
    for (const Chat_Row& r : chat_rows(app)) {
        if (r.id != id) continue;
        Conversation* c = row_conv(app, r);
        if (!c || c->read_seq >= c->last_seq) return;
        c->read_seq = c->last_seq;
        peopleview::Store_Ops ops = store_ops(app);
        if (ops.conv_read) ops.conv_read(ops.user, c->id, c->read_seq);
        return;
    }
}

void select(App& app, std::string_view id) {
    Chat_Panel& cp = people_state(app).chat;
    if (id == cp.chosen) return;
    cp.chosen.assign(id);
    cp.anchored = false;
    chat_mark_read(app, id);
    redraw(app);
}

void chat_select_step(App& app, int step) {
    std::vector<Chat_Row> rows = chat_rows(app);
    if (rows.empty()) return;
    Chat_Panel& cp = people_state(app).chat;
    int64_t cur = 0;
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].id == cp.chosen) cur = (int64_t)i;
    int64_t next = std::clamp<int64_t>(cur + step, 0, (int64_t)rows.size() - 1);
    select(app, rows[(size_t)next].id);
}

namespace {

// The answer of a look-up: a request to be a contact (kind 0) or a text to send (kind 1).
struct Find_Job {
    App* app;
    int64_t kind;
    std::string text;
};

void find_answer(void* data, bool ok, std::string_view id) {
    Find_Job* j = static_cast<Find_Job*>(data);
    App& app = *j->app;
    peopleview::Store_Ops o = store_ops(app);
    if (!ok) {
        chat_say(app, id); // the service's error code
    } else if (j->kind == 0) {
        if (o.request) o.request(o.user, id, "");
    } else {
        Person* q = id.empty() ? nullptr : peopleview::find_person(&people_state(app).store, id);
        if (!q) {
            chat_say(app, "not_a_contact");
        } else if (q->state == Person_State::Contact && q->has_pub && o.conv_start) {
            o.conv_start(o.user, *q, j->text);
            chat_say(app, "asked");
        } else {
            chat_say(app, "bad_key");
        }
    }
    std::fill(j->text.begin(), j->text.end(), '\0');
    delete j;
}

} // namespace

void chat_find(App& app, std::string_view handle, int64_t kind, std::string_view text) {
    peopleview::Store_Ops ops = store_ops(app);
    if (ops.find_name)
        ops.find_name(ops.user, handle, find_answer, new Find_Job{&app, kind, std::string(text)});
}

void chat_send_to(App& app, Person& p, std::string_view text) {
    peopleview::Store_Ops ops = store_ops(app);
    for (Conversation& c : people_state(app).convs.list)
        if (c.direct && c.peer == p.account_id && !c.gone) {
            if (ops.conv_send) ops.conv_send(ops.user, c.id, text);
            return;
        }
    if (p.has_pub) {
        if (ops.conv_start) ops.conv_start(ops.user, p, text);
        return;
    }
    if (p.kivo_name.empty()) {
        chat_say(app, "no_name");
        return;
    }
    chat_find(app, p.kivo_name, 1, text);
}

void chat_send(App& app) {
    People_State& ps = people_state(app);
    Chat_Panel& cp = ps.chat;
    if (cp.chosen.empty() || cp.typed.empty()) return;
    for (const Chat_Row& r : chat_rows(app)) {
        if (r.id != cp.chosen) continue;
        if (r.person && r.person->state != Person_State::Contact) return;
        // A text the service would refuse stays in the field, saying why.
        if (cp.typed.size() > typed_max || !kivocloud::post_fits(cp.typed)) {
            cp.typed_note = send_error_text("too_long");
            return;
        }
        cp.typed_note.clear();
        if (r.conv) {
            peopleview::Store_Ops ops = store_ops(app);
            if (ops.conv_send) ops.conv_send(ops.user, r.conv->id, cp.typed);
        } else {
            chat_send_to(app, *r.person, cp.typed);
        }
        wipe(cp.typed);
        cp.anchored = false;
        return;
    }
}

void chat_accept(App& app, std::string_view id) {
    peopleview::Store_Ops ops = store_ops(app);
    if (ops.contact_accept) ops.contact_accept(ops.user, std::string(id));
    chat_say(app, "accepted");
}

namespace {

// A conversation's column, oldest first: its messages, then its items in the outbox.
struct Col_Block {
    const peopleview::Message* m = nullptr;
    const peopleview::Outbox_Item* it = nullptr;
    std::string_view body;
    bool faint = false; // taken back, unreadable, or not sent yet
};

std::vector<Col_Block> column_of(App& app, const Conversation& conv) {
    std::vector<Col_Block> col;
    for (const peopleview::Message& m : conv.messages) {
        std::string_view body = m.taken_back  ? "(taken back)"
                                : !m.readable ? "(this message can't be read here)"
                                              : std::string_view(m.text);
        col.push_back({&m, nullptr, body, m.taken_back || !m.readable});
    }
    for (const peopleview::Outbox_Item& it : people_state(app).convs.outbox)
        if (it.conv_id == conv.id) col.push_back({nullptr, &it, it.text, true});
    return col;
}

Chat_Place place_of(const Col_Block& b, int64_t line) {
    return b.m ? Chat_Place{false, b.m->seq, line} : Chat_Place{true, b.it->id, line};
}

// The block a place names; the column's size when it is gone.
size_t index_of(const std::vector<Col_Block>& col, const Chat_Place& p) {
    for (size_t i = 0; i < col.size(); i++)
        if (p.outbox ? col[i].it && col[i].it->id == p.key : col[i].m && col[i].m->seq == p.key)
            return i;
    return col.size();
}

Conversation* chosen_conv(App& app) {
    for (const Chat_Row& r : chat_rows(app))
        if (r.id == people_state(app).chat.chosen) return row_conv(app, r);
    return nullptr;
}

// What a block's name line stands for in lines of text (it is 1.6 lines tall).
constexpr int64_t header_lines = 2;

// What shows of a block: lines [from, to) of the `count` wrapped (count past `to` may be only
// one more: the rest was not measured), its top, and those lines.
struct Placed {
    size_t block = 0;
    int64_t from = 0, to = 0, count = 0;
    float top = 0;
    std::vector<std::string> lines;
};

// At rest: the blocks bottom up from the newest, until one does not fit. The newest, when it is
// taller than the pane, shows from its start; an older one that does not fit above the newer
// ones shows its end under its name, so nothing is out of reach. Only lines that show are
// wrapped, but for that older one, which is measured whole.
std::vector<Placed> layout_up(App& app, const std::vector<Col_Block>& col, float bottom, float s,
                              float w, bool* more_below) {
    std::vector<Placed> out;
    float yb = bottom;
    for (size_t j = col.size(); j-- > 0;) {
        const bool lowest = j + 1 == col.size();
        int64_t room = (int64_t)std::floor((yb - 92 * s) / (20 * s));
        if (lowest) room = std::max<int64_t>(1, room);
        if (room < 1) break;
        std::vector<std::string> lines = wrap_first(app, col[j].body, w, 14 * s, size_t(room + 1));
        Placed p{j, 0, (int64_t)lines.size(), (int64_t)lines.size(), 0, {}};
        const bool tall = p.count > room;
        if (tall && lowest) {
            p.to = room;
            lines.resize((size_t)room);
            *more_below = true;
        } else if (tall) {
            lines = wrap_first(app, col[j].body, w, 14 * s, SIZE_MAX);
            p.count = p.to = (int64_t)lines.size();
            p.from = p.count - room;
            lines.erase(lines.begin(), lines.begin() + p.from);
        }
        p.top = yb - 32 * s - 20 * s * (float)(p.to - p.from);
        p.lines = std::move(lines);
        yb = p.top;
        out.push_back(std::move(p));
        if (tall) break;
    }
    return out;
}

// Scrolled: top down from line `first` of block `j0`, until the pane is full. past_end: the
// newest ended with room for more, so the view went past it.
std::vector<Placed> layout_down(App& app, const std::vector<Col_Block>& col, size_t j0,
                                int64_t first, float bottom, float s, float w, bool* more_below,
                                bool* past_end) {
    std::vector<Placed> out;
    float y = 60 * s;
    size_t j = j0;
    for (; j < col.size(); j++) {
        const int64_t avail = (int64_t)std::floor((bottom - y - 32 * s) / (20 * s));
        if (avail < 1) {
            *more_below = true;
            break;
        }
        int64_t f = j == j0 ? first : 0;
        std::vector<std::string> lines =
            wrap_first(app, col[j].body, w, 14 * s, size_t(f + avail + 1));
        const int64_t n = (int64_t)lines.size();
        f = std::clamp<int64_t>(f, 0, std::max<int64_t>(0, n - 1));
        const int64_t to = std::min(n, f + avail);
        out.push_back({j, f, to, n, y, {lines.begin() + f, lines.begin() + to}});
        y += 32 * s + 20 * s * (float)(to - f);
        if (n > to) {
            *more_below = true;
            break;
        }
    }
    *past_end = j == col.size() && bottom - y >= 20 * s;
    return out;
}

} // namespace

void chat_scroll(App& app, int64_t lines) {
    Chat_Panel& cp = people_state(app).chat;
    Conversation* conv = chosen_conv(app);
    if (!conv || lines == 0 || cp.wrap_w <= 0) return;
    std::vector<Col_Block> col = column_of(app, *conv);
    size_t j = index_of(col, cp.anchored ? cp.at : cp.top);
    if (j == col.size()) return;
    auto count = [&](size_t k) {
        return (int64_t)wrap_first(app, col[k].body, cp.wrap_w, cp.wrap_px, SIZE_MAX).size();
    };
    int64_t f = (cp.anchored ? cp.at : cp.top).line;
    if (lines < 0) {
        // Up: into the blocks above, each measured whole only when the top reaches it.
        for (int64_t need = -lines;;) {
            if (f >= need) {
                f -= need;
                break;
            }
            need -= f + header_lines;
            f = 0;
            if (j == 0 || need <= 0) break;
            f = count(--j);
        }
    } else {
        for (int64_t need = lines;;) {
            const int64_t rest = count(j) - f;
            if (need < rest) {
                f += need;
                break;
            }
            need -= rest + header_lines;
            f = 0;
            // Past the newest: the drawing brings the end back to the bottom.
            if (j + 1 == col.size()) {
                f = std::max<int64_t>(0, count(j) - 1);
                break;
            }
            ++j;
            if (need <= 0) break;
        }
    }
    cp.anchored = true;
    cp.at = place_of(col[j], f);
}

void chat_panel_key(App& app, int key, int mods) {
    Chat_Panel& cp = people_state(app).chat;
    bool ctrl = (mods & (mod_control | mod_super)) != 0;
    switch (key) {
    case keymap::key_escape:
        cp.open = false;
        wipe(cp.typed);
        cp.typed_note.clear();
        break;
    case keymap::key_enter:
    case keymap::key_kp_enter: {
        if (mods & mod_shift) {
            cp.typed += "\n";
            break;
        }
        bool request = false;
        for (const Chat_Row& r : chat_rows(app))
            if (r.id == cp.chosen && r.person && r.person->state == Person_State::Asked_You)
                request = true;
        if (request) chat_accept(app, cp.chosen);
        else chat_send(app);
        break;
    }
    case keymap::key_tab: chat_select_step(app, (mods & mod_shift) ? -1 : 1); break;
    case keymap::key_down: chat_select_step(app, 1); break;
    case keymap::key_up: chat_select_step(app, -1); break;
    case keymap::key_backspace:
        field_back(cp.typed, false);
        cp.typed_note.clear();
        break;
    // A pane less a line at a time, through a message taller than the pane too.
    case keymap::key_page_up: chat_scroll(app, -std::max<int64_t>(1, cp.room - 1)); break;
    case keymap::key_page_down:
        if (cp.anchored || cp.more_below) chat_scroll(app, std::max<int64_t>(1, cp.room - 1));
        break;
    default:
        if (ctrl && key == 'R') {
            for (const Chat_Row& r : chat_rows(app)) {
                if (r.id != cp.chosen) continue;
                Conversation* c = row_conv(app, r);
                if (!c) break;
                peopleview::Store_Ops ops = store_ops(app);
                std::vector<int64_t> ids;
                for (const peopleview::Outbox_Item& it : people_state(app).convs.outbox)
                    if (it.failed && it.conv_id == c->id) ids.push_back(it.id);
                for (int64_t id : ids)
                    if (ops.out_retry) ops.out_retry(ops.user, id);
                break;
            }
        } else if (ctrl && key == 'V' && app.wins.sys.clip_get) {
            cp.typed += app.wins.sys.clip_get();
        }
        break;
    }
    redraw(app);
}

void chat_panel_char(App& app, uint32_t cp_) {
    Chat_Panel& cp = people_state(app).chat;
    if (cp_ < 32) return;
    if (cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF)) cp_ = 0xFFFD;
    // Past what one message holds the field takes nothing more, and says so.
    if (cp.typed.size() > typed_max) {
        if (cp.typed_note != full_note) {
            cp.typed_note = full_note;
            redraw(app);
        }
        return;
    }
    base::utf8_append(cp.typed, cp_);
    redraw(app);
}

void chat_panel_click(App& app, int button, int action) {
    if (button != 0 || action != 1) return;
    People_State& ps = people_state(app);
    Chat_Panel& cp = ps.chat;
    Window* w = ps.chat_win;
    float x = w ? w->pointer_x : 0, y = w ? w->pointer_y : 0;
    const Chat_Hit* hit = nullptr;
    for (size_t i = cp.hits.size(); i-- > 0;)
        if (cp.hits[i].r.contains(x, y)) {
            hit = &cp.hits[i];
            break;
        }
    if (hit) {
        Chat_Hit h = *hit;
        peopleview::Store_Ops ops = store_ops(app);
        switch (h.kind) {
        case 1: {
            std::vector<Chat_Row> rows = chat_rows(app);
            if (h.index >= 0 && h.index < (int64_t)rows.size())
                select(app, rows[(size_t)h.index].id);
            break;
        }
        case 2: chat_send(app); break;
        case 3:
            for (const Chat_Row& r : chat_rows(app))
                if (r.id == cp.chosen && r.person) chat_accept(app, r.id);
            break;
        case 5: people_open(app); break;
        case 6:
            if (ops.out_retry) ops.out_retry(ops.user, h.index);
            break;
        case 7: {
            if (ops.out_drop) ops.out_drop(ops.user, h.index);
            auto& out = ps.convs.outbox;
            for (auto it = out.begin(); it != out.end(); ++it)
                if (it->id == h.index) {
                    wipe(it->text);
                    out.erase(it);
                    break;
                }
            ps.convs.changed = true;
            break;
        }
        default: break;
        }
    }
    redraw(app);
}

void chat_pointer(App& app, float x, float y) {
    People_State& ps = people_state(app);
    Chat_Panel& cp = ps.chat;
    if (ps.chat_win) ps.chat_win->pointer_x = x, ps.chat_win->pointer_y = y;
    Chat_Hit now;
    for (size_t i = cp.hits.size(); i-- > 0;)
        if (cp.hits[i].r.contains(x, y)) {
            now = cp.hits[i];
            break;
        }
    if (now.kind != cp.hovered.kind || now.index != cp.hovered.index ||
        now.r.x0 != cp.hovered.r.x0 || now.r.y0 != cp.hovered.r.y0) {
        cp.hovered = now;
        redraw(app);
    }
}

// The chat window drawn whole every frame, immediate-mode: nothing is kept between frames but
// the chosen row, the scroll and the hover, and every place a press may land is pushed to
// cp.hits as it is drawn (by kind: 1 a row, 2 Send, 3 Accept, 4 the field, 5 People, 6 and 7 a
// failed item's Try again and Remove), so chat_pointer and the clicks find what is under the
// pointer without a layout of their own. The left column lists the rows under their headings
// (contacts, requests, groups) until the People button below; the first row is chosen and
// marked read when nothing is. The right pane has three forms: nothing chosen, a request to
// accept, or the conversation: a column of blocks, the messages oldest first and the outbox's
// waiting and failed items after them. At rest it is filled from the bottom up (layout_up), so
// the newest always shows (from its start, when it is taller than the pane); scrolled, from the
// block and line at the pane's top down (layout_down). The composer shows the typed text on
// one line, scrolled to keep its end and the caret in view.
void chat_panel_draw(App& app, Window& w, render::UI_Batch& b, float W, float H) {
    People_State& ps = people_state(app);
    Chat_Panel& cp = ps.chat;
    cp.hits.clear();
    float s = w.ui_scale > 0 ? w.ui_scale : 1;
    Panel_Colours c = panel_colours(app, &w);
    auto text = [&](std::string_view t, float x, float baseline, float size, render::UI_Color col,
                    bool bold = false, bool other = false) {
        return panel_text(app, b, t, x, baseline, size * s, col, bold, other);
    };
    auto hovered = [&](uint8_t kind, int64_t index) {
        return cp.hovered.kind == kind && cp.hovered.index == index;
    };
    render::UI_Color bg = c.bg, dim = mix(c.text, bg, 0.42f);
    render::ui_rect(b, 0, 0, W, H, bg);
    float L = std::min(270 * s, 0.42f * W);
    render::UI_Color column = mix(bg, c.theme_bg, 0.55f);
    render::ui_rect(b, 0, 0, L, H, column);
    render::ui_rect(b, L, 0, L + 1, H, c.line);
    std::vector<Chat_Row> rows = chat_rows(app);
    if (cp.chosen.empty() && !rows.empty()) {
        cp.chosen = rows[0].id;
        chat_mark_read(app, cp.chosen);
    }
    Rect people_btn{8 * s, H - 48 * s, L - 8 * s, H - 16 * s};
    if (hovered(5, 0))
        render::ui_round_rect(b, people_btn.x0, people_btn.y0, people_btn.x1, people_btn.y1, 8 * s,
                              mix(column, c.text, 0.06f));
    text("People", 16 * s, std::round((people_btn.y0 + people_btn.y1) / 2 + 0.36f * 13 * s), 13,
         c.text);
    cp.hits.push_back({people_btn, 5, 0});
    float y = 16 * s;
    int last_kind = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        const Chat_Row& r = rows[i];
        int kind = row_kind(r);
        float extra = kind != last_kind ? 24 * s : 0;
        if (y + extra + 40 * s > people_btn.y0 - 4 * s) break;
        if (kind != last_kind) {
            text(kind == 1   ? "Contacts"
                 : kind == 2 ? "Asking to be a contact"
                             : "Groups",
                 16 * s, y + 12 * s, 12, dim);
            y += 24 * s;
            last_kind = kind;
        }
        Rect row{8 * s, y, L - 8 * s, y + 40 * s};
        bool chosen = r.id == cp.chosen;
        if (chosen)
            render::ui_round_rect(b, row.x0, row.y0, row.x1, row.y1, 8 * s,
                                  mix(column, c.accent, 0.18f));
        else if (hovered(1, (int64_t)i))
            render::ui_round_rect(b, row.x0, row.y0, row.x1, row.y1, 8 * s,
                                  mix(column, c.text, 0.06f));
        // A long name is cut short of the unread count.
        float name_end = L - 16 * s;
        if (const Conversation* conv = row_conv(app, r);
            conv && !conv->gone && !chosen && conv->last_seq > conv->read_seq) {
            std::string n = std::to_string(conv->last_seq - conv->read_seq);
            float nw = panel_text_width(app, n, 12 * s);
            text(n, L - 16 * s - nw, y + 25 * s, 12, c.accent);
            name_end -= nw + 8 * s;
        }
        text(fit_line(app, group_name(app, r), name_end - 16 * s, 14 * s), 16 * s, y + 25 * s, 14,
             c.text, false, true);
        cp.hits.push_back({row, 1, (int64_t)i});
        y += 44 * s;
    }
    if (rows.empty()) {
        float by = 30 * s;
        for (const std::string& line : wrap_lines(
                 app, "No contacts yet. Open People below to add someone.", L - 32 * s, 13 * s)) {
            text(line, 16 * s, by, 13, dim);
            by += 18 * s;
        }
    }
    float P = L + 16 * s, R = W - 16 * s, pane_w = R - P;
    const Chat_Row* chosen = nullptr;
    for (const Chat_Row& r : rows)
        if (r.id == cp.chosen) chosen = &r;
    if (!chosen) {
        text("Choose a contact", P, 32 * s, 14, dim);
        return;
    }
    std::string name = group_name(app, *chosen);
    text(fit_line(app, name, pane_w, 15 * s), P, 32 * s, 15, c.text, false, true);
    render::ui_rect(b, L + 1, 46 * s, W, 47 * s, c.line);
    render::UI_Color label_on_accent = ui_contrast(mix(c.text, c.accent, 0.06f), c.accent, 8);
    if (chosen->person && chosen->person->state == Person_State::Asked_You) {
        float by = 74 * s, last = by;
        std::string ask = base::str_printf(
            "%s asks to be your contact. They can't write until you accept.", name.c_str());
        for (const std::string& line : wrap_lines(app, ask, pane_w, 14 * s)) {
            text(line, P, by, 14, c.text, false, true);
            last = by;
            by += 20 * s;
        }
        Rect btn{P, last + 32 * s, P + 32 * s + panel_text_width(app, "Accept", 13 * s),
                 last + 64 * s};
        render::ui_round_rect(b, btn.x0, btn.y0, btn.x1, btn.y1, 8 * s,
                              hovered(3, 0) ? mix(c.accent, c.text, 0.1f) : c.accent);
        text("Accept", btn.x0 + 16 * s, btn.y0 + 21 * s, 13, label_on_accent);
        cp.hits.push_back({btn, 3, 0});
        return;
    }
    float band0 = H - 60 * s, band1 = H - 16 * s, bottom = H - 72 * s;
    Cloud_State& cloud = cloud_state(app);
    if (account_ready(app) && !kivocloud::connected(&cloud.account)) {
        text("You're offline. Messages go when you're back.", P, H - 78 * s, 12, dim);
        bottom = H - 92 * s;
    }
    Conversation* conv = row_conv(app, *chosen);
    bool said_any = conv && !conv->messages.empty();
    if (conv)
        for (const peopleview::Outbox_Item& it : ps.convs.outbox)
            said_any = said_any || it.conv_id == conv->id;
    auto outbox_header = [&](const peopleview::Outbox_Item& it, float baseline) {
        std::string header = std::string("You · ") + (it.failed ? "Not sent" : "Sending…");
        float hx = P + text(header, P, baseline, 13, it.failed ? c.error : dim);
        if (!it.failed) return hx;
        float bx = hx + 12 * s;
        for (int k = 0; k < 2; k++) {
            const char* label = k == 0 ? "Try again" : "Remove";
            uint8_t kind = k == 0 ? 6 : 7;
            float tw = panel_text_width(app, label, 13 * s);
            Rect hb{bx - 4 * s, baseline - 14 * s, bx + tw + 4 * s, baseline + 5 * s};
            if (hovered(kind, it.id))
                render::ui_round_rect(b, hb.x0, hb.y0, hb.x1, hb.y1, 5 * s, mix(bg, c.text, 0.08f));
            text(label, bx, baseline, 13, c.accent);
            cp.hits.push_back({hb, kind, it.id});
            bx += tw + 16 * s;
        }
        return bx - 16 * s;
    };
    auto message_header = [&](const peopleview::Message& m, float baseline) {
        // One the service lost and its writer sent again later says so, as it may stand
        // after what came after it.
        std::string header = m.mine         ? std::string("You")
                             : conv->direct ? name
                                            : member_name_of(app, *conv, m.sender);
        float hx = P + text(header, P, baseline, 13, m.mine ? c.accent : c.accent2, false, !m.mine);
        if (m.again) hx += text(" · sent again", hx, baseline, 13, dim);
        return hx;
    };
    cp.more_below = false;
    // The lines that show under a name line: a page less one of them is what the keys move by.
    cp.room = std::max<int64_t>(1, (int64_t)std::floor((bottom - 92 * s) / (20 * s)));
    cp.wrap_w = pane_w;
    cp.wrap_px = 14 * s;
    cp.list_w = L;
    if (conv) {
        std::vector<Col_Block> col = column_of(app, *conv);
        std::vector<Placed> placed;
        size_t anchor = cp.anchored ? index_of(col, cp.at) : col.size();
        if (anchor == col.size()) cp.anchored = false;
        bool past_end = false;
        if (cp.anchored)
            placed = layout_down(app, col, anchor, cp.at.line, bottom, s, pane_w, &cp.more_below,
                                 &past_end);
        if (past_end) {
            // Scrolled past the newest: its end comes back to the bottom, and the newest one,
            // when it is taller than the pane, stays at its last page.
            placed = layout_up(app, col, bottom, s, pane_w, &cp.more_below);
            if (!placed.empty() && placed.front().from == 0 &&
                placed.front().to < placed.front().count) {
                const size_t low = placed.front().block;
                const int64_t shown = placed.front().to;
                const int64_t all =
                    (int64_t)wrap_first(app, col[low].body, pane_w, 14 * s, SIZE_MAX).size();
                cp.at = place_of(col[low], all - shown);
                cp.more_below = false;
                placed = layout_down(app, col, low, cp.at.line, bottom, s, pane_w, &cp.more_below,
                                     &past_end);
            } else {
                cp.anchored = false;
            }
        } else if (!cp.anchored) {
            placed = layout_up(app, col, bottom, s, pane_w, &cp.more_below);
        }
        if (!placed.empty()) {
            const Placed& t = cp.anchored ? placed.front() : placed.back();
            cp.top = place_of(col[t.block], t.from);
        }
        for (const Placed& pl : placed) {
            const Col_Block& blk = col[pl.block];
            float baseline = pl.top + 14 * s;
            float hx = blk.it ? outbox_header(*blk.it, baseline) : message_header(*blk.m, baseline);
            if (pl.to - pl.from < pl.count || pl.from > 0)
                text(base::str_printf(" · lines %lld–%lld", (long long)pl.from + 1,
                                      (long long)pl.to) +
                         (pl.to < pl.count ? ", Page Down for more"
                          : pl.from > 0    ? ", Page Up for more"
                                           : ""),
                     hx, baseline, 13, dim);
            float ly = pl.top + 34 * s;
            for (const std::string& line : pl.lines) {
                text(line, P, ly, 14, blk.faint ? dim : c.text, false, !blk.faint || blk.it);
                ly += 20 * s;
            }
        }
    }
    if (!said_any) text("Nothing said yet.", P, 76 * s, 14, dim);
    if (!cp.typed_note.empty()) // what became of the typed text says more than an older error
        text(cp.typed_note, P, band0 - 6 * s, 12, dim);
    else if (!ps.convs.error.empty()) // the words may hold the service's own code
        text(send_error_text(ps.convs.error), P, band0 - 6 * s, 12, dim, false, true);
    float send_w = 32 * s + panel_text_width(app, "Send", 13 * s);
    Rect send{R - send_w, band0 + 6 * s, R, band1 - 6 * s};
    render::ui_round_rect(b, send.x0, send.y0, send.x1, send.y1, 8 * s,
                          hovered(2, 0) ? mix(c.accent, c.text, 0.1f) : c.accent);
    text("Send", send.x0 + 16 * s, std::round((send.y0 + send.y1) / 2 + 0.36f * 13 * s), 13,
         label_on_accent);
    cp.hits.push_back({send, 2, 0});
    Rect field{P, band0, send.x0 - 8 * s, band1};
    render::ui_round_rect(b, field.x0, field.y0, field.x1, field.y1, 8 * s, c.accent);
    render::ui_round_rect(b, field.x0 + 2 * s, field.y0 + 2 * s, field.x1 - 2 * s, field.y1 - 2 * s,
                          6 * s, mix(bg, c.text, 0.08f));
    // Its end on one line, found by a few measurements of the last bytes, however long it is.
    size_t from = cp.typed.size() > 4100 ? cp.typed.size() - 4100 : 0;
    while (from > 0 && (uint8_t(cp.typed[from]) & 0xC0) == 0x80) --from;
    std::string one = cp.typed.substr(from);
    std::replace(one.begin(), one.end(), '\n', ' ');
    std::string_view shown =
        std::string_view(one).substr(fit_end(app, one, field.x1 - field.x0 - 24 * s, 14 * s));
    float baseline = std::round((band0 + band1) / 2 + 0.36f * 14 * s);
    float adv = shown.empty() ? 0 : text(shown, field.x0 + 12 * s, baseline, 14, c.text);
    if (shown.empty()) text("Write a message", field.x0 + 12 * s, baseline, 14, dim);
    if (w.has_focus) {
        float cx = std::round(field.x0 + 12 * s + adv + s);
        render::ui_rect(b, cx, band0 + 11 * s, cx + 1.5f * s, band1 - 11 * s, c.text);
    }
    cp.hits.push_back({field, 4, 0});
}

} // namespace app
