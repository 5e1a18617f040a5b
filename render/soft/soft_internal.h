// Shared by the CPU renderer's sources (and its tests). Internal to render/soft/.
#pragma once

#include "render/soft/renderer.h"
#include "render/soft/soft.h"

namespace render {

// Drawing thread: one CPU frame into its target (tiles, present); true when it was drawn.
bool soft_frame_draw(Renderer& r, Soft_Frame* f);
// Drawing thread: paces after a batch by the last drawn target.
void soft_pace(Render_Target* t);
// Drawing thread: rows written into textures since the last frame.
void soft_apply_writes(Soft_Renderer* s);
void soft_job_run(Soft_Job& job);
void soft_job_free(Soft_Job& job);
// Frees the drawing lists kept for soft_frame_take.
void soft_frame_spares_free(Soft_Renderer* s);
Frame_Work* frame_work_new();
void frame_work_free(Frame_Work* w);

// The glyph-mask cache shared by every CPU renderer of the process.
void glyph_cache_user_add();
void glyph_cache_user_remove();
// Drawing thread, after a frame: empties the cache when it has grown past its budget.
void soft_glyphs_trim();

} // namespace render
