// Build stamps: make, fresh and stamp over a folder of inputs through a run of changes (touched,
// changed, renamed, hidden and empty folders, ZERK_FRESH), their refusals, the stamp file's form,
// a stamp of another version, and the daily clean-up of stamps unused for 90 days.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test/support/run.h"
#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

namespace fs = std::filesystem;

// One scratch folder is taken through a list of script runs, each on a fresh machine, so what
// carries over between steps is the files on disk and the environment of this process. The steps
// therefore depend on their order: a later result often follows from what an earlier step made,
// renamed or stamped. age sets file times back before the first run, to give the clean-up
// something to judge. Afterwards the test reads the stamp folder itself, takes one stamp apart
// line by line, and rewrites its version before a last make.
void age(const std::string& path, int64_t days) {
    timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    // 86400 is the seconds of a day, so age(path, 91) goes 7862400 seconds back from now. The
    // access and the modification time both get this value.
    t[0].tv_sec -= days * 86400;
    t[1] = t[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

TEST(Stamps, MakeFreshAndStampThroughChanges) {
    char tmpl[] = "/tmp/zerk-stamps-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The stamps lie beside src and not in it, so writing one doesn't change the folder of inputs.
    const std::string d = tmpl, stamps = d + "/stamps";
    fs::create_directories(d + "/src/sub");
    std::ofstream(d + "/src/a.txt") << "A";
    std::ofstream(d + "/src/sub/b.txt") << "B";
    // run_source runs scripts in this process, so they see this variable and keep their stamps in
    // the scratch folder.
    setenv("ZERK_STAMPS", stamps.c_str(), 1);
    // Stamps left from earlier runs: the first write of this process removes the one unused for
    // more than 90 days and keeps the one of 89.
    fs::create_directories(stamps);
    std::ofstream(stamps + "/old.stamp") << "zerk-stamp 2\n";
    std::ofstream(stamps + "/recent.stamp") << "zerk-stamp 2\n";
    // The ages are set after the writing, which would bring the modification time back to now.
    age(stamps + "/old.stamp", 91);
    age(stamps + "/recent.stamp", 89);

    const std::string out = "\"" + d + "/out.txt\"", src = "\"" + d + "/src\"";
    const std::string mk =
        "make(" + out + ", " + src + ", {v: 1}, () => write_file(" + out + ", \"made\"))";
    const std::string kept = "kept " + d + "/out.txt (nothing it is made from changed)\n";
    // An empty shell runs no command, and an empty error means the script must run to its end.
    struct Step {
        const char* what;
        std::string shell; // run first, in the folder
        std::string src;
        std::string out;
        std::string error;
    };
    // A touched input stays fresh because its content is the same, while a new time on the output
    // makes it stale. The step that passes 1 and then true expects the kept line once, so a 1
    // doesn't silence make. A renamed input is stale though its bytes are unchanged, and the stamp
    // written by hand right after that is the one taken apart below.
    const Step steps[] = {
        {"no stamp yet", "", "print(fresh(" + out + ", " + src + ", {v: 1}))", "false\n", ""},
        {"made the first time", "", "print(" + mk + ")", "true\n", ""},
        {"kept the second time", "", "print(" + mk + ")", kept + "false\n", ""},
        {"quiet only when true", "",
         "print(make(" + out + ", " + src + ", {v: 1}, () => nil, 1), make(" + out + ", " + src +
             ", {v: 1}, () => nil, true))",
         kept + "false false\n", ""},
        {"another key", "", "print(fresh(" + out + ", " + src + ", {v: 2}))", "false\n", ""},
        {"an input touched but not changed", "touch src/a.txt",
         "print(fresh(" + out + ", " + src + ", {v: 1}))", "true\n", ""},
        {"an empty folder and .git files added",
         "mkdir src/empty && echo x > src/.git && "
         "echo y > src/sub/.git",
         "print(fresh(" + out + ", " + src + ", {v: 1}))", "true\n", ""},
        {"the same folder named another way", "",
         "print(fresh(" + out + ", \"" + d + "/src/\", {v: 1}))", "false\n", ""},
        {"an input changed", "echo changed > src/sub/b.txt", "print(" + mk + ")", "true\n", ""},
        {"a file renamed", "mv src/a.txt src/c.txt",
         "print(fresh(" + out + ", " + src + ", {v: 1}))", "false\n", ""},
        {"stamped by hand", "",
         "stamp(" + out + ", " + src + ", {v: 1})\nprint(fresh(" + out + ", " + src + ", {v: 1}))",
         "true\n", ""},
        {"the output's time changed", "touch -d '2001-01-01' out.txt",
         "print(fresh(" + out + ", " + src + ", {v: 1}))", "false\n", ""},
        {"a missing input made later", "",
         "stamp(" + out + ", \"" + d + "/later\")\nwrite_file(\"" + d +
             "/later\", \"\")\nprint(fresh(" + out + ", \"" + d + "/later\"))",
         "false\n", ""},
        {"no outputs", "", "make([], [], nil, () => nil)", "", "make needs at least one output"},
        {"inputs of a number", "", "fresh(" + out + ", 5)", "",
         "fresh: its inputs are a path or a list of paths, not an int"},
        {"outputs holding a number", "", "stamp([" + out + ", 1], [])", "",
         "stamp: its outputs are paths (texts), not an int"},
        {"no function", "", "make(" + out + ", [], nil, 5)", "",
         "make needs a function that makes the outputs, not an int"},
        {"the function made nothing", "", "make(\"" + d + "/never\", [], nil, () => nil)", "",
         "make: the function ran but " + d + "/never isn't there"},
        {"stamping what isn't there", "", "stamp(\"" + d + "/none\", [])", "",
         "stamp: " + d + "/none isn't there: make it first"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The commands name files relative to d. One that fails ends the test, since later steps
        // build on its changes.
        if (!s.shell.empty()) { ASSERT_EQ(std::system(("cd " + d + " && " + s.shell).c_str()), 0); }
        testing::Ran r = testing::run_source(s.src);
        ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
        EXPECT_EQ(r.out, s.out);
        EXPECT_EQ(r.ok ? "" : r.error, s.error);
    }
    EXPECT_FALSE(fs::exists(stamps + "/old.stamp"));
    EXPECT_TRUE(fs::exists(stamps + "/recent.stamp"));
    EXPECT_EQ(kivo_test::file_text(stamps + "/.pruned"),
              "zerk removes the stamps not used for 90 days, once a day\n");

    // The stamp of out.txt and src: format line, digest, the output, the inputs sorted by path.
    std::string stamp;
    for (const auto& e : fs::directory_iterator(stamps)) {
        std::string text = kivo_test::file_text(e.path());
        // The stamp is found by its text, not by its file name. The stamp with the missing input
        // names out.txt too but not c.txt, so both are asked for.
        if (text.find(d + "/src/c.txt") != std::string::npos &&
            text.find(d + "/out.txt\n") != std::string::npos)
            stamp = text;
    }
    ASSERT_FALSE(stamp.empty());
    std::istringstream lines(stamp);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "zerk-stamp 2");
    std::getline(lines, line);
    EXPECT_EQ(line.size(), 64u);
    std::getline(lines, line);
    // rfind from position 0 tests the start of the line; the path is what follows the last tab.
    EXPECT_EQ(line.rfind("o\t", 0), 0u);
    EXPECT_EQ(line.substr(line.rfind('\t') + 1), d + "/out.txt");
    std::vector<std::string> inputs;
    while (std::getline(lines, line)) inputs.push_back(line.substr(line.rfind('\t') + 1));
    // a.txt was renamed, and the empty folder and the two .git files of the earlier step don't
    // appear. c.txt sorts before sub/b.txt.
    EXPECT_EQ(inputs, (std::vector<std::string>{d + "/src/c.txt", d + "/src/sub/b.txt"}));

    // ZERK_FRESH makes everything stale; a stamp of another version counts as none.
    setenv("ZERK_FRESH", "0", 1);
    testing::Ran r = testing::run_source("print(fresh(" + out + ", " + src + ", {v: 1}))");
    unsetenv("ZERK_FRESH");
    EXPECT_EQ(r.out, "false\n");
    for (const auto& e : fs::directory_iterator(stamps))
        if (kivo_test::file_text(e.path()) == stamp) {
            std::string text = stamp;
            // "zerk-stamp 2" is 12 characters long, so this changes the version digit and nothing
            // after it.
            text.replace(0, 12, "zerk-stamp 3");
            std::ofstream(e.path()) << text;
        }
    r = testing::run_source("print(" + mk + ")");
    EXPECT_EQ(r.out, "true\n");
    unsetenv("ZERK_STAMPS");
    fs::remove_all(d);
}

} // namespace
} // namespace zerk_core
