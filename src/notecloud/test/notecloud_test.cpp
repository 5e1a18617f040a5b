// The notepad between two computers of one account against the loopback service: a note written
// on one shows on the other sealed at rest, an edit comes back, both editing one note keeps the
// later edit and the other as a conflict copy on both, a deletion reaches the other, and another
// computer's new version asks for a round. Without the service: what a scan makes of the folder
// and which names a record may give a file.
#include "src/notecloud/notecloud.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "base/base64.h"
#include "kivocloud/notesync.h"
#include "kivocloud/test/home.h"

namespace notecloud {
namespace {

using namespace kivocloud::test_home;

void set_time(const std::string& path, int64_t ms) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = ms / 1000;
    t[0].tv_nsec = t[1].tv_nsec = (ms % 1000) * 1000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

std::string text_of(const std::string& folder, const std::string& name) {
    std::string t;
    if (!note_read(folder, folder + "/" + name + ".md", &t)) return "<none>";
    return t;
}

// A computer's notepad sync over its home.
struct Side {
    Home& home;
    std::string notes, state;
    Note_Cloud nc;
    int64_t mono = 0;
    explicit Side(Home& h) : home(h), notes(h.dir.path + "/notes"), state(h.dir.path + "/nc") {
        ::mkdir(notes.c_str(), 0700);
        ::mkdir(state.c_str(), 0700);
        nc_begin(nc, &h.account, notes, state);
    }
    ~Side() {
        if (home.started) kivocloud::client_stop(&home.client, nullptr);
        home.started = false;
        nc_end(nc);
    }
    void write(const std::string& name, const std::string& text, int64_t ms) {
        ASSERT_TRUE(note_write(notes, notes + "/" + name + ".md", text));
        set_time(notes + "/" + name + ".md", ms);
    }
    // A look at the folder begun after the last change and taken, as the 3 s look takes one,
    // before the clock moves on (no round begins meanwhile: the sync is off while it settles).
    void look() {
        nc.file.mode = 0;
        auto settle = [&] {
            while (nc.scan) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                nc_tick(nc, mono);
            }
        };
        settle();
        nc_tick(nc, mono += 3'000'000'000);
        settle();
        nc.file.mode = 1;
    }
    // Looks (unless told not to: a look taken before is the last), lets the edit settle on the
    // service's clock, and runs one round to its end (or, with until_begun, only until it has
    // begun).
    bool round(Service& svc, bool until_sealing = false, bool until_begun = false,
               bool look_first = true) {
        const int64_t before = nc.file.rounds;
        if (look_first) look();
        svc.advance(6);
        if (until_sealing) // the answer to "doc.info" started the worker that seals
            return home.pump(
                [&] { return nc.file.worker != nullptr || (nc_tick(nc, mono), false); });
        if (until_begun)
            return home.pump([&] { return nc.in_round || (nc_tick(nc, mono), false); });
        return home.pump([&] {
            nc_tick(nc, mono += 3'000'000'000);
            return nc.file.rounds > before && !nc.in_round;
        });
    }
    // A round asked for at once, as `ctl notepad-cloud take` asks for it.
    bool take(Service& svc, bool look_first = true) {
        nc.file.changed = true;
        return round(svc, false, false, look_first);
    }
    // What the service's "doc.updated" for this document says after another computer's round.
    void updated(int64_t version) {
        uint8_t id[16], key[32];
        ASSERT_TRUE(kivocloud::file_derive(home.account, doc_kind, id, key));
        std::string data = "{\"doc_id\":\"" +
                           base::base64_encode(std::string_view((const char*)id, 16)) +
                           "\",\"version\":" + std::to_string(version) + "}";
        nc_event(nc, "doc.updated", data);
    }
};

TEST(NoteCloud, TwoComputersKeepTheNotepadInStep) {
    Service svc;
    Home a(svc.server, &svc.clock, "alpha"), b(svc.server, &svc.clock, "beta");
    shared_account(svc, a, b, "notes@example.org");
    Side sa(a), sb(b);
    sa.write("Plan", "# Plan\n- milk\n", 1'700'000'000'000);
    sa.write("Trip", "passport", 1'700'000'001'000);
    ASSERT_TRUE(sa.round(svc));
    EXPECT_EQ(sa.nc.file.status, "");
    // The other computer's first round brings both, sealed at rest, with their times.
    ASSERT_TRUE(sb.round(svc));
    EXPECT_EQ(text_of(sb.notes, "Plan"), "# Plan\n- milk\n");
    EXPECT_EQ(text_of(sb.notes, "Trip"), "passport");
    auto raw = base::read_file(sb.notes + "/Plan.md", 1 << 16);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->find("milk"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat((sb.notes + "/Trip.md").c_str(), &st), 0);
    EXPECT_EQ(int64_t(st.st_mtim.tv_sec), 1'700'000'001);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An edit on beta reaches alpha once the service tells it of the new version.
    sb.write("Plan", "# Plan\n- milk\n- eggs\n", 1'700'000'100'000);
    ASSERT_TRUE(sb.round(svc));
    sa.updated(sb.nc.file.known_version);
    EXPECT_TRUE(sa.nc.file.changed);
    ASSERT_TRUE(sa.round(svc));
    EXPECT_EQ(text_of(sa.notes, "Plan"), "# Plan\n- milk\n- eggs\n");

    // Both edit the plan: the later edit (alpha's) wins everywhere; beta's text stays as a
    // conflict copy, which reaches alpha in turn.
    sb.write("Plan", "beta's plan", 1'700'000'200'000);
    sa.write("Plan", "alpha's plan", 1'700'000'300'000);
    ASSERT_TRUE(sa.round(svc));
    sb.updated(sa.nc.file.known_version);
    ASSERT_TRUE(sb.round(svc));
    EXPECT_EQ(text_of(sb.notes, "Plan"), "alpha's plan");
    EXPECT_EQ(text_of(sb.notes, "Plan (conflict)"), "beta's plan");
    ASSERT_TRUE(sb.round(svc)); // the copy goes out
    sa.updated(sb.nc.file.known_version);
    ASSERT_TRUE(sa.round(svc));
    EXPECT_EQ(text_of(sa.notes, "Plan"), "alpha's plan");
    EXPECT_EQ(text_of(sa.notes, "Plan (conflict)"), "beta's plan");

    // A note deleted on alpha goes on beta.
    ASSERT_EQ(::unlink((sa.notes + "/Trip.md").c_str()), 0);
    ASSERT_TRUE(sa.round(svc));
    sb.updated(sa.nc.file.known_version);
    ASSERT_TRUE(sb.round(svc));
    EXPECT_EQ(text_of(sb.notes, "Trip"), "<none>");
    EXPECT_EQ(sa.nc.file.status, "");
    EXPECT_EQ(sb.nc.file.status, "");
    // The last document survives a restart, so the deletion is not undone by a fresh scan.
    Note_Cloud again;
    nc_begin(again, &b.account, sb.notes, sb.state);
    EXPECT_EQ(again.last, sb.nc.last);
    EXPECT_NE(again.last.find("\"key\":\"Trip\",\"t\":1700000001001,\"del\":true"),
              std::string::npos);
    nc_end(again);
    // Ending while a round seals (the client stopped first, as the program ends): the round is
    // freed and nothing more is asked of the service.
    sa.write("Big", std::string(1 << 20, 'x'), 1'700'000'400'000);
    ASSERT_TRUE(sa.round(svc, true));
}

// Every note of the folder by name, with its text.
std::map<std::string, std::string> notes_of(const std::string& folder) {
    std::map<std::string, std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string f = e->d_name;
            if (f.size() > 3 && f.ends_with(".md")) {
                const std::string name = f.substr(0, f.size() - 3);
                out[name] = text_of(folder, name);
            }
        }
        closedir(d);
    }
    return out;
}

// Concurrent edits of one note on the account's computers: edits of different lines merge (a
// note new on both too);
// otherwise, whichever edit is the newer and whichever computer's round comes first, the newer
// edit is "Notes" everywhere and the other edits' lines stay in the note's one conflict copy on
// every computer; a deletion against an edit loses no text. The folder looked at before the
// edit or after it, or the edit made while a round runs over the look before it, give the same
// notes: the edits' own times decide (also edits whose files' times are older than the text
// they replaced, which no merge of an older look may stamp newer).
TEST(NoteCloud, ConcurrentEditsLoseNoText) {
    // Look: the folder looked at (the 3 s look). Take_At_Once: a round asked for with no look
    // since the last, which must look again before it begins.
    enum What { Write, Remove, Round, Look, Take_At_Once, Edit_In_Round };
    struct Step {
        int who;
        What what;
        const char* text = "";
        int64_t ms = 0;
    };
    const int64_t t0 = 1'700'000'000'000;
    struct Case {
        const char* name;
        int computers;
        std::vector<Step> steps;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"the newer edit's round second",
         2,
         {{0, Write, "base", t0 - 5000},
          {0, Round},
          {1, Round},
          {0, Write, "X1", t0},
          {1, Write, "Y1", t0 + 1200},
          {0, Round},
          {1, Round},
          {0, Round}},
         {{"Notes", "Y1"}, {"Notes (conflict)", "X1"}}},
        {"the newer edit's round first",
         2,
         {{0, Write, "base", t0 - 5000},
          {0, Round},
          {1, Round},
          {0, Write, "X1", t0},
          {1, Write, "Y1", t0 + 1200},
          {1, Round},
          {0, Round},
          {1, Round}},
         {{"Notes", "Y1"}, {"Notes (conflict)", "X1"}}},
        {"three computers",
         3,
         {{0, Write, "base", t0 - 5000},
          {0, Round},
          {1, Round},
          {2, Round},
          {0, Write, "X1", t0},
          {1, Write, "Y1", t0 + 1000},
          {2, Write, "Z1", t0 + 2000},
          {0, Round},
          {1, Round},
          {2, Round}},
         // One conflict copy gathers the lines of both clashes.
         {{"Notes", "Z1"}, {"Notes (conflict)", "X1\nY1"}}},
        {"a note new on both",
         2,
         {{0, Write, "X1", t0}, {1, Write, "Y1", t0 + 1200}, {0, Round}, {1, Round}, {0, Round}},
         {{"Notes", "X1\nY1"}}},
        {"lines added at two places on two computers",
         2,
         {{0, Write, "one\ntwo\n", t0},
          {0, Round},
          {1, Round},
          {0, Write, "zero\none\ntwo\n", t0 + 1000},
          {1, Write, "one\ntwo\nthree\n", t0 + 2000},
          {0, Round},
          {1, Round}},
         {{"Notes", "zero\none\ntwo\nthree\n"}}},
        {"an edit during the other's round",
         2,
         {{0, Write, "base", t0},
          {0, Round},
          {1, Round},
          {0, Write, "A1", t0 + 5000},
          {0, Round},
          {1, Edit_In_Round, "B1", t0 + 6000}},
         {{"Notes", "B1"}, {"Notes (conflict)", "A1"}}},
        {"edits older than their base, looked at after them",
         2,
         {{0, Write, "base", t0},
          {0, Round},
          {1, Round},
          {0, Write, "X1", t0 - 60000},
          {1, Write, "Y1", t0 - 58800},
          {0, Round},
          {1, Round},
          {0, Round}},
         {{"Notes", "Y1"}, {"Notes (conflict)", "X1"}}},
        {"edits older than their base, looked at before them",
         2,
         {{0, Write, "base", t0},
          {0, Round},
          {1, Round},
          {1, Look},
          {0, Write, "X1", t0 - 60000},
          {1, Write, "Y1", t0 - 58800},
          {0, Round},
          {1, Take_At_Once},
          {0, Round}},
         {{"Notes", "Y1"}, {"Notes (conflict)", "X1"}}},
        {"an edit older than its base during the other's round",
         2,
         {{0, Write, "base", t0},
          {0, Round},
          {1, Round},
          {0, Write, "X1", t0 - 60000},
          {0, Round},
          {1, Edit_In_Round, "Y1", t0 - 58800}},
         {{"Notes", "Y1"}, {"Notes (conflict)", "X1"}}},
        {"lines added during the other's round",
         2,
         {{0, Write, "one\n", t0},
          {0, Round},
          {1, Round},
          {0, Write, "one\ntwo\n", t0 + 5000},
          {0, Round},
          {1, Edit_In_Round, "zero\none\n", t0 + 6000}},
         {{"Notes", "zero\none\ntwo\n"}}},
        {"an edit newer than a deletion",
         2,
         {{0, Write, "base", t0},
          {0, Round},
          {1, Round},
          {0, Remove},
          {1, Write, "edited", t0 + 9000},
          {0, Round},
          {1, Round}},
         {{"Notes", "edited"}}},
        {"a deletion newer than an edit",
         2,
         {{0, Write, "base", t0},
          {0, Round},
          {1, Round},
          {0, Remove},
          {1, Write, "edited", t0 - 500},
          {0, Round},
          {1, Round}},
         {{"Notes (conflict)", "edited"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Service svc;
        Home a(svc.server, &svc.clock, "alpha"), b(svc.server, &svc.clock, "beta"),
            third(svc.server, &svc.clock, "gamma");
        shared_account(svc, a, b, "notes@example.org");
        std::vector<std::unique_ptr<Side>> sides;
        sides.push_back(std::make_unique<Side>(a));
        sides.push_back(std::make_unique<Side>(b));
        if (c.computers == 3) {
            third.start();
            sign_in_to_code(third, svc.server, "notes@example.org", "notes@example.org");
            ASSERT_TRUE(third.note_is(kivocloud::Note::Signed_In_Open));
            sides.push_back(std::make_unique<Side>(third));
        }
        for (const Step& st : c.steps) {
            Side& s = *sides[size_t(st.who)];
            switch (st.what) {
            case Write: s.write("Notes", st.text, st.ms); break;
            case Remove: ASSERT_EQ(::unlink((s.notes + "/Notes.md").c_str()), 0); break;
            case Round: ASSERT_TRUE(s.take(svc)); break;
            case Look: s.look(); break;
            case Take_At_Once: ASSERT_TRUE(s.take(svc, false)); break;
            case Edit_In_Round: {
                s.nc.file.changed = true;
                ASSERT_TRUE(s.round(svc, false, true));
                s.write("Notes", st.text, st.ms);
                // The round ends with no look meanwhile: its merge, made without the edit, is
                // not taken, and the edit stays as it is.
                const int64_t rounds = s.nc.file.rounds;
                ASSERT_TRUE(s.home.pump([&] {
                    nc_tick(s.nc, s.mono);
                    return !s.nc.in_round;
                }));
                EXPECT_EQ(s.nc.file.rounds, rounds);
                EXPECT_EQ(text_of(s.notes, "Notes"), st.text);
                ASSERT_TRUE(s.take(svc));
                break;
            }
            }
        }
        // Rounds all round until nothing changes: every computer ends with the same notes.
        for (int pass = 0; pass < 2; pass++)
            for (auto& s : sides) ASSERT_TRUE(s->take(svc));
        for (size_t i = 0; i < sides.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(notes_of(sides[i]->notes), c.after);
            EXPECT_EQ(sides[i]->nc.file.status, "");
        }
    }
}

// A scan: notes by name with their file times and texts, a plain note put there by hand read as
// it is, a note gone since the last document deleted just after its time, another writer's
// records kept, and a note that does not read keeping its last record.
TEST(NoteCloud, ScanOfTheFolder) {
    kivo_test::Temp_Dir dir;
    const std::string f = dir.path;
    ASSERT_TRUE(note_write(f, f + "/Notes.md", "sealed text"));
    set_time(f + "/Notes.md", 5000);
    ASSERT_TRUE(base::write_file_atomic(f + "/Hand.md", "by hand", 0600));
    set_time(f + "/Hand.md", 6000);
    ASSERT_TRUE(base::write_file_atomic(f + "/.hidden.md", "x", 0600));
    ASSERT_TRUE(base::write_file_atomic(f + "/other.txt", "x", 0600));
    namespace ns = kivocloud::notesync;
    const std::string last = ns::line("n", "Gone", 100, false, {{"text", "\"old\""}}) + "\n" +
                             ns::line("m", "job-1", 7, false, {{"read", "true"}}) + "\n";
    EXPECT_EQ(nc_scan(f, last), "{\"k\":\"m\",\"key\":\"job-1\",\"t\":7,\"read\":true}\n"
                                "{\"k\":\"n\",\"key\":\"Gone\",\"t\":101,\"del\":true}\n"
                                "{\"k\":\"n\",\"key\":\"Hand\",\"t\":6000,\"text\":\"by hand\"}\n"
                                "{\"k\":\"n\",\"key\":\"Notes\",\"t\":5000,\"text\":\"sealed "
                                "text\"}\n");
    // A record naming a file outside the folder, or a hidden one, writes nothing.
    const std::string merged = ns::line("n", "../evil", 9, false, {{"text", "\"x\""}}) + "\n" +
                               ns::line("n", ".profile", 9, false, {{"text", "\"x\""}}) + "\n" +
                               ns::line("n", "New", 9000, false, {{"text", "\"fine\""}}) + "\n";
    Apply_Result r = nc_apply(f, merged, "");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(text_of(f, "New"), "fine");
    EXPECT_FALSE(exists(dir.path + "/../evil.md"));
    EXPECT_FALSE(exists(f + "/.profile.md"));
    struct Case {
        const char* name;
        bool ok;
    } names[] = {{"Plan", true},   {"Plan (conflict)", true},
                 {"a/b", false},   {"..", false},
                 {".x", false},    {"", false},
                 {"tab\t", false}, {"\xC3\xA9t\xC3\xA9", true},
                 {"\xC3", false}};
    for (const Case& c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_ok(c.name), c.ok);
    }
}

} // namespace
} // namespace notecloud
