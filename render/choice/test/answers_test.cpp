// Remembered answers of the GPU checks: the file refused when it is not ours or of another
// identity, the identity moving with every driver file and variable it depends on, and what a
// start does with each entry of its order.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "render/choice/answers.h"

using namespace renderchoice;

namespace {

// Tests the remembered GPU answers from text to decision: the text is written and parsed under a
// key, sent through a real file, keyed by an identity built from driver files and variables, and
// finally turned into a start step for each entry of a plan. Dir gives a case its own temporary
// folder, removed at the end of the scope, so changes to files do not leak between cases. The
// answers made by both are indexed by back end, 0 for Vulkan and 1 for OpenGL; an entry counts
// only when known, and an empty reason then means usable.
struct Dir {
    std::string path;
    Dir() {
        // mkdtemp replaces the X's in place, so this has to be a writable array. The finished name
        // is copied into path before the array goes out of scope.
        char tmpl[] = "/tmp/kivo-answers-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    // The temporary stream truncates an old file and closes at the end of the statement, so the
    // next call already reads the new text.
    void put(const std::string& name, const std::string& text) const {
        std::ofstream(path + "/" + name) << text;
    }
};

// Null and "" differ: null leaves the entry unknown, "" makes it known and usable. both("",
// nullptr) therefore answers for Vulkan only.
Answers both(const char* vk, const char* gl) {
    Answers a;
    if (vk) a.known[0] = true, a.reason[0] = vk;
    if (gl) a.known[1] = true, a.reason[1] = gl;
    return a;
}

} // namespace

TEST(Answers, FileIsReadBackOnlyForItsOwnKey) {
    // The leading zero digit matters: the key line must be padded to 16 digits, not start at 1.
    const uint64_t key = 0x0123456789abcdefull;
    const std::string good = answers_text(key, both("", "the OpenGL driver is a software one"));
    EXPECT_EQ(good, "kivoterm renderer answers 1\nkey 0123456789abcdef\n0\t\n1\tthe OpenGL "
                    "driver is a software one\n");
    // The refused texts are mostly one step away from a valid one. "cut short" loses "ne" and the
    // final line end, so a half-written file must not pass with a shortened reason.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"as written", good, true},
        {"another identity", answers_text(key + 1, both("", "")), false},
        {"wrong header", "kivoterm renderer answers 2\nkey 0123456789abcdef\n0\t\n", false},
        {"cut short", good.substr(0, good.size() - 3), false},
        {"unknown back end", "kivoterm renderer answers 1\nkey 0123456789abcdef\n2\t\n", false},
        {"twice the same", "kivoterm renderer answers 1\nkey 0123456789abcdef\n0\t\n0\tx\n", false},
        {"no tab", "kivoterm renderer answers 1\nkey 0123456789abcdef\n0 usable\n", false},
        {"too long", good + std::string(answers_max_bytes, 'x') + "\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand, so a refusal that merely left the output untouched would fail the
        // check below.
        Answers a = both("stale", "stale");
        EXPECT_EQ(answers_parse(c.text, key, &a), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(a.known[0] || a.known[1]) << "a refused file answers nothing";
            continue;
        }
        EXPECT_TRUE(a.known[0] && a.known[1]);
        EXPECT_EQ(a.reason[0], "");
        EXPECT_EQ(a.reason[1], "the OpenGL driver is a software one");
    }
}

TEST(Answers, WrittenThroughARenameAndReadBack) {
    Dir d;
    std::string path = d.path + "/" + answers_file;
    Answers a = both("line one\nline two", nullptr); // a reason never breaks the format
    // The reads below depend on this file, so the test stops here if it was not written.
    ASSERT_TRUE(answers_write(path, 7, a));
    Answers back = answers_read(path, 7);
    EXPECT_TRUE(back.known[0]);
    // An unknown entry must come back unknown; read as an empty reason it would pass for a usable
    // OpenGL.
    EXPECT_FALSE(back.known[1]);
    EXPECT_EQ(back.reason[0], "line one line two");
    // A wrong key and a missing file look the same to the caller: no known answers.
    EXPECT_FALSE(answers_read(path, 8).known[0]);
    EXPECT_FALSE(answers_read(d.path + "/none", 7).known[0]);
    // Writing needs a path and an existing parent folder; otherwise it returns false.
    EXPECT_FALSE(answers_write("", 7, a));
    EXPECT_FALSE(answers_write(d.path + "/no/such/folder/file", 7, a));
}

TEST(Answers, IdentityMovesWithWhatTheChecksDependOn) {
    Dir icd, lib, dri;
    // The two manifests cover both ways of naming a driver: a bare name, looked up in the library
    // folders, and a full path.
    icd.put("a_icd.json", "{\"ICD\": {\"library_path\": \"libdrv.so\"}}");
    icd.put("b_icd.json", "{\"ICD\": {\"library_path\": \"" + lib.path + "/abs.so\"}}");
    icd.put("notes.txt", "not a manifest");
    lib.put("libdrv.so", "driver");
    lib.put("abs.so", "driver");
    lib.put("libvulkan.so.1", "loader");
    Identity_Sources s;
    s.program = "kivoterm 1";
    // The second folder does not exist, which must not stop the identity from being made.
    s.dirs = {icd.path, icd.path + "/missing"};
    s.libs = {lib.path};
    s.names = {"libvulkan.so.1"};
    s.nodes = {dri.path};
    s.env = {"KIVO_ANSWERS_TEST_VAR"};
    unsetenv("KIVO_ANSWERS_TEST_VAR");
    const std::string base = identity_text(s);
    // Without this a later start could never match the key it stored itself.
    EXPECT_EQ(identity_text(s), base) << "the same files give the same identity";
    EXPECT_NE(base.find("libdrv.so"), std::string::npos) << base;
    EXPECT_NE(base.find("abs.so"), std::string::npos) << base;
    EXPECT_EQ(base.find("notes.txt"), std::string::npos) << base;

    // The lambdas capture nothing, so they convert to plain function pointers and reach the case's
    // folders only through the parameters.
    struct Case {
        const char* name;
        void (*change)(Dir& icd, Dir& lib, Dir& dri, Identity_Sources& s);
    } cases[] = {
        {"a driver library replaced",
         [](Dir&, Dir& lib, Dir&, Identity_Sources&) { lib.put("libdrv.so", "driver 2.0"); }},
        {"a library named by its full path",
         [](Dir&, Dir& lib, Dir&, Identity_Sources&) { lib.put("abs.so", "new"); }},
        {"the loader replaced",
         [](Dir&, Dir& lib, Dir&, Identity_Sources&) { lib.put("libvulkan.so.1", "loader 2"); }},
        {"a manifest added",
         [](Dir& icd, Dir&, Dir&, Identity_Sources&) { icd.put("c_icd.json", "{}"); }},
        {"a manifest removed",
         [](Dir& icd, Dir&, Dir&, Identity_Sources&) {
             unlink((icd.path + "/a_icd.json").c_str());
         }},
        {"a GPU device node",
         [](Dir&, Dir&, Dir& dri, Identity_Sources&) { dri.put("renderD128", ""); }},
        {"a variable the drivers read",
         [](Dir&, Dir&, Dir&, Identity_Sources&) { setenv("KIVO_ANSWERS_TEST_VAR", "1", 1); }},
        {"another program",
         [](Dir&, Dir&, Dir&, Identity_Sources& s) { s.program = "kivoterm 2"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh folders, so one change cannot hide the next. Their paths differ
        // from those in base, which is why a new text is taken before the change.
        Dir i2, l2, d2;
        i2.put("a_icd.json", "{\"ICD\": {\"library_path\": \"libdrv.so\"}}");
        i2.put("b_icd.json", "{\"ICD\": {\"library_path\": \"" + l2.path + "/abs.so\"}}");
        l2.put("libdrv.so", "driver");
        l2.put("abs.so", "driver");
        l2.put("libvulkan.so.1", "loader");
        // Program, library names and variables are kept from s; only the folders are swapped.
        Identity_Sources t = s;
        t.dirs = {i2.path};
        t.libs = {l2.path};
        t.nodes = {d2.path};
        const std::string before = identity_text(t);
        // File times are compared to the nanosecond; a rewrite in the same tick still moves
        // the size or the inode in the cases above.
        c.change(i2, l2, d2, t);
        EXPECT_NE(identity_text(t), before);
        // The key is what the answers file holds, so a changed text has to reach it as well.
        EXPECT_NE(identity_key(identity_text(t)), identity_key(before));
        // One case sets this variable; left set, it would already be part of the next case's
        // starting identity.
        unsetenv("KIVO_ANSWERS_TEST_VAR");
    }
}

TEST(Answers, StartStepsFollowTheAnswers) {
    // Fills only the choice, the order and the count, the rest keeping its defaults. The order
    // array holds four entries at most.
    auto plan_of = [](Choice c, std::vector<Backend> order) {
        Plan p;
        p.choice = c;
        for (Backend b : order) p.order[p.count++] = b;
        return p;
    };
    using B = Backend;
    using S = Step;
    const Plan automatic = plan_of(Choice::Automatic, {B::Vulkan, B::OpenGL, B::Software});
    const Plan named_vk = plan_of(Choice::Vulkan, {B::Vulkan, B::OpenGL, B::Software});
    const Plan named_gl = plan_of(Choice::OpenGL, {B::OpenGL, B::Vulkan, B::Software});
    const Plan cpu = plan_of(Choice::Software, {B::Software, B::Vulkan, B::OpenGL});
    // The shape a plan has once Vulkan is left out: OpenGL moves to index 0 of the order but keeps
    // index 1 in the answers.
    const Plan vk_left_out = plan_of(Choice::Automatic, {B::OpenGL, B::Software});
    const char* software = "the Vulkan device is a software one (the CPU renderer is faster)";
    struct Case {
        const char* name;
        const Plan* plan;
        Answers answers;
        // Step i belongs to order[i]. With the automatic choice one missing answer sends both GPU
        // back ends to Check, even the one already answered. A named back end in first place
        // starts despite a refusal, while the unanswered one behind it is still checked.
        std::vector<S> steps;
    } cases[] = {
        {"no answers: checked in the child", &automatic, {}, {S::Check, S::Check, S::Cpu}},
        {"one answer missing", &automatic, both("", nullptr), {S::Check, S::Check, S::Cpu}},
        {"a hardware device wins", &automatic, both("", ""), {S::Start, S::Start, S::Cpu}},
        {"software Vulkan refused, OpenGL draws",
         &automatic,
         both(software, ""),
         {S::Refused, S::Start, S::Cpu}},
        {"both refused", &automatic, both(software, "x"), {S::Refused, S::Refused, S::Cpu}},
        {"named Vulkan starts whatever the answers",
         &named_vk,
         both(software, nullptr),
         {S::Start, S::Check, S::Cpu}},
        {"named OpenGL, Vulkan answered", &named_gl, both("", "x"), {S::Start, S::Start, S::Cpu}},
        {"the CPU renderer first", &cpu, {}, {S::Cpu, S::Check, S::Check}},
        {"a back end left out needs no answer",
         &vk_left_out,
         both(nullptr, ""),
         {S::Start, S::Cpu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<S> got;
        for (int64_t i = 0; i < c.plan->count; ++i)
            got.push_back(start_step(*c.plan, i, c.answers));
        // Comparing whole vectors also catches a step too many or too few.
        EXPECT_EQ(got, c.steps);
    }
    // Metal has no step of its own, and index 5 lies past the three entries of the automatic plan;
    // both give Skip.
    Plan metal = plan_of(Choice::Metal, {B::Metal});
    EXPECT_EQ(start_step(metal, 0, {}), S::Skip);
    EXPECT_EQ(start_step(automatic, 5, {}), S::Skip);
}
