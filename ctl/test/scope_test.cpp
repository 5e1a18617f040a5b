// The scope each request needs.
#include "ctl/scope.h"

#include <gtest/gtest.h>

namespace {

using ctl::Scope;

TEST(Scope, ByTheWords) {
    static const struct {
        ctl::Words words;
        Scope scope;
    } cases[] = {
        {{"screen", "2"}, Scope::Read},
        {{"type", "2", "x"}, Scope::Type},
        {{"tab", "list"}, Scope::Read},
        {{"tab", "new"}, Scope::Run},
        {{"tab"}, Scope::Run},
        {{"panel", "type", "prefs", "x"}, Scope::Type},
        {{"panel"}, Scope::Read},
        {{"panel", "open"}, Scope::Run},
        {{"alarm", "3", "status"}, Scope::Read},
        {{"alarm", "3", "stop"}, Scope::Run},
        {{"alarm", "3"}, Scope::Run},
        {{"trigger"}, Scope::Read},
        {{"trigger", "show", "2"}, Scope::Read},
        {{"trigger", "remove", "2"}, Scope::Rules},
        {{"exec", "2"}, Scope::Run},
        {{"history", "search"}, Scope::History},
        {{"account"}, Scope::Read},
        {{"account", "sign-in"}, Scope::Config},
        {{"fx"}, Scope::Read},
        {{"fx", "set", "k", "v"}, Scope::Config},
        {{"config", "get", "k"}, Scope::Read},
        {{"config", "set", "k", "v"}, Scope::Config},
        {{"window"}, Scope::Run},
        {{"window", "list"}, Scope::Read},
        {{"media", "2"}, Scope::Read},
        {{"media", "2", "pause"}, Scope::Run},
        {{"quick"}, Scope::Read},
        {{"quick", "toggle"}, Scope::Run},
        {{"send-ask", "3", "always"}, Scope::Config},
        {{"rules", "off"}, Scope::Rules},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
        ctl::Command_Scope s = ctl::command_scope(c.words);
        EXPECT_EQ(s.need, ctl::Scope_Need::Needs);
        EXPECT_EQ(s.scope, c.scope);
    }
    EXPECT_EQ(ctl::command_scope({"help", "x"}).need, ctl::Scope_Need::None);
    EXPECT_EQ(ctl::command_scope({"bogus"}).need, ctl::Scope_Need::Unknown);
    EXPECT_EQ(ctl::command_scope({"key-create"}).need, ctl::Scope_Need::Unknown);
}

} // namespace
