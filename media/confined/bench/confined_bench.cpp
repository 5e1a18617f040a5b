// The media helper through the pool beside gst-launch-1.0 playbin on the same files in the
// same run: Sound_Read round trips (p50, p99) and whole decodes of real speech, as WAV (our own
// decoder) and as AAC in MP4 (GStreamer in the helper); Video_Poll over a 1080p H.264 film made
// from camera photos (pictures a second and processor time, ours counting the helper and this
// process); and GStreamer's start inside a fresh helper beside gst-launch-1.0's on a short
// film. espeak-ng, sox and ffmpeg make the inputs once, into the build folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/clock.h"
#include "base/file.h"
#include "media/confined/bench/bench_support.h"
#include "media/confined/fetch.h"
#include "media/confined/requests.h"

namespace {

using namespace confined_bench;

// A file in a fetch slot and a fresh helper for it.
struct Helper {
    std::string path;
    confined::Slot_Opened slot;
    sandbox::Pool pool;
    explicit Helper(const std::string& p) : path(p) {
        slot = confined::slot_open(path.c_str(), nullptr);
        if (!confined::pool_make(pool)) std::fprintf(stderr, "confined_bench: no pool\n");
    }
    ~Helper() {
        // The pool goes first: its helper gets the file's bytes through the slot, which must stay
        // open as long as a helper could ask for them.
        sandbox::pool_free(pool);
        confined::slot_close(slot.slot);
    }
    // Sends one request and waits for its answer. The deadline is worked out anew on each call, so
    // a long run of reads is not bound by a single limit. Calls on one Helper share its pool and
    // slot, so the open request has to come before reads or polls.
    sandbox::Status call(uint16_t kind, std::string text, uint32_t cap, sandbox::Answer* a) {
        return sandbox::job_make(pool, path, confined::media_job(kind, slot.slot, path, text, cap),
                                 base::monotonic_ns() + confined::request_deadline_ns, a);
    }
};

void sound(const std::string& label, const std::string& path, const Launched& peer) {
    Helper h(path);
    sandbox::Answer a;
    const sandbox::Status opened = h.call(
        confined::Sound_Open, confined::sound_open_text(h.slot.size, confined::file_ext(path)),
        confined::open_answer_cap, &a);
    // Takes the status as well as the text, so a call that failed and a file that was refused both
    // end in the one error check below.
    const confined::Sound_Opened o = confined::read_sound_open(opened, a.text);
    if (o.error != audio::Error::None) {
        std::printf("%s: the helper did not open it (%s)\n", label.c_str(),
                    audio::error_name(o.error));
        return;
    }
    // Sized only now because the channel count comes from the open answer: 4096 floats for stereo.
    std::vector<float> buf(size_t(2048 * o.channels));
    std::vector<int64_t> trips;
    int64_t frames = 0;
    // Started after the open, so our time covers the reads alone, while the peer's wall time runs
    // from spawning gst-launch-1.0 to its exit.
    const int64_t t0 = base::monotonic_ns();
    for (;;) {
        const int64_t s = base::monotonic_ns();
        const sandbox::Status st = h.call(confined::Sound_Read, confined::sound_read_text(2048),
                                          confined::sound_read_cap(2048, o.channels), &a);
        const confined::Samples_Read r =
            confined::read_sound_samples(st, a, 2048, o.channels, buf.data());
        // Unpacking the samples into buf counts as part of the trip. The last trip, which brings
        // no frames and ends the loop, is in the percentiles too.
        trips.push_back(base::monotonic_ns() - s);
        if (r.frames == 0) break;
        frames += r.frames;
    }
    const double wall = double(base::monotonic_ns() - t0) / 1e9;
    // Left as a fraction: 60 s at 48 kHz is 2880000 frames, or 1406.25 blocks. The peer's wall
    // time is spread over the same number to give its time per block.
    const double blocks = double(frames) / 2048;
    std::printf("%s: Sound_Read of 2048 frames through the pool p50 %.3f ms, p99 %.3f ms "
                "(%zu round trips); the whole %.1f s decoded in %.3f s (%.0fx real time); "
                "gst-launch-1.0 playbin %.3f s (%.3f ms a block of 2048), ours %.2fx its time\n",
                label.c_str(), percentile(trips, 0.5), percentile(trips, 0.99), trips.size(),
                double(frames) / o.rate, wall, double(frames) / o.rate / wall, peer.wall,
                peer.wall * 1000 / blocks, wall / peer.wall);
}

void pictures(const std::string& path, int64_t max_w, const Launched& peer,
              const Launched& converting) {
    // Taken before the helper is made, so that this process's work in starting it and opening the
    // film is counted.
    const double cpu0 = self_cpu();
    Helper h(path);
    sandbox::Answer a;
    if (h.call(confined::Video_Open, confined::video_open_text(h.slot.size, "mp4", max_w, false),
               1024, &a) != sandbox::Status::Ok) {
        std::printf("the helper did not open the film\n");
        return;
    }
    confined::Poll_Controls play;
    play.play = 1;
    std::string text = confined::video_poll_text(play);
    int64_t count = 0, w = 0, ht = 0, t0 = 0;
    double helper_cpu = 0;
    // Looked at only between polls, so a call already under way can run past the 120 s until its
    // own deadline.
    const int64_t give_up = base::monotonic_ns() + int64_t(120) * 1000000000;
    std::vector<uint8_t> newest;
    for (;;) {
        const sandbox::Status s = h.call(confined::Video_Poll, text, confined::max_answer_cap, &a);
        // The play control goes out with the first poll only; later polls send an empty text and
        // just ask for what is new.
        text.clear();
        if (s != sandbox::Status::Ok || base::monotonic_ns() > give_up) break;
        const confined::Poll_Answer r =
            confined::read_video_poll(a.text, int64_t(a.data.size()), false);
        // A poll can come back without a picture. Such answers are not counted, but their state
        // can still end the loop.
        if (r.picture) {
            if (count == 0) t0 = base::monotonic_ns(); // from the first picture: opening apart
            ++count;
            w = r.w;
            ht = r.h;
            newest = std::move(a.data); // the pump keeps the answer's pixels
        }
        // Checked after the picture is counted, so one that arrives together with the end is not
        // lost.
        if (r.state == video::State::Ended || r.state == video::State::Failed) break;
    }
    const double wall = double(base::monotonic_ns() - t0) / 1e9;
    // Has to be read while h is alive: the figures come from the helper's entry in /proc, and
    // process_cpu gives 0 once that is gone. self_cpu does not include the helper.
    helper_cpu = process_cpu(sandbox::pool_helper_pid(h.pool));
    const double ours_cpu = helper_cpu + self_cpu() - cpu0;
    // The peer's rate uses our picture count over its wall time, so the speed ratio comes down to
    // peer.wall / wall: above 1 we are faster. The processor ratio reads the other way, below 1
    // being cheaper.
    std::printf("Video_Poll of a 1080p H.264 film to %lldx%lld: %lld pictures, %.1f a second, "
                "%.2f ms processor time a picture (helper %.2f s, pump %.2f s); gst-launch-1.0 "
                "playbin %.1f a second, %.2f ms a picture; ours %.2fx its speed, %.2fx its "
                "processor time (beside it converting to BGRx as ours does, %.1f a second and "
                "%.2f ms: %.2fx, %.2fx)\n",
                (long long)w, (long long)ht, (long long)count, double(count) / wall,
                ours_cpu * 1000 / double(count), helper_cpu, ours_cpu - helper_cpu,
                double(count) / peer.wall, peer.cpu * 1000 / double(count),
                (double(count) / wall) / (double(count) / peer.wall), ours_cpu / peer.cpu,
                double(count) / converting.wall, converting.cpu * 1000 / double(count),
                (double(count) / wall) / (double(count) / converting.wall),
                ours_cpu / converting.cpu);
}

void start_up(const std::string& path) {
    std::vector<int64_t> ours, theirs;
    // Ours and the peer take turns, so a change in the machine's load during the run falls on
    // both.
    for (int i = 0; i < 5; ++i) {
        const int64_t t0 = base::monotonic_ns();
        {
            // Made inside the timed block, since starting the process is part of what is measured.
            Helper h(path);
            sandbox::Answer a;
            h.call(confined::Sound_Open, confined::sound_open_text(h.slot.size, "mp4"),
                   confined::open_answer_cap, &a);
            if (confined::read_sound_open(sandbox::Status::Ok, a.text).error != audio::Error::None)
                std::printf("start-up: the film did not open\n");
            // Noted before the block closes, which leaves the helper's teardown out of the time.
            ours.push_back(base::monotonic_ns() - t0);
        }
        const Launched l = gst_launch(path);
        // Back to nanoseconds, because percentile takes those and returns milliseconds: 0.25 s
        // becomes 250000000 and prints as 250.0.
        theirs.push_back(int64_t(l.wall * 1e9));
    }
    // With five values the index is 0.5 * 4 = 2, the middle one after sorting.
    const double o = percentile(ours, 0.5), t = percentile(theirs, 0.5);
    std::printf("GStreamer's start in a fresh helper (process, sandbox, GStreamer, the film open "
                "and prerolled through fetches): median %.1f ms of 5; gst-launch-1.0 playbin "
                "on the same 0.2 s film, start to end: %.1f ms; ours %.2fx\n",
                o, t, o / t);
}

} // namespace

int main() {
    const std::string dir = std::string(KIVO_BIN_DIR) + "/../confined-bench";
    const std::string wav = dir + "/speech.wav", m4a = dir + "/speech.mp4",
                      film = dir + "/photos-1080p.mp4", tiny = dir + "/tiny.mp4";
    // One missing or empty file has all four made again, since they depend on each other: the AAC
    // file and the film need the WAV, and the tiny film is cut from the big one. The && chain
    // below keeps that order and stops at the first failure.
    if (!exists(wav) || !exists(m4a) || !exists(film) || !exists(tiny)) {
        const bool made =
            make_speech(dir, wav) &&
            run("ffmpeg -nostdin -v error -y -i " + wav + " -c:a aac -b:a 128k " + m4a) &&
            make_photo_film(wav, 10, film) &&
            run("ffmpeg -nostdin -v error -y -i " + film + " -t 0.2 -c copy " + tiny);
        if (!made) {
            std::fprintf(stderr, "confined_bench: espeak-ng, sox and ffmpeg make the input "
                                 "(scripts/deps bench)\n");
            return 1;
        }
    }
    // Set before anything is launched: gst_launch hands this process's environment to its child.
    setenv("LANG", "C.UTF-8", 1);
    // Names the helper program, so it has to run before the first Helper is made.
    confined::config_fill(std::string(KIVO_BIN_DIR) + "/media_helper");
    // The peers first, so that the files are in the page cache for both.
    const Launched wav_peer = gst_launch(wav), m4a_peer = gst_launch(m4a);
    const Launched film_peer = gst_launch(film);
    // The same playbin with the picture conversion our helper's pipeline makes.
    const Launched film_bgrx =
        gst_launch(film, "videoconvert ! videoflip video-direction=auto ! videoconvert ! "
                         "video/x-raw,format=BGRx ! fakesink");
    // The peers' times are divisors in the reports, and a launch that failed could leave them at
    // 0.
    if (!wav_peer.ok || !m4a_peer.ok || !film_peer.ok || !film_bgrx.ok) {
        std::fprintf(stderr, "confined_bench: gst-launch-1.0 failed (scripts/deps bench)\n");
        return 1;
    }
    sound("speech, WAV 48 kHz stereo", wav, wav_peer);
    sound("speech, AAC in MP4 (GStreamer in the helper)", m4a, m4a_peer);
    // Both widths are set against the same two peer runs, which handle the film at its full 1920
    // by 1080, so the second line compares our smaller pictures with full-size ones.
    pictures(film, 1920, film_peer, film_bgrx);
    pictures(film, 960, film_peer, film_bgrx);
    start_up(tiny);
    return 0;
}
