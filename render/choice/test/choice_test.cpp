// Renderer choice: names, the plan's order from setting and environment, the crash-guard
// markers (left out after a crash, not after SIGTERM), attempts and the texts made of them.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "render/choice/choice.h"
#include "test/support/scratch.h"

using namespace renderchoice;

namespace {

// Follows a renderer choice from text to message. Setting and environment strings go through plan,
// which also reads the marker files of a folder; failed and started then record attempts in the
// same Plan, and the text functions read it. An empty folder name keeps the markers out of a test,
// while Dir supplies a temporary folder for those that need them. Order matters with markers:
// reading them folds a leftover start into the crashed file, so a later call in the same folder
// sees what an earlier one wrote.
struct Dir {
    std::string path;
    Dir() {
        char tmpl[] = "/tmp/kivo-choice-XXXXXX";
        path = mkdtemp(tmpl);
    }
    // rm does not follow symbolic links, so a marker linked to a device would lose only the link.
    ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    // An empty text still creates the file, which the empty-marker cases rely on.
    void put(const char* name, const std::string& text) const {
        std::ofstream(path + "/" + name) << text;
    }
    // access follows symbolic links, so a link counts as present only while its target exists.
    bool has(const char* name) const { return access((path + "/" + name).c_str(), F_OK) == 0; }
    // A missing file reads as an empty string, so absence has to be checked with has.
    std::string get(const char* name) const {
        std::ifstream in(path + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

using Env = kivo_test::Env_Scope;

// Only the first count entries mean anything; the unused rest of the array holds zero, which is
// Vulkan.
std::string order(const Plan& p) {
    std::string s;
    for (int64_t i = 0; i < p.count; ++i)
        s += std::string(s.empty() ? "" : ",") + backend_name(p.order[i]);
    return s;
}

} // namespace

TEST(RenderChoice, Parse) {
    // The two byte sequences around "soft" are the UTF-8 no-break space and ideographic space, so
    // trimming has to know more than ASCII blanks. A space inside a word is kept, which makes
    // "open gl" unknown.
    struct Case {
        const char* text;
        bool ok;
        Choice choice;
    } cases[] = {
        {"", true, Choice::Automatic},
        {"auto", true, Choice::Automatic},
        {"Automatic", true, Choice::Automatic},
        {"VK", true, Choice::Vulkan},
        {"gpu", true, Choice::Vulkan},
        {"  OpenGL ", true, Choice::OpenGL},
        {"gles", true, Choice::OpenGL},
        {"\xC2\xA0soft\xE3\x80\x80", true, Choice::Software},
        {"cpu", true, Choice::Software},
        {"mtl", true, Choice::Metal},
        {"direct3d", false, Choice::Automatic},
        {"open gl", false, Choice::Automatic},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = backend_parse(c.text);
        EXPECT_EQ(p.ok, c.ok);
        // After a failed parse only the flag counts.
        if (c.ok) { EXPECT_EQ(p.choice, c.choice); }
    }
    // One name per line, in any case and with blanks around it; an unknown line is skipped without
    // spoiling the others. The result is 1 | 4 = 5.
    EXPECT_EQ(parse_names("vulkan\n  SOFTWARE \nnonsense\n"),
              backend_bit(Backend::Vulkan) | backend_bit(Backend::Software));
    EXPECT_EQ(crashed_text(0), "");
    EXPECT_EQ(crashed_text(backend_bit(Backend::Vulkan) | backend_bit(Backend::OpenGL)),
              "Vulkan and OpenGL");
}

TEST(RenderChoice, PlanFromSettingAndEnvironment) {
    // The CPU override beats KIVO_RENDERER, and the environment beats the setting. An unknown name
    // falls through to the next source, as "bogus" does to "gl". The chosen back end moves to the
    // front and the others keep their usual order behind it.
    struct Case {
        const char* name;
        const char* setting;
        const char* cpu;  // the CPU override (KIVOTERM_CPU set)
        // Null and blank differ: null passes the decision on, while a blank value is the automatic
        // choice from the environment and overrides the setting "vulkan".
        const char* kivo; // KIVO_RENDERER
        const char* env;  // KIVOTERM_RENDERER
        Choice choice;
        Origin origin;
        const char* order;
    } cases[] = {
        {"no setting", "", "", nullptr, "", Choice::Automatic, Origin::Default,
         "Vulkan,OpenGL,Software"},
        {"auto in the settings", "auto", "", nullptr, "", Choice::Automatic, Origin::Settings,
         "Vulkan,OpenGL,Software"},
        {"blank setting", "  ", "", nullptr, "", Choice::Automatic, Origin::Default,
         "Vulkan,OpenGL,Software"},
        {"mixed case setting", "  OpenGL ", "", nullptr, "", Choice::OpenGL, Origin::Settings,
         "OpenGL,Vulkan,Software"},
        {"unknown setting ignored", "direct3d", "", nullptr, "", Choice::Automatic, Origin::Default,
         "Vulkan,OpenGL,Software"},
        {"CPU wins over KIVO_RENDERER", "opengl", "software", "vulkan", "", Choice::Software,
         Origin::Environment, "Software,Vulkan,OpenGL"},
        {"unknown KIVO_RENDERER, then KIVOTERM_RENDERER", "", "", "bogus", "gl", Choice::OpenGL,
         Origin::Environment, "OpenGL,Vulkan,Software"},
        {"auto from the environment", "vulkan", "", "  ", "", Choice::Automatic,
         Origin::Environment, "Vulkan,OpenGL,Software"},
        {"metal is never tried", "metal", "", nullptr, "", Choice::Metal, Origin::Settings,
         "Vulkan,OpenGL,Software"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env kivo("KIVO_RENDERER", c.kivo);
        Plan p = plan(c.setting, c.cpu, c.env, "");
        EXPECT_EQ(p.choice, c.choice);
        EXPECT_EQ(p.origin, c.origin);
        EXPECT_EQ(order(p), c.order);
        // No folder is given, so there are no markers and nothing can be left out.
        EXPECT_EQ(p.left_out, 0);
    }
}

TEST(RenderChoice, CrashGuard) {
    // A back end named in the environment is tried even after a crash, so an inherited value would
    // upset the orders expected below.
    Env kivo("KIVO_RENDERER", nullptr);
    {
        // A leftover start folds into renderer-crashed and leaves its back end out.
        Dir d;
        d.put(starting_file, "Vulkan");
        Plan p = plan("", "", "", d.path);
        EXPECT_EQ(order(p), "OpenGL,Software");
        EXPECT_EQ(d.get(crashed_file), "Vulkan\n");
        // If the marker stayed, each later run would fold the same start again.
        EXPECT_FALSE(d.has(starting_file));
        EXPECT_NE(log_line(p).find("Vulkan left out after an unfinished start; "),
                  std::string::npos);
        // ... and stays out at the next start.
        EXPECT_EQ(order(plan("auto", "", "", d.path)), "OpenGL,Software");
        // Named in the environment, it is tried first anyway.
        Env again("KIVO_RENDERER", "vulkan");
        // The order and left_out are separate: Vulkan is tried again, yet the record of its crash
        // stays.
        Plan forced = plan("auto", "", "", d.path);
        EXPECT_EQ(order(forced), "Vulkan,OpenGL,Software");
        EXPECT_EQ(forced.left_out, backend_bit(Backend::Vulkan));
    }
    {
        // An empty marker counts as Vulkan, a long one by every name in it (also past its first
        // pages), one that never ends by its bounded head; vulkan-starting alone too.
        Dir d;
        d.put(starting_file, "");
        EXPECT_EQ(guard_crashed(d.path), backend_bit(Backend::Vulkan));
        Dir l;
        l.put(starting_file, std::string(5000, 'x'));
        EXPECT_EQ(guard_crashed(l.path), backend_bit(Backend::Vulkan));
        EXPECT_FALSE(l.has(starting_file));
        // The first call already stored Vulkan as crashed in this folder, so the result is that
        // bit plus OpenGL from the new marker.
        l.put(starting_file, "OpenGL\n" + std::string(5000, 'x'));
        EXPECT_EQ(guard_crashed(l.path),
                  backend_bit(Backend::Vulkan) | backend_bit(Backend::OpenGL));
        Dir far;
        far.put(starting_file, std::string(5000, 'x') + "\nOpenGL\n");
        // Here a name is found behind the filler, so the fallback to Vulkan does not apply.
        EXPECT_EQ(guard_crashed(far.path), backend_bit(Backend::OpenGL));
        EXPECT_EQ(far.get(crashed_file), "OpenGL\n");
        Dir zero;
        // Reading this to its end would never return. The bounded head holds only zero bytes and
        // no name, so it counts as Vulkan, and removing the marker removes just the link.
        ASSERT_EQ(symlink("/dev/zero", (zero.path + "/" + starting_file).c_str()), 0);
        EXPECT_EQ(guard_crashed(zero.path), backend_bit(Backend::Vulkan));
        EXPECT_FALSE(zero.has(starting_file));
        Dir e;
        e.put(vulkan_starting_file, "");
        e.put(crashed_file, "OpenGL\n");
        EXPECT_EQ(guard_crashed(e.path),
                  backend_bit(Backend::Vulkan) | backend_bit(Backend::OpenGL));
        // The crashed names are written in back-end order, so the newly folded Vulkan goes ahead
        // of the OpenGL that was there first.
        EXPECT_EQ(e.get(crashed_file), "Vulkan\nOpenGL\n");
        EXPECT_FALSE(e.has(vulkan_starting_file));
    }
    {
        // Everything crashed: everything is tried.
        Dir d;
        d.put(crashed_file, "Vulkan\nOpenGL\nSoftware\n");
        EXPECT_EQ(order(plan("", "", "", d.path)), "Vulkan,OpenGL,Software");
        // Changing the setting forgives.
        clear_markers(d.path);
        // The order was complete even before clearing, so only left_out shows that the crashes
        // were forgiven.
        EXPECT_EQ(plan("", "", "", d.path).left_out, 0);
    }
}

TEST(RenderChoice, OnlyACrashBlacklists) {
    Env kivo("KIVO_RENDERER", nullptr);
    // A start ended by SIGTERM (log-out) forgets its marker; one killed outright leaves it,
    // whether its marker went to the disk (the GPU back ends) or not (the CPU renderer).
    for (Backend b : {Backend::OpenGL, Backend::Software})
        for (int sig : {SIGTERM, SIGKILL}) {
            SCOPED_TRACE(std::string(backend_name(b)) + " " + std::to_string(sig));
            Dir d;
            // The start has to die in a process of its own. The child leaves only by _exit or a
            // signal, so it never runs the destructor of d, which would delete the folder the
            // parent still has to examine.
            pid_t pid = fork();
            if (pid == 0) {
                // A handler may use only async-signal-safe calls, hence _exit and not exit. 143 is
                // 128 plus 15, the usual status for an end by SIGTERM.
                signal(SIGTERM, [](int) {
                    forget_unfinished_start();
                    _exit(143);
                });
                // Has to come before the signal: forget_unfinished_start takes no folder and
                // depends on what this call remembered in the same process.
                mark_starting(d.path, b);
                // With SIGTERM the handler ends the process before raise returns, and SIGKILL
                // cannot be caught, so neither signal gets to the line below.
                raise(sig);
                _exit(0);
            }
            int status = 0;
            // Waiting first makes sure the child has finished with the folder before the plan
            // reads it.
            waitpid(pid, &status, 0);
            Plan p = plan("", "", "", d.path);
            EXPECT_EQ(p.left_out, sig == SIGTERM ? 0 : backend_bit(b));
            // Neither way of dying may leave a temporary file beside the marker.
            EXPECT_FALSE(d.has((std::string(starting_file) + ".tmp").c_str()));
        }
    // A start that returns removes its marker.
    Dir d;
    mark_starting(d.path, Backend::Software);
    // The marker is the bare name without a line end, unlike the lines of the crashed file.
    EXPECT_EQ(d.get(starting_file), "Software");
    clear_starting(d.path);
    EXPECT_FALSE(d.has(starting_file));
    forget_unfinished_start(); // nothing left to forget
}

TEST(RenderChoice, AttemptsAndTexts) {
    Plan p = plan("", "", "", "");
    failed(p, Backend::Vulkan, "the Vulkan device is a software one (the CPU renderer is faster)");
    failed(p, Backend::OpenGL, "the OpenGL driver is a software one (llvmpipe)");
    started(p, Backend::Software, "the processor");
    EXPECT_EQ(log_line(p),
              "renderer: Software on the processor (Vulkan: the Vulkan device is a software one "
              "(the CPU renderer is faster); OpenGL: the OpenGL driver is a software one "
              "(llvmpipe); choice Automatic)");
    // The log line lists both failures, but the reason shown to the user is just the first of
    // them.
    EXPECT_EQ(reason(p),
              "Vulkan: the Vulkan device is a software one (the CPU renderer is faster)");
    EXPECT_EQ(overlay_line(p), "Software \xC2\xB7 " + reason(p));
    // Only four attempts are kept; the start is still recorded.
    Plan q = plan("metal", "", "", "");
    // The fifth failure finds the four slots full and is dropped; counting it would let later
    // loops run past the array.
    for (int i = 0; i < 5; ++i) failed(q, Backend::Vulkan, "no");
    EXPECT_EQ(q.attempt_count, 4);
    EXPECT_TRUE(log_line(q).ends_with("; choice Metal from the settings)"));
    // The start has no free slot either, so it must be recorded in started and started_valid. The
    // empty device name also drops the "on ..." part from the log line.
    started(q, Backend::OpenGL, "");
    EXPECT_EQ(q.attempt_count, 4);
    EXPECT_TRUE(q.started_valid);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(log_line(q).rfind("renderer: OpenGL (", 0), 0u);
    Plan none = plan("", "", "", "");
    // The started field is Vulkan by default, so these texts must go by started_valid and not by
    // its value.
    EXPECT_EQ(overlay_line(none), "No renderer");
    EXPECT_EQ(log_line(none), "renderer: none started (choice Automatic)");
}

TEST(RenderChoice, VulkanDevicesRankedByTypeThenVersion) {
    // Vulkan's type numbers: 1 integrated, 2 discrete, 3 virtual, 4 CPU, 0 other.
    struct Case {
        uint32_t type;
        bool is_13;
        int64_t score;
    };
    // Each type appears with and without 1.3. The lowest 1.3 score, 11, still beats the highest
    // 1.2 score, 4.
    const Case scores[] = {{2, false, 4}, {1, false, 3}, {3, false, 2}, {4, false, 1},
                           {0, false, 1}, {2, true, 14}, {1, true, 13}, {3, true, 12},
                           {4, true, 11}, {0, true, 11}};
    for (const Case& c : scores)
        EXPECT_EQ(vulkan_device_score(c.type, c.is_13), c.score) << c.type << " " << c.is_13;
    struct Order {
        const char* name;
        std::vector<int64_t> scores;
        std::vector<int64_t> order;
    };
    // The results are indices, not scores: in {4, 4, 3, 4} the entries 0, 1 and 3 tie and stay in
    // that order, with 2 last. The third case compares 4 with 13.
    const Order orders[] = {
        {"discrete over integrated over software", {1, 3, 4}, {2, 1, 0}},
        {"equal scores keep their enumeration order", {4, 4, 3, 4}, {0, 1, 3, 2}},
        {"a 1.3 integrated GPU over a 1.2 discrete one",
         {vulkan_device_score(2, false), vulkan_device_score(1, true)},
         {1, 0}},
        {"nothing", {}, {}},
    };
    for (const Order& o : orders) EXPECT_EQ(vulkan_device_order(o.scores), o.order) << o.name;
}

TEST(RenderChoice, SoftwareVulkanOnlyUnderTests) {
    struct Case {
        const char* test;
        const char* software;
        bool allowed;
    };
    // An empty KIVO_TEST counts as unset, and the second switch accepts nothing but "1", so "yes"
    // is refused too.
    const Case cases[] = {{nullptr, "1", false}, {"", "1", false},    {"1", nullptr, false},
                          {"1", "0", false},     {"1", "yes", false}, {"1", "1", true}};
    for (const Case& c : cases) {
        Env t("KIVO_TEST", c.test), s("KIVO_VULKAN_SOFTWARE", c.software);
        EXPECT_EQ(vulkan_software_allowed(), c.allowed)
            << (c.test ? c.test : "unset") << " " << (c.software ? c.software : "unset");
    }
    // Leaves the test switch on for whatever runs later in this process.
    setenv("KIVO_TEST", "1", 1);
}
