// Stands in for the terminal view until it lands: each shown split is drawn as its screen's
// rows of plain text in one monospace face, one character a cell, with a block cursor in the
// focused split; a split that could not start shows why. The cell size comes from the face's
// metrics at the text size and the window's scale. Also the interface's text, for the cards
// and the tab strip drawn in the frame. Covered by src/app/test/kivoterm_window_test.cpp.
#include <cmath>
#include <cstring>
#include <mutex>

#include "base/utf8.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "render/glyph_atlas.h"
#include "render/soft.h"
#include "src/app/frame.h"
#include "src/app/start.h"
#include "src/app/windows.h"
#include "term/session.h"

namespace app {

namespace {

// Where Debian's monospace faces lie under the font folders, the first one found is used.
constexpr const char* mono_faces[] = {
    "truetype/dejavu/DejaVuSansMono.ttf",
    "truetype/noto/NotoSansMono-Regular.ttf",
    "truetype/liberation/LiberationMono-Regular.ttf",
    "truetype/freefont/FreeMono.ttf",
};
constexpr int64_t atlas_size = 1024;
constexpr float atlas_px_per_em = 32, atlas_range = 4;

const render::UI_Color text_ink{0.13f, 0.13f, 0.16f, 1};
const render::UI_Color split_bg{0.97f, 0.97f, 0.96f, 1};
const render::UI_Color cursor_ink{0.25f, 0.45f, 0.85f, 0.55f};
const render::UI_Color failure_ink{0.70f, 0.15f, 0.10f, 1};

struct View_State {
    std::vector<uint8_t> bytes;
    pdf::TT_Font* tt = nullptr;
    pdf::Font* font = nullptr;
    render::Sdf_Atlas* atlas = nullptr;
    uint32_t atlas_index = 0;
};

View_State* state(App& app) { return static_cast<View_State*>(app.wins.view_state); }

pdf::Font_Metrics metrics(App& app, const Window& w) {
    View_State* vs = state(app);
    const Setting_Vars& v = app.settings.vars;
    return pdf::font_metrics(vs ? vs->font : nullptr, v.font_px * w.ui_scale, v.line_height);
}

void cell_size(App& app, const Window& w, const Pane&, int* cw, int* ch) {
    pdf::Font_Metrics m = metrics(app, w);
    *cw = (int)m.cell_w;
    *ch = (int)m.cell_h;
}

float text_at(View_State* vs, render::UI_Batch& b, float x, float baseline, float px,
              std::string_view text, render::UI_Color c) {
    if (!vs || !vs->atlas) return 0;
    std::string z(text);
    return render::ui_text_sdf(b, vs->atlas, vs->atlas_index, x, baseline, px, z.c_str(), c);
}

void draw_split(App& app, Window& w, render::UI_Batch& b, Pane& p, View_State* vs) {
    const arrange::Rect& r = p.rect;
    render::ui_rect(b, r.x0, r.y0, r.x1, r.y1, split_bg);
    pdf::Font_Metrics m = metrics(app, w);
    float pad = std::round((float)app.settings.vars.padding * w.ui_scale);
    float x0 = r.x0 + pad, y0 = r.y0 + pad;
    term::Session* s = p.session.load();
    if (!s) {
        if (p.ended.load() && !p.starting.load())
            text_at(vs, b, x0, y0 + m.baseline, m.px, "This split could not start: " + p.failure,
                    failure_ink);
        return;
    }
    std::string rows;
    int64_t cx = 0, cy = 0;
    {
        std::lock_guard hold(s->terminal_lock);
        rows = term::dump_screen(s->terminal);
        cx = s->terminal.cursor.x;
        cy = s->terminal.cursor.y;
    }
    Grid_Size g = split_grid_size(app, p);
    int64_t row = 0;
    for (size_t start = 0; start <= rows.size() && row < g.rows; ++row) {
        size_t end = rows.find('\n', start);
        if (end == std::string::npos) end = rows.size();
        std::string_view line(rows.data() + start, end - start);
        float baseline = y0 + (float)row * m.cell_h + m.baseline;
        int64_t col = 0;
        for (size_t i = 0; i < line.size() && col < g.columns; ++col) {
            base::Utf8_Decoded d = base::utf8_decode(line, i);
            if (d.cp != ' ')
                text_at(vs, b, x0 + (float)col * m.cell_w, baseline, m.px, line.substr(i, d.len),
                        text_ink);
            i += d.len;
        }
        start = end + 1;
    }
    if (&p == w.focused && cx < g.columns && cy < g.rows) {
        float x = x0 + (float)cx * m.cell_w, y = y0 + (float)cy * m.cell_h;
        render::ui_rect(b, x, y, x + m.cell_w, y + m.cell_h, cursor_ink);
    }
}

bool draw(App& app, Window& w, render::UI_Batch& b) {
    View_State* vs = state(app);
    for (Pane* p : panes_of(app, w.current_tab))
        if (!p->rect.empty()) draw_split(app, w, b, *p, vs);
    return false;
}

} // namespace

View_Api split_views() {
    View_Api v;
    v.cell_size = cell_size;
    v.draw = draw;
    v.label = [](App& app, render::UI_Batch& b, float x, float baseline, float px,
                 std::string_view text,
                 render::UI_Color c) { return text_at(state(app), b, x, baseline, px, text, c); };
    return v;
}

void views_start(App& app) {
    render::Renderer* r = gfx_renderer(app);
    if (!r || state(app)) return;
    auto* vs = new View_State;
    for (const std::string& dir : pdf::font_dirs())
        for (const char* face : mono_faces) {
            if (vs->tt) break;
            auto bytes = pdf::font_file_read(dir + "/" + face);
            if (!bytes) continue;
            vs->bytes = std::move(*bytes);
            vs->tt = pdf::tt_parse(vs->bytes);
        }
    if (vs->tt) vs->font = pdf::font_from_tt(vs->tt);
    if (vs->font) {
        vs->atlas = render::sdf_atlas_new(*r, vs->font, atlas_size, atlas_px_per_em, atlas_range);
        std::shared_lock hold(r->atlas_lock);
        for (int64_t i = 0; i < r->atlases.len; ++i)
            if (vs->atlas && r->atlases[i] == &vs->atlas->atlas) vs->atlas_index = (uint32_t)i;
    }
    app.wins.view_state = vs;
    // The cell size may differ from the one the splits started with.
    for (Window* w : app.wins.windows) {
        Window* prev = app.wins.current;
        win_use(app, w);
        layout_refresh(app);
        win_use(app, prev);
    }
}

void views_stop(App& app) {
    View_State* vs = state(app);
    if (!vs) return;
    if (render::Renderer* r = gfx_renderer(app)) render::soft_wait_idle(*r);
    render::sdf_atlas_free(vs->atlas);
    pdf::font_free(vs->font);
    pdf::tt_free(vs->tt);
    delete vs;
    app.wins.view_state = nullptr;
}

} // namespace app
