// Scrubbing report text: paths, e-mail addresses, names and ill-formed UTF-8.
#include <gtest/gtest.h>
#include <string>

#include "crash/scrub.h"

namespace {

TEST(Scrub, Table) {
    const crashreport::Identity id{"dev", "Ann Lee", "box.example.org", "box"};
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"", ""},
        {"open /home/u1/notes.txt: no such file", "open <file:txt>: no such file"},
        {"/home/u1/My Documents/plan 2026", "<path>"},
        {"/home/u1/archive.tar.gz", "<file:gz>"},
        {"/x/.bashrc", "<path>"},
        {"/x/y.abcdefghi", "<path>"},
        {"C:\\Users\\U1\\file.PDF", "<file:pdf>"},
        {"\\\\server\\share\\x", "<path>"},
        {"~/x/y.png", "<file:png>"},
        {"./a/b and a/b/c", "./a/b and a/b/c"},
        {"/etc alone", "/etc alone"},
        {"at /work/src/app/frame.cpp(57:81) in draw", "at frame.cpp(57:81) in draw"},
        {"mail ann.lee+x@mail.example.com today", "mail <email> today"},
        {"a@host and b@host. and @x.y", "a@host and b@host. and @x.y"},
        // A local part never reaches back into an address already replaced (a longer one
        // before it once cut the text short by more than it held).
        {"a@bbbbbbbbbbbb.cc@x.y", "<email>@x.y"},
        {"a@b.c d@e.f", "<email> <email>"},
        {"Dev wrote", "<user> wrote"},
        {"device", "device"},
        {"x_dev_y", "x_<user>_y"},
        {"ann lee on BOX.example.org and box", "<user> on <host> and <host>"},
        {"a\xff"
         "b",
         "a?b"},
        {"a\xff\xfe\xfd"
         "b",
         "a?b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(crashreport::scrub_for(c.in, id), c.want);
    }
    EXPECT_EQ(crashreport::replace_fold("dev", "", "<user>"), "dev");
    EXPECT_EQ(crashreport::path_replacement("/a/b.txt/ "), "<file:txt>");
}

} // namespace
