// Media request texts and the main process's reading of the helper's answers: decimal fields
// found by key, sizes checked against what was asked before anything is copied, samples
// clamped, failed videos' sentences cut. Entry points in media/confined/requests.h; covered by
// media/confined/test/answers_test.cpp.
#include "media/confined/requests.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/number.h"
#include "base/text.h"

namespace confined {

namespace {

using audio::Error;

// The error an "err" field names: Corrupt unless it is a number below 16.
Error error_field(std::string_view text) {
    int64_t e = 0;
    if (!field_int(text, "err", &e) || e < 0 || e >= audio::error_count) return Error::Corrupt;
    return Error(e);
}

} // namespace

// A leading plus is refused before the base parser sees it, so "+5" is no number here.
bool parse_decimal(std::string_view s, int64_t* out) {
    return !s.starts_with('+') && base::parse_decimal(s, out);
}

std::string_view field(std::string_view text, std::string_view key) {
    return sandbox::answer_field(text, key);
}

// Several callers ignore the result and rely on the default they set first, so a failed parse has
// to leave *out as it was.
bool field_int(std::string_view text, std::string_view key, int64_t* out) {
    return parse_decimal(field(text, key), out);
}

// The text after the last dot of the last path component, lowercased: "a/Film.MKV" gives "mkv",
// "a.b/film" gives nothing because the slash is met before the dot.
std::string file_ext(std::string_view path) {
    // The index is tested before it is decremented, so the unsigned count reaches 0 without
    // wrapping and an empty path skips the loop.
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '/') return {};
        if (path[i] == '.') {
            std::string ext(path.substr(i + 1));
            for (char& c : ext)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            return ext;
        }
    }
    return {};
}

std::string sound_open_text(int64_t size, std::string_view ext) {
    // The view need not end in a null byte, so its length goes with it.
    return base::str_printf("size=%lld\next=%.*s\n", (long long)size, int(ext.size()), ext.data());
}

std::string sound_read_text(int64_t frames) {
    return base::str_printf("frames=%lld\n", (long long)frames);
}

std::string sound_seek_text(int64_t frame) {
    return base::str_printf("frame=%lld\n", (long long)frame);
}

std::string video_open_text(int64_t size, std::string_view ext, int64_t max_w, bool bgra) {
    return base::str_printf("size=%lld\next=%.*s\nmax_w=%lld\nbgra=%d\n", (long long)size,
                            int(ext.size()), ext.data(), (long long)max_w, bgra ? 1 : 0);
}

// A negative seek becomes 0. The bound is tested before rounding, because a double of 2^63 or more
// does not fit the result.
int64_t poll_seek_ns(int64_t seek) {
    const double ns = std::max(double(seek) / 1e9, 0.0) * 1e9;
    return ns >= 0x1p63 ? INT64_MAX : std::llround(ns);
}

// Unlike poll_seek_ns this keeps negative times and truncates toward zero. Both ends are tested
// first, since casting a double outside the int64_t range is undefined.
int64_t answer_time_ns(int64_t ns) {
    const double t = double(ns) / 1e9 * 1e9;
    return t >= 0x1p63 ? INT64_MAX : t <= -0x1p63 ? INT64_MIN : int64_t(t);
}

// Only controls that carry something are written: play 1 and step -2, with the rest unset, give
// "play=1" and "step=-2" on lines of their own.
std::string video_poll_text(const Poll_Controls& c) {
    std::string t;
    if (c.play > 0) t += "play=1\n";
    if (c.play < 0) t += "pause=1\n";
    if (c.seek >= 0) t += base::str_printf("seek=%lld\n", (long long)c.seek);
    if (c.step != 0) t += base::str_printf("step=%lld\n", (long long)c.step);
    if (c.width >= 0) t += base::str_printf("width=%lld\n", (long long)c.width);
    // Compared with its marker and not by sign, so a negative offset can still be sent.
    if (c.sound_clock != video::no_sound_clock)
        t += base::str_printf("clock=%lld\n", (long long)c.sound_clock);
    return t;
}

sandbox::Job_Spec media_job(uint16_t kind, int64_t slot, std::string_view path, std::string text,
                            uint32_t answer_cap) {
    sandbox::Job_Spec spec;
    spec.kind = kind;
    // Narrowed to 16 bits: the slot must already be an open one, not the -1 that stands for none.
    spec.source = uint16_t(slot);
    spec.timeout_ms = request_time_limit_ms;
    // Relies on the order of the request kinds: any kind numbered from Video_Open up gets the
    // video cap.
    spec.max_input = kind >= Video_Open ? video_input_cap : sound_input_cap;
    spec.max_answer = answer_cap;
    spec.name = std::string(path.substr(0, sandbox::max_name));
    spec.text = std::move(text);
    return spec;
}

uint32_t sound_read_cap(int64_t frames, int64_t channels) {
    // Both factors are clamped before they are multiplied; 1000 frames of 2 channels, if within
    // the limits, come to 8000 bytes.
    const int64_t f = std::clamp<int64_t>(frames, 0, max_read_frames);
    const int64_t c = std::clamp<int64_t>(channels, 1, max_channels);
    return uint32_t(f * c * 4);
}

Sound_Opened read_sound_open(sandbox::Status status, std::string_view text) {
    Sound_Opened r;
    if (status != sandbox::Status::Ok) return r;
    r.error = error_field(text);
    if (r.error != Error::None) return r;
    int64_t rate = 0, channels = 0, total = 0, known = 0;
    field_int(text, "rate", &rate);
    field_int(text, "channels", &channels);
    field_int(text, "total", &total);
    field_int(text, "known", &known);
    // A rate or a channel count beyond what the player takes would play wrong, and frames of
    // more channels than the reads ask for would break every read: the sound is refused.
    if (rate <= 0 || channels <= 0 || rate > max_rate || channels > max_channels) {
        r.error = Error::Bad_Header;
        return r;
    }
    // The range check above makes both narrowing casts lossless.
    r.rate = uint32_t(rate);
    r.channels = uint32_t(channels);
    r.total = total;
    r.known = known == 1;
    return r;
}

// dst must have room for asked * channels floats, with channels counted as at least 1.
Samples_Read read_sound_samples(sandbox::Status status, const sandbox::Answer& a, int64_t asked,
                                int64_t channels, float* dst) {
    Samples_Read r;
    const int64_t c = std::max<int64_t>(channels, 1);
    if (status != sandbox::Status::Ok) {
        r.failed = true;
        return r;
    }
    // Whole frames only: 20 bytes of 2 channels are 2 frames, and the last 4 bytes are dropped.
    const int64_t got = int64_t(a.data.size()) / (c * 4);
    if (got > asked) {
        r.failed = true;
        return r;
    }
    const uint8_t* p = a.data.data();
    for (int64_t i = 0; i < got * c; ++i) {
        float v;
        // Copied bytewise because the answer's bytes are not float objects.
        std::memcpy(&v, p + i * 4, 4);
        // NaN is handled first, as clamp would let it through; infinities end at 4 or -4.
        dst[i] = std::isnan(v) ? 0.0f : std::clamp(v, -4.0f, 4.0f);
    }
    r.frames = got;
    // Samples that arrived count as success whatever the text's err says; it is read only when no
    // frame came.
    if (got > 0) {
        r.error = Error::None;
        return r;
    }
    r.error = Error(sandbox::answer_err(a.text));
    // No frames and no error means the end, so a caller is never told None with nothing read.
    if (r.error == Error::None) r.error = Error::End_Of_Stream;
    return r;
}

// n counts samples, not frames, and src must hold no NaN, which clamp would pass to the cast. The
// scaling is done in double because a float would round 2147483647 up to 2^31, which overflows;
// 0.5 gives 1073741823.
void samples_to_i32(const float* src, int64_t n, int32_t* dst) {
    for (int64_t i = 0; i < n; ++i)
        dst[i] = int32_t(std::clamp(double(src[i]), -1.0, 1.0) * 2147483647.0);
}

Error read_sound_seek(sandbox::Status status, std::string_view text) {
    // A request that failed is Seek_Failed, while an answer without a usable err field is Corrupt.
    if (status != sandbox::Status::Ok) return Error::Seek_Failed;
    return error_field(text);
}

Poll_Answer read_video_poll(std::string_view text, int64_t data_bytes, bool failed) {
    Poll_Answer r;
    int64_t v = 0;
    if (field_int(text, "state", &v) && v >= 0 && v < 5) {
        r.has_state = true;
        r.state = video::State(v);
        // With failed set the record already shows the failure, and its sentence may be in use by
        // the app, so the reason is not read again.
        if (r.state == video::State::Failed && !failed) {
            r.why = std::string(field(text, "why").substr(0, max_why));
            int64_t d = 0;
            r.damaged = field_int(text, "damaged", &d) && d == 1;
            r.sound_only = field(text, "sound_only") == "1";
        }
    }
    if (field_int(text, "damage_at", &v) && v >= 0) r.damage_at = v;
    r.cut_short = field(text, "cut") == "1";
    r.damage_end = field(text, "damage_end") == "1";
    r.still = field(text, "still") == "1";
    if (field_int(text, "at", &v)) r.at = std::max<int64_t>(v, 0);
    if (field_int(text, "length", &v)) r.length = std::max<int64_t>(v, 0);
    // Clamped before the narrowing, so an out-of-range number cannot wrap into another kind.
    if (field_int(text, "kind", &v)) r.kind = uint8_t(std::clamp<int64_t>(v, 0, 5));
    int64_t w = 0, h = 0;
    // The sides are bounded before they are multiplied, and the bytes must match exactly: 1920 x
    // 1080 needs 8294400. On a mismatch picture stays unset, and the pump then stores no picture
    // but still takes the state and times.
    if (field_int(text, "w", &w) && field_int(text, "h", &h) && w >= 1 && w <= max_picture_side &&
        h >= 1 && h <= max_picture_side && data_bytes == w * h * 4) {
        r.picture = true;
        r.w = w;
        r.h = h;
        field_int(text, "serial", &r.serial);
    }
    r.caption = field(text, "caption") == "1";
    return r;
}

} // namespace confined
