// The subtitle file beside a video: in the video's folder, an SRT, WebVTT, ASS or SSA file of
// at most 16 MiB whose name is the video's stem, or the stem and a "." and more ("film.en.srt"
// for "film.mkv"), the shortest such path winning. Entry point: subtitle_file_beside.
// Covered by media/video/test/beside_test.cpp.
#pragma once

#include <string>
#include <string_view>

namespace video {

// The largest subtitle file taken.
inline constexpr int64_t max_subtitle_file = int64_t(16) << 20;

// The chosen file's path, or an empty string when there is none (or the folder cannot be
// read).
std::string subtitle_file_beside(std::string_view video_path);

} // namespace video
