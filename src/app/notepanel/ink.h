// The panel's colour arithmetic: channel mixes and the contrast fix on the draw list's colours.
// Used by draw.cpp and notes_draw.cpp.
#pragma once

#include "render/ui/ui_draw.h"
#include "src/app/settings/themes.h"

namespace app::np_ink {

inline render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }
inline Colour co(render::UI_Color c) { return {c.r, c.g, c.b, c.a}; }
inline render::UI_Color mix(render::UI_Color a, render::UI_Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}
// The 0.06 mixes keep the first colour's alpha.
inline render::UI_Color mix_rgb(render::UI_Color a, render::UI_Color b, float t) {
    render::UI_Color m = mix(a, b, t);
    m.a = a.a;
    return m;
}
inline render::UI_Color fix(render::UI_Color c, render::UI_Color bg, float ratio) {
    return ui(contrast_fix(co(c), co(bg), ratio));
}

} // namespace app::np_ink
