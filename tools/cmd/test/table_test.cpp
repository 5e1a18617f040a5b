// The command table: lookups are exact and never hand the shell a process-only row.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string_view>

#include "tools/cmd/kt/table.h"

namespace {

TEST(Table, LookupIsExact) {
    EXPECT_TRUE(kt::tool_find("basename"));
    EXPECT_TRUE(kt::tool_find_hosted("yes"));
    for (std::string_view n : {"base", "basenamex", "Basename", "", "."})
        EXPECT_FALSE(kt::tool_find(n)) << n;
    // top's live view owns the terminal and the process's signals: never hosted.
    EXPECT_TRUE(kt::tool_find("top"));
    EXPECT_FALSE(kt::tool_find_hosted("top"));
}

// The lookup goes through a list of names kept beside the numbered cases that make the rows: a
// name out of step with its case would start another command, and a missing case none.
TEST(Table, EveryRowIsFoundByItsName) {
    std::set<std::string_view> seen;
    size_t i = 0;
    for (const kt::Tool_Cmd& c : kt::tool_table()) {
        SCOPED_TRACE(testing::Message() << "row " << i << " " << c.name);
        ASSERT_NE(c.handler, nullptr);
        EXPECT_FALSE(c.name.empty());
        EXPECT_FALSE(c.summary.empty());
        EXPECT_TRUE(seen.insert(c.name).second) << "named twice";
        EXPECT_EQ(kt::tool_row(i).handler, c.handler);
        std::optional<kt::Tool_Cmd> found = kt::tool_find(c.name);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, c.name);
        EXPECT_EQ(found->handler, c.handler);
        EXPECT_EQ(found->process_only, c.process_only);
        std::optional<kt::Tool_Cmd> hosted = kt::tool_find_hosted(c.name);
        EXPECT_EQ(hosted.has_value(), !c.process_only);
        if (hosted) { EXPECT_EQ(hosted->handler, c.handler); }
        ++i;
    }
    EXPECT_EQ(i, kt::tool_table().size());
    EXPECT_EQ(seen.size(), kt::tool_count());
}

} // namespace
