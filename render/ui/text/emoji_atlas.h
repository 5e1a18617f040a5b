// The colour emoji atlas: emoji clusters drawn as RGBA pictures by the colour-emoji engine on a
// worker thread of their own, packed into up to four 1024 x 1024 texture pages and drawn as
// image rectangles. Drawing never waits: a cluster not in the atlas is requested in the batch
// and handed to the worker once per frame; the next frames find it. The font is loaded and
// checked by the worker, and a font that cannot be used leaves its message once.
// Entry points: emoji_font_set, emoji_upload, emoji_stop, emoji_place, emoji_px, emoji_key,
// emoji_cluster_info, ui_emoji, ui_emoji_request.
// Covered by render/ui/text/test/emoji_atlas_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kivopdf/emoji/emoji.h"
#include "kivopdf/pdf/sysfont.h"
#include "msdf/msdf.h"
#include "render/ui/ui_draw.h"

namespace spawn {
struct Thread;
}

namespace render {

struct Renderer;

enum class Emoji_State : uint8_t { None = 0, Loading = 1, Ready = 2, Failed = 3 };

inline constexpr int emoji_pages = 4;
inline constexpr int64_t emoji_page_size = 1024;
// Requests queued for the worker at most; later ones wait in later frames' batches.
inline constexpr size_t emoji_queue_max = 513;
// Cluster answers kept before the cache is emptied.
inline constexpr size_t emoji_info_max = 8192;

struct Emoji_Entry {
    int32_t page = -1; // 0..3; -1 cannot be drawn; -2 depends on the text colour
    Vec2 uv0{0, 0}, uv1{0, 0};
    float left = 0, top = 0, right = 0, bottom = 0; // em, from the pen, y up
};

struct Emoji_Region {
    int64_t x = 0, y = 0, width = 0, height = 0; // texels, border included
    std::vector<uint8_t> pixels;                 // premultiplied RGBA
};

struct Emoji_Page {
    msdf::Atlas atlas;
    Texture* texture = nullptr;
    std::atomic<uint8_t> ready{0};
    std::vector<Emoji_Region> regions;
};

struct Emoji_Queued {
    uint64_t key = 0;
    std::string text;
    int64_t px = 0;
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Emoji_Info {
    bool found = false;
    double advance = 0;   // em
    bool pending = false; // an emoji while the font is still being opened: asked again later
};

struct Emoji_Atlas {
    std::shared_mutex lock; // entries, pages, generation
    std::unordered_map<uint64_t, Emoji_Entry> entries;
    Emoji_Page* pages[emoji_pages] = {};
    int64_t generation = 0;
    std::atomic<uint8_t> state{uint8_t(Emoji_State::None)};
    emoji::Emoji_Face* face = nullptr;
    pdf::Font_Map font_data; // the mapped font file
    std::vector<emoji::Emoji_Face*> retired_faces;
    std::vector<pdf::Font_Map> retired_data;
    std::mutex info_lock;
    std::unordered_map<std::string, Emoji_Info> info_cache;
    std::mutex req_lock; // path, error, requests, pending
    std::string path;
    std::string error;
    bool error_taken = false;
    std::vector<Emoji_Queued> requests;
    std::unordered_set<uint64_t> pending;
    std::counting_semaphore<> wake{0};
    spawn::Thread* thread = nullptr;
    std::atomic<uint8_t> load_due{0}; // a font chosen and not yet loaded or failed
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> changed{0};
    void (*owner_wake)() = nullptr; // called after the worker published results
    emoji::Emoji_Scratch scratch;   // the worker's
};

// Chooses the font file (empty: none); the same path again does nothing. Starts the worker.
void emoji_font_set(Emoji_Atlas& a, const std::string& path);
// The message of the last failed load, empty when none.
std::string emoji_error(Emoji_Atlas& a);
// The same, given once per failed load (empty afterwards), for the one report of it.
std::string emoji_error_take(Emoji_Atlas& a);
// Moves new pictures into the pages' textures (the renderer's thread, once per frame).
void emoji_upload(Emoji_Atlas& a, Renderer& r);
// Stops the worker and frees everything (textures through r when given).
void emoji_stop(Emoji_Atlas& a, Renderer* r);
// Room for a picture (worker thread, lock held exclusively).
Emoji_Entry emoji_place(Emoji_Atlas& a, const emoji::Emoji_Picture& p);
// The worker's answer to one request (lock held exclusively): the placed picture under the
// request's key, or under its colour key with the key marked as colour-dependent; an empty
// picture marks the key undrawable.
void emoji_answer(Emoji_Atlas& a, const Emoji_Queued& q, const emoji::Emoji_Picture& pic);

// The picture size asked for at a text size: whole pixels up to 64, steps of 8 above, 4..256.
int64_t emoji_px(float size);
uint64_t emoji_key(std::string_view text, int64_t px);
uint64_t emoji_colour_key(uint64_t key, uint8_t r, uint8_t g, uint8_t b);

// Whether a cluster is a colour emoji of the loaded font, and its advance in em (pending while
// a chosen font is still being opened).
Emoji_Info emoji_cluster_info(Emoji_Atlas& a, std::string_view text);
// Draws the cluster with its pen at (x, y) on the baseline; true when drawn or known to be
// undrawable, false when not available yet (then it is requested in the batch).
bool ui_emoji(UI_Batch& b, Emoji_Atlas& a, std::string_view text, float x, float y, float size,
              UI_Color color);
// Hands the batch's requests to the worker; true when any new one was queued.
bool ui_emoji_request(UI_Batch& b, Emoji_Atlas& a);

} // namespace render
