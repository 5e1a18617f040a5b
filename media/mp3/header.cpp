// The MPEG audio frame header word: its fields, the bitrate and sample-rate tables of the two
// standards (MPEG 2.5 at half the MPEG-2 rates), the frame length and samples per frame.
// Entry point header_parse in media/mp3/mp3.h; covered by media/mp3/test/header_test.cpp.
#include "media/mp3/mp3.h"

namespace mp3 {

namespace {

constexpr int64_t rates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

// kbit/s by bitrate index 0..14: MPEG-1 layers I, II, III, then the lower sampling frequencies'
// layer I and layers II and III.
constexpr int16_t bitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

} // namespace

bool header_parse(uint32_t word, Mp3_Header* out) {
    Mp3_Header& h = *out;
    h = {};
    const uint32_t version = word >> 19 & 3, layer_bits = word >> 17 & 3;
    if ((word & 0xFFE00000) != 0xFFE00000 || version == 1 || layer_bits == 0) return false;
    h.word = word;
    h.lsf = version != 3;
    h.mpeg25 = version == 0;
    h.layer = 4 - int64_t(layer_bits);
    h.has_crc = (word >> 16 & 1) == 0;
    h.bitrate_index = word >> 12 & 15;
    const uint32_t rate_bits = word >> 10 & 3;
    if (h.bitrate_index == 15 || rate_bits == 3) return false;

    h.rate_index = rate_bits + (h.mpeg25 ? 6 : h.lsf ? 3 : 0);
    h.rate = rates[h.rate_index];
    const int row = !h.lsf ? int(h.layer) - 1 : h.layer == 1 ? 3 : 4;
    h.bitrate = bitrates[row][h.bitrate_index];
    h.padding = word >> 9 & 1;
    h.mode = word >> 6 & 3;
    h.mode_extension = word >> 4 & 3;
    h.channels = h.mode == 3 ? 1 : 2;
    h.samples = h.layer == 1 ? 384 : h.layer == 2 || !h.lsf ? 1152 : 576;
    if (h.bitrate != 0) {
        if (h.layer == 1) h.frame_bytes = (12000 * h.bitrate / h.rate + h.padding) * 4;
        else if (h.layer == 2 || !h.lsf) h.frame_bytes = 144000 * h.bitrate / h.rate + h.padding;
        else h.frame_bytes = 72000 * h.bitrate / h.rate + h.padding;
    }
    return true;
}

} // namespace mp3
