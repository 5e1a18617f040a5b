// A folder's repository and branch read from the files: nested repositories, worktree links,
// detached heads, a branch name that holds shell syntax (nothing runs), and the cache.
#include "history/gitinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "base/file.h"
#include "test/support/scratch.h"

namespace {

using kivo_test::Temp_Dir;

// The parent folders are made through the shell with the path inside single quotes, so a path must
// hold no single quote. The text never passes through the shell, so shell syntax in it is written
// as it stands. A failed write ends this helper but not the calling test, which goes on without
// the file.
void file(const std::string& path, const std::string& text) {
    std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
    ASSERT_TRUE(base::write_file_atomic(path, text, 0644));
}

TEST(GitInfo, RepositoriesAndBranches) {
    Temp_Dir d;
    const std::string& t = d.path;
    file(t + "/a/.git/HEAD", "ref: refs/heads/feature/x\n");
    // The empty file is there to make /a/sub/deep, two levels below the repository that must be
    // found from it.
    file(t + "/a/sub/deep/.keep", "");
    // A HEAD that holds a bare hash is a detached one; its branch is expected as the first seven
    // digits, "0123456".
    file(t + "/a/inner/.git/HEAD", "0123456789abcdef0123456789abcdef01234567\n");
    // A relative link counts from the folder that holds the .git file: /w joined with
    // ../a/.git/worktrees/w gives /a/.git/worktrees/w, whose HEAD names "wt". The root stays /w.
    file(t + "/w/.git", "gitdir: ../a/.git/worktrees/w\n");
    file(t + "/a/.git/worktrees/w/HEAD", "ref: refs/heads/wt\n");
    file(t + "/bad/.git", "not a link\n");
    // The blanks around the text here and in /ws/.git are not ASCII ones, so trimming spaces and
    // newlines alone would leave the branch as "main" with stray characters.
    file(t + "/nbsp/.git/HEAD", "\u00a0ref: refs/heads/main\u00a0\u2028\n");
    file(t + "/ws/.git", "\u3000gitdir:\u2003../a/.git/worktrees/w\u0085");
    // If a shell ever saw this branch name it would create /pwned in the scratch folder, which the
    // stat at the end looks for.
    file(t + "/evil/.git/HEAD", "ref: refs/heads/$(touch${IFS}" + t + "/pwned)\n");
    struct Case {
        std::string folder, root, branch;
    } cases[] = {
        {t + "/a/sub/deep", t + "/a", "feature/x"},
        {t + "/a/inner", t + "/a/inner", "0123456"},
        {t + "/w", t + "/w", "wt"},
        {t + "/bad", "", ""},
        {t + "/nbsp", t + "/nbsp", "main"},
        {t + "/ws", t + "/ws", "wt"},
        {t + "/evil", t + "/evil", "$(touch${IFS}" + t + "/pwned)"},
        {"/", "", ""},
        {"relative", "", ""},
    };
    for (const Case& c : cases) {
        history::Git_Info g = history::git_read(c.folder);
        EXPECT_EQ(g.root, c.root) << c.folder;
        EXPECT_EQ(g.branch, c.branch) << c.folder;
    }
    struct stat st;
    EXPECT_NE(stat((t + "/pwned").c_str(), &st), 0) << "reading the branch ran something";
}

TEST(GitInfo, CacheAnswersForFiveSeconds) {
    Temp_Dir d;
    file(d.path + "/.git/HEAD", "ref: refs/heads/one\n");
    history::Git_Cache cache;
    EXPECT_EQ(history::git_info(cache, d.path, 0).branch, "one");
    file(d.path + "/.git/HEAD", "ref: refs/heads/two\n");
    // The time is in nanoseconds. The entry read at 0 still answers one nanosecond short of 5 s,
    // although HEAD has changed by then, and is read again at exactly 5 s.
    EXPECT_EQ(history::git_info(cache, d.path, 4999999999).branch, "one");
    EXPECT_EQ(history::git_info(cache, d.path, 5000000000).branch, "two");
    EXPECT_EQ(history::git_info(cache, "", 0).root, "");
}

TEST(GitInfo, LexicalJoin) {
    // The join works on the text alone, so none of these folders has to exist. A ".." at the root
    // stays at the root, and doubled slashes and "." parts vanish.
    EXPECT_EQ(history::path_join_clean("/a/b", "../c"), "/a/c");
    EXPECT_EQ(history::path_join_clean("/", "../x"), "/x");
    EXPECT_EQ(history::path_join_clean("/a//b/./", ".git"), "/a/b/.git");
}

} // namespace
