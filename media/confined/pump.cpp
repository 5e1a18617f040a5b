// The video pump, one thread per video: it opens the file's fetch slot, the helper's pool,
// the video in the helper (with the subtitle file found beside it) and a player for its sound,
// then polls the helper round after round with what the app changed and the sound's clock,
// copying the state, the newest picture and a new caption into the record. Every way out,
// failures included, ends in one teardown that frees all it made. A video that has ended is
// no longer playing: its play control turns off, so the next play starts it again from the
// start, its sound too. Entry points in media/confined/pump.h; covered by
// media/confined/test/pump_test.cpp.
#include "media/confined/pump.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/file.h"
#include "media/confined/caption.h"
#include "media/confined/fetch.h"
#include "media/confined/requests.h"
#include "media/video/beside.h"
#include "media/video/sync.h"

namespace confined {

namespace {

const char* const why_unreadable = "This video could not be read.";
const char* const why_cloud_only =
    "This file is only in the cloud, so it is not played here. Open it to download it.";
const char* const why_no_helper =
    "This video can't be played here: the part that reads it could not start.";
const char* const why_stopped = "This video could not be played: the part that reads it stopped.";

// After a seek or a replay the player reports its old position until its worker has moved the
// stream: its clock is not passed on for this long, nor before its base is the new one.
constexpr int64_t kSound_Settle_Ns = 300 * base::ns_per_ms;
constexpr int64_t kStopped_Wait_Ms = 20;
constexpr uint8_t kNo_Data = 0;

struct Pump {
    Video* v = nullptr;
    sandbox::Pool pool;
    bool pool_made = false;
    int64_t slot = -1, size = 0;
    audio::Source own_ref; // the player's copy of a Source, until the player takes it
    bool own_ref_held = false;
    bool last_play = false;
    int64_t last_width = 0;
    video::Sound_Clock clock;
    int64_t sound_from = 0;  // monotonic raw ns before which the sound's clock is not passed on
    int64_t sound_base = -1; // the player's base frame it must show first; -1 any
    int64_t sound_seek = -1; // ns the player is to be moved to once it knows its rate
    // The memory of a picture the app has done with, handed to the next poll for its answer's
    // pixels: pictures of one size then arrive without a fresh allocation each.
    std::vector<uint8_t> room;
};

sandbox::Status call(Pump& p, uint16_t kind, std::string text, uint32_t cap,
                     std::span<const uint8_t> data, sandbox::Answer* a) {
    sandbox::Job_Spec spec = media_job(kind, p.slot, p.v->path, std::move(text), cap);
    spec.data = data.empty() ? std::span<const uint8_t>(&kNo_Data, 0) : data;
    return sandbox::job_make(p.pool, p.v->path, spec, base::monotonic_ns() + request_deadline_ns,
                             a);
}

// The subtitle file beside the video, read whole, or nothing.
std::string subtitle_bytes(const std::string& video_path) {
    const std::string path = video::subtitle_file_beside(video_path);
    if (path.empty()) return {};
    if (const auto check = config().cloud_only_check) {
        bool exists = false, cloud_only = false;
        check(path.c_str(), &exists, &cloud_only);
        if (!exists || cloud_only) return {};
    }
    return base::read_file(path, size_t(max_subtitle_bytes)).value_or(std::string());
}

// Moves the player to the pending seek once it can (it knows its rate when it has opened).
void seek_player(Pump& p) {
    player::Player* pl = p.v->player;
    if (p.sound_seek < 0 || !pl || pl->rate.load() == 0) return;
    const int64_t frame =
        int64_t(double(pl->rate.load()) * std::max(double(p.sound_seek) / 1e9, 0.0));
    p.sound_seek = -1;
    p.sound_base = frame;
    p.sound_from = base::monotonic_raw_ns() + kSound_Settle_Ns;
    player::seek(pl, frame);
}

// The sound's clock as the player shows it now, when it can be trusted.
int64_t sound_clock(Pump& p) {
    const player::Player* pl = p.v->player;
    const int64_t now = base::monotonic_raw_ns();
    if (!pl || pl->state.load() != player::Player_State::Playing || now < p.sound_from ||
        p.sound_seek >= 0)
        return video::no_sound_clock;
    const int64_t base = pl->base_frame.load();
    if (p.sound_base >= 0 && base != p.sound_base) return video::no_sound_clock;
    p.sound_base = -1;
    const uint32_t rate = pl->rate.load();
    if (rate == 0) return video::no_sound_clock;
    const double frames = double(base + pl->played_frames.load());
    video::sound_clock_observe(p.clock, int64_t(frames * 1e9 / rate), now);
    return video::sound_clock_offset(p.clock);
}

// The player is to be moved to `s` ns, at once or when it has opened (a seek made while it
// opens would else be lost and the sound play on from the start); its clock waits until it is
// there.
void seek_sound(Pump& p, int64_t s) {
    video::sound_clock_reset(p.clock);
    p.sound_base = -1;
    p.sound_seek = s;
    seek_player(p);
}

// Moves an answer's picture into the record with its time; the one it replaces is freed
// outside the lock, and the memory of the one the app has done with becomes the room.
void store_picture(Pump& p, const Poll_Answer& r, std::vector<uint8_t>&& data) {
    Video* v = p.v;
    Video_Frame fresh{std::move(data), r.w, r.h, r.serial}, spent;
    {
        std::lock_guard<std::mutex> lock(v->picture_lock);
        std::swap(v->newest, fresh);
        std::swap(v->spent, spent);
        v->at = r.at;
    }
    if (spent.pixels.capacity() > p.room.capacity()) p.room = std::move(spent.pixels);
}

void fetch_caption(Pump& p) {
    sandbox::Answer a;
    if (call(p, Caption_Get, {}, caption_answer_cap, {}, &a) != sandbox::Status::Ok) return;
    video::Caption c;
    if (!caption_decode(a.data, &c)) return;
    {
        std::lock_guard<std::mutex> lock(p.v->picture_lock);
        std::swap(p.v->caption_new, c);
        p.v->caption_changed = true;
    }
    video::caption_free(c);
}

// One round: the controls out, the state and picture in; false when the helper failed.
bool round(Pump& p) {
    Video* v = p.v;
    player::Player* pl = v->player;
    Poll_Controls c;
    const bool want = v->want_play.load();
    if (want != p.last_play) {
        c.play = want ? 1 : -1;
        if (want && v->state.load() == video::State::Ended)
            seek_sound(p, 0); // the worker starts at 0
        if (pl) want ? player::play(pl) : player::pause(pl);
        p.last_play = want;
    }
    const int64_t s = v->seek_to.exchange(-1);
    if (s >= 0) {
        c.seek = s;
        seek_sound(p, s);
    }
    c.step = v->step.exchange(0);
    const int64_t width = v->width.load();
    if (width != p.last_width) {
        c.width = width;
        p.last_width = width;
    }
    seek_player(p);
    if (pl) {
        const float vol = v->volume.load();
        player::set_volume(pl, std::isnan(vol) ? 0.0f : std::clamp(vol, 0.0f, 1.0f));
    }
    if (c.play == 0 && c.seek < 0) c.sound_clock = sound_clock(p);

    sandbox::Answer a;
    a.data = std::move(p.room);
    if (call(p, Video_Poll, video_poll_text(c), max_answer_cap, {}, &a) != sandbox::Status::Ok)
        return false;
    const bool failed = v->state.load() == video::State::Failed;
    const Poll_Answer r = read_video_poll(a.text, int64_t(a.data.size()), failed);
    if (r.has_state && r.state == video::State::Ended && p.last_play) {
        // The worker stopped playing at the end: so does the record (before it reads Ended),
        // and the sound with it.
        p.last_play = false;
        v->want_play = false;
        if (pl) player::pause(pl);
    }
    if (r.still) v->still = true; // before the state that ends it, so no "Finished" shows
    if (r.has_state && !failed) {
        if (r.state == video::State::Failed) {
            v->why = r.why;
            v->damaged = r.damaged;
            v->sound_only = r.sound_only;
        }
        v->state = r.state;
    }
    if (r.damage_at >= 0 && v->damage_at.load() < 0) v->damage_at = r.damage_at;
    if (r.cut_short) v->cut_short = true;
    if (r.damage_end) v->damage_end = true;
    if (pl) {
        // The player stores its message before its Failed state.
        if (pl->state.load() == player::Player_State::Failed && pl->rate.load() > 0) {
            if (pl->message == player::message_no_device) v->no_sound_output = true;
            else v->sound_lost = true;
        }
    }
    v->length = r.length;
    v->kind = video::Decoder_Kind(r.kind);
    if (r.picture) {
        store_picture(p, r, std::move(a.data));
    } else {
        v->at = r.at;
        p.room = std::move(a.data); // a poll without a picture leaves the room as it came
    }
    a = sandbox::Answer{};
    if (r.caption) fetch_caption(p);
    return true;
}

void teardown(Pump& p, const char* why) {
    Video* v = p.v;
    if (why) {
        v->why = why;
        v->damaged = false;
        v->state = video::State::Failed;
    }
    if (p.pool_made) sandbox::pool_free(p.pool);
    if (p.own_ref_held) audio::source_destroy(p.own_ref);
    if (p.slot >= 0) slot_close(p.slot);
    else if (v->has_source) audio::source_destroy(v->source);
    if (why)
        while (!v->stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(kStopped_Wait_Ms));
    if (v->player) player::close(v->player);
    video::caption_free(v->caption_new);
    video::caption_free(v->caption_shown);
    delete v;
}

void pump(Video* v) {
    Pump p;
    p.v = v;
    if (v->has_source) {
        p.own_ref = audio::source_share(v->source);
        p.own_ref_held = true;
    }
    const Slot_Opened slot = slot_open(v->path.c_str(), v->has_source ? &v->source : nullptr);
    if (slot.error != audio::Error::None)
        return teardown(p,
                        slot.error == audio::Error::Cloud_Only ? why_cloud_only : why_unreadable);
    p.slot = slot.slot;
    p.size = slot.size;
    if (!pool_make(p.pool)) return teardown(p, why_no_helper);
    p.pool_made = true;
    const std::string subtitles = v->has_source ? std::string() : subtitle_bytes(v->path);
    sandbox::Answer a;
    if (call(p, Video_Open, video_open_text(p.size, file_ext(v->path), v->max_w, v->bgra),
             open_answer_cap,
             {reinterpret_cast<const uint8_t*>(subtitles.data()), subtitles.size()},
             &a) != sandbox::Status::Ok)
        return teardown(p, why_unreadable);
    if (p.own_ref_held) {
        p.own_ref_held = false;
        v->player = player::open_source(p.own_ref, *v->device);
    } else {
        v->player = player::open(v->path, *v->device);
    }
    // The helper was told max_w at open: a width the app stored before this point differs
    // from it and goes out with the first poll (else it would never be sent).
    p.last_width = v->max_w;
    while (!v->stop.load())
        if (!round(p)) return teardown(p, why_stopped);
    teardown(p, nullptr);
}

Video* start(Video* v) {
    try {
        std::thread(pump, v).detach();
    } catch (const std::system_error&) {
        if (v->has_source) audio::source_destroy(v->source);
        delete v;
        return nullptr;
    }
    return v;
}

} // namespace

Video* video_open(std::string_view path, const player::Device_Ops& device) {
    auto* v = new (std::nothrow) Video;
    if (!v) return nullptr;
    v->path = path;
    v->device = &device;
    return start(v);
}

Video* video_open_source(std::string_view name, audio::Source source,
                         const player::Device_Ops& device) {
    auto* v = new (std::nothrow) Video;
    if (!v) {
        audio::source_destroy(source);
        return nullptr;
    }
    v->path = name;
    v->source = source;
    v->has_source = true;
    v->device = &device;
    return start(v);
}

bool video_take(Video* v) {
    if (!v->picture_lock.try_lock()) return false;
    const bool moved = !v->newest.pixels.empty();
    Video_Frame old; // freed here only when the pump has not freed the one before
    if (moved) {
        std::swap(old, v->taken);
        if (v->spent.pixels.empty()) std::swap(old, v->spent);
        std::swap(v->taken, v->newest);
    }
    v->picture_lock.unlock();
    return moved;
}

} // namespace confined
