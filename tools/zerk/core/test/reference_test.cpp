// Differential tests against python3's own libraries (python_reference.py beside this file
// makes the cases from a fixed seed): JSON read and written back (numbers at the edges of double
// precision, whole numbers past 64 bits, deep nesting, escapes, invalid UTF-8 and lone
// surrogates, duplicate keys, damaged documents), Base64 in both alphabets, percent-encoding,
// MD5, SHA-256 and HMAC-SHA256, and dates in three time zones over 12,000 instants.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/digest.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/test/support.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {
namespace {

struct Reference {
    std::string input;
    std::string expected; // empty and refused true: the input must be refused
    bool refused = false;
    std::string kind;
};

std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<Reference> python_cases(const char* mode) {
    std::vector<Reference> cases;
    std::string cmd = std::string("/usr/bin/python3 ") + KIVO_SOURCE_DIR +
                      "/tools/zerk/core/test/python_reference.py " + mode;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return cases;
    std::string line;
    char buf[65536];
    while (fgets(buf, sizeof buf, p)) {
        line += buf;
        if (line.empty() || line.back() != '\n') continue;
        line.pop_back();
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        Reference r;
        r.input = unhex(line.substr(0, t1));
        std::string out = line.substr(t1 + 1, t2 - t1 - 1);
        r.refused = out == "!";
        if (!r.refused) r.expected = unhex(out);
        r.kind = line.substr(t2 + 1);
        cases.push_back(std::move(r));
        line.clear();
    }
    pclose(p);
    return cases;
}

// Calls a handler with the values in the machine's registers (so those it keeps have room).
Value call(Vm* vm, Builtin_Fn fn, std::initializer_list<Value> values) {
    vm->message.clear();
    Value* args = vm->regs;
    int n = 0;
    for (Value v : values) args[n++] = v;
    return fn(vm, args, n);
}

std::string text_of(Value v) {
    return is_text(v) || is_secret(v) ? std::string(text_view(v)) : "?";
}

class Reference_Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    }
};

TEST_F(Reference_Test, JsonReadAndWrittenBackAsPythonDoes) {
    std::vector<Reference> cases = python_cases("json");
    ASSERT_GT(cases.size(), 2000u);
    int refused = 0;
    testing::Test_Vm t; // one machine for every case: its heap keeps what they made
    Vm* vm = t.get();
    for (const Reference& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 200));
        Value v = call(vm, b_from_json, {text_new(vm, c.input)});
        if (c.refused) {
            ++refused;
            EXPECT_FALSE(vm->message.empty()) << "read as " << value_text(v);
            continue;
        }
        ASSERT_TRUE(vm->message.empty()) << vm->message;
        Value back = call(vm, b_to_json, {v});
        ASSERT_TRUE(vm->message.empty()) << vm->message;
        EXPECT_EQ(text_of(back), c.expected);
    }
    EXPECT_GT(refused, 100); // damaged documents, lone surrogates, invalid UTF-8, too deep
}

TEST_F(Reference_Test, EncodingsAndDigestsAsPythonMakesThem) {
    std::vector<Reference> cases = python_cases("encode");
    ASSERT_GT(cases.size(), 5000u);
    testing::Test_Vm t;
    Vm* vm = t.get();
    for (const Reference& c : cases) {
        SCOPED_TRACE(c.kind);
        Value data = text_new(vm, c.input);
        std::string got;
        if (c.kind == "b64") {
            got = text_of(call(vm, b_base64_encode, {data}));
            std::string back = text_of(call(vm, b_base64_decode, {text_new(vm, c.expected)}));
            EXPECT_EQ(back, c.input);
        } else if (c.kind == "b64url") {
            got = text_of(call(vm, b_base64_encode, {data, k_true}));
            std::string back = text_of(call(vm, b_base64_decode, {text_new(vm, c.expected)}));
            EXPECT_EQ(back, c.input);
        } else if (c.kind == "url") {
            got = text_of(call(vm, b_url_encode, {data}));
        } else if (c.kind == "unquote") {
            got = text_of(call(vm, b_url_decode, {data}));
        } else if (c.kind == "md5") {
            got = text_of(call(vm, b_md5, {data}));
        } else if (c.kind == "sha256") {
            char hex[64];
            sha256_hex(c.input, hex);
            got.assign(hex, 64);
        } else if (c.kind == "hmac") {
            size_t colon = c.input.find(':');
            Value key = text_new(vm, unhex(c.input.substr(0, colon)));
            got = text_of(call(vm, b_hmac_sha256, {key, text_new(vm, c.input.substr(colon + 1))}));
        }
        EXPECT_EQ(vm->message, "");
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(Reference_Test, DatesAsTheCLibraryWritesThemForPython) {
    std::vector<Reference> cases = python_cases("date");
    ASSERT_GT(cases.size(), 11000u);
    const char* saved = std::getenv("TZ");
    std::string saved_tz = saved ? saved : "";
    std::string zone;
    testing::Test_Vm t;
    Vm* vm = t.get();
    for (const Reference& c : cases) {
        std::string z = c.kind.substr(5);
        if (z != zone) {
            zone = z;
            setenv("TZ", zone.c_str(), 1);
            tzset();
        }
        size_t nl = c.input.find('\n');
        double secs = std::stod(c.input.substr(0, nl));
        Value when = secs == static_cast<double>(static_cast<int64_t>(secs))
                         ? make_int(vm, static_cast<int64_t>(secs))
                         : make_float(secs);
        Value got =
            call(vm, b_date,
                 {when, text_new(vm, c.input.substr(nl + 1)), zone == "UTC" ? k_true : k_false});
        ASSERT_EQ(vm->message, "") << c.input;
        ASSERT_EQ(text_of(got), c.expected) << zone << " " << c.input;
    }
    if (saved) setenv("TZ", saved_tz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace zerk_core
