// The index folder: MANIFEST reading and the states that must not wipe an index, the writer
// lock, the clean-up at writer open, adds, deletions and commits, deletion and move files,
// refreshing readers, the merge policy, merging while other threads commit, and documents stored
// under several names (aliases).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "kivofind/content/index.h"
#include "kivofind/content/qexec.h"
#include "kivofind/content/seg_write.h"
#include "kivofind/content/test/index_fixture.h"
#include "test/support/scratch.h"

namespace content {
namespace {

using kivo_test::Temp_Dir;

void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string get(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::string sealed(const std::string& body) {
    char b[32];
    std::snprintf(b, sizeof b, "crc %08x\n",
                  crc32c(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    return body + b;
}

TEST(Manifest, Reading) {
    Temp_Dir dir;
    const std::string body = "KFCIDX 3\ngen 4\nnext 9\nlangs 2\nseg 7\nseg 7 0\nseg 7 2 3\n";
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x",
                  crc32c(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    std::string upper = crc;
    for (char& c : upper) c = char(std::toupper(uint8_t(c)));
    struct Case {
        std::string text;
        Manifest_State want;
    };
    const Case cases[] = {
        {body + "crc " + crc + "\n", Manifest_State::Ok},
        {body + "crc " + crc + "  \r\n", Manifest_State::Ok},
        {body + "crc " + upper + "\n", Manifest_State::Ok},
        {body + "CRC " + crc + "\n", Manifest_State::Corrupt},
        {body, Manifest_State::Corrupt},
        {body + "crc 00000000\n", Manifest_State::Corrupt},
        {sealed("KFCIDX 3 \ngen 1\n"), Manifest_State::Corrupt},
        {sealed("KFCIDX 4\ngen 1\n"), Manifest_State::Newer},
        {sealed("KFCIDX 12\ngen 1\n"), Manifest_State::Newer},
        {sealed("KFCIDX 1\ngen 1\n"), Manifest_State::Ok},
        {body + "crc 00" + crc + "\n", Manifest_State::Ok},
        {body + "crc 1" + crc + "\n", Manifest_State::Corrupt},
    };
    for (const Case& c : cases) {
        put(dir.path + "/MANIFEST", c.text);
        Manifest m;
        EXPECT_EQ(int(read_manifest(dir.path, &m)), int(c.want)) << c.text;
    }
    put(dir.path + "/MANIFEST", cases[0].text);
    Manifest m;
    ASSERT_EQ(read_manifest(dir.path, &m), Manifest_State::Ok);
    EXPECT_EQ(m.gen, 4);
    EXPECT_EQ(m.next, 9);
    EXPECT_EQ(m.langs, 2);
    ASSERT_EQ(m.segs.size(), 2u) << "a seg line with an id only is ignored";
    EXPECT_EQ(m.segs[0].id, 7);
    EXPECT_EQ(m.segs[0].del_gen, 0);
    EXPECT_EQ(m.segs[1].del_gen, 2);
    EXPECT_EQ(m.segs[1].mov_gen, 3);
    // Numbers are their fields' leading digits.
    put(dir.path + "/MANIFEST", sealed("KFCIDX 3\ngen 12abc\nnext x\nlangs 5.5\nseg 3z 2 1q\n"));
    ASSERT_EQ(read_manifest(dir.path, &m), Manifest_State::Ok);
    EXPECT_EQ(m.gen, 12);
    EXPECT_EQ(m.next, 0);
    EXPECT_EQ(m.langs, 5);
    ASSERT_EQ(m.segs.size(), 1u);
    EXPECT_EQ(m.segs[0].id, 3);
    EXPECT_EQ(m.segs[0].del_gen, 2);
    EXPECT_EQ(m.segs[0].mov_gen, 1);
    unlink((dir.path + "/MANIFEST").c_str());
    EXPECT_EQ(read_manifest(dir.path, &m), Manifest_State::Missing);
    mkdir((dir.path + "/MANIFEST").c_str(), 0700);
    EXPECT_EQ(read_manifest(dir.path, &m), Manifest_State::Unreadable);
}

// A MANIFEST that exists but cannot be read now, or comes from a newer version, must not make
// the writer start empty (its clean-up would remove every segment).
TEST(IndexOpen, UnreadableOrNewerManifestIsNotWiped) {
    Temp_Dir dir;
    const std::string ix_dir = dir.path + "/ix";
    Index* w = index_open_writer(ix_dir);
    ASSERT_TRUE(w);
    ASSERT_TRUE(index_add(*w, "a", "alpha beta", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_commit(*w));
    index_close(w);
    const std::string good = get(ix_dir + "/MANIFEST");

    put(ix_dir + "/MANIFEST", sealed("KFCIDX 4\ngen 9\n"));
    EXPECT_FALSE(index_open_writer(ix_dir)) << "newer version";
    const std::vector<std::string> files = names(ix_dir);
    EXPECT_TRUE(std::count(files.begin(), files.end(), "seg-00000001.kfs"));

    unlink((ix_dir + "/MANIFEST").c_str());
    mkdir((ix_dir + "/MANIFEST").c_str(), 0700); // reading it fails with EISDIR
    EXPECT_FALSE(index_open_writer(ix_dir)) << "unreadable";
    rmdir((ix_dir + "/MANIFEST").c_str());
    put(ix_dir + "/MANIFEST", good);
    EXPECT_EQ(live_names(ix_dir), std::multiset<std::string>{"a"});

    // A damaged one is derived data: the writer starts empty and clears the folder.
    put(ix_dir + "/MANIFEST", "KFCIDX 3\ngen 1\ncrc 00000000\n");
    w = index_open_writer(ix_dir);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->segs.size(), 0u);
    index_close(w);
    EXPECT_EQ(names(ix_dir), (std::vector<std::string>{"LOCK", "MANIFEST"}));
}

// A segment the writer leaves out at open (its deletion file or its own file damaged or gone)
// leaves the MANIFEST at once, before the clean-up removes its files, so readers do not keep
// failing on the removed files; the other segments stay.
TEST(IndexOpen, SegmentLeftOutAtOpenLeavesTheManifest) {
    struct Case {
        const char* what;
        const char* file; // of segment 1, damaged or removed
        bool remove;
    };
    const Case cases[] = {
        {"damaged deletion file", "seg-00000001.del-1", false},
        {"segment file gone", "seg-00000001.kfs", true},
    };
    for (const Case& c : cases) {
        Temp_Dir dir;
        const std::string ix_dir = dir.path + "/ix";
        Index* w = index_open_writer(ix_dir);
        ASSERT_TRUE(w);
        ASSERT_TRUE(index_add(*w, "a", "alpha", 0, 0, 0, Lang::None));
        ASSERT_TRUE(index_add(*w, "b", "beta", 0, 0, 0, Lang::None));
        ASSERT_TRUE(index_commit(*w));
        ASSERT_TRUE(index_add(*w, "c", "gamma", 0, 0, 0, Lang::None));
        index_delete_name(*w, "b");
        ASSERT_TRUE(index_commit(*w));
        index_close(w);
        ASSERT_EQ(live_names(ix_dir), (std::multiset<std::string>{"a", "c"}));
        const std::string path = ix_dir + "/" + c.file;
        if (c.remove) ASSERT_EQ(unlink(path.c_str()), 0);
        else put(path, get(path) + "x");

        w = index_open_writer(ix_dir);
        ASSERT_TRUE(w) << c.what;
        EXPECT_EQ(w->segs.size(), 1u) << c.what;
        EXPECT_EQ(get(ix_dir + "/MANIFEST").find("seg 1 "), std::string::npos) << c.what;
        auto opened = index_open(ix_dir);
        EXPECT_TRUE(opened) << c.what << ": " << (opened ? "" : opened.error());
        if (opened) index_close(*opened);
        EXPECT_EQ(live_names(ix_dir), std::multiset<std::string>{"c"}) << c.what;
        EXPECT_TRUE(index_commit(*w)) << c.what;
        index_close(w);
        EXPECT_EQ(live_names(ix_dir), std::multiset<std::string>{"c"}) << c.what;
    }
}

// A commit whose MANIFEST could not be written reports false; the next one publishes the
// segment already written, even with nothing new, instead of answering true with the MANIFEST
// still behind (the writer's next open would then remove the segment).
TEST(IndexWrite, ACommitAfterAFailedPublicationPublishes) {
    Temp_Dir dir;
    const std::string ix_dir = dir.path + "/ix";
    Index* w = index_open_writer(ix_dir);
    ASSERT_TRUE(w);
    ASSERT_TRUE(index_add(*w, "a", "alpha", 0, 0, 0, Lang::None));
    ASSERT_EQ(mkdir((ix_dir + "/MANIFEST.new").c_str(), 0700), 0); // cannot be replaced
    EXPECT_FALSE(index_commit(*w));
    ASSERT_EQ(rmdir((ix_dir + "/MANIFEST.new").c_str()), 0);
    EXPECT_TRUE(index_commit(*w));
    EXPECT_NE(get(ix_dir + "/MANIFEST").find("seg 1 0"), std::string::npos);
    index_close(w);
    w = index_open_writer(ix_dir);
    ASSERT_TRUE(w);
    index_close(w);
    EXPECT_EQ(live_names(ix_dir), std::multiset<std::string>{"a"});
}

TEST(IndexOpen, NewFolderLockAndCleanup) {
    Temp_Dir dir;
    const std::string ix_dir = dir.path + "/a/b";
    auto opened = index_open(ix_dir);
    Index* r = opened.value_or(nullptr);
    ASSERT_TRUE(r) << "no folder, no MANIFEST: an empty index";
    EXPECT_EQ(r->segs.size(), 0u);
    index_close(r);

    Index* w = index_open_writer(ix_dir);
    ASSERT_TRUE(w);
    struct stat st;
    ASSERT_EQ(stat(ix_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(w->next, 1);
    EXPECT_FALSE(index_open_writer(ix_dir))
        << "a second writer in the same process waits, then fails";
    ASSERT_TRUE(index_commit(*w)) << "the first commit writes MANIFEST even when empty";
    EXPECT_EQ(w->gen, 1);
    index_close(w);
    Index* w3 = index_open_writer(ix_dir);
    ASSERT_TRUE(w3);
    ASSERT_TRUE(index_add(*w3, "d", "some text", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_commit(*w3));
    {
        std::lock_guard<std::mutex> g(w3->mutex);
        index_delete_name(*w3, "d");
    }
    ASSERT_TRUE(index_add(*w3, "e", "other text", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_commit(*w3));
    index_close(w3);

    // Leftovers of a crash go; what MANIFEST names and foreign files stay.
    const std::vector<std::string> before = names(ix_dir);
    for (const char* n :
         {"MANIFEST.new", "seg-00000001.kfs.tmp", "seg-00000001.del-7", "seg-00000009.kfs",
          "seg-00000003.kfs.post", "notes.txt", "MANIFESTO", "MANIFEST."})
        put(ix_dir + "/" + n, "x");
    w = index_open_writer(ix_dir);
    ASSERT_TRUE(w);
    index_close(w);
    std::vector<std::string> want = before;
    want.push_back("notes.txt");
    want.push_back("MANIFESTO");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(ix_dir), want);
    EXPECT_EQ(live_names(ix_dir), std::multiset<std::string>{"e"});
}

// The writer creates and removes files by name, so it works only in a folder of this user that
// nobody else can write, creates every file 0600, and replaces links planted at the names it
// creates instead of writing through them.
TEST(IndexOpen, FolderOwnerModesAndPlantedLinks) {
    Temp_Dir dir;
    const std::string foreign = dir.path + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    if (chown(foreign.c_str(), 65534, 65534) == 0) {
        EXPECT_FALSE(index_open_writer(foreign)) << "a folder of another user";
        EXPECT_TRUE(names(foreign).empty()) << "and nothing made in it";
    } else {
        std::printf("skipping the foreign folder: cannot give it away here\n");
    }

    const std::string ix_dir = dir.path + "/open";
    ASSERT_EQ(mkdir(ix_dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(ix_dir.c_str(), 0777), 0);
    Index* w = index_open_writer(ix_dir);
    ASSERT_TRUE(w);
    struct stat st;
    ASSERT_EQ(stat(ix_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "closed to others before anything is written";

    const std::string outside = dir.path + "/outside";
    const std::vector<std::string> planted = {"MANIFEST.new", seg_file_name(w->next) + ".tmp"};
    for (const std::string& n : planted)
        ASSERT_EQ(symlink(outside.c_str(), (ix_dir + "/" + n).c_str()), 0) << n;
    ASSERT_TRUE(index_add(*w, "a", "alpha beta", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_add(*w, "c", "delta", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_commit(*w));
    {
        std::lock_guard<std::mutex> g(w->mutex);
        index_delete_name(*w, "a");
    }
    ASSERT_TRUE(index_add(*w, "b", "gamma", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_commit(*w));
    index_close(w);
    EXPECT_NE(lstat(outside.c_str(), &st), 0) << "a planted link was followed";
    const std::vector<std::string> files = names(ix_dir);
    EXPECT_EQ(files.size(), 5u) << "LOCK, MANIFEST, two segments and a deletion file";
    for (const std::string& n : files) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(std::find(planted.begin(), planted.end(), n) == planted.end());
        ASSERT_EQ(lstat((ix_dir + "/" + n).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(live_names(ix_dir), (std::multiset<std::string>{"b", "c"}));
}

TEST(IndexWrite, AddsDeletesAndCommits) {
    Temp_Dir dir;
    Index* w = index_open_writer(dir.path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(index_commit(*w));
    const int64_t gen = w->gen;
    ASSERT_TRUE(index_commit(*w)) << "nothing changed";
    EXPECT_EQ(w->gen, gen) << "and nothing written";

    // Added and deleted again before the commit: no segment, next does not rise.
    ASSERT_TRUE(index_add(*w, "gone", "text", 0, 0, 0, Lang::None));
    {
        std::lock_guard<std::mutex> g(w->mutex);
        index_delete_name(*w, "gone");
    }
    ASSERT_TRUE(index_commit(*w));
    EXPECT_EQ(w->segs.size(), 0u);
    EXPECT_EQ(w->next, 1);

    // The same name added in memory and again after a commit: one live document.
    for (int i = 0; i < 65; ++i)
        ASSERT_TRUE(index_add(*w, "n" + std::to_string(i), "words here", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_add(*w, "n1", "replaced in memory", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_commit(*w));
    ASSERT_TRUE(index_add(*w, "n2", "replaced on disk", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_commit(*w));
    std::multiset<std::string> live = live_names(dir.path);
    EXPECT_EQ(live.count("n1"), 1u);
    EXPECT_EQ(live.count("n2"), 1u);
    EXPECT_EQ(live.size(), 65u);
    // The first segment holds 65 documents (one deleted): its deletion file is 24 bytes.
    EXPECT_EQ(get(dir.path + "/" + del_file_name(1, 1)).size(), 24u);

    // Deleting every document of a segment removes it and its files after publication.
    {
        std::lock_guard<std::mutex> g(w->mutex);
        index_delete_name(*w, "n2");
    }
    ASSERT_TRUE(index_commit(*w));
    EXPECT_EQ(w->segs.size(), 1u);
    for (const std::string& n : names(dir.path)) EXPECT_FALSE(n.starts_with("seg-00000002")) << n;
    index_close(w);
}

// An add the in-memory segment has no room for fails with a message, and the older document of
// its name stays, whether it is in memory or in a segment.
TEST(IndexWrite, AnAddWithoutRoomKeepsTheOlderDocument) {
    Temp_Dir dir;
    Index* w = index_open_writer(dir.path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(index_add(*w, "on disk", "older words", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_commit(*w));
    ASSERT_TRUE(index_add(*w, "in memory", "first words", 0, 0, 0, Lang::None));
    // The term entries cannot grow past what they hold now.
    w->mem.terms.max_bytes = w->mem.terms.cap * sizeof(Term_Entry);
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "w" + std::to_string(i) + " ";
    for (const char* name : {"in memory", "on disk"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(index_add(*w, name, many, 0, 0, 0, Lang::None));
        EXPECT_EQ(w->last_error, std::string("out of memory: ") + name + " was not added");
    }
    w->mem.terms.max_bytes = SIZE_MAX;
    ASSERT_TRUE(index_commit(*w));
    index_close(w);
    EXPECT_EQ(live_names(dir.path), (std::multiset<std::string>{"in memory", "on disk"}));
    auto opened = index_open(dir.path);
    Index* r = opened.value_or(nullptr);
    ASSERT_TRUE(r) << opened.error();
    for (const char* word : {"older", "first"}) {
        Search_Result res;
        ASSERT_EQ(search(*r, word, {}, &res), "");
        EXPECT_EQ(res.total, 1) << word;
        search_free(res);
    }
    index_close(r);
}

// A name is replaced wherever its older document lies: in a segment that an earlier writer
// wrote or merged, in one this writer merged, in one of its own commits, or under a name a
// move gave it (in this writer, and read back from the move file by the next).
TEST(IndexWrite, ReplacesNamesWhereverTheyLie) {
    Temp_Dir dir;
    auto add = [](Index& w, const std::string& name, const std::string& text) {
        ASSERT_TRUE(index_add(w, name, text, 0, 0, 0, Lang::None));
    };
    Index* w = index_open_writer(dir.path);
    ASSERT_TRUE(w);
    for (int k = 0; k < 8; ++k) { // eight small segments: the merge takes a window of them
        for (int i = 0; i < 3; ++i)
            add(*w, "c" + std::to_string(k) + "-" + std::to_string(i), "old");
        ASSERT_TRUE(index_commit(*w));
    }
    index_merge_once(*w);
    ASSERT_LT(w->segs.size(), 8u);
    add(*w, "late", "old");
    ASSERT_TRUE(index_commit(*w));
    index_close(w);

    w = index_open_writer(dir.path);
    ASSERT_TRUE(w);
    {
        std::lock_guard<std::mutex> g(w->mutex);
        Doc_Move mv{0, "moved", 0, 0, false};
        seg_move_docs(*w->segs[0], &mv, 1);
    }
    add(*w, "moved", "new");
    for (const char* n : {"c0-0", "c7-2", "late"}) add(*w, n, "new"); // the earlier writer's
    ASSERT_TRUE(index_commit(*w));
    for (int k = 0; k < 6; ++k) {
        add(*w, "d" + std::to_string(k), "old");
        ASSERT_TRUE(index_commit(*w));
    }
    index_merge_once(*w);
    for (const char* n : {"c0-0", "d0", "d5", "c1-1"}) add(*w, n, "newer"); // this writer's
    ASSERT_TRUE(index_commit(*w));
    index_close(w);
    w = index_open_writer(dir.path);
    ASSERT_TRUE(w);
    add(*w, "moved", "newest");
    ASSERT_TRUE(index_commit(*w));
    index_close(w);

    // 31 documents and "moved"; the one the move renamed and five others no longer say "old".
    const std::multiset<std::string> live = live_names(dir.path);
    EXPECT_EQ(live.size(), 8u * 3 + 1 + 6 + 1);
    for (const std::string& n : std::set<std::string>(live.begin(), live.end()))
        EXPECT_EQ(live.count(n), 1u) << n;
    auto opened = index_open(dir.path);
    Index* r = opened.value_or(nullptr);
    ASSERT_TRUE(r) << opened.error();
    Search_Result res;
    ASSERT_EQ(search(*r, "old", {}, &res), "");
    EXPECT_EQ(res.total, 31 - 6);
    search_free(res);
    index_close(r);
}

TEST(IndexWrite, MoveAndDeletionFilesRoundTrip) {
    Temp_Dir dir;
    Index* w = index_open_writer(dir.path);
    ASSERT_TRUE(w);
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(index_add(*w, "d" + std::to_string(i), "text", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_commit(*w));
    {
        std::lock_guard<std::mutex> g(w->mutex);
        index_delete_name(*w, "d5");
        Doc_Move mv{7, "renamed", 11, 22, true};
        seg_move_docs(*w->segs[0], &mv, 1);
    }
    ASSERT_TRUE(index_commit(*w));
    index_close(w);
    EXPECT_EQ(get(dir.path + "/" + del_file_name(1, 1)).size(), 16u);
    auto opened = index_open(dir.path);
    Index* r = opened.value_or(nullptr);
    ASSERT_TRUE(r) << opened.error();
    Doc_Record rec;
    ASSERT_TRUE(seg_doc(*r->segs[0], 7, &rec));
    EXPECT_EQ(rec.name, "renamed");
    EXPECT_EQ(rec.value, 11u);
    EXPECT_EQ(r->segs[0]->live_count, 63u);
    index_close(r);

    // A move file whose header promises more records than it holds is damaged, and so is a
    // deletion file of the wrong size: the segment is left out of that open.
    const std::string mov = dir.path + "/" + mov_file_name(1, 1);
    std::string b = get(mov);
    b[0] = char(b[0] + 1);
    const uint32_t c = crc32c(reinterpret_cast<const uint8_t*>(b.data()), b.size() - 4);
    for (int i = 0; i < 4; ++i) b[b.size() - 4 + size_t(i)] = char(c >> (8 * i));
    put(mov, b);
    auto reopened = index_open(dir.path);
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error(), "The index could not be read.");
}

// A reader's refresh sees a changed list even when the generation and the number of segments
// stayed the same.
TEST(IndexRefresh, ComparesIdsAndGenerations) {
    Temp_Dir dir;
    Index* w = index_open_writer(dir.path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(index_add(*w, "one", "text", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_commit(*w));
    ASSERT_TRUE(index_add(*w, "two", "text", 0, 0, 0, Lang::None));
    ASSERT_TRUE(index_commit(*w));
    index_close(w);
    put(dir.path + "/MANIFEST", sealed("KFCIDX 3\ngen 5\nnext 3\nlangs 1\nseg 1 0\n"));
    auto opened = index_open(dir.path);
    Index* r = opened.value_or(nullptr);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->segs.size(), 1u);
    EXPECT_EQ(r->segs[0]->id, 1);
    put(dir.path + "/MANIFEST", sealed("KFCIDX 3\ngen 5\nnext 3\nlangs 1\nseg 2 0\n"));
    EXPECT_EQ(index_refresh(*r), "");
    ASSERT_EQ(r->segs.size(), 1u);
    EXPECT_EQ(r->segs[0]->id, 2);
    index_close(r);
}

// A writer that starts afresh over a damaged MANIFEST hands out segment ids and generations
// again from 1: a reader that has the older segment of the same id open takes the new file, at
// the same generation and after later commits.
TEST(IndexRefresh, SeesAFreshStartUnderTheSameIds) {
    Temp_Dir dir;
    auto add = [&](const char* name, const char* text) {
        Index* w = index_open_writer(dir.path);
        ASSERT_TRUE(w);
        ASSERT_TRUE(index_add(*w, name, text, 0, 0, 0, Lang::None));
        ASSERT_TRUE(index_commit(*w));
        index_close(w);
    };
    auto total = [](Index& r, const char* word) {
        EXPECT_EQ(index_refresh(r), "");
        Search_Result res;
        EXPECT_EQ(search(r, word, {}, &res), "");
        const int64_t n = res.total;
        search_free(res);
        return n;
    };
    add("old", "alpha");
    auto opened = index_open(dir.path);
    Index* r = opened.value_or(nullptr);
    ASSERT_TRUE(r) << opened.error();
    EXPECT_EQ(total(*r, "alpha"), 1);
    put(dir.path + "/MANIFEST", "damaged");
    add("new", "beta"); // gen 1 and segment 1 again, in a new file
    EXPECT_EQ(total(*r, "alpha"), 0);
    EXPECT_EQ(total(*r, "beta"), 1);
    put(dir.path + "/MANIFEST", "damaged");
    add("newer", "gamma");
    add("newest", "delta"); // gen 2: segments 1 and 2
    for (const char* gone : {"alpha", "beta"}) EXPECT_EQ(total(*r, gone), 0) << gone;
    for (const char* word : {"gamma", "delta"}) EXPECT_EQ(total(*r, word), 1) << word;
    index_close(r);
}

TEST(Merge, Policy) {
    const int64_t MiB = 1 << 20, GiB = int64_t(1) << 30;
    auto sized = [](std::vector<int64_t> sizes) {
        std::vector<Merge_Info> v;
        for (int64_t s : sizes) v.push_back({s, 10, 10});
        return v;
    };
    struct Case {
        const char* what;
        std::vector<Merge_Info> segs;
        std::vector<size_t> want;
    };
    std::vector<int64_t> wide;
    for (int i = 0; i < 25; ++i) wide.push_back((int64_t(1) << (i % 13 + 10 + (i % 2) * 7)) + i);
    std::vector<size_t> ten_smallest;
    {
        std::vector<size_t> idx(25);
        for (size_t i = 0; i < 25; ++i) idx[i] = i;
        std::stable_sort(idx.begin(), idx.end(),
                         [&](size_t a, size_t b) { return wide[a] < wide[b]; });
        ten_smallest.assign(idx.begin(), idx.begin() + 10);
    }
    const Case cases[] = {
        {"none", {}, {}},
        {"100 documents, 59 live: alone", {{1000, 100, 59}}, {0}},
        {"100 documents, 60 live", {{1000, 100, 60}}, {}},
        {"99 documents, none live", {{1000, 99, 0}}, {}},
        {"mostly dead with a companion", {{5000, 10, 10}, {3000, 200, 10}}, {1, 0}},
        {"six of 1,000 bytes", sized({1000, 1000, 1000, 1000, 1000, 1000}), {0, 1, 2, 3, 4, 5}},
        {"five of 1,000 bytes", sized({1000, 1000, 1000, 1000, 1000}), {}},
        {"doubling sizes", sized({MiB, 2 * MiB, 4 * MiB, 8 * MiB, 16 * MiB, 32 * MiB}), {}},
        {"seven large of 3 GiB", sized(std::vector<int64_t>(7, 3 * GiB)), {0, 1}},
        {"six large of 3 GiB", sized(std::vector<int64_t>(6, 3 * GiB)), {}},
        {"8 GiB and more never", {{8 * GiB, 200, 0}}, {}},
        {"large mostly dead", {{3 * GiB, 10, 5}}, {0}},
    };
    for (const Case& c : cases) EXPECT_EQ(pick_merge(c.segs), c.want) << c.what;
    std::vector<size_t> got = pick_merge(sized(wide));
    std::sort(got.begin(), got.end());
    std::sort(ten_smallest.begin(), ten_smallest.end());
    EXPECT_EQ(got, ten_smallest) << "25 segments of widely different sizes";
}

// Merges on one thread while others add, replace, delete and commit; every name ends up live
// exactly once where expected, and searches find the documents through merged segments.
TEST(Merge, UnderConcurrentCommits) {
    Temp_Dir dir;
    Index* w = index_open_writer(dir.path);
    ASSERT_TRUE(w);
    std::atomic<bool> stop{false};
    std::thread merger([&] {
        while (!stop) index_merge_once(*w);
    });
    std::set<std::string> want;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 20; ++i) {
            const std::string name = "doc" + std::to_string((round * 7 + i * 13) % 300);
            ASSERT_TRUE(index_add(*w, name, "common words " + name, 0, 0, 0, Lang::None));
            want.insert(name);
        }
        if (round % 3 == 0) {
            const std::string name = "doc" + std::to_string(round * 11 % 300);
            std::lock_guard<std::mutex> g(w->mutex);
            index_delete_name(*w, name);
            want.erase(name);
        }
        ASSERT_TRUE(index_commit(*w)) << w->last_error;
    }
    stop = true;
    merger.join();
    index_merge_once(*w);
    index_close(w);
    std::multiset<std::string> live = live_names(dir.path);
    EXPECT_EQ(std::set<std::string>(live.begin(), live.end()), want);
    EXPECT_EQ(live.size(), want.size()) << "no name twice";

    auto opened = index_open(dir.path);
    Index* r = opened.value_or(nullptr);
    ASSERT_TRUE(r);
    Search_Result res;
    Search_Options opt;
    opt.limit = 1000;
    ASSERT_EQ(search(*r, "common", opt, &res), "");
    EXPECT_EQ(res.total, int64_t(want.size()));
    search_free(res);
    index_close(r);
}

// A segment of documents with name keys, as a writer that gives documents keys would leave it:
// every primary holds the term "alpha" once, aliases (key bit 0 set) hold nothing.
struct Keyed_Doc {
    std::string name;
    uint64_t key0, key1, value;
};

void write_keyed_segment(const std::string& path, const std::vector<Keyed_Doc>& docs) {
    Seg_Writer* w = sw_open(path, 3);
    ASSERT_TRUE(w);
    sw_begin_docs(*w);
    std::vector<uint32_t> primaries;
    for (const Keyed_Doc& d : docs) {
        const bool alias = d.key0 & 1;
        const uint32_t n =
            sw_doc(*w, d.name, d.value, d.value + 1, alias ? 0 : 1, 0, 0, d.key0, d.key1);
        if (!alias) primaries.push_back(n);
    }
    sw_begin_terms(*w);
    Posting_Encoder pe;
    pe_bind(pe, *w);
    pe_reset(pe);
    const uint32_t at_start[] = {0};
    for (uint32_t d : primaries) pe_add(pe, d, at_start);
    pe_flush_block(pe);
    sw_term(*w, "alpha", pe);
    pe_free(pe);
    ASSERT_TRUE(sw_finish(w));
}

struct Found {
    int64_t total;
    std::vector<std::string> names;
    std::vector<uint64_t> values;
};

Found search_alpha(const std::string& dir) {
    Found f{-1, {}, {}};
    auto opened = index_open(dir);
    Index* r = opened.value_or(nullptr);
    if (!r) return f;
    Search_Result res;
    if (search(*r, "alpha", Search_Options{}, &res).empty()) {
        f.total = res.total;
        for (const Hit& h : res.hits) {
            f.names.push_back(h.name);
            f.values.push_back(h.value);
            EXPECT_EQ(h.flags & 16, 0) << h.name << ": the alias flag is not handed out";
            EXPECT_EQ(h.score, res.hits[0].score) << h.name << ": an alias scores as its primary";
        }
    }
    search_free(res);
    index_close(r);
    return f;
}

// Documents stored once under several names: the registry of a reader holds the aliases only
// and a writer's every keyed document; a search counts and lists each live alias of a hit; a
// writer sweeps the aliases whose primary is gone; deleting a primary hands its content to an
// alias of its key; an alias added in memory joins them at the commit.
TEST(Aliases, RegistrySearchSweepAndHandover) {
    Temp_Dir dir;
    const uint64_t k1 = 0x100, k2 = 0x200;
    // Segment 1: the primary of k1 and an orphan alias of k2; segment 2: two aliases of k1 and
    // an unkeyed document, which registers nothing.
    write_keyed_segment(dir.path + "/" + seg_file_name(1),
                        {{"primary", k1, 7, 10}, {"orphan", k2 | 1, 7, 20}});
    write_keyed_segment(
        dir.path + "/" + seg_file_name(2),
        {{"alias-b", k1 | 1, 7, 30}, {"alias-a", k1 | 1, 7, 40}, {"plain", 0, 0, 50}});
    put(dir.path + "/MANIFEST", sealed("KFCIDX 3\ngen 1\nnext 3\nlangs 0\nseg 1 0\nseg 2 0\n"));

    {
        auto opened = index_open(dir.path);
        Index* r = opened.value_or(nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->registry.nodes.size(), 3u) << "a reader registers aliases only";
        EXPECT_EQ(r->registry.aliases, 3);
        EXPECT_EQ(r->registry.registered.size(), 2u);
        index_close(r);
    }
    Found f = search_alpha(dir.path);
    EXPECT_EQ(f.total, 4) << "the primary with its two aliases, and plain";
    EXPECT_EQ(f.names, (std::vector<std::string>{"alias-a", "alias-b", "plain", "primary"}));

    // The writer's open sweeps the orphan; it reaches disk with the commit.
    Index* w = index_open_writer(dir.path);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->registry.nodes.size(), 4u) << "a writer registers primaries too";
    EXPECT_TRUE(name_is_live(*w, {k1, 7}));
    EXPECT_TRUE(name_is_live(*w, {k1 | 1, 7})) << "the alias bit is no part of the key";
    EXPECT_FALSE(name_is_live(*w, {k2, 7})) << "only an alias carried k2";
    ASSERT_TRUE(index_commit(*w)) << w->last_error;
    EXPECT_EQ(live_names(dir.path),
              (std::multiset<std::string>{"alias-a", "alias-b", "plain", "primary"}));

    // Deleting the primary: its content lives on under the newest alias's name, value and
    // time, and that alias document goes.
    {
        std::lock_guard<std::mutex> g(w->mutex);
        index_delete_name(*w, "primary");
    }
    ASSERT_TRUE(index_commit(*w)) << w->last_error;
    EXPECT_TRUE(name_is_live(*w, {k1, 7})) << "under its new name";
    EXPECT_EQ(live_names(dir.path), (std::multiset<std::string>{"alias-a", "alias-b", "plain"}));
    f = search_alpha(dir.path);
    EXPECT_EQ(f.total, 3);
    EXPECT_EQ(f.names, (std::vector<std::string>{"alias-a", "alias-b", "plain"}));
    ASSERT_EQ(f.values.size(), 3u);
    EXPECT_EQ(f.values[0], 40u) << "the primary now carries the alias's value";

    // An alias added in memory is written with its key's alias bit and no text.
    {
        std::lock_guard<std::mutex> g(w->mutex);
        ASSERT_TRUE(ms_add_alias(w->mem, "alias-c", 60, 61, 0, Lang::None, {k1, 7}));
    }
    ASSERT_TRUE(index_commit(*w)) << w->last_error;
    index_close(w);
    f = search_alpha(dir.path);
    EXPECT_EQ(f.total, 4);
    EXPECT_EQ(f.names, (std::vector<std::string>{"alias-a", "alias-b", "alias-c", "plain"}));

    // A writer opened again keeps the surviving alias: its primary is live.
    w = index_open_writer(dir.path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(index_commit(*w));
    index_close(w);
    EXPECT_EQ(live_names(dir.path),
              (std::multiset<std::string>{"alias-a", "alias-b", "alias-c", "plain"}));
}

} // namespace
} // namespace content
