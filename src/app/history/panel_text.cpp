// The history panel's texts: labels handed on to the text hook, marked monospace lines and the
// note recorder. Covered by src/app/history/test/panel_view_test.cpp.
#include "src/app/history/panel_text.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "src/app/core/app.h"

namespace app {

// Draws the panel's text and records where it landed. panel_label draws one string through the
// App's view callbacks, then reports it to the current label hook; hpn_line_draw cuts a line into
// matched and unmatched runs and sends each through panel_label. Between note_begin and note_end
// that hook is hpn_note_text, so a visible label drawn in between also leaves a rectangle in the
// recorder. The two calls must pair, and the recorder must outlive them because the label host
// holds a raw pointer to it.
float panel_label(App& app, render::UI_Batch& b, float x, float baseline, float px,
                  std::string_view text, render::UI_Color colour, bool bold) {
    if (text.empty()) return 0;
    auto draw = bold && app.wins.view.label_bold ? app.wins.view.label_bold : app.wins.view.label;
    float advance = draw ? draw(app, b, x, baseline, px, text, colour) : 0;
    const render::Label_Host& host = render::ui_label_host();
    if (host.hook) host.hook(host.user, b, text, x, baseline, px, advance, colour);
    return advance;
}

int64_t panel_cells(std::string_view text) {
    static constexpr uint32_t wide[][2] = {
        {0x1100, 0x115F}, {0x2E80, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},  {0xFE30, 0xFE6F},
        {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1FAFF}, {0x20000, 0x3FFFD}};
    int64_t n = 0;
    for (size_t i = 0; i < text.size();) {
        const base::Utf8_Decoded d = base::utf8_decode(text, i);
        // A decoded length of 0 still moves on by one byte, so the loop ends on malformed input.
        i += std::max<uint32_t>(1, d.len);
        bool two = false;
        for (const auto& r : wide) two = two || (d.cp >= r[0] && d.cp <= r[1]);
        n += two ? 2 : 1;
    }
    return n;
}

float hpn_line_draw(App& app, render::UI_Batch& b, std::string_view text, std::string_view mask,
                    float top, float bottom, float indent, float dx, float dy, bool chosen,
                    const Line_Colours& colours, float cell_w, float scale) {
    float x = dx + indent;
    if (text.empty()) return x;
    const float px = std::round(13 * scale);
    const float baseline = std::round(dy + (top + bottom) / 2 + 0.36f * px);
    auto marked = [&](size_t at) { return at < mask.size() && mask[at] != 0; };
    for (size_t i = 0; i < text.size();) {
        const bool on = marked(i);
        size_t j = i;
        int64_t cells = 0;
        // The first byte of a code point decides for all its bytes, so a run does not split one.
        // Text "abc" with mask bytes 0, 1, 1 gives the runs "a" and "bc"; at cell_w 8 the second
        // starts 8 further right.
        while (j < text.size() && marked(j) == on) {
            size_t len = std::max<uint32_t>(1, base::utf8_decode(text, j).len);
            len = std::min(len, text.size() - j);
            cells += panel_cells(text.substr(j, len));
            j += len;
        }
        // x moves by the grid width, not by the advance panel_label returns, so the runs that
        // follow stay on the grid.
        const float w = float(cells) * cell_w;
        std::string_view run = text.substr(i, j - i);
        if (on) {
            panel_label(app, b, x, baseline, px, run, colours.highlight, true);
            const float bar = baseline + std::round(3 * scale);
            render::ui_rect(b, x, bar, x + w, bar + std::round(2 * scale), colours.underline);
        } else {
            panel_label(app, b, x, baseline, px, run, chosen ? colours.highlight : colours.text);
        }
        x += w;
        i = j;
    }
    return x;
}

void hpn_note_text(void* user, render::UI_Batch& b, std::string_view text, float x, float y,
                   float size, float advance, render::UI_Color colour) {
    auto& r = *static_cast<Note_Recorder*>(user);
    if (r.saved.hook) r.saved.hook(r.saved.user, b, text, x, y, size, advance, colour);
    // The negated comparison also rejects a NaN alpha. The saved hook has had its call by now.
    if (text.empty() || !(colour.a >= 0.02f)) return;
    auto pick = [](float v, float clip, bool larger) {
        if (std::isnan(v)) return clip;
        return larger ? std::max(v, clip) : std::min(v, clip);
    };
    histpanel::Rect box{pick(x, b.clip[0], true), pick(y - 0.95f * size, b.clip[1], true),
                        pick(x + advance, b.clip[2], false),
                        pick(y + 0.3f * size, b.clip[3], false)};
    if (box.x1 > box.x0 && box.y1 > box.y0) r.covered.push_back(box);
}

void note_begin(Note_Recorder& r) {
    r.saved = render::ui_label_host();
    r.covered.clear();
    // Copying the saved host keeps whatever else it holds. A second begin before the end would
    // save hpn_note_text as its own saved hook, which would then call itself without end.
    render::Label_Host mine = r.saved;
    mine.hook = hpn_note_text;
    mine.user = &r;
    render::ui_label_host_set(mine);
}

void note_end(Note_Recorder& r) { render::ui_label_host_set(r.saved); }

} // namespace app
