// The test programs' main: GoogleTest's own, and at the end of a run a recap of every failed
// check with its message, between two marker lines, so that the failures of a long program stand
// together at the end of its output (`make test` prints the recaps again after ctest's summary).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class Recap : public testing::EmptyTestEventListener {
    std::vector<std::string> failures;
    std::string test; // the running test's name (the unit test's lock is held in the hooks)
    static constexpr size_t kept_max = 20, message_max = 2000;

    void OnTestStart(const testing::TestInfo& t) override {
        test = std::string(t.test_suite_name()) + "." + t.name() + " ";
    }
    void OnTestEnd(const testing::TestInfo&) override { test.clear(); }

    void OnTestPartResult(const testing::TestPartResult& r) override {
        if (!r.failed() || failures.size() >= kept_max) return;
        std::string line = test;
        line += std::string(r.file_name() ? r.file_name() : "?") + ":" +
                std::to_string(r.line_number()) + "\n";
        std::string message = r.message();
        if (message.size() > message_max) message = message.substr(0, message_max) + " [...]";
        failures.push_back(line + message);
    }

    void OnTestProgramEnd(const testing::UnitTest& u) override {
        if (failures.empty()) return;
        std::printf("[  RECAP   ] %d failed test(s) of %s:\n", u.failed_test_count(),
                    testing::internal::GetArgvs().empty()
                        ? "this program"
                        : testing::internal::GetArgvs()[0].c_str());
        for (const std::string& f : failures) std::printf("%s\n", f.c_str());
        std::printf("[  RECAP END ]\n");
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new Recap);
    return RUN_ALL_TESTS();
}
