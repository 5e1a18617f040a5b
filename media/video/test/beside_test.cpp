// The subtitle file beside a video, one folder a row: which file is chosen, and what is
// passed over (other stems, other extensions, folders, files over 16 MiB, a missing folder).
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/video/beside.h"
#include "test/support/scratch.h"

namespace {

// Makes a file of exactly size bytes without writing any: ftruncate sets the length, which is all
// the size cases need. It returns void because the ASSERT macros require that.
void put(const std::string& path, int64_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

// Each row fills a folder of its own, asks for the file beside the video and compares the whole
// path, so the result must carry the folder as well as the name. The video itself is not created
// unless a row lists it; only its path matters here.
TEST(Beside, PicksByTheRules) {
    struct Case {
        const char* what;
        const char* video;
        std::vector<std::string> files; // a trailing "/" makes a folder; "name=bytes" a size
        const char* want;               // "" none; "a|b" either (the listing order decides)
    } cases[] = {
        {"the shorter path wins",
         "film.mkv",
         {"film.srt", "film.en.srt", "film.en.forced.srt"},
         "film.srt"},
        {"a language beside a forced track",
         "film.mkv",
         {"film.en.srt", "film.en.forced.srt"},
         "film.en.srt"},
        {"equally long: the listing decides",
         "film.mkv",
         {"film.en.srt", "film.fr.srt"},
         "film.en.srt|film.fr.srt"},
        {"the extension's case does not count", "film.mkv", {"film.SRT"}, "film.SRT"},
        {"the stem's case counts", "film.mkv", {"Film.srt"}, ""},
        {"other extensions and a folder", "film.mkv", {"film.txt", "film.srt/", "film.sub"}, ""},
        {"a file over 16 MiB", "film.mkv", {"film.ass=16777217"}, ""},
        {"16 MiB exactly", "film.mkv", {"film.ass=16777216"}, "film.ass"},
        {"another film's stem", "film.mkv", {"filmography.srt", "fil.srt"}, ""},
        {"WebVTT, ASS and SSA", "film.webm", {"film.vtt"}, "film.vtt"},
        {"SSA", "film.webm", {"film.x.ssa"}, "film.x.ssa"},
        {"no extension on the video", "film", {"film.x.vtt", "film.vtt"}, "film.vtt"},
        {"the video's last extension only",
         "film.part.mkv",
         {"film.srt", "film.part.srt"},
         "film.part.srt"},
        {"a dot-file video", ".mkv", {".srt", "x.srt"}, ".srt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::Temp_Dir d;
        for (const std::string& f : c.files) {
            // A name such as "film.srt/" becomes a folder that looks like a subtitle file, and
            // must not be picked.
            if (f.back() == '/') {
                ASSERT_EQ(mkdir((d.path + "/" + f).c_str(), 0700), 0);
                continue;
            }
            // Without a "=" eq is npos, and substr(0, npos) is the whole name, so one call serves
            // both forms. "film.ass=16777217" makes film.ass one byte larger than 16 MiB
            // (16777216); a plain name gets 10 bytes.
            const size_t eq = f.find('=');
            put(d.path + "/" + f.substr(0, eq),
                eq == std::string::npos ? 10 : std::stoll(f.substr(eq + 1)));
        }
        const std::string got = video::subtitle_file_beside(d.path + "/" + c.video);
        const std::string want = c.want;
        // Handled apart because the loop below would compare against the folder path with a slash,
        // never against an empty result.
        if (want.empty()) {
            EXPECT_EQ(got, "");
            continue;
        }
        bool ok = false;
        size_t at = 0;
        // Tries each name between bars. For "film.en.srt|film.fr.srt" the first bar is at 11, so
        // the second name starts at 12 and ends at 23, the length; at then becomes 24 and the loop
        // stops.
        while (at <= want.size()) {
            size_t bar = want.find('|', at);
            if (bar == std::string::npos) bar = want.size();
            ok |= got == d.path + "/" + want.substr(at, bar - at);
            at = bar + 1;
        }
        EXPECT_TRUE(ok) << got;
    }
}

TEST(Beside, TheCurrentFolderAndAMissingOne) {
    kivo_test::Temp_Dir d;
    put(d.path + "/clip.srt", 5);
    char old[4096];
    // The working folder belongs to the whole process, so it is remembered here and put back
    // before the later checks; otherwise other tests would inherit it.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    // A bare name has no folder part, so the current folder is searched and the result begins with
    // "./".
    EXPECT_EQ(video::subtitle_file_beside("clip.mp4"), "./clip.srt");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(video::subtitle_file_beside(d.path + "/missing/clip.mp4"), "");
    // The folder does hold clip.srt, but a path ending in a slash names no video, so nothing is
    // chosen.
    EXPECT_EQ(video::subtitle_file_beside(d.path + "/"), "");
}

} // namespace
