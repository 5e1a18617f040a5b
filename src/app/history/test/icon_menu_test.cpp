// The icon's menu: its lines as `ctl icon` gives them from a jump table of real folders (ranked,
// at most eight, unquotable ones left out), with the setting off or no table, and the quoting
// of one argument.
#include "src/app/history/icon_menu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "history/jump.h"
#include "test/support/scratch.h"

namespace {

// Splits at line feeds without adding an empty last piece for text that ends in one. When the last
// line has no line feed, `nl` is npos, so the huge count makes substr stop at the end of the text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// The lines expected in every case, ahead of any folder; each is kind, label and arguments with
// tabs between.
const std::vector<std::string> tasks = {
    "task\tNew window\t--action new_window",
    "task\tNew tab\t--action new_tab",
    "task\tArrange windows\t--action arrange_windows",
    "task\tPreferences\t--action preferences",
};

TEST(IconMenu, RowsAndActions) {
    kivo_test::Temp_Dir d;
    // One fixed time for every visit and for the query, so the folders differ in visit count and
    // not in age.
    const int64_t now = 1793275200;
    // Eleven folders, each visited one time fewer than the one before it.
    const std::vector<std::string> names = {"alpha",     "beta gamma", "say \"hi\"", "delta",
                                            "tab\there", "back\\",     "epsilon",    "zeta",
                                            "eta",       "theta",      "iota"};
    jump::Jump_DB db;
    db.file_path = d.path + "/jump.db";
    for (size_t i = 0; i < names.size(); ++i) {
        std::string folder = d.path + "/" + names[i];
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        // Folder i gets 12 - i visits: alpha 12, zeta 5, iota 2.
        for (size_t k = i; k < names.size() + 1; ++k) ASSERT_TRUE(jump::add(db, folder, now));
    }
    // A folder that is gone is passed over too.
    for (int k = 0; k < 30; ++k) ASSERT_TRUE(jump::add(db, d.path + "/gone", now));
    // recent_items is given only the folder, so the table has to be on disk before the call.
    ASSERT_TRUE(jump::save(db));

    // The limit of eight counts the two unquotable names: alpha to zeta fill it, those two drop
    // out and six remain, with eta not moving up. The gone folder, despite its 30 visits, uses no
    // place.
    struct Row {
        std::string kind, label, args;
    } want[] = {
        {"recent", "alpha", "--tab --dir \"" + d.path + "/alpha\""},
        {"recent", "beta gamma", "--tab --dir \"" + d.path + "/beta gamma\""},
        {"recent", "delta", "--tab --dir \"" + d.path + "/delta\""},
        {"recent", "back\\", "--tab --dir \"" + d.path + "/back\\\\\""},
        {"recent", "epsilon", "--tab --dir \"" + d.path + "/epsilon\""},
        {"recent", "zeta", "--tab --dir \"" + d.path + "/zeta\""},
    };
    std::vector<std::string> expected = tasks;
    for (const Row& r : want) expected.push_back(r.kind + "\t" + r.label + "\t" + r.args);
    std::vector<app::Recent_Item> items = app::recent_items(true, d.path, now);
    EXPECT_EQ(lines_of(app::icon_text(items)), expected)
        << "eight ranked, the quoted and tabbed ones left out";
    ASSERT_EQ(items.size(), 6u);
    // The path keeps its single backslash; only the quoted argument doubles it.
    EXPECT_EQ(items[3].path, d.path + "/back\\");

    EXPECT_EQ(lines_of(app::icon_text(app::recent_items(false, d.path, now))), tasks)
        << "the setting off";
    EXPECT_EQ(lines_of(app::icon_text(app::recent_items(true, d.path + "/none", now))), tasks)
        << "no table";
}

TEST(IconMenu, QuotingOneArgument) {
    struct Case {
        std::string text;
        std::optional<std::string> quoted;
    } cases[] = {
        {"/home/u/src", "\"/home/u/src\""}, {"/a b/c", "\"/a b/c\""},
        {"C:\\dir\\", "\"C:\\dir\\\\\""},   {"ends\\\\", "\"ends\\\\\\\\\""},
        {"in\\side", "\"in\\side\""},       {"", "\"\""},
        {"say \"hi\"", std::nullopt},       {"tab\there", std::nullopt},
        {"line\nfeed", std::nullopt},       {std::string("nul\0x", 5), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(app::quote_arg(c.text), c.quoted) << c.text;
}

} // namespace
