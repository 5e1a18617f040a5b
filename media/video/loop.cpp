// The playback loop, one pass at a time: controls (seek, step, play and pause), the next coded
// picture, its decoding, the wait until it is due on the video clock (which follows the
// sound's clock when there is one), and the hand-over of the picture and its caption. Only the
// system decoder's late pictures are dropped (their captions still go out); the own decoders'
// late pictures are handed over without waiting. Entry point: loop_pass
// (media/video/playback.h). Covered by media/video/test/loop_test.cpp.
#include <algorithm>

#include "base/arena.h"
#include "media/video/playback.h"
#include "media/video/sync.h"

namespace video {

namespace {

// Damage and a cut end, once met, for the caller to tell.
void publish_trouble(Video_Worker& w, const Video_Source& vs) {
    if (vs.damage_at >= 0 && w.damage_at.load() < 0) w.damage_at = vs.damage_at;
    if (vs.cut_short) w.cut_short = true;
    if (vs.damage_end) w.damage_end = true;
}

void show(Video_Worker& w, Video_Source& vs, Loop& l, int64_t t) {
    publish_trouble(w, vs);
    publish(w, vs.last_picture, t);
    publish_caption(w, vs, t);
    l.have_shown = true;
    l.last_time = t;
    ++l.shown;
}

// The pictures ran out. Read straight from the open, none at all is a damaged file (a picture
// or film cut inside its first one); only one, in a file of no length, a still picture.
// False when the file failed.
bool at_end(Video_Worker& w, const Loop& l) {
    if (l.moved || l.shown > 1) return true;
    if (l.shown == 1) {
        if (w.length.load() <= 0) w.still = true;
        return true;
    }
    bool damaged = false;
    w.why = why_of(sysdecode::Error::Corrupt, &damaged);
    w.damaged = damaged;
    w.state = State::Failed;
    return false;
}

// Decodes forward from where the reader was put to the picture a seek to s shows: the last one
// at or before s (the first one when s lies before it). False when none was found.
bool decode_to(Video_Source& vs, int64_t s, int64_t* shown) {
    int64_t t = 0;
    while (source_next(vs, &t)) {
        if (!decode_pic(vs, &vs.last_picture)) continue;
        *shown = t;
        // The time of the picture after it, which is kept for the next read.
        bool next = false;
        if (vs.container == Container_Kind::System) {
            sysdecode::Sys_Frame f;
            if (sysdecode::video_pull(vs.system, &f) == sysdecode::Pull::Got) {
                vs.held_sample = f;
                vs.held_time = f.pts_ns;
                read_subtitles_ahead(vs, f.pts_ns);
                next = true;
            }
        } else {
            int64_t ht = 0;
            if (source_read(vs, &ht)) {
                vs.held.len = 0;
                next = base::array_append(vs.held, vs.coded.data, vs.coded.len);
                vs.held_time = ht;
            }
        }
        if (!next) return true;
        vs.held_valid = true;
        if (t >= s || vs.held_time > s) return true;
    }
    return false;
}

} // namespace

void loop_pass(Video_Worker& w, Video_Source& vs, Loop& l) {
    base::arena_reset(base::scratch());
    const uint32_t seen = w.wake.load();
    if (w.state == State::Failed) {
        worker_sleep(w, seen, idle_sleep_ns);
        return;
    }

    const int64_t s = w.seek_to.exchange(-1);
    if (s >= 0) {
        l.moved = true;
        vs.held_valid = false;
        position_for_seek(vs, s);
        l.t0 = worker_now(w);
        l.base = s;
        int64_t t = 0;
        if (decode_to(vs, s, &t)) show(w, vs, l, t);
        else l.have_shown = false;
        if (w.state == State::Ended) w.state = State::Paused;
    }

    const int64_t k = w.step.exchange(0);
    if (k != 0) {
        l.moved = true;
        w.want_play = false;
        if (k < 0) {
            w.seek_to = l.last_time >= 2 ? l.last_time - 1 : 0;
            return;
        }
        for (int64_t i = 0; i < k;) {
            int64_t t = 0;
            if (!source_next(vs, &t)) break;
            if (!decode_pic(vs, &vs.last_picture)) continue;
            show(w, vs, l, t);
            ++i;
        }
        l.t0 = worker_now(w);
    }

    const bool p = w.want_play;
    if (p && w.state == State::Ended) {
        // Play after the end starts again at 0, unless a seek came with it.
        int64_t none = -1;
        w.seek_to.compare_exchange_strong(none, 0);
        return;
    }
    if (p != l.playing) {
        l.t0 = worker_now(w);
        l.base = w.at;
        w.state = p ? State::Playing : State::Paused;
        l.playing = p;
    }

    if (!l.playing && l.have_shown) {
        worker_sleep(w, seen, idle_sleep_ns);
        return;
    }

    int64_t t = 0;
    if (!source_next(vs, &t)) {
        publish_trouble(w, vs);
        if (!at_end(w, l)) return;
        if (l.playing) {
            w.want_play = false;
            w.state = State::Ended;
        }
        worker_sleep(w, seen, idle_sleep_ns);
        l.have_shown = true;
        l.playing = false;
        return;
    }
    if (!decode_pic(vs, &vs.last_picture)) return;
    l.last_time = t;

    if (!l.playing) {
        show(w, vs, l, t);
        return;
    }
    int64_t now = worker_now(w);
    follow_sound(w.sound_offset.load(), now, &l.base, &l.t0);
    const int64_t pos = l.base + (now - l.t0);
    if (t > pos) {
        worker_sleep(w, seen, t - pos);
        if (w.seek_to.load() >= 0 || !w.want_play) return;
    } else if (vs.last_picture.from_system &&
               pos - t > 2 * std::max(vs.last_picture.system.duration_ns, min_drop_lateness_ns)) {
        publish_caption(w, vs, t);
        return;
    }
    show(w, vs, l, t);
}

} // namespace video
