// The split views of the program: each shown split is drawn by its terminal view from a snapshot
// of its session (taken with a try-lock; a busy session keeps the last one), through the view's
// row cache, with glyphs from the glyph cache every view shares; interface text goes through the
// same cache. A split that could not start shows why.
// Covered by src/app/program/test/kivoterm_window_pictures_test.cpp and
// src/app/program/test/kivoterm_view_test.cpp.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/font_embed.h"
#include "kivopdf/pdf/script_fallback.h"
#include "kivopdf/pdf/sysfont.h"
#include "kivopdf/pdf/truetype.h"
#include "render/fx/registry.h"
#include "render/glyph/glyph_store.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/ui/text/emoji_atlas.h"
#include "render/ui/text/ui_cluster.h"
#include "render/ui/text/ui_text.h"
#include "src/app/core/app.h"
#include "src/app/effects/background.h"
#include "src/app/effects/effects.h"
#include "src/app/frame/frame.h"
#include "src/app/history/recorder.h"
#include "src/app/input/mouse.h"
#include "src/app/media/view.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/scenes/scenes.h"
#include "src/app/settings/themes.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/font_glide.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/scroll_bar.h"
#include "src/app/windows/stamps.h"
#include "term/draw/pass.h"
#include "term/draw/pictures.h"
#include "term/session/session.h"
#include "term/terminal.h"

namespace app {

Pane* text_glyph_split(const App& app, const render::UI_Batch& b,
                       const std::function<bool(const Pane*)>& has_view) {
    const Window* drawing = app.wins.focused;
    for (const Window* w : app.wins.windows)
        if (&w->batch == &b) drawing = w;
    if (drawing && drawing->focused && has_view(drawing->focused)) return drawing->focused;
    for (Pane* p : app.wins.panes)
        if (has_view(p)) return p;
    return nullptr;
}

static_assert((int)termdraw::Cursor_Look::Hollow == (int)Cursor_Shape::Hollow &&
                  (int)termdraw::Cursor_Look::Program == (int)Cursor_Shape::Program,
              "the cursor setting's shapes are the view's, in the same order");

namespace {

// The cuts of a monospaced family: regular, bold, italic, bold italic.
enum Cut : int { Regular, Bold, Italic, Bold_Italic, cut_count };

// Where Debian's monospaced families lie under the font folders; the first family whose
// regular face is found is used, with those of its other cuts that are there (a missing cut is
// drawn with the regular face).
struct Mono_Family {
    const char* cuts[cut_count];
};
constexpr Mono_Family mono_families[] = {
    {{"truetype/dejavu/DejaVuSansMono.ttf", "truetype/dejavu/DejaVuSansMono-Bold.ttf",
      "truetype/dejavu/DejaVuSansMono-Oblique.ttf",
      "truetype/dejavu/DejaVuSansMono-BoldOblique.ttf"}},
    {{"truetype/noto/NotoSansMono-Regular.ttf", "truetype/noto/NotoSansMono-Bold.ttf", nullptr,
      nullptr}},
    {{"truetype/liberation/LiberationMono-Regular.ttf",
      "truetype/liberation/LiberationMono-Bold.ttf",
      "truetype/liberation/LiberationMono-Italic.ttf",
      "truetype/liberation/LiberationMono-BoldItalic.ttf"}},
    {{"truetype/freefont/FreeMono.ttf", "truetype/freefont/FreeMonoBold.ttf",
      "truetype/freefont/FreeMonoOblique.ttf", "truetype/freefont/FreeMonoBoldOblique.ttf"}},
};

// Where the colour emoji font lies under the system's font folder, in the order tried: the
// places Linux systems' packages put it.
constexpr const char* emoji_faces[] = {
    "noto/NotoColorEmoji.ttf", "truetype/noto/NotoColorEmoji.ttf",
    "google-noto-emoji/NotoColorEmoji.ttf", "google-noto-color-emoji/NotoColorEmoji.ttf"};

const render::UI_Color failure_ink{0.85f, 0.25f, 0.20f, 1};

// The interface text's script-font hook: the script fallback's answer, key symbols fitted to the
// main face.
render::Font_Answer symbol_font_load(render::Face main, uint32_t cp) {
    render::Font_Answer a;
    pdf::Script_Answer s = pdf::script_font_look(cp);
    if (s.status == pdf::Script_Status::Found) {
        a.kind = 1;
        a.face = render::Face::of(s.face);
        a.glyph = s.glyph;
        a.advance = s.advance;
        if (render::is_key_symbol(cp)) {
            render::Symbol_Fit fit = render::symbol_glyph_fit(main, a.face, s.glyph, cp);
            if (fit.scale > 0) a.advance *= fit.scale, a.scale = fit.scale, a.y_shift = fit.y_shift;
        }
    } else if (s.status == pdf::Script_Status::Looking) {
        a.kind = 2;
    } else if (s.status == pdf::Script_Status::Missing && !s.name.empty()) {
        a.kind = 3;
        a.label = std::string(s.name);
    }
    return a;
}

// The symbol-fit hook: key symbols only.
render::Symbol_Fit symbol_glyph_fit_hook(render::Face main, render::Face found, uint32_t glyph,
                                         uint32_t cp) {
    return render::is_key_symbol(cp) ? render::symbol_glyph_fit(main, found, glyph, cp)
                                     : render::Symbol_Fit{};
}

// How long a new session's screen may take to come in the theme's colours.
constexpr int64_t colours_wait_ns = 500'000'000;

// The colours of a snapshot: the 256 of the palette, the text, the ground and the cursor.
struct Snap_Colours {
    uint32_t palette[256] = {};
    uint32_t fg = 0, bg = 0, cursor = 0;
};

Snap_Colours colours_of(const term::Snapshot& snap) {
    Snap_Colours c;
    std::copy(snap.palette, snap.palette + 256, c.palette);
    c.fg = snap.default_fg, c.bg = snap.default_bg, c.cursor = snap.cursor_color;
    return c;
}

void colours_put(term::Snapshot& snap, const Snap_Colours& c) {
    std::copy(c.palette, c.palette + 256, snap.palette);
    snap.default_fg = c.fg, snap.default_bg = c.bg, snap.cursor_color = c.cursor;
}

// The colours every terminal starts with, before it is given the theme's.
const Snap_Colours& start_colours() {
    static const Snap_Colours start = [] {
        Snap_Colours c;
        term::Terminal t;
        if (term::terminal_init(t, 1, 1, 0)) {
            for (int i = 0; i < 256; ++i) c.palette[i] = term::palette_resolve(t, i);
            c.fg = term::palette_resolve(t, term::palette_fg);
            c.bg = term::palette_resolve(t, term::palette_bg);
            c.cursor = term::palette_resolve(t, term::palette_cursor);
        }
        return c;
    }();
    return start;
}

// A new split's first screens often come before its session has the theme's colours: the
// session host starts the program at once, and the view gives the colours only when it first
// sees the session, so a quick program (a shell's prompt) paints its first screen in the colours
// every terminal starts with, and the themed screen follows a round trip later. Each colour of
// the snapshot still at its start value is put as the theme's, which is what the session shows
// once the colours reach it; the colours it had are kept in `had`. False, with the snapshot
// unchanged, when its ground is not the start one (a program set one of its own, or the session
// had another theme's colours): such a split waits for its own.
bool theme_over_start(term::Snapshot& snap, const termdraw::Theme_Colours& theme,
                      Snap_Colours& had) {
    const Snap_Colours& start = start_colours();
    if (snap.default_bg != start.bg) return false;
    Snap_Colours themed;
    termdraw::palette_defaults(themed.palette, theme);
    themed.fg = termdraw::pack_rgb(theme.fg), themed.bg = termdraw::pack_rgb(theme.ground);
    themed.cursor = termdraw::pack_rgb(theme.cursor);
    had = colours_of(snap);
    Snap_Colours lent = had;
    for (int i = 0; i < 256; ++i)
        if (lent.palette[i] == start.palette[i]) lent.palette[i] = themed.palette[i];
    if (lent.fg == start.fg) lent.fg = themed.fg;
    if (lent.bg == start.bg) lent.bg = themed.bg;
    if (lent.cursor == start.cursor) lent.cursor = themed.cursor;
    colours_put(snap, lent);
    return true;
}

// One split's view and the snapshot it draws from. The snapshot belongs to `session`: it is
// dropped before it could be read for another session.
struct Split_View {
    termdraw::Term_View view;
    term::Snapshot snap;
    term::Session* session = nullptr;
    // When the session was given the theme's colours (0: its screen shows them). A session in
    // the session host may send its first screen before it has them.
    int64_t colours_given_ns = 0;
    std::vector<int64_t> line_times; // per visible row, for the time-stamp column
    std::vector<uint8_t> secret_rows;
};

struct View_State {
    // The family's regular face, which heads the fallback chain every view shares, and its
    // other cuts, read when a row first shows one (they fall back to the regular face).
    termdraw::Face_File regular;
    termdraw::Font_Cuts cuts;
    pdf::Font* font = nullptr; // regular.font
    termdraw::Glyph_Host glyphs;
    // The glyph store's thread (the store's files opened, pruned, then prebuilding started)
    // and the prebuilding it started.
    std::thread store;
    std::atomic<render::Prebuild_Job*> prebuild{nullptr};
    render::Glyph_Texture_Ops ops;
    termdraw::Theme_Colours theme = termdraw::theme_plain();
    std::unordered_map<Pane*, Split_View*> splits;
    void (*post_empty)() = nullptr;
    // Raised by the view workers after each cycle: glyphs or fonts came, the windows are drawn
    // again (rows that waited for them, or finished without them, are built again).
    std::atomic<bool> news{false};
    render::Emoji_Atlas emoji;
};

View_State* state(App& app) { return static_cast<View_State*>(app.wins.view_state); }
// The views' fonts, or before the views start the family loaded ahead of them: the splits
// started meanwhile are measured as the views will measure them.
View_State* fonts_of(App& app) {
    View_State* vs = state(app);
    return vs ? vs : static_cast<View_State*>(app.wins.view_fonts.load());
}

// The current theme as a view keeps it: the record's colours in the view's order (the tint
// serves as the selection, the faint colour as the lines), with the bold_bright setting in
// place of the record's own flag.
termdraw::Theme_Colours theme_colours(App& app) {
    Theme t = theme_ui_colours(app.settings.vars.theme);
    auto ui = [](Colour c) { return render::UI_Color{c.r, c.g, c.b, c.a}; };
    termdraw::Theme_Colours v;
    v.dark = t.dark;
    v.ground = ui(t.background);
    v.fg = ui(t.foreground);
    v.accent = ui(t.accent);
    v.cursor = ui(t.cursor);
    v.cursor_text = ui(t.cursor_text);
    v.selection = ui(t.tint);
    v.line = ui(t.faint);
    for (int i = 0; i < 16; ++i) v.ansi[i] = ui(t.palette[i]);
    v.bold_bright = app.settings.vars.bold_bright;
    v.exact_colours = t.plain_palette;
    return v;
}

void colours_of(const termdraw::Theme_Colours& theme, uint32_t out[term::palette_size]) {
    termdraw::palette_defaults(out, theme);
    out[term::palette_fg] = termdraw::pack_rgb(theme.fg);
    out[term::palette_bg] = termdraw::pack_rgb(theme.ground);
    out[term::palette_cursor] = termdraw::pack_rgb(theme.cursor);
}

void session_colours(const termdraw::Theme_Colours& theme, term::Session& s) {
    uint32_t c[term::palette_size];
    colours_of(theme, c);
    term::session_colors_set(s, c[term::palette_fg], c[term::palette_bg], c[term::palette_cursor],
                             c);
}

float text_px(App& app, const Window& w) { return app.settings.vars.font_px * w.ui_scale; }

pdf::Font_Metrics metrics(App& app, const Window& w, float fit = 1.0f) {
    View_State* vs = fonts_of(app);
    const pdf::Font* font = vs ? vs->font : nullptr;
    const float px = text_px(app, w) * fit, factor = app.settings.vars.line_height;
    // The last metrics made on this thread: the scroll bars, status rows and layout ask for
    // the cell size every frame, and each making looks the face's advance up.
    thread_local struct {
        bool made = false;
        const pdf::Font* font = nullptr;
        float px = 0, factor = 0;
        pdf::Font_Metrics m{};
    } last;
    if (!last.made || font != last.font || px != last.px || factor != last.factor) {
        last.m = pdf::font_metrics(font, px, factor);
        last = {true, font, px, factor, last.m};
    }
    return last.m;
}

void cell_size(App& app, const Window& w, const Pane& p, int* cw, int* ch) {
    pdf::Font_Metrics m = metrics(app, w, watch_font_fit(app, p));
    *cw = (int)m.cell_w;
    *ch = (int)m.cell_h;
}

void split_free(Split_View* sv) {
    termdraw::view_destroy(sv->view);
    term::snapshot_free(sv->snap);
    delete sv;
}

// The views of splits that are gone are stopped and freed.
void forget_gone(App& app, View_State* vs) {
    for (auto it = vs->splits.begin(); it != vs->splits.end();) {
        auto& panes = app.wins.panes;
        if (std::find(panes.begin(), panes.end(), it->first) == panes.end()) {
            split_free(it->second);
            it = vs->splits.erase(it);
        } else {
            ++it;
        }
    }
}

// A split's view, made on first use; its size follows the text size (with the window's scale)
// and the line height, whichever changed.
Split_View* view_of(App& app, View_State* vs, Pane& p, float px) {
    Split_View*& sv = vs->splits[&p];
    float factor = app.settings.vars.line_height;
    if (!sv) {
        sv = new Split_View;
        sv->view.wake = [](void* data) {
            auto* state = static_cast<View_State*>(data);
            state->news.store(true);
            if (state->post_empty) state->post_empty();
        };
        sv->view.wake_data = vs;
        termdraw::view_init(sv->view, &vs->glyphs, vs->font, vs->theme, px, factor);
        sv->view.cuts = &vs->cuts;
        sv->view.emoji = &vs->emoji;
    } else if (termdraw::view_size_set(sv->view, px, factor)) {
        // A new text size: the CPU renderer's masks of the old one are no use any more.
        render::soft_glyphs_forget();
    }
    return sv;
}

// The view follows the split's session: a new one drops the snapshot of the one before, the rows
// drawn from it (their change stamps name rows of the old session only: a new session's rows
// would be drawn as the old one's rows of the same stamp) and takes the theme's colours.
void session_bind(Split_View* sv, term::Session* s) {
    if (s == sv->session) return;
    term::snapshot_free(sv->snap);
    if (sv->session) termdraw::cache_clear(sv->view);
    sv->session = s;
    if (s) session_colours(sv->view.colours, *s);
    sv->colours_given_ns = s ? monotonic_ns() : 0;
}

// Whether a letter of the text just drawn drew nothing and its glyph may still come (asked at
// the plain tier: a sharper tier's request draws the coarser glyph meanwhile).
bool text_lacks_glyphs(const termdraw::Term_View& v, const render::UI_Batch& b, int64_t asked) {
    for (int64_t i = asked; i < b.glyph_reqs.len; ++i)
        if (b.glyph_reqs[i].tier == 0 && termdraw::worker_may_bring(v, b.glyph_reqs[i]))
            return true;
    return false;
}

// Interface text through the text drawing of the renderer's library (whole pixels at small
// sizes, directional controls and marks laid out); missing glyphs go to a view's worker like
// the rows' own, and its news draws the window again: the text never waits for them.
float text_in(App& app, render::UI_Batch& b, float x, float baseline, float px,
              std::string_view text, render::UI_Color c, bool bold,
              render::Text_Role role = render::Text_Role::Prose) {
    View_State* vs = state(app);
    if (!vs || !vs->font) return 0;
    int64_t asked = b.glyph_reqs.len, emoji_asked = b.emoji_reqs.len;
    render::Face face = render::Face::of(vs->font);
    if (bold)
        if (pdf::Font* f = termdraw::cut_font(&vs->cuts, termdraw::Cut::Bold))
            face = render::Face::of(f);
    float advance =
        render::ui_text(b, &vs->glyphs.cache, face, text, x, baseline, px, c, {}, true, true, role);
    bool again = b.fonts_pending; // a script's font is still being looked for
    bool lacking = again;
    Pane* worker_split = nullptr;
    if (b.glyph_reqs.len > asked)
        worker_split = text_glyph_split(
            app, b, [vs](const Pane* p) { return vs->splits.count(const_cast<Pane*>(p)) != 0; });
    if (worker_split) {
        termdraw::Term_View& v = vs->splits.at(worker_split)->view;
        termdraw::worker_news(v);
        termdraw::worker_ask(v, {b.glyph_reqs.data + asked, size_t(b.glyph_reqs.len - asked)});
        lacking = lacking || text_lacks_glyphs(v, b, asked);
    }
    if (b.emoji_reqs.len > emoji_asked) {
        (void)render::ui_emoji_request(b, vs->emoji);
        again = lacking = true;
    }
    // The window drawing this text is drawn again once fonts or emoji may have come; its
    // glyphs' news draws it again by itself.
    for (Window* w : app.wins.windows)
        if (&w->batch == &b) {
            w->redraw_again = w->redraw_again || again;
            w->text_missing = w->text_missing || lacking;
        }
    return advance;
}

float text_at(App& app, render::UI_Batch& b, float x, float baseline, float px,
              std::string_view text, render::UI_Color c) {
    return text_in(app, b, x, baseline, px, text, c, false);
}

float name_at(App& app, render::UI_Batch& b, float x, float baseline, float px,
              std::string_view text, render::UI_Color c) {
    return text_in(app, b, x, baseline, px, text, c, false, render::Text_Role::Name);
}

// Key mode's cursor, in view rows; a cursor the mode keeps on screen comes back to the middle
// row when the view moved away from it.
void key_cursor_place(Pane& p, const term::Snapshot& snap, termdraw::Split_Place& place) {
    Key_Mode& k = p.keys;
    if (!k.on) return;
    const int64_t top = (int64_t)snap.top_line;
    if (k.follow_view && (k.line < top || k.line >= top + snap.rows)) k.line = top + snap.rows / 2;
    place.key_row = k.line - top;
    place.key_col = k.col;
}

bool draw(App& app, Window& w, render::UI_Batch& b) {
    View_State* vs = state(app);
    if (!vs || !vs->font) return false;
    forget_gone(app, vs);
    float px = text_px(app, w);
    float inset = std::round((float)app.settings.vars.padding * w.ui_scale);
    bool pending = false;
    // A window without the keyboard shows its cursor steadily.
    const bool blink_on =
        !w.has_focus || blink_phase_on(w, app.settings.vars.blink_ms, monotonic_ns());
    w.cursor_blinking = false;
    w.blink_drawn_on = blink_on;
    w.timing.rows_stand_in = 0;
    for (Pane* p : panes_of(app, w.current_tab)) {
        const arrange::Rect& r = p->rect;
        if (r.empty()) continue;
        if (p->media) {
            media_draw(app, w, b, *p);
            continue;
        }
        Split_View* sv = view_of(app, vs, *p, px * watch_font_fit(app, *p));
        term::Session* s = p->session.load();
        session_bind(sv, s);
        if (!s) {
            render::ui_rect(b, r.x0, r.y0, r.x1, r.y1, sv->view.colours.ground);
            if (p->ended.load() && !p->starting.load())
                text_at(app, b, r.x0 + inset, r.y0 + inset + sv->view.metrics.baseline,
                        sv->view.metrics.px, p->failure, failure_ink);
            continue;
        }
        term::session_snapshot(*s, sv->snap);
        // Until its screen comes in the theme's colours (at most a moment: a program may set
        // colours of its own), a screen still in the start colours is drawn in the theme's; any
        // other is drawn as a split that is starting, not in the colours the session had before.
        Snap_Colours had;
        bool lent = false;
        if (sv->colours_given_ns != 0) {
            // A hosted session's snapshot before its first screen holds no colours (zeros,
            // which are a black ground's): the wait counts from the first screen.
            if (sv->snap.rows <= 0 || sv->snap.cols <= 0) sv->colours_given_ns = monotonic_ns();
            bool themed = sv->snap.rows > 0 && sv->snap.cols > 0 &&
                          sv->snap.default_bg == termdraw::pack_rgb(sv->view.colours.ground);
            if (!themed && monotonic_ns() - sv->colours_given_ns < colours_wait_ns) {
                lent = theme_over_start(sv->snap, sv->view.colours, had);
                if (!lent) {
                    render::ui_rect(b, r.x0, r.y0, r.x1, r.y1, sv->view.colours.ground);
                    pending = true;
                    continue;
                }
            } else {
                sv->colours_given_ns = 0;
            }
        }
        termdraw::Split_Place place;
        place.x0 = r.x0, place.y0 = r.y0, place.x1 = r.x1, place.y1 = r.y1;
        // The time-stamp column at the split's left, the text area right of it.
        place.gutter = stamp_column_width(app, *p, sv->view.metrics.cell_h, w.ui_scale);
        if (place.gutter > 0) {
            place.x0 = std::min(r.x1, r.x0 + place.gutter);
            stamp_rows(app, *p, sv->snap, sv->line_times);
            place.line_times = sv->line_times;
        }
        if (app.settings.vars.hide_secrets) {
            secret_rows_of(sv->snap, patterns_of(app.settings.vars.hist_patterns), sv->secret_rows);
            place.secret_rows = sv->secret_rows;
            // A line shown by a press stays unmasked for 5 s, drawn frame after frame (also
            // while it is scrolled out of the view).
            const int64_t now = monotonic_ns(), line = p->secret_shown_line;
            place.revealed_row =
                secret_shown_row(line, p->secret_shown_ns, now, (int64_t)sv->snap.top_line);
            if (secret_shown_row(line, p->secret_shown_ns, now, line) == 0) w.redraw_again = true;
            else p->secret_shown_line = -1;
        }
        place.inset = inset;
        place.ground_alpha = app.settings.vars.scene != Scene::None ? scene_ground_alpha(app)
                                                                    : background_ground_alpha(app);
        place.focused = p == w.focused && w.has_focus;
        place.scale = w.ui_scale;
        place.cursor = (termdraw::Cursor_Look)app.settings.vars.cursor;
        place.blink_on = blink_on;
        place.command_marks = app.settings.vars.command_marks;
        // Error and warning bands; new ones fade in.
        const Setting_Vars& tv = app.settings.vars;
        place.tint_error = tv.scrollback_tint ? (float)tv.tint_error_amount / 100 : 0;
        place.tint_warning =
            tv.scrollback_tint && tv.tint_warnings ? (float)tv.tint_warning_amount / 100 : 0;
        {
            const size_t n = std::min<size_t>((size_t)sv->snap.rows, (size_t)sv->snap.row_mark.len);
            float level = 1;
            int64_t first = 0;
            if (split_tint_fade(p->fx, std::span<const uint8_t>(sv->snap.row_mark.data, n),
                                (int64_t)sv->snap.top_line, tv.tint_fade_in,
                                fx::registry().frame.reduced_motion, monotonic_ns(), &level,
                                &first)) {
                place.tint_new_row = std::max<int64_t>(0, first - (int64_t)sv->snap.top_line);
                place.tint_progress = level;
                w.redraw_again = true;
            }
        }
        if (p->find) {
            place.matches = p->find->matches;
            const Find_State& f = *p->find;
            place.current_match = f.current >= 0 && f.current < (int64_t)f.order.size()
                                      ? f.order[(size_t)f.current]
                                      : -1;
        }
        place.mark_shadow = app.settings.vars.mark_shadow;
        key_cursor_place(*p, sv->snap, place);
        // Smooth scrolling: the part of a line the split's scroller stands past the view's line.
        place.scroll_px = pane_scroll_px(*p, sv->snap, sv->view.metrics.cell_h);
        place.renderer = gfx_renderer(app);
        // A gliding text size: the old glyphs scaled toward the new cell size.
        Glide_Place glide = glide_place(app, w, *p, sv->snap.rows, sv->view.metrics.cell_h);
        place.glide_sx = glide.scale_x, place.glide_sy = glide.scale_y;
        place.glide_dy = glide.shift_y;
        if (place.focused && w.has_focus && sv->snap.cursor_shown && sv->snap.cursor_blink)
            w.cursor_blinking = true;
        place.bar = scrollbar_of(app, w, *p, theme_ui_colours_kept(app.settings.vars.theme));
        p->bar_in_view = true;
        pending |= termdraw::view_draw_split(sv->view, b, sv->snap, place);
        if (lent) colours_put(sv->snap, had);
        p->rows_built = sv->view.built;
        p->rows_kept = sv->view.hits;
        w.timing.rows_stand_in += sv->view.provisional;
        if (sv->view.waiting || sv->view.provisional) w.text_missing = true;
    }
    if (render::Renderer* r = gfx_renderer(app)) termdraw::pictures_age(*r);
    // Rows that wait for glyphs or fonts are drawn again once they may have come; glyphs
    // placed so far reach the renderer's pages before this frame is drawn.
    if (pending) w.redraw_again = true;
    render::glyph_cache_upload(&vs->glyphs.cache, vs->ops);
    // Stand-ins of a text size no longer drawn (the fields have come) are let go, and the
    // pages they held go back to the system (they lie amid the heap, past its trimmed top).
    if (render::glyph_cache_covers_trim(&vs->glyphs.cache, vs->ops, monotonic_ns())) malloc_trim(0);
    if (render::Renderer* r = gfx_renderer(app)) render::emoji_upload(vs->emoji, *r);
    // A colour emoji font that cannot be used is reported once; the text still draws.
    if (vs->emoji.state.load() == uint8_t(render::Emoji_State::Failed)) {
        std::string e = render::emoji_error_take(vs->emoji);
        if (!e.empty()) std::fprintf(stderr, "emoji: %s\n", e.c_str());
    }
    return pending;
}

} // namespace

View_Api split_views() {
    View_Api v;
    v.cell_size = cell_size;
    v.terminal_colours = [](App& app, uint32_t out[term::palette_size]) {
        colours_of(theme_colours(app), out);
    };
    v.cell_size_at = [](App& app, float px, int* cw, int* ch) {
        View_State* vs = fonts_of(app);
        pdf::Font_Metrics m =
            pdf::font_metrics(vs ? vs->font : nullptr, px, app.settings.vars.line_height);
        *cw = (int)m.cell_w;
        *ch = (int)m.cell_h;
    };
    v.draw = draw;
    v.label = text_at;
    v.label_name = name_at;
    v.wrap = [](App& app, std::string_view text, float px, float width) {
        View_State* vs = fonts_of(app);
        if (!vs || !vs->font) return std::vector<std::string_view>{text};
        return render::wrap_lines(render::Face::of(vs->font), text, px, width);
    };
    v.label_bold = [](App& app, render::UI_Batch& b, float x, float baseline, float px,
                      std::string_view text, render::UI_Color c) {
        return text_in(app, b, x, baseline, px, text, c, true);
    };
    v.label_width = [](App& app, float px, std::string_view text) {
        View_State* vs = fonts_of(app);
        if (!vs || !vs->font) return 0.0f;
        return render::ui_text_width(render::Face::of(vs->font), text, render::Text_Role::Prose,
                                     px);
    };
    v.label_width_bold = [](App& app, float px, std::string_view text) {
        View_State* vs = fonts_of(app);
        if (!vs || !vs->font) return 0.0f;
        pdf::Font* bold = termdraw::cut_font(&vs->cuts, termdraw::Cut::Bold);
        return render::ui_text_width(render::Face::of(bold ? bold : vs->font), text,
                                     render::Text_Role::Prose, px);
    };
    v.snapshot = [](App& app, const Pane& p) -> const term::Snapshot* {
        View_State* vs = state(app);
        if (!vs) return nullptr;
        auto it = vs->splits.find(const_cast<Pane*>(&p));
        return it == vs->splits.end() || !it->second->session ? nullptr : &it->second->snap;
    };
    v.screen = [](App& app, Pane& p) -> const term::Snapshot* {
        View_State* vs = state(app);
        Window* w = window_of(&p);
        term::Session* s = p.session.load();
        if (!vs || !vs->font || !w || !s) return nullptr;
        Split_View* sv = view_of(app, vs, p, text_px(app, *w) * watch_font_fit(app, p));
        session_bind(sv, s);
        term::session_snapshot(*s, sv->snap);
        return &sv->snap;
    };
    v.glyphs_upload = [](App& app) {
        View_State* vs = state(app);
        if (!vs) return;
        render::glyph_cache_upload(&vs->glyphs.cache, vs->ops);
        if (render::Renderer* r = gfx_renderer(app)) render::emoji_upload(vs->emoji, *r);
    };
    v.emoji_ready = [](App& app) {
        View_State* vs = state(app);
        return vs && vs->emoji.state.load() == uint8_t(render::Emoji_State::Ready);
    };
    v.news = [](App& app, bool take) {
        View_State* vs = state(app);
        if (!vs) return false;
        return take ? vs->news.exchange(false) : vs->news.load();
    };
    return v;
}

void views_theme_apply(App& app) {
    termdraw::Theme_Colours theme = theme_colours(app);
    if (View_State* vs = state(app)) {
        vs->theme = theme;
        for (auto& [pane, sv] : vs->splits) {
            sv->view.colours = theme;
            termdraw::cache_clear(sv->view);
        }
    }
    for (Pane* p : app.wins.panes)
        if (term::Session* s = p->session.load()) session_colours(theme, *s);
    for (Window* w : app.wins.windows) w->dirty = true;
}

void views_fonts_apply(App& app) {
    View_State* vs = state(app);
    if (!vs) return;
    for (auto& [pane, sv] : vs->splits) {
        Window* w = window_of(pane);
        if (w)
            (void)termdraw::view_size_set(sv->view, text_px(app, *w) * watch_font_fit(app, *pane),
                                          app.settings.vars.line_height);
    }
}

std::string emoji_font_in(const std::string& fonts_root) {
    for (const char* face : emoji_faces) {
        std::string path = fonts_root + "/" + face;
        if (struct stat st; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return "";
}

namespace {

// The first family whose regular face loads; its other cuts are named by the files found in
// the same folder and read when a row first draws one (most screens never show italic, and the
// three files would be some 3 MB of a fresh window's memory).
void family_load(View_State& vs) {
    for (const std::string& dir : pdf::font_dirs())
        for (const Mono_Family& family : mono_families) {
            if (!termdraw::face_file_load(vs.regular, dir + "/" + family.cuts[Regular])) continue;
            vs.font = vs.regular.font;
            std::string paths[termdraw::lazy_cut_count];
            for (int c = Bold; c < cut_count; ++c) {
                if (!family.cuts[c]) continue;
                std::string path = dir + "/" + family.cuts[c];
                if (struct stat st; ::stat(path.c_str(), &st) == 0) paths[c - Bold] = path;
            }
            termdraw::cuts_set(vs.cuts, vs.font, paths);
            return;
        }
}

// The interface's bold face, read on the first bold label measured.
render::Face label_bold(void* data) {
    auto* cuts = static_cast<termdraw::Font_Cuts*>(data);
    return render::Face::of(termdraw::cut_font(cuts, termdraw::Cut::Bold));
}

// The glyph store: the folder shared by every run (and by every running program), its files
// indexed and kept under their size limit, and the common characters of the regular face built
// ahead, all on a thread of their own, off the first frames' way (the other cuts' glyphs are
// made when their rows first ask, as they are read only then).
void store_start(App& app, View_State& vs) {
    render::Store_Dir dir = render::glyph_store_dir(app_dir_parts(App_Dir_Kind::Cache));
    render::Disk_Store& store = vs.glyphs.cache.disk;
    store.folder = dir.folder;
    store.own = dir.own;
    if (store.folder.empty() || !vs.font) return;
    std::vector<pdf::Font*> chains{vs.font};
    try {
        vs.store = std::thread([&vs, chains] {
            Thread_Start started("glyph store");
            // Building glyphs ahead must never take the processor from typing and drawing: on
            // a busy machine it waits (its builder thread inherits this).
            setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 19);
            render::glyph_store_open_fonts(&vs.glyphs.cache.disk, chains);
            vs.prebuild.store(render::glyph_prebuild_start(&vs.glyphs.cache.disk, chains));
        });
    } catch (...) {
        // No thread: glyphs are made as frames ask for them, and kept in the files all the same.
    }
}

} // namespace

void views_fonts_load(App& app) {
    if (app.wins.view_fonts.load() || state(app)) return;
    auto* vs = new View_State;
    family_load(*vs);
    app.wins.view_fonts.store(vs);
}

void views_start(App& app) {
    render::Renderer* r = gfx_renderer(app);
    if (!r || state(app)) return;
    auto* vs = static_cast<View_State*>(app.wins.view_fonts.exchange(nullptr));
    if (!vs) {
        vs = new View_State;
        family_load(*vs);
    }
    vs->theme = theme_colours(app);
    vs->ops = render::renderer_glyph_ops(*r);
    store_start(app, *vs);
    vs->post_empty = app.ws.post_empty;
    vs->emoji.owner_wake = vs->post_empty;
    // Scans for script fallback faces end by waking the loop; their rows then draw again.
    pdf::script_fonts_set_wake(vs->post_empty);
    // The colour emoji font is opened now, so a font that cannot be used is reported at start.
    std::string emoji_path = emoji_font_in("/usr/share/fonts");
    if (!emoji_path.empty()) render::emoji_font_set(vs->emoji, emoji_path);
    render::ui_hooks_set({symbol_font_load, symbol_glyph_fit_hook, &vs->emoji});
    // Labels and the width hook measure in the interface face.
    render::Label_Host labels;
    labels.cache = &vs->glyphs.cache;
    labels.face = render::Face::of(vs->font);
    labels.bold_load = label_bold;
    labels.bold_data = &vs->cuts;
    render::ui_label_host_set(labels);
    // The list of installed faces is scanned now, in the background, so the first row of a
    // further script waits only for its font; the key symbols' font is looked for from now on.
    pdf::faces_scan_ahead();
    pdf::script_fonts_start();
    app.wins.view_state = vs;
    // The cell size may differ from the one the splits started with.
    for (Window* w : app.wins.windows) layout_refresh(app, *w);
}

void views_glyph_trace(App& app) {
    View_State* vs = state(app);
    if (!vs || !env_set("KIVOTERM_MEMTRACE")) return;
    std::fputs(render::glyph_store_trace(vs->glyphs.cache.generated.load(), vs->prebuild.load(),
                                         vs->glyphs.cache.disk.folder)
                   .c_str(),
               stderr);
}

void views_stop(App& app) {
    View_State* vs = state(app);
    // A family loaded for views that never started.
    if (auto* ahead = static_cast<View_State*>(app.wins.view_fonts.exchange(nullptr))) {
        termdraw::face_file_free(ahead->regular);
        delete ahead;
    }
    if (!vs) return;
    for (auto& [p, sv] : vs->splits) split_free(sv);
    vs->splits.clear();
    if (vs->store.joinable()) vs->store.join();
    render::glyph_prebuild_end(vs->prebuild.exchange(nullptr));
    render::Renderer* r = gfx_renderer(app);
    if (r) termdraw::pictures_textures_drop(*r), media_textures_drop(app, *r);
    if (r) render::soft_wait_idle(*r);
    pdf::script_fonts_set_wake(nullptr);
    render::ui_hooks_set({});
    render::ui_label_host_set({});
    render::emoji_stop(vs->emoji, r);
    render::glyph_cache_destroy(&vs->glyphs.cache, vs->ops);
    render::cache_reset_locked(); // the layouts name the font freed here
    // The fonts the view workers appended for further scripts (their files' bytes stay with
    // the system-font state), then the family's own.
    for (pdf::Font* f = vs->font ? vs->font->next : nullptr; f;) {
        pdf::Font* next = f->next;
        const pdf::TT_Font* tt = f->tt;
        pdf::font_free(f);
        pdf::tt_free(const_cast<pdf::TT_Font*>(tt));
        f = next;
    }
    termdraw::cuts_free(vs->cuts);
    termdraw::face_file_free(vs->regular);
    delete vs;
    app.wins.view_state = nullptr;
}

} // namespace app
