// Fetch slots and the media pools' fetch procedure: what a path may be (regular files only:
// folders, FIFOs and devices refused without waiting), Sources taken over, the cloud check,
// the 33rd slot, every rule of a fetch as a table; the helper's environment and the settings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "media/confined/fetch.h"
#include "media/confined/requests.h"
#include "media/test/media_test.h"
#include "test/support/scratch.h"

namespace {

using audio::Error;

// Closes the slot with the scope.
struct Slot {
    // Held by value with no copy guard: a copied Slot would close the same number twice, so the
    // tests build it in place from slot_open's result.
    confined::Slot_Opened s;
    ~Slot() {
        // A failed open holds no slot, so there is nothing to give back.
        if (s.error == Error::None) confined::slot_close(s.slot);
    }
};

// Returns the path it was given, so a call can sit directly inside slot_open's argument.
std::string write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

std::string bytes_of(const sandbox::Fetch_Result& r) {
    return std::string(r.bytes.begin(), r.bytes.end());
}

TEST(Fetch, OnlyRegularFilesOpen) {
    kivo_test::Temp_Dir dir;
    const std::string film = write_file(dir.path + "/film.mkv", "0123456789");
    const std::string fifo = dir.path + "/film.srt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A link is followed: it opens with its target's 10 bytes as the size.
    const std::string link = dir.path + "/link.mkv";
    ASSERT_EQ(symlink(film.c_str(), link.c_str()), 0);
    struct Case {
        std::string path;
        Error want;
        int64_t size;
    } cases[] = {
        {film, Error::None, 10},
        {link, Error::None, 10},
        {dir.path + "/empty.mkv", Error::None, 0},
        {dir.path, Error::Io, 0},
        {fifo, Error::Io, 0}, // and the open does not wait for a writer
        {"/dev/zero", Error::Io, 0},
        {"/dev/null", Error::Io, 0},
        {dir.path + "/missing.mkv", Error::Io, 0},
    };
    // The table above holds only this path; the file itself has to exist before the loop opens it.
    write_file(dir.path + "/empty.mkv", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Closed at the end of each turn, so no case runs with the slot of the one before still
        // taken.
        Slot s{confined::slot_open(c.path.c_str(), nullptr)};
        EXPECT_EQ(s.s.error, c.want);
        EXPECT_EQ(s.s.size, c.size);
        // A refused open must give a negative slot number as well as an error, and a good one zero
        // or more.
        EXPECT_EQ(s.s.slot >= 0, c.want == Error::None);
    }
}

TEST(Fetch, ThirtyTwoSlotsAtOnce) {
    kivo_test::Temp_Dir dir;
    const std::string film = write_file(dir.path + "/film.mkv", "abc");
    // Plain results rather than Slot: a growing vector copies its elements and destroys the old
    // ones, and Slot's destructor would then close slots still in use.
    std::vector<confined::Slot_Opened> open;
    for (int i = 0; i < confined::fetch_slots; ++i) {
        open.push_back(confined::slot_open(film.c_str(), nullptr));
        ASSERT_EQ(open.back().error, Error::None);
        EXPECT_EQ(open.back().slot, i) << "the lowest free slot";
    }
    // The 33rd fails, and a Source given to it is still the caller's.
    EXPECT_EQ(confined::slot_open(film.c_str(), nullptr).error, Error::Io);
    media_test::Fake_Reader fr;
    fr.bytes = "xyz";
    audio::Source src = fr.source();
    EXPECT_EQ(confined::slot_open(nullptr, &src).error, Error::Io);
    EXPECT_EQ(src.kind, audio::Source_Kind::Reader);
    EXPECT_EQ(fr.releases, 0);
    // Closing one makes room, in its place; the Source is the slot's from then on.
    confined::slot_close(open[7].slot);
    const confined::Slot_Opened again = confined::slot_open(nullptr, &src);
    EXPECT_EQ(again.error, Error::None);
    EXPECT_EQ(again.slot, 7);
    EXPECT_EQ(src.kind, audio::Source_Kind::Empty);
    // Slot 7's new holder replaces the closed one, so the loop below closes each of the 32 slots
    // exactly once.
    open[7] = again;
    for (const auto& o : open) confined::slot_close(o.slot);
    // The one release comes from closing slot 7, which owned the Source by then; src is Empty, so
    // the test has nothing left to destroy.
    EXPECT_EQ(fr.releases, 1);
}

// Answers from the path's text alone, without looking at the disk.
void cloud_check(const char* path, bool* exists, bool* cloud_only) {
    const std::string p = path;
    *exists = p.find("gone") == std::string::npos;
    *cloud_only = p.find("cloud") != std::string::npos;
}

TEST(Fetch, CloudCheckAndSources) {
    kivo_test::Temp_Dir dir;
    const std::string film = write_file(dir.path + "/film.mkv", "abc");
    confined::config().cloud_only_check = cloud_check;
    // No cloud.mkv was written, so opening it would give Io; Cloud_Only shows that the check's
    // answer decides first.
    EXPECT_EQ(confined::slot_open((dir.path + "/cloud.mkv").c_str(), nullptr).error,
              Error::Cloud_Only);
    EXPECT_EQ(confined::slot_open((dir.path + "/gone.mkv").c_str(), nullptr).error, Error::Io);
    {
        Slot s{confined::slot_open(film.c_str(), nullptr)};
        EXPECT_EQ(s.s.error, Error::None);
    }
    // The settings are shared by the whole test program, so a check left in place would also judge
    // the paths of later tests.
    confined::config().cloud_only_check = nullptr;
    // A reader that cannot tell its size is refused and left to the caller.
    media_test::Fake_Reader fr;
    fr.bytes = "xyz";
    fr.fail_size = true;
    audio::Source src = fr.source();
    EXPECT_EQ(confined::slot_open(nullptr, &src).error, Error::Io);
    EXPECT_EQ(fr.releases, 0);
    // The refused Source still belongs to this test, which has to destroy it itself.
    audio::source_destroy(src);
}

TEST(Fetch, RulesOfAFetch) {
    kivo_test::Temp_Dir dir;
    std::string bytes;
    // Byte i is the letter i % 26, so a wrong offset shows in the text: offset 10, length 5 must
    // give "klmno".
    for (int i = 0; i < 1000; ++i) bytes += char('a' + i % 26);
    Slot file{confined::slot_open(write_file(dir.path + "/f.mkv", bytes).c_str(), nullptr)};
    ASSERT_EQ(file.s.error, Error::None);
    // Declared before the slot that takes its Source, so that slot closes first and the reader is
    // still alive to be released.
    media_test::Fake_Reader fr;
    fr.bytes = bytes;
    fr.step = 7; // short reads: the Source loops
    audio::Source src = fr.source();
    Slot source{confined::slot_open(nullptr, &src)};
    ASSERT_EQ(source.s.error, Error::None);
    confined::config().fetch_kind = confined::Media_Fetch;
    struct Case {
        const char* what;
        uint16_t kind;
        // Offset and length reach the fetch as text, so its number parsing is tested too: decimal
        // digits only, leading zeros allowed.
        std::string offset, length;
        bool found;
        std::string want;
    } cases[] = {
        {"a range", 3, "10", "5", true, bytes.substr(10, 5)},
        {"cut at the end", 3, "990", "100", true, bytes.substr(990)},
        {"the last byte", 3, "999", "1", true, bytes.substr(999)},
        {"leading zeros", 3, "007", "01", true, bytes.substr(7, 1)},
        {"at the end", 3, "1000", "1", false, ""},
        {"past the end", 3, "5000", "1", false, ""},
        {"no length", 3, "0", "0", false, ""},
        {"16 MiB", 3, "0", "16777216", true, bytes},
        {"over 16 MiB", 3, "0", "16777217", false, ""},
        {"negative offset", 3, "-1", "5", false, ""},
        {"negative length", 3, "0", "-5", false, ""},
        {"not a number", 3, "ten", "5", false, ""},
        {"a plus sign", 3, "+1", "5", false, ""},
        {"a blank", 3, " 1", "5", false, ""},
        {"hexadecimal", 3, "0x10", "5", false, ""},
        {"empty", 3, "", "5", false, ""},
        {"past 64 bits", 3, "99999999999999999999", "5", false, ""},
        {"another kind", 0, "0", "5", false, ""},
        {"the picture helper's kind", 1, "0", "5", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same table runs over a file and a reader, which must answer alike. A fetch crossing
        // the end is shortened, 990 + 100 giving the last 10 bytes, but one starting at the end
        // fails. The 16 MiB limit applies to the length asked for, even though only 1000 bytes
        // exist.
        for (int64_t slot : {file.s.slot, source.s.slot}) {
            const sandbox::Fetch_Result r =
                confined::media_fetch(nullptr, uint16_t(slot), c.kind, c.offset, c.length);
            EXPECT_EQ(r.ok, c.found);
            EXPECT_EQ(bytes_of(r), c.want);
        }
    }
    // A Source that stops before its size: what it gave, no more.
    media_test::Fake_Reader stops;
    stops.bytes = "0123456789";
    stops.step = 4;
    // The first read gives 4 bytes and the next fails. Asking for 8 from offset 2 therefore yields
    // "2345", and the fetch still counts as good.
    stops.fail_after = 1;
    audio::Source short_src = stops.source();
    Slot short_slot{confined::slot_open(nullptr, &short_src)};
    ASSERT_EQ(short_slot.s.error, Error::None);
    const sandbox::Fetch_Result early =
        confined::media_fetch(nullptr, uint16_t(short_slot.s.slot), 3, "2", "8");
    EXPECT_TRUE(early.ok);
    EXPECT_EQ(bytes_of(early), "2345");
    EXPECT_FALSE(confined::media_fetch(nullptr, 32, 3, "0", "1").ok) << "slot past 31";
    // Slots are handed out lowest first and this test holds three, so 30 is free.
    EXPECT_FALSE(confined::media_fetch(nullptr, 30, 3, "0", "1").ok) << "a slot not in use";
    confined::config().fetch_kind = 0;
    EXPECT_FALSE(confined::media_fetch(nullptr, uint16_t(file.s.slot), 3, "0", "1").ok)
        << "kinds not configured";
    // The kind is compared with the configured one: 0, refused in the table while 3 was set, now
    // matches.
    EXPECT_TRUE(confined::media_fetch(nullptr, uint16_t(file.s.slot), 0, "0", "1").ok);
}

TEST(Fetch, HelperEnvironmentAndSettings) {
    kivo_test::Env_Scope secret("SECRET_TOKEN", "x");
    kivo_test::Env_Scope lang("LANG", "de_DE.UTF-8");
    kivo_test::Env_Scope lc("LC_ALL", "");
    kivo_test::Env_Scope home("HOME", "/home/someone");
    kivo_test::Env_Scope cache("XDG_CACHE_HOME", "/home/someone/.cache");
    kivo_test::Env_Scope reg("GST_REGISTRY", nullptr);
    // The whole list is compared, order included, so SECRET_TOKEN or any other variable slipping
    // through fails here.
    EXPECT_EQ(confined::helper_environment(),
              (std::vector<std::string>{"LANG=de_DE.UTF-8", "HOME=/home/someone",
                                        "XDG_CACHE_HOME=/home/someone/.cache"}));
    // Reads the environment at this moment, so the scopes above must still be alive; their three
    // variables are the entries counted below.
    confined::config_fill("/opt/kivoterm/kivoterm");
    const confined::Confined_Config& c = confined::config();
    EXPECT_EQ(c.helper_args,
              (std::vector<std::string>{"/opt/kivoterm/kivoterm", "--media-helper"}));
    EXPECT_EQ(c.helper_env.size(), 3u);
    // Plain numbers rather than the named constants, so renumbering a request kind fails here.
    EXPECT_EQ(c.protocol, 1);
    EXPECT_EQ(c.sound_open, 8);
    EXPECT_EQ(c.caption_get, 13);
    EXPECT_EQ(c.fetch_kind, 3);
    sandbox::Pool pool;
    EXPECT_FALSE(confined::pool_make(pool)) << "no such program";
    // Without arguments there is no program to start, and the pool is refused again. This empties
    // the shared settings, so whoever needs a helper afterwards must call config_fill first.
    confined::config().helper_args.clear();
    EXPECT_FALSE(confined::pool_make(pool));
    // A refused pool holds no state, so there is nothing to free.
    EXPECT_EQ(pool.state, nullptr);
}

} // namespace
