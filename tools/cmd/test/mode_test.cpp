// Mode texts: what parses, and what each change list does to a file's or a folder's mode
// under a umask.
#include <gtest/gtest.h>

#include "tools/cmd/kt/lib/mode.h"

namespace {

TEST(Mode, ParseAndApply) {
    struct Case {
        const char* text;
        uint32_t mode;
        bool folder;
        // Matters for clauses that name nobody: "=r" under 077 gives 0444 without 077, which is
        // 0400, while "a+X" names everybody.
        uint32_t umask;
        uint32_t want;
    };
    // X adds execute only for a folder or where some execute bit is already set: 0744 becomes
    // 0755, but the file with 0644 stays. A folder keeps its setgid bit through "=rw", "755" and
    // "0755"; the five digits of "00755" clear it. Operators in one clause apply in turn: "ug+w-x"
    // takes 0555 to 0775 and then to 0665.
    const Case cases[] = {
        {"go=u", 0744, false, 022, 0777},   {"go-rwx", 0777, false, 022, 0700},
        {"+x", 0644, false, 022, 0755},     {"=r", 0644, false, 077, 0400},
        {"a+X", 0755, true, 022, 0755},     {"a+X", 0644, true, 022, 0755},
        {"a+X", 0744, false, 022, 0755},    {"a+X", 0644, false, 022, 0644},
        {"u+s,g+s", 0644, false, 0, 06644}, {"=rw", 02755, true, 0, 02666},
        {"=rw", 02755, false, 0, 0666},     {"755", 02755, true, 0, 02755},
        {"0755", 02755, true, 0, 02755},    {"00755", 02755, true, 0, 0755},
        {"4755", 0755, true, 0, 04755},     {"-022", 0777, false, 0, 0755},
        {"7777", 0, false, 0, 07777},       {"0007777", 0, false, 0, 07777},
        {"u+", 0640, false, 0, 0640},       {"u=rwx,g=rx,o=", 0, false, 0, 0750},
        {"ug+w-x", 0555, false, 0, 0665},   {"o=t", 0777, true, 0, 01770},
        {"a=", 07777, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kt::Mode_Spec spec;
        ASSERT_TRUE(kt::mode_parse(c.text, &spec));
        EXPECT_EQ(kt::mode_apply(spec, c.mode, c.folder, c.umask), c.want);
    }
    // Among these, "17777" goes beyond 07777, "g-022" puts an octal number after a named class,
    // and "u+r," and "u+x,,g+w" hold an empty clause.
    for (const char* bad :
         {"", "17777", "u", "ug", "u+rwq", "u+r,", "g-022", "8", "u+x,,g+w", "uu+xx x"}) {
        SCOPED_TRACE(bad);
        kt::Mode_Spec spec;
        EXPECT_FALSE(kt::mode_parse(bad, &spec));
    }
}

} // namespace
