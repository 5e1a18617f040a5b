// File and path built-ins end to end, each row a zerk program run in a scratch folder with its
// expected output: path texts, facts about paths and links, whole-file writes (atomic, keeping
// the mode of the file replaced, 0600 for a secret), appends, byte reads, modes, times, copies,
// moves across file systems, which, and the system facts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "test/support/run.h"
#include "test/support/scratch.h"

namespace {

const std::string k_zerk = std::string(KIVO_BIN_DIR) + "/zerk";

// Runs the program in the folder and gives what it printed and its errors.
std::string zerk_in(const std::string& dir, const std::string& code) {
    std::string program = dir + "/p.zk";
    std::ofstream(program) << code;
    return kivo_test::command_output("cd " + dir + " && ZERK_BUS=off PATH=\"" + dir +
                                     "/bin:$PATH\" " + k_zerk + " " + program + " 2>&1");
}

TEST(Files, Table) {
    kivo_test::Temp_Dir dir;
    const std::string d = dir.path;
    std::filesystem::create_directories(d + "/bin");
    std::ofstream(d + "/bin/tool") << "#!/bin/sh\necho \"[$SECRET_VALUE]\"\n";
    chmod((d + "/bin/tool").c_str(), 0755);
    std::ofstream(d + "/f.txt") << "0123456789";
    std::ofstream(d + "/kept") << "old";
    chmod((d + "/kept").c_str(), 0640);
    symlink("f.txt", (d + "/link").c_str());
    symlink("missing", (d + "/dangling").c_str());
    struct Case {
        std::string code, out;
    };
    const Case cases[] = {
        {"print(ext(\"a.tar.gz\"), ext(\"file.\"), ext(\".bashrc\"), ext(\"dir.d/file\"), "
         "ext(\"a/\"))",
         ".gz .   \n"},
        {"print(dirname(\"a//b\"), dirname(\"/a\"), dirname(\"a/b/\"), dirname(\"/\"), "
         "dirname(\"\"))",
         "a/ / a . .\n"},
        {"print(basename(\"/a/b/\"), basename(\"/\") == \"\", basename(\"x\"))", "b true x\n"},
        {"print(join_path(\"a\", \"/b\", \"c\"), join_path(\"a/\", \"b\"), join_path(\"/\", \"x\"))",
         "/b/c a/b /x\n"},
        {"join_path()", "join_path needs at least one piece"},
        {"join_path(\"a\", \"\")", "join_path was given an empty piece"},
        {"print(abs_path(\"/x/./y//z/..\"), abs_path(\"a/../b\") == cwd() + \"/b\", abs_path(\"\") "
         "== cwd())",
         "/x/y true true\n"},
        {"print(exists(\"f.txt\"), is_file(\"f.txt\"), is_dir(\".\"), exists(\"\"), "
         "exists(\"nope\"))",
         "true true true false false\n"},
        {"print(is_link(\"link\"), is_file(\"link\"), exists(\"link\"), is_link(\"dangling\"), "
         "exists(\"dangling\"), link_target(\"dangling\"))",
         "true true true true false missing\n"},
        {"real_path(\"dangling\")", "real_path: dangling doesn't exist (or a link in it leads "
                                    "nowhere)"},
        {"remove_file(\"dangling\")\nprint(is_link(\"dangling\"))", "true\n"},
        {"print(is_executable(\"bin/tool\"), is_executable(\"bin\"), is_executable(\"f.txt\"))",
         "true false false\n"},
        {"print(file_size(\"f.txt\"), type(modified(\"f.txt\")))", "10 float\n"},
        {"file_size(\"nope\")", "there is no file nope"},
        {"set_modified(\"f.txt\", 0)\nprint(modified(\"f.txt\"))", "0.0\n"},
        {"print(read_bytes(\"f.txt\", 2, 3), read_bytes(\"f.txt\", 0, 0), read_bytes(\"f.txt\", "
         "20, 5))",
         "[50, 51, 52] [] []\n"},
        {"read_bytes(\"f.txt\", 0, 16777217)",
         "read_bytes: the offset and count are 0 or more (count at most 16 MB), not 0 and "
         "16777217"},
        {"read_bytes(\"f.txt\", 1.0, 2)", "read_bytes needs a whole number here, not a float"},
        {"write_file(\"kept\", \"new\")\nprint(read_file(\"kept\"))\n$ stat -c %a kept",
         "new\n640\n"},
        {"write_file(\"s.txt\", secret(\"hush\"))\n$ stat -c %a s.txt\nprint(read_file(\"s.txt\"))",
         "600\nhush\n"},
        {"write_file(\"no/such/x\", \"a\")", "can't write no/such/x"},
        {"append_file(\"/dev/full\", \"a\")", "can't write /dev/full"},
        {"append_file(\"ap\", \"a\")\nappend_file(\"ap\", \"b\")\nprint(read_file(\"ap\"))",
         "ab\n"},
        {"append_file(\"ap\", secret(\"x\"))", "append_file needs a text here, not a secret"},
        {"chmod(\"f.txt\", \"0755\")\n$ stat -c %a f.txt\nchmod(\"f.txt\", \"644\")", "755\n"},
        {"chmod(\"f.txt\", \"800\")",
         "chmod: \"800\" is not a mode: three or four octal digits, such as \"700\""},
        {"chmod(\"f.txt\", 755)",
         "chmod takes the mode as a text of octal digits, \"700\" or \"0644\", not an int"},
        {"mkdir(\"m/n/o\")\nmkdir(\"m/n/o\")\nprint(is_dir(\"m/n/o\"))", "true\n"},
        {"mkdir(\"f.txt\")", "can't make the folder f.txt"},
        {"copy_file(\"f.txt\", \"g.txt\")\nprint(read_file(\"g.txt\"))", "0123456789\n"},
        {"copy_file(\"f.txt\", \"f.txt\")", "can't copy f.txt to f.txt"},
        {"copy_file(\".\", \"x\")", "can't copy . to x"},
        // Across file systems: /dev/shm is a memory file system of its own.
        {"write_file(\"mv.txt\", \"moved\")\nchmod(\"mv.txt\", \"640\")\nlet to = \"/dev/shm/zerk-"
         "mv-\" + str(pid())\nmove(\"mv.txt\", to)\nprint(exists(\"mv.txt\"), read_file(to))\n$ "
         "stat -c %a {to}\nremove_file(to)",
         "false moved\n640\n"},
        {"mkdir(\"dd\")\nmove(\"dd\", \"/dev/shm/zerk-dd-\" + str(pid()))",
         "can't move dd to /dev/shm/zerk-dd-"},
        {"print(which(\"tool\") == cwd() + \"/bin/tool\", which(\"bin/tool\"), which(\"nope-x\"))",
         "true bin/tool nil\n"},
        {"$ tool with env: {SECRET_VALUE: secret(\"s3\")}", "[s3]\n"},
        {"print(secret(\"x\"))", "***\n"},
        {"let w = open_file(\"o.txt\", \"w\")\nw.write(\"a\")\nw.write(\"b\")\nw.close()\nlet a = "
         "open_file(\"o.txt\", \"a\")\na.write(\"c\")\na.close()\nlet r = open_file(\"o.txt\", "
         "\"r\")\nprint(r.read_all(), r.read_all() == \"\", keys(r))\nr.close()\nr.close()",
         "abc true [\"$file\", \"path\"]\n"},
        {"open_file(\"o.txt\", \"r\").close()\nopen_file(\"o.txt\", \"r\").write(\"x\")",
         "write: this file was opened to read (\"r\")"},
        {"open_file(\"o.txt\", \"w\").read_all()", "read_all: this file was opened to write"},
        {"open_file(\"o.txt\", \"x\")", "open_file: the mode is \"r\", \"w\" or \"a\", not \"x\""},
        {"open_file(\"nope/x\", \"r\")", "open_file: can't open nope/x: Not_Exist"},
        {"open_file(\"o.txt\", \"w\").write(secret(\"s\"))",
         "write needs a text here, not a secret"},
        {"print(sha256(\"abc\"))",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"},
        {"print(sha256_file(\"f.txt\") == sha256(\"0123456789\"))", "true\n"},
        {"print(sha256_file(\"/dev/null\") == sha256(\"\"))", "true\n"},
        {"sha256_file(\".\")", "can't read ."},
        {"sha256(secret(\"x\"))", "sha256 needs a text here, not a secret"},
        {"cd(\"m\")\nprint(basename(cwd()))", "m\n"},
        {"cd(\"nope\")", "can't go to the folder nope"},
        {"shortcut(\"a.lnk\", \"b\")",
         "shortcut a.lnk: shortcut is Windows' (here a .desktop file does that)"},
        {"print(user_env(\"X\"), machine_env(\"X\"), platform(), arch(), null_path(), "
         "type(now()), now() > 1700000000, pid() > 0, cores() >= 1, is_admin() == (($ id "
         "-u).out == \"0\\n\"))",
         "nil nil linux x64 /dev/null float true true true true\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string out = zerk_in(d, c.code);
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
    }
    // No temporary file is left beside what was written.
    for (const auto& e : std::filesystem::directory_iterator(d))
        EXPECT_EQ(e.path().filename().string().find(".zerk-tmp-"), std::string::npos) << e.path();
}

// write_file through what is not a plain file: a FIFO (or a device) is written where it is and
// stays; a symbolic link, whether it leads to a file (whose mode the new file takes), a device
// or nowhere, is replaced by a plain file and what it led to is left as it was; a folder is
// refused.
TEST(Files, WritesInPlace) {
    kivo_test::Temp_Dir dir;
    const std::string d = dir.path;
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
    std::string heard;
    std::thread reader([&] {
        int fd = open((d + "/fifo").c_str(), O_RDONLY | O_CLOEXEC);
        char buf[256];
        for (ssize_t got; fd >= 0 && (got = read(fd, buf, sizeof buf)) > 0;)
            heard.append(buf, size_t(got));
        if (fd >= 0) close(fd);
    });
    std::string out = zerk_in(d, "write_file(\"fifo\", \"to the reader\")\nprint(\"done\")");
    // A reader still waiting (nothing opened the FIFO) is let go.
    if (int fd = open((d + "/fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) close(fd);
    reader.join();
    EXPECT_EQ(out, "done\n");
    EXPECT_EQ(heard, "to the reader");
    struct stat st;
    ASSERT_EQ(lstat((d + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    std::filesystem::create_directory(d + "/sub");
    std::ofstream(d + "/far.txt") << "old";
    chmod((d + "/far.txt").c_str(), 0640);
    symlink("far.txt", (d + "/to_far").c_str());
    symlink("made.txt", (d + "/dangling").c_str());
    symlink("/dev/null", (d + "/to_null").c_str());
    out = zerk_in(d, "for l in [\"to_far\", \"dangling\", \"to_null\"] {\n"
                     "  write_file(l, \"new \" + l)\n"
                     "  print(is_link(l), read_file(l))\n}\n"
                     "print(read_file(\"far.txt\"), exists(\"made.txt\"))\n"
                     "$ stat -c %a to_far far.txt\n"
                     "write_file(\"sub\", \"x\")");
    EXPECT_TRUE(out.starts_with("false new to_far\nfalse new dangling\nfalse new to_null\n"
                                "old false\n640\n640\n"))
        << out;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_NE(out.find("can't write sub\n"), std::string::npos) << out;

    // The temporary file is "PATH.zerk-tmp-PID-N", N counting the process's writes, and is made
    // anew: a link planted at the next one's name fails that write, and what it leads to stays.
    std::ofstream(d + "/victim.txt") << "old";
    out = zerk_in(d, "let p = pid()\nwrite_file(\"w1.txt\", \"one\")\n"
                     "$ ln -s victim.txt w2.txt.zerk-tmp-{p}-2\nprint(\"planted\")\n"
                     "write_file(\"w2.txt\", \"two\")");
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "planted\n") << out;
    EXPECT_NE(out.find("can't write w2.txt"), std::string::npos) << out;
    EXPECT_EQ(kivo_test::file_text(d + "/victim.txt"), "old");
    EXPECT_EQ(kivo_test::file_text(d + "/w1.txt"), "one");
    EXPECT_FALSE(std::filesystem::exists(d + "/w2.txt"));
}

// Folder walks: glob's patterns, list_dir's order, copy_tree and remove_tree with their
// refusals, links inside trees (never followed out of the tree by a removal), temp_dir.
TEST(Files, Walks) {
    kivo_test::Temp_Dir dir;
    const std::string d = dir.path;
    for (const char* f : {"w/a.txt", "w/.hidden.txt", "w/sub/b.txt", "w/ax", "w/bx", "w/cx", "w/[]",
                          "w/[x", "outside/keep.txt", "w/B", "w/.z"}) {
        std::filesystem::create_directories(std::filesystem::path(d + "/" + f).parent_path());
        std::ofstream(d + "/" + f) << f;
    }
    symlink((d + "/outside").c_str(), (d + "/w/lnk").c_str());
    symlink("a.txt", (d + "/w/file_link").c_str());
    symlink("nowhere", (d + "/w/dangling").c_str());
    std::filesystem::create_directories(d + "/\u00a0");
    std::filesystem::create_directories(d + "/t\\mp");
    struct Case {
        std::string code, out;
    };
    const Case cases[] = {
        {"cd(\"w\")\nprint(glob(\"*.txt\"), glob(\".*.txt\"), glob(\"**/*.txt\"), glob(\"sub/**\"), "
         "glob(\"./*.txt\"))",
         "[\"a.txt\"] [\".hidden.txt\"] [\"a.txt\", \"sub/b.txt\"] [] [\"a.txt\"]\n"},
        {"cd(\"w\")\nprint(glob(\"[!a]x\"), glob(\"[a-b]x\"), glob(\"[]\"), glob(\"[x\"), "
         "glob(\"lnk/*.txt\"), glob(\"dangling\"), glob(\"dang*\"))",
         "[\"[x\", \"bx\", \"cx\"] [\"ax\", \"bx\"] [\"[]\"] [\"[x\"] [\"lnk/keep.txt\"] [] "
         "[\"dangling\"]\n"},
        {"print(len(glob(\"/etc/host*\")) > 0, glob(\"/etc/host*\")[0].starts_with(\"/etc/\"))",
         "true true\n"},
        {"print(list_dir(\"w\")[0], list_dir(\"w\")[1], list_dir(\"w\")[2])", ".hidden.txt .z B\n"},
        {"list_dir(\"nope\")", "can't read the folder nope"},
        {"copy_tree(\"w\", \"c\")\nprint(read_file(\"c/sub/b.txt\"), read_file(\"c/file_link\"), "
         "is_link(\"c/file_link\"), exists(\"c/lnk\"))",
         "w/sub/b.txt w/a.txt false false\n"},
        {"copy_tree(\"w\", \"w/inner\")", "copy_tree won't copy w into w/inner: that is inside it"},
        {"copy_tree(\"w\", \"w\")", "copy_tree won't copy w into w: that is inside it"},
        {"copy_tree(\"w/a.txt\", \"x\")", "copy_tree: w/a.txt is not a folder"},
        // The root holds every folder, the one being copied into too. (The target is one no
        // folder can be made in, so a copy that was let through would stop at once.)
        {"copy_tree(\"/\", \"c2\")", "copy_tree won't copy / into c2: that is inside it"},
        {"copy_tree(\"//\", \"/proc/c3\")",
         "copy_tree won't copy // into /proc/c3: that is inside it"},
        {"remove_tree(\"a/../b\")",
         "remove_tree won't remove \"a/../b\": a . or .. in it leads elsewhere than it reads"},
        {"remove_tree(\" / \")",
         "remove_tree won't remove \" / \": that is a root, or nothing at all"},
        {"remove_tree(\"//\")", "that is a root, or nothing at all"},
        {"remove_tree(\"\")", "that is a root, or nothing at all"},
        {"remove_tree(\"nope\")\nprint(1)", "1\n"},
        // Blanks beyond ASCII are trimmed too: a no-break space before the slash is no folder.
        {"remove_tree(\"\\u{a0}/\")", "that is a root, or nothing at all"},
        {"remove_tree(\"\\u{3000}/\\u{2003}\")", "that is a root, or nothing at all"},
        {"print(is_dir(\"\\u{a0}\"))", "true\n"},
        // The link inside the tree goes as a link: what it leads to stays.
        {"remove_tree(\"c\")\nremove_tree(\"w\")\nprint(exists(\"w\"), exists(\"c\"), "
         "read_file(\"outside/keep.txt\"))",
         "false false outside/keep.txt\n"},
        {"let a = temp_dir()\nlet b = temp_dir()\nprint(a != b, basename(a).starts_with(\"zerk-\"), "
         "len(basename(a)), list_dir(a))\nremove_tree(a)\nremove_tree(b)\nprint(exists(a))",
         "true true 15 []\nfalse\n"},
        // A backslash is a byte of a name here: the folder is given where it was made.
        {"set_env(\"TMPDIR\", cwd() + \"/t\\\\mp\")\nlet t = temp_dir()\n"
         "print(is_dir(t), t.starts_with(cwd() + \"/t\\\\mp/zerk-\"))\nremove_tree(t)",
         "true true\n"},
        // Where the current folder was removed its full path can't be worked out, and nothing
        // shows the target lies outside the source.
        {"mkdir(\"gone\")\ncd(\"gone\")\nremove_tree(cwd())\ncopy_tree(\".\", \"" + d + "/c4\")",
         "copy_tree won't copy . into " + d + "/c4: that is inside it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string out = zerk_in(d, c.code);
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
    }
}

// As a user other than root (setpriv to nobody), where permissions hold: folders that can't be
// read add nothing to a glob and fail list_dir, a file or folder that can't be read stops copy_tree
// at it, a folder that can't be changed stops remove_tree, and what was done before stays.
TEST(Files, WalksWithoutRoot) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to become another user";
    kivo_test::Temp_Dir dir;
    const std::string d = dir.path;
    chmod(d.c_str(), 0777);
    for (const char* f : {"w/a.txt", "w/locked/in.txt", "w/sub/b.txt", "w/secret.txt",
                          "fixed/keep/k.txt", "fixed/z.txt"}) {
        std::filesystem::create_directories(std::filesystem::path(d + "/" + f).parent_path());
        std::ofstream(d + "/" + f) << f;
    }
    ASSERT_EQ(std::system(("chown -R nobody " + d + "/w " + d + "/fixed").c_str()), 0);
    chmod((d + "/w/locked").c_str(), 0);
    chmod((d + "/w/secret.txt").c_str(), 0);
    // fixed/keep can't lose its entries: it belongs to root and only root may write in it.
    ASSERT_EQ(
        std::system(("chown root " + d + "/fixed/keep && chmod 755 " + d + "/fixed/keep").c_str()),
        0);
    struct Case {
        std::string code, out;
    };
    const Case cases[] = {
        {"print(glob(\"w/**/*.txt\"), glob(\"w/locked/*\"))",
         "[\"w/a.txt\", \"w/secret.txt\", \"w/sub/b.txt\"] []\n"},
        {"list_dir(\"w/locked\")", "can't read the folder w/locked"},
        {"copy_tree(\"w\", \"c\")", "can't copy w to c (at "},
        {"print(exists(\"c\"))", "true\n"},
        {"remove_tree(\"fixed\")", "can't remove fixed"},
        {"print(exists(\"fixed/keep/k.txt\"), exists(\"fixed/z.txt\"))", "true false\n"},
        // Replaced through a new file renamed over it, so its own mode doesn't stop the write.
        {"write_file(\"w/secret.txt\", \"x\")\nprint(file_size(\"w/secret.txt\"))", "1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string program = d + "/p.zk";
        std::ofstream(program) << c.code;
        chmod(program.c_str(), 0644);
        std::string out = kivo_test::command_output(
            "cd " + d + " && ZERK_BUS=off setpriv --reuid=nobody --regid=nogroup --clear-groups " +
            k_zerk + " " + program + " 2>&1");
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
    }
    chmod((d + "/w/locked").c_str(), 0755);
}

// A tree of 100,000 files: found by glob, copied whole and removed whole.
TEST(Files, WalksOfAHundredThousandFiles) {
    kivo_test::Temp_Dir dir;
    const std::string d = dir.path;
    for (int f = 0; f < 100; ++f) {
        std::string folder = d + "/t/" + std::to_string(f);
        std::filesystem::create_directories(folder);
        for (int k = 0; k < 1000; ++k)
            std::ofstream(folder + "/" + std::to_string(k) + ".txt") << k;
    }
    std::string out = zerk_in(d, "print(len(glob(\"t/*/*.txt\")), len(glob(\"t/**/*.txt\")))\n"
                                 "copy_tree(\"t\", \"c\")\n"
                                 "print(len(glob(\"c/*/*.txt\")), read_file(\"c/99/999.txt\"))\n"
                                 "remove_tree(\"t\")\nremove_tree(\"c\")\n"
                                 "print(exists(\"t\"), exists(\"c\"))");
    EXPECT_EQ(out, "100000 100000\n100000 999\nfalse false\n");
}

} // namespace
