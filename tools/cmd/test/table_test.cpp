// The command table: lookups are exact and never hand the shell a process-only row.
#include <gtest/gtest.h>

#include "tools/cmd/kt/table.h"

namespace {

TEST(Table, LookupIsExact) {
    EXPECT_NE(kt::tool_find("basename"), nullptr);
    EXPECT_NE(kt::tool_find_hosted("yes"), nullptr);
    for (std::string_view n : {"base", "basenamex", "Basename", "", "."})
        EXPECT_EQ(kt::tool_find(n), nullptr) << n;
    // top's live view owns the terminal and the process's signals: never hosted.
    EXPECT_NE(kt::tool_find("top"), nullptr);
    EXPECT_EQ(kt::tool_find_hosted("top"), nullptr);
}

// The lookup goes through a list of names kept beside the rows: a name out of step with its row
// would start another command, or none.
TEST(Table, EveryRowIsFoundByItsName) {
    for (const kt::Tool_Cmd* c : kt::tool_table()) {
        EXPECT_EQ(kt::tool_find(c->name), c) << c->name;
        EXPECT_EQ(kt::tool_find_hosted(c->name), c->process_only ? nullptr : c) << c->name;
    }
}

} // namespace
