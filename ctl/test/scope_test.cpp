// The tests the words' scope rules are written with, and a row's scope fixed or ruled. Each
// word's own scope is its row's in the program's table (src/app/ctl/test/exec_test.cpp).
#include "ctl/scope.h"

#include <gtest/gtest.h>

namespace {

using ctl::Scope;

TEST(Scope, RulesOverTheWords) {
    EXPECT_TRUE(ctl::alone({"tab"}));
    EXPECT_FALSE(ctl::alone({"tab", "list"}));
    EXPECT_TRUE(ctl::more_words({"tab", "new"}));
    EXPECT_FALSE(ctl::more_words({"tab"}));
    EXPECT_TRUE(ctl::second_is({"tab", "list"}, {"title", "list"}));
    EXPECT_FALSE(ctl::second_is({"tab", "listing"}, {"list"}));
    EXPECT_FALSE(ctl::second_is({"tab"}, {"list"}));
    EXPECT_EQ(ctl::read_or(true, Scope::Run).scope, Scope::Read);
    EXPECT_EQ(ctl::read_or(false, Scope::Run).scope, Scope::Run);
    EXPECT_EQ(ctl::read_or(false, Scope::Run).need, ctl::Scope_Need::Needs);

    const ctl::Word_Scope fixed = ctl::needs(Scope::Type);
    EXPECT_EQ(fixed.of({"type", "2"}).scope, Scope::Type);
    const ctl::Word_Scope ruled = [](const ctl::Words& w) {
        return ctl::read_or(ctl::second_is(w, {"list"}), Scope::Run);
    };
    EXPECT_EQ(ruled.of({"tab", "list"}).scope, Scope::Read);
    EXPECT_EQ(ruled.of({"tab", "new"}).scope, Scope::Run);
    EXPECT_EQ(ctl::Word_Scope{}.of({"x"}).need, ctl::Scope_Need::Unknown);
    EXPECT_EQ(ctl::Word_Scope{ctl::any_key}.of({"help"}).need, ctl::Scope_Need::None);
}

} // namespace
