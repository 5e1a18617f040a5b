// Glyph masks from distance-field atlases (in progress).
#include "render/soft_pixels.h"

namespace render {

void glyph_map_free(Glyph_Map*) {}

} // namespace render
