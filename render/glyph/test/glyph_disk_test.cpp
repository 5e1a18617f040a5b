// Glyph files: what readers index, how writers cover torn tails and stay within their limits,
// concurrent writers in several processes, and face identities.
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/bytes.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "kivopdf/pdf/truetype.h"
#include "render/glyph/glyph_disk.h"
#include "test/support/scratch.h"

namespace {

using Buf = std::vector<uint8_t>;

Buf header(uint32_t id, int w, int h, bool empty = false, float first = 0.25f) {
    Buf b(32, 0);
    base::store_le32(&b[0], id);
    base::store_le16(&b[4], uint16_t(w));
    base::store_le16(&b[6], uint16_t(h));
    for (int i = 0; i < 5; ++i) {
        float f = i == 0 ? first : 0.5f + i;
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        base::store_le32(&b[8 + 4 * i], bits);
    }
    b[28] = empty;
    return b;
}

Buf entry(uint32_t id, int w, int h, uint8_t fill) {
    Buf b = header(id, w, h);
    b.resize(32 + size_t(w * h * 4), fill);
    return b;
}

void write_file(const std::string& path, const Buf& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
}

Buf file_with(std::initializer_list<Buf> entries) {
    Buf f(render::disk_magic, render::disk_magic + 8);
    for (const Buf& e : entries) f.insert(f.end(), e.begin(), e.end());
    return f;
}

int64_t size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

msdf::Glyph_Bitmap bitmap(Buf& pixels, int w, int h) {
    pixels.assign(size_t(w * h * 4), 0x5A);
    msdf::Glyph_Bitmap b;
    b.width = w, b.height = h, b.pixels = pixels.data();
    b.left = -0.1, b.bottom = -0.2, b.right = 1.1, b.top = 0.9, b.range = 4;
    b.empty = false;
    return b;
}

struct Disk : ::testing::Test {
    kivo_test::Temp_Dir dir;
    std::string path(uint64_t id = 7) { return render::disk_path(dir.path, false, id); }
    render::Disk_Font* open(uint64_t id = 7) { return render::disk_font_open(dir.path, false, id); }
};

TEST_F(Disk, ReadersIndexCompleteEntriesOnly) {
    struct Case {
        const char* what;
        Buf file;
        bool broken;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"magic only", file_with({}), false, {}},
        {"seven bytes", Buf(render::disk_magic, render::disk_magic + 7), false, {}},
        {"wrong magic", Buf{'K', 'A', 'M', 'S', 'D', 'F', '0', '2'}, true, {}},
        {"two entries and an empty one",
         file_with({entry(1, 2, 3, 9), entry(2, 1, 1, 8), header(3, 0, 0, true)}),
         false,
         {1, 2, 3}},
        {"a cut last entry",
         [] {
             Buf f = file_with({entry(1, 2, 2, 1), entry(2, 4, 4, 2)});
             f.resize(f.size() - 5);
             return f;
         }(),
         false,
         {1}},
        {"a filler is skipped",
         file_with({header(0xFFFFFFFF, 0, 0, true), entry(4, 1, 1, 0)}),
         false,
         {4}},
        {"width 1024", file_with({entry(1, 1, 1, 0), header(2, 1024, 1)}), true, {}},
        {"width 0 without the empty flag", file_with({header(2, 0, 1)}), true, {}},
        {"a NaN bound", file_with({header(2, 1, 1, false, NAN)}), true, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path(), c.file);
        render::Disk_Font* df = open();
        EXPECT_EQ(render::disk_refresh(df), c.broken);
        if (!c.broken) {
            std::vector<uint32_t> ids;
            for (auto& [id, e] : df->index) ids.push_back(id);
            std::sort(ids.begin(), ids.end());
            EXPECT_EQ(ids, c.ids);
        }
        render::disk_font_close(df);
    }
}

TEST_F(Disk, LaterEntryWinsAndPixelsAreTheFilesBytes) {
    write_file(path(), file_with({entry(5, 1, 1, 0x11), entry(5, 2, 1, 0x22)}));
    render::Disk_Font* df = open();
    ASSERT_FALSE(render::disk_refresh(df));
    ASSERT_EQ(df->index.size(), 1u);
    const render::Disk_Entry& e = df->index[5];
    EXPECT_EQ(e.width, 2);
    EXPECT_EQ(render::disk_pixels(df, e)[0], 0x22);
    render::disk_font_close(df);
}

TEST_F(Disk, WritersCoverTornTailsWithFillers) {
    struct Case {
        int64_t tail;
        int64_t filler_span; // bytes the filler takes
    } cases[] = {{1, 32}, {32, 32}, {33, 36}, {32 + 4 * 1024, 32 + 1023 * 2 * 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        Buf f = file_with({entry(1, 2, 2, 1)});
        int64_t good = int64_t(f.size());
        Buf torn = entry(2, 40, 40, 0x33); // what a writer that stopped part-way leaves
        f.insert(f.end(), torn.begin(), torn.begin() + c.tail);
        write_file(path(), f);
        render::Disk_Font* df = open();
        ASSERT_FALSE(render::disk_refresh(df));
        Buf px;
        render::disk_add(df, 9, bitmap(px, 3, 2));
        ASSERT_TRUE(render::disk_writable(df));
        ASSERT_TRUE(render::disk_try_lock(df));
        render::Disk_Write w = render::disk_cover_tail(df);
        render::disk_unlock(df);
        EXPECT_TRUE(w.ok);
        EXPECT_FALSE(w.broken);
        EXPECT_EQ(size_of(path()), good + c.filler_span + 32 + 3 * 2 * 4);
        render::disk_font_close(df);
        // A fresh reader finds the old entry and the new one, and no filler.
        df = open();
        ASSERT_FALSE(render::disk_refresh(df));
        EXPECT_EQ(df->index.size(), 2u);
        EXPECT_EQ(df->index.count(9), 1u);
        EXPECT_EQ(df->index[9].width, 3);
        render::disk_font_close(df);
    }
}

TEST_F(Disk, NewFilesAreMadePrivateAndLinksAreRefused) {
    render::Disk_Font* df = open();
    EXPECT_FALSE(render::disk_refresh(df)); // no file yet: nothing indexed, not broken
    Buf px;
    render::disk_add(df, 1, bitmap(px, 1, 1));
    ASSERT_TRUE(render::disk_writable(df));
    ASSERT_TRUE(render::disk_try_lock(df));
    EXPECT_TRUE(render::disk_cover_tail(df).ok);
    render::disk_unlock(df);
    render::disk_font_close(df);
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(size_of(path()), 8 + 32 + 4);
    // A link planted at a glyph file's name is neither read nor written through.
    std::string target = dir.path + "/elsewhere";
    write_file(target, file_with({entry(1, 1, 1, 0)}));
    ASSERT_EQ(symlink(target.c_str(), path(8).c_str()), 0);
    df = open(8);
    EXPECT_FALSE(render::disk_refresh(df));
    EXPECT_TRUE(df->index.empty());
    EXPECT_FALSE(render::disk_writable(df));
    render::disk_font_close(df);
}

TEST_F(Disk, SizeLimitDisablesButKeepsWhatIsThere) {
    // Entries of 1023 x 1023 (sparse: only headers written) up to just under the limit.
    int fd = ::open(path().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, render::disk_magic, 8, 0), 8);
    int64_t at = 8, span = 32 + 1023 * 1023 * 4;
    uint32_t id = 0;
    while (at + span < render::disk_max_file) {
        Buf h = header(id++, 1023, 1023);
        ASSERT_EQ(pwrite(fd, h.data(), 32, at), 32);
        at += span;
    }
    int rows = int((render::disk_max_file - at - 32) / (4 * 1023)); // within 4 KiB of the limit
    Buf last = header(id++, 1023, rows);
    ASSERT_EQ(pwrite(fd, last.data(), 32, at), 32);
    at += 32 + 1023 * rows * 4;
    ASSERT_EQ(ftruncate(fd, at), 0);
    close(fd);
    render::Disk_Font* df = open();
    ASSERT_FALSE(render::disk_refresh(df));
    EXPECT_EQ(int64_t(df->index.size()), int64_t(id));
    Buf px;
    render::disk_add(df, 999, bitmap(px, 40, 40));
    ASSERT_TRUE(render::disk_writable(df));
    render::Disk_Write w = render::disk_cover_tail(df);
    EXPECT_FALSE(w.ok);
    EXPECT_TRUE(df->disabled);
    EXPECT_EQ(size_of(path()), at);
    EXPECT_EQ(int64_t(df->index.size()), int64_t(id));
    render::disk_font_close(df);
}

TEST_F(Disk, FourProcessesAppendingLoseNoEntry) {
    const int writers = 4, per_writer = 40;
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < per_writer; ++i) {
                render::Disk_Font* df = render::disk_font_open(dir.path, false, 7);
                render::disk_refresh(df);
                Buf px;
                render::disk_add(df, uint32_t(w * 1000 + i), bitmap(px, 1 + i % 5, 2));
                if (!render::disk_writable(df) || df->disabled) _exit(2);
                while (!render::disk_try_lock(df)) usleep(100);
                render::Disk_Write r = render::disk_cover_tail(df);
                render::disk_unlock(df);
                render::disk_font_close(df);
                if (!r.ok) _exit(3);
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    render::Disk_Font* df = open();
    ASSERT_FALSE(render::disk_refresh(df));
    EXPECT_EQ(df->index.size(), size_t(writers * per_writer));
    EXPECT_EQ(df->scanned, size_of(path()));
    render::disk_font_close(df);
}

TEST(DiskIdentity, SameBytesAndMatrixShareAFile) {
    auto bytes = pdf::font_file_read("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(bytes);
    pdf::TT_Font* tt1 = pdf::tt_parse(*bytes).value_or(nullptr);
    pdf::TT_Font* tt2 = pdf::tt_parse(*bytes).value_or(nullptr);
    pdf::Font* a = pdf::font_from_tt(tt1);
    pdf::Font* b = pdf::font_from_tt(tt2);
    pdf::Font* c = pdf::font_from_tt(tt2);
    c->glyph_matrix[0] *= 2;
    uint64_t ia = render::face_identity(a), ib = render::face_identity(b);
    EXPECT_NE(ia, 0u);
    EXPECT_EQ(ia, ib);
    EXPECT_NE(render::face_identity(c), ia);
    EXPECT_EQ(render::face_identity(a), ia); // kept
    pdf::Font* none = pdf::font_from_tt(tt1);
    none->program = pdf::Font_Program::None;
    EXPECT_EQ(render::face_identity(none), 0u);
    render::Disk_Store store;
    store.folder = "/nonexistent-folder";
    EXPECT_EQ(render::disk_font(&store, render::Face::of(none)), nullptr);
    // The own folder's names carry the settings hash: KAMSDF01|1|48|4|160|8|16384.
    uint32_t h = 0x811C9DC5u;
    for (char ch : std::string("KAMSDF01|1|48|4|160|8|16384")) h = (h ^ uint8_t(ch)) * 16777619u;
    char want[64];
    std::snprintf(want, sizeof want, "/d/%016llx-%08x.msdf", (unsigned long long)ia, h);
    EXPECT_EQ(render::disk_path("/d", true, ia), want);
    for (pdf::Font* f : {a, b, c, none}) pdf::font_free(f);
    pdf::tt_free(tt1);
    pdf::tt_free(tt2);
}

} // namespace
