// The session host's socket folder: only a private folder of this user is used; a message the
// host cannot build ends the window's connection rather than going missing.
#include "term/host/host.h"

#include "term/host/wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(HostFolder, OnlyAPrivateFolderOfThisUser) {
    char tmpl[] = "/tmp/host-dir-XXXXXX";
    std::string base = mkdtemp(tmpl);
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
        bool usable;
    };
    const Case cases[] = {
        {"missing (made 0700 by the listener)", [](const std::string&) {}, true},
        {"0700", [](const std::string& p) { mkdir(p.c_str(), 0700); }, true},
        {"open to the group",
         [](const std::string& p) {
             mkdir(p.c_str(), 0700);
             chmod(p.c_str(), 0750);
         },
         false},
        {"open to everyone",
         [](const std::string& p) {
             mkdir(p.c_str(), 0700);
             chmod(p.c_str(), 0777);
         },
         false},
        {"a link to a private folder",
         [](const std::string& p) {
             mkdir((p + ".real").c_str(), 0700);
             symlink((p + ".real").c_str(), p.c_str());
         },
         false},
        {"a file", [](const std::string& p) { close(open(p.c_str(), O_CREAT | O_WRONLY, 0600)); },
         false},
    };
    int i = 0;
    for (const Case& c : cases) {
        std::string path = base + "/d" + std::to_string(i++);
        c.make(path);
        EXPECT_EQ(term::host_dir_private(path), c.usable) << c.name;
    }
    // Owned by another user: root's folder.
    EXPECT_EQ(term::host_dir_private("/root"), getuid() == 0);
    std::system(("rm -rf " + base).c_str());
}

// Growth of the answer's buffer fails as when memory runs out.
void* refuse(void*, void* old, size_t, size_t new_size, size_t) {
    if (new_size == 0) std::free(old);
    return nullptr;
}

TEST(HostClient, AnAnswerThatCannotBeBuiltEndsTheConnection) {
    term::Session_Host h;
    term::Host_Client c;
    c.host = &h;
    c.answer_buf.data.alloc = base::Allocator{refuse, nullptr};
    term::Wire_Buf request;
    term::wire_begin(request, term::Wire_Kind::List);
    term::wire_u32(request, 7);
    std::span<const uint8_t> m = term::wire_finish(request);
    EXPECT_TRUE(term::host_handle(h, c, m[4], m.data() + 5, m.size() - 5));
    // The window is not left waiting for an answer that never comes.
    EXPECT_EQ(c.closed.load(), 1);
    term::wire_buf_free(request);
}

} // namespace
