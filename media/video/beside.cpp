// Finding the subtitle file beside a video by listing its folder once: names are compared
// byte for byte with the video's stem, only the extension without case. Entry point in
// media/video/beside.h; covered by media/video/test/beside_test.cpp.
#include "media/video/beside.h"

#include <fcntl.h>
#include <unistd.h>

#include "dirlist/dirlist.h"

namespace video {

namespace {

bool subtitle_extension(std::string_view ext) {
    std::string e(ext);
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return e == ".srt" || e == ".vtt" || e == ".ass" || e == ".ssa";
}

} // namespace

std::string subtitle_file_beside(std::string_view video_path) {
    const size_t cut = video_path.find_last_of("/\\");
    const std::string_view name =
        cut == std::string_view::npos ? video_path : video_path.substr(cut + 1);
    std::string folder = cut == std::string_view::npos ? std::string(".")
                                                       : std::string(video_path.substr(0, cut + 1));
    const size_t dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    auto listed = dirlist::list_os(fd);
    close(fd);
    if (!listed) return {};
    if (cut == std::string_view::npos) folder += '/';
    std::string best;
    for (const dirlist::Entry& e : *listed) {
        if (e.is_dir || e.size > max_subtitle_file) continue;
        const std::string_view n = e.name;
        const size_t d = n.rfind('.');
        if (d == std::string_view::npos || n.size() - d != 4 || !subtitle_extension(n.substr(d)))
            continue;
        const std::string_view s = n.substr(0, d);
        if (s != stem && !(s.size() > stem.size() && s.starts_with(stem) && s[stem.size()] == '.'))
            continue;
        std::string path = folder + e.name;
        if (best.empty() || path.size() < best.size()) best = std::move(path);
    }
    return best;
}

} // namespace video
