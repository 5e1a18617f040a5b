// src/app/media/ is a split's media view; the decoders, the media helper and the player are
// in media/ (one folder for each format or part, media/audio the shared stream).
// The media view of a split: a film or a sound shown in place of its terminal. Opening and
// closing it, the keys that steer it and the operations behind them (seek, pause and play,
// volume, full screen, quit), the picture settings those keys step, its per-frame tick (new
// film frames to the texture, the colour grade eased and drained) and its drawing with the
// media bar. Films play in the confined media helper through the video pump, sounds in the
// sound player with their decoding in the helper too.
// Entry points: media_open, media_close, media_picture_key, media_tick_all, media_draw,
// media_click, media_bar_drag, media_bar_draw (bar.cpp). Covered by
// src/app/media/test/view_test.cpp and src/app/program/test/media_window_test.py.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "render/ui/ui_draw.h"
#include "src/app/media/grade.h"

namespace confined {
struct Video;
}
namespace video {
struct Caption;
}
namespace player {
struct Player;
}
namespace render {
struct Renderer;
struct Texture;
} // namespace render

namespace app {

struct App;
struct Window;
struct Pane;

// The parts of the drawn controls a click can hit.
enum class Media_Part : uint8_t { None = 0, Play = 1, Line = 2, Volume = 3, Full = 4, Picture = 5 };

// A picture subtitle shown now, as a texture, at its place in the caption's picture area.
struct Caption_Texture {
    render::Texture* texture = nullptr;
    int64_t x = 0, y = 0, width = 0, height = 0;
};

struct Media_View {
    confined::Video* video = nullptr; // a film
    std::string name, path;
    render::Texture* texture = nullptr;
    render::Renderer* renderer = nullptr; // the texture's
    int64_t frame_w = 0, frame_h = 0;
    int64_t drawn_w = 0;         // the width the picture was last drawn at, in pixels
    std::vector<uint8_t> pixels; // the current frame, RGBA
    int64_t frames = 0;          // frames taken from the pump
    bool muted = false;
    float volume = 1;
    int64_t shown_at = 0;
    bool no_fade = false; // shown again (full screen and back): the backdrop is in at once
    bool own_split = false;
    // An own split sliding in (1) or out (-1) of its parent's share: from, to, since when.
    int8_t slide = 0;
    int64_t slide_start = 0;
    float slide_from = 0, slide_to = 0;
    player::Player* player = nullptr; // a sound
    int64_t input_at = 0; // the last pointer motion over it, or key: the bar shows again
    bool full = false;
    Pane *full_focused = nullptr, *full_zoomed = nullptr;
    bool full_window = false;                           // the window itself was put in full screen
    int full_x = 0, full_y = 0, full_w = 0, full_h = 0; // and where it was before
    Grade_State* grade = nullptr;
    Grade_Values shown; // the grade as applied now, eased towards the settings
    int64_t grade_step_at = 0;
    std::string notice;
    int64_t notice_value = 0, notice_at = 0;
    Media_Part clicked = Media_Part::None;
    Media_Part hovered = Media_Part::None, pressed = Media_Part::None; // the bar's controls
    int64_t volume_at = 0;        // when the volume last changed, for its toast
    int64_t picture_press_at = 0; // the last press on the picture, for double clicks
    float picture_press_x = 0, picture_press_y = 0;
    int64_t drawn_second = -1; // the time shown last, in whole seconds
    double resume_at = -1;     // a restored sound's place, sought once its rate is known
    // The last seek asked (seconds, -1 none) and the frames taken when it was asked: until the
    // seek has landed, the next seek key moves on from it rather than from the picture.
    double seek_asked = -1;
    int64_t seek_asked_frames = 0;
    int64_t seek_asked_ns = 0; // when it was asked (monotonic)
    // When the view said that the computer has no sound output (0: it did not).
    int64_t no_output_at = 0;
    // The film's edge colours for the ambient light (left, right, top, bottom; RGB 0..1).
    float edges[4][3] = {};
    bool edges_ready = false;
    float dim = 0; // the dimming drawn now, eased towards media_dim while another split has
    int64_t dim_step_at = 0; // the keyboard
    int64_t fx_frames = 0;   // frames drawn with the vignette or the grain
    // The shown caption's pictures (PGS), made on caption_renderer when the caption changes.
    std::vector<Caption_Texture> caption_textures;
    render::Renderer* caption_renderer = nullptr;
};

// The program-wide state of the media views.
struct Media_State {
    bool configured = false; // the confined helper is set up
    Pane* dragged = nullptr; // the split whose media bar is being dragged
    Media_Part drag_part = Media_Part::None;
    Pane* closing = nullptr; // an own split waiting to be closed by the tick
    uint16_t film_fx = 0;    // the vignette and grain program's slot, made on first use
    bool film_fx_made = false;
    bool no_output_told = false; // a film said that the computer has no sound output
};

// "mp3", "flac", ... (lower-cased extension of the last path element): a sound; else a film.
bool media_is_sound(std::string_view path);
// The text after the last "/" ("." for an empty path).
std::string media_base_name(std::string_view path);
// The name as it may be shown or answered: control characters become "?".
std::string media_shown_text(std::string_view text);

// Opens the file in the split: "Playing %s" or "Can't find the file %s".
std::string media_open(App& app, Pane& p, const std::string& path);
void media_close(App& app, Pane& p);
// The focused split's keys while it shows media; true when handled.
bool media_picture_key(App& app, Window& w, int key, int mods);

// Position and length in seconds.
struct Media_Time {
    double at = 0, length = 0;
};
Media_Time media_position(const Media_View& v);
// Seeks and keeps the target as the one asked last.
void media_seek(Media_View& v, double seconds);
// Where a seek key moves from: the last asked target while that seek has not landed (the
// player has not carried it out, or no picture came since), else the position t.
double media_seek_base(const Media_View& v, const Media_Time& t);
void media_toggle(Media_View& v);
void media_volume_apply(Media_View& v);
void media_full(App& app, Pane& p, bool on);
void media_quit(App& app, Pane& p);
// Starts an own split's slide in (from the parent's share `from` to `to`), or jumps there when
// reduced motion is asked for.
void media_slide_in(App& app, Pane& p, float from, float to);
// Steps one picture setting; false when the key is not a picture setting.
bool media_setting_set(App& app, Media_View& v, char key, bool lower);
// The state as the control port reports it (video::State values; Opening for none, and for a
// film found to hold only sound, which opens as a sound next).
uint8_t media_state(const Media_View& v);
// A film's file that is one picture: shown as a picture, without a film's bar and state.
bool media_is_still(const Media_View& v);
// The words the view shows for its state: "Opening…", "Paused", "Finished", the player's or
// the source's message when it failed ("This file can't be played" when that is empty, or when
// nothing could be opened); nothing while it plays.
std::string media_state_text(const Media_View& v);
// What went wrong while a film or sound played, for the person: damage passed over (and
// where), a file cut short, a sound whose decoder ended; empty when nothing did.
std::string media_trouble_text(const Media_View& v);

// The four edge colours of an RGBA frame for the ambient light, each from 24 samples a little
// inside the edge; `eased` moves `edges` towards them by 0.12 of the way, else they are taken.
void media_edges(const uint8_t* pixels, int64_t w, int64_t h, float edges[4][3], bool eased);
// The dimming `now` after dt seconds on its way to `target` (a fifth of a second for the whole
// way; at once when reduced). Within 0.005 of the target it lands there.
float media_dim_step(float now, float target, double dt, bool reduced);

// Captions. Take: the pump's new caption becomes the shown one when its lock is free; true when
// it changed. Layout: where each piece of text of the shown lines goes over the picture at
// x0, y0 .. x1, y1 (text made safe to show). Draw: the shown caption of a film's view.
struct Caption_Piece {
    std::string text;
    float x = 0, baseline = 0, px = 0;
    bool bold = false, italic = false;
    render::UI_Color colour{1, 1, 1, 1}, shadow{0, 0, 0, 1};
};
// The slant of italic caption text: x grows by this much per pixel above the baseline.
inline constexpr float caption_slant = 0.21f;
// Slants the glyphs appended to the batch since glyph vertex `from` about the baseline, as
// an italic caption's text is drawn (the interface face has no italic cut).
void media_slant_glyphs(render::UI_Batch& b, int64_t from, float baseline);
using Text_Width = std::function<float(float px, std::string_view text)>;
bool media_caption_take(confined::Video& v);
std::vector<Caption_Piece> media_caption_layout(const video::Caption& c, float x0, float y0,
                                                float x1, float y1, float scale,
                                                const Text_Width& width);
void media_captions_draw(App& app, render::UI_Batch& b, const Media_View& v, float x0, float y0,
                         float x1, float y1, float scale);

// Picture captions. Pictures: the shown caption's pictures become textures of r (premultiplied)
// when it changed or the renderer did, and those of the caption before are let go, so a cue
// that ended shows nothing. Free: every caption texture let go. Rect: where a picture of the
// caption's picture area goes over the picture at x0, y0 .. x1, y1.
void media_caption_pictures(Media_View& v, const video::Caption& c, render::Renderer* r,
                            bool changed);
void media_caption_pictures_free(Media_View& v);
struct Caption_Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
Caption_Rect media_caption_picture_rect(const video::Caption& c, const Caption_Texture& t, float x0,
                                        float y0, float x1, float y1);

// Whether the main loop should look for the split's next film picture soon (a film that plays
// or opens, or a grade on its way): it wakes for it without drawing.
bool media_polled(const Pane& p);
// A split's media, once per frame: a saved film or sound resumed, frames to the texture, the
// grade, the split-size glide.
void media_split_tick(App& app, Pane& p, int64_t now);
// The split whose media closed with its glide, closed; once per frame after the splits' steps.
void media_closes_tick(App& app);
// Every split's media step, then the pending close.
void media_tick_all(App& app);
// Draws the split's media in its rectangle.
void media_draw(App& app, Window& w, render::UI_Batch& b, Pane& p);
// The texture of every view made on this renderer is let go (its graphics stop).
void media_textures_drop(App& app, render::Renderer& r);

// The film's control bar, inset in the bottom of the split's text area: the bar, its play,
// seek, volume and size controls (window pixels), and whether the bar is wide enough for the
// volume control and the time. All zero when the area is too small for a bar.
struct Media_Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool holds(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
struct Media_Bar_Layout {
    bool shown = false;
    Media_Rect bar, play, seek, volume, size_button;
    bool has_volume = false, has_time = false;
    float time_x = 0;
};
// The layout for a text area from (x0, y0) to (x1, y1); `time_w` is the width of
// "00:00:00 / 00:00:00" in the bar's text size.
Media_Bar_Layout media_bar_layout(float x0, float y0, float x1, float y1, float scale,
                                  float time_w);
// The bar's alpha `since_s` seconds after the last pointer motion: 1 while paused, finished or a
// control is pressed, and for 2.5 s after a motion; gone 0.25 s later.
float media_bar_alpha(uint8_t state, bool pressed, double since_s);
// "%d:%02d" below an hour, "%d:%02d:%02d" from an hour on, of whole seconds (negative as 0).
std::string media_time_text(double seconds);
// A press or drag on the bar's seek line (Line) or volume line (Volume) at window x.
void media_bar_drag(App& app, Pane& p, Media_Part part, float x);
// Draws a film's control bar over its picture (or the thin progress line once it faded) and
// the volume toast, under the state's chip (where it stands; empty: none) when they would meet.
void media_bar_draw(App& app, Window& w, render::UI_Batch& b, Pane& p, const Media_Rect& chip);
// The split's text area, where the picture is fitted and the bar laid out: right of the
// time-stamp column when the split shows one, above the status row when there is one.
Media_Rect media_area(App& app, const Pane& p, const Window& w);
// The part of the split's controls at (x, y).
Media_Part media_part_at(App& app, Pane& p, float x, float y);
// A left press on a split showing media: the play button toggles, the lines start a drag, a
// double click on the picture is full screen; true when the split shows media.
bool media_click(App& app, Pane& p, float x, float y, int64_t now);
// The left button's release: a drag on a media bar ends; true when one did.
bool media_drag_end(App& app);
// The pointer moved over the window: the media splits see it (their bar shows again, the
// control under it is hovered) and a drag on a media bar follows it; true when one is under way.
bool media_pointer_move(App& app, Window& w, float x, float y);

} // namespace app
