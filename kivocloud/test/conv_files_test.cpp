// Files in a conversation through the loopback service: a 20 MB file sealed, uploaded in
// chunks, named by a message, fetched and opened with its hash checked, byte for byte; the
// service holding neither the file nor its name; failed jobs (a file that cannot be read, an
// attachment the service does not have) and their spools.
#include "kivocloud/conv_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/file.h"
#include "kivocloud/test/side.h"

namespace kivocloud {
namespace {

using namespace test_home;

TEST(ConvFilesTest, ATwentyMegabyteFileThroughChunks) {
    Service svc;
    std::vector<std::string> ended; // outlives the sides' last answers
    Side a(svc, "ida@example.org"), b(svc, "jon@example.org");
    a.join(svc);
    b.join(svc);
    a.convs.hook_data = &ended;
    a.convs.on_job_end = [](Convs*, Transfer_Job* j, void* d) {
        static_cast<std::vector<std::string>*>(d)->push_back(j->state == Job_State::Done ? "done"
                                                             : j->state == Job_State::Failed
                                                                 ? j->error
                                                                 : "attached");
    };
    conv_start_try(&a.convs, b.id(), b.pub(), "here it comes");
    ASSERT_TRUE(both(a, b, [&] { return b.convs.convs.size() == 1 && a.convs.outbox.empty(); }));
    Conversation* ca = a.convs.convs[0];
    std::string id = ca->conv_id;

    std::string file(20 << 20, '\0');
    random_bytes(reinterpret_cast<uint8_t*>(file.data()), file.size());
    std::string path = a.home.dir.path + "/holiday film.bin";
    ASSERT_TRUE(base::write_file_atomic(path, file, 0600));
    ASSERT_TRUE(conv_file_send(&a.convs, ca, path, "the film"));
    int64_t progress = 0; // the most the job showed while it was sent
    ASSERT_TRUE(both(
        a, b,
        [&] {
            for (Transfer_Job* j : a.convs.jobs) progress = std::max(progress, j->progress);
            return a.convs.jobs.empty() && b.texts(id).size() == 2;
        },
        120000));
    EXPECT_GT(progress, 0);
    EXPECT_EQ(ended, (std::vector<std::string>{"attached", "done"}));
    size_t chunks;
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        chunks = svc.server.chunks.size();
        ASSERT_EQ(svc.server.attachments.size(), 1u);
        const std::string& held = svc.server.attachments.begin()->second.bytes;
        EXPECT_GT(held.size(), file.size());
        EXPECT_EQ(held.find(file.substr(1 << 20, 64)), std::string::npos);
        for (auto& r : svc.server.requests) EXPECT_EQ(r.text.find("holiday"), std::string::npos);
    }
    EXPECT_GT(chunks, 300u);

    Conversation* cb = b.find(id);
    const Message& m = cb->messages.back();
    EXPECT_EQ(m.text, "the film");
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(m.files[0].name, "holiday film.bin");
    EXPECT_EQ(m.files[0].size, int64_t(file.size()));
    std::string dest = b.home.dir.path + "/received.bin";
    ASSERT_TRUE(conv_file_fetch(&b.convs, cb, m, m.files[0], dest));
    ASSERT_TRUE(b.pump([&] { return b.convs.jobs.empty(); }, 120000));
    auto got = base::read_file(dest, 64 << 20);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == file);
    EXPECT_TRUE(b.convs.error.empty()) << b.convs.error;

    // An attachment the service does not have: the job fails, the store's error stays.
    Message_File missing = m.files[0];
    missing.att_id = "att-999";
    ASSERT_TRUE(conv_file_fetch(&b.convs, cb, m, missing, dest + ".2"));
    ASSERT_TRUE(b.pump([&] { return b.convs.jobs.empty(); }));
    EXPECT_TRUE(b.convs.error.empty());
    EXPECT_FALSE(exists(dest + ".2"));
    // A file that cannot be read fails its upload with the store's error, and sends nothing.
    size_t attaches = requests_from(svc.server, "conv.attach");
    ASSERT_TRUE(conv_file_send(&a.convs, ca, a.home.dir.path + "/no such file", ""));
    ASSERT_TRUE(a.pump([&] { return a.convs.jobs.empty(); }));
    EXPECT_EQ(a.convs.error, "unreadable");
    EXPECT_EQ(ended.back(), "unreadable");
    EXPECT_EQ(requests_from(svc.server, "conv.attach"), attaches);
    // The spools are gone.
    ASSERT_TRUE(a.pump([&] { return all_bytes(a.convs.spool_dir).empty(); }));
    ASSERT_TRUE(b.pump([&] { return all_bytes(b.convs.spool_dir).empty(); }));
}

} // namespace
} // namespace kivocloud
