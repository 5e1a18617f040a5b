// Streams made by the brotli command at several qualities and windows, of text in several
// scripts and of binary data, decode exactly; every word transform matches the command's
// decoding; limits and faults give their error values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brotli/brotli.h"
#include "brotli/tables.h"
#include "flate/test/codec_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;
using base::Decode_Error;

std::string temp_path(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/kivo-brotli-" + std::to_string(getpid()) + "-" +
           name;
}

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes run(const std::string& command) {
    std::string out = temp_path("out");
    EXPECT_EQ(std::system((command + " > " + out).c_str()), 0) << command;
    Bytes b = read_all(out);
    std::remove(out.c_str());
    return b;
}

struct Out {
    bool ok;
    Decode_Error error; // when not ok
    Bytes bytes;
};

Out decode(const Bytes& in, int64_t max_out = 1 << 26) {
    brotli::Decoded d = brotli::decode(in, max_out, base::heap_allocator());
    if (!d) return Out{false, d.error(), {}};
    Out o{true, Decode_Error::Bad_Data, Bytes(d->data, d->data + d->len)};
    base::array_free(*d);
    return o;
}

TEST(Brotli, DecodesTheBrotliCommandAtSeveralQualitiesAndWindows) {
    std::string in = temp_path("in");
    for (const auto& s : codec_test::corpus(30000, 3)) {
        write_all(in, s.bytes);
        for (int q : {0, 2, 5, 9, 11}) {
            for (int w : {10, 16, 22, 24}) {
                if ((q == 0 || q == 11) != (w == 10 || w == 24) && q != 5) continue;
                SCOPED_TRACE(s.name + " q" + std::to_string(q) + " w" + std::to_string(w));
                Bytes c = run("brotli -c -q " + std::to_string(q) + " -w " + std::to_string(w) +
                              " " + in);
                Out o = decode(c);
                ASSERT_TRUE(o.ok);
                EXPECT_EQ(o.bytes, s.bytes);
            }
        }
    }
    std::remove(in.c_str());
}

// UTF-8 text (the sentence of a bug report, a Compose table, Japanese and Russian messages) and
// binary data (a message catalogue) at every quality from 5 to 11, where the command picks the
// UTF-8 context mode: the literal contexts follow the lead bytes of two-, three- and four-byte
// characters.
TEST(Brotli, DecodesUtf8TextAndBinaryAtQualities5To11) {
    std::string deja;
    for (int i = 0; i < 40; ++i) deja += "déjà vu, café crème, naïve résumé. ";
    auto part = [](const char* path, bool tail) {
        Bytes b = read_all(path);
        const size_t n = b.size() < 40000 ? b.size() : 40000;
        return tail ? Bytes(b.end() - long(n), b.end()) : Bytes(b.begin(), b.begin() + long(n));
    };
    // A message catalogue keeps its translations at its end.
    const std::pair<const char*, Bytes> inputs[] = {
        {"deja", Bytes(deja.begin(), deja.end())},
        {"compose", part("/usr/share/X11/locale/en_US.UTF-8/Compose", false)},
        {"japanese", part("/usr/share/locale/ja/LC_MESSAGES/coreutils.mo", true)},
        {"russian", part("/usr/share/locale/ru/LC_MESSAGES/coreutils.mo", true)},
        {"catalogue", part("/usr/share/locale/de/LC_MESSAGES/coreutils.mo", false)},
    };
    std::string in = temp_path("utf8");
    for (const auto& [name, bytes] : inputs) {
        ASSERT_FALSE(bytes.empty()) << name;
        write_all(in, bytes);
        for (int q = 5; q <= 11; ++q) {
            SCOPED_TRACE(std::string(name) + " q" + std::to_string(q));
            Out o = decode(run("brotli -c -q " + std::to_string(q) + " " + in));
            ASSERT_TRUE(o.ok);
            EXPECT_TRUE(o.bytes == bytes);
        }
    }
    std::remove(in.c_str());
}

// Picture-like data of this size gets more than 64 literal trees in a meta-block, which are
// built with narrower root tables.
TEST(Brotli, DecodesManyLiteralTrees) {
    std::string in = temp_path("pixels");
    Bytes pixels = codec_test::sample("pixels", 100000, 3);
    write_all(in, pixels);
    for (int q : {5, 11}) {
        SCOPED_TRACE(q);
        Out o = decode(run("brotli -c -q " + std::to_string(q) + " " + in));
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.bytes, pixels);
    }
    std::remove(in.c_str());
}

TEST(Brotli, StaticDictionaryShape) {
    std::span<const uint8_t> d = brotli::static_dictionary();
    ASSERT_EQ(d.size(), 122784u);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 8), "timedown");
    EXPECT_EQ(brotli::dictionary_offset.o[5], 4096u);
}

// Every transform applied to ASCII words and to words with two- and three-byte UTF-8 sequences,
// against the brotli command decoding the same dictionary references.
TEST(Brotli, WordTransformsMatchTheBrotliCommand) {
    std::span<const uint8_t> dict = brotli::static_dictionary();
    std::vector<std::string> refs;
    auto add_word = [&](int len, int index) {
        for (int t = 0; t < brotli::transform_count; ++t)
            refs.push_back(std::to_string(len) + ":" + std::to_string(index) + ":" +
                           std::to_string(t));
    };
    add_word(4, 0);
    add_word(9, 1000);
    add_word(24, 31);
    // First words holding a two-byte and a three-byte UTF-8 lead byte.
    for (uint8_t lead : {uint8_t(0xC0), uint8_t(0xE0)}) {
        for (int len = 4, found = 0; len <= 24 && !found; ++len) {
            for (int i = 0; i < (1 << brotli::dictionary_bits[len]) && !found; ++i) {
                const uint8_t* w = dict.data() + brotli::dictionary_offset.o[len] + i * len;
                for (int k = 0; k < len; ++k) {
                    if (w[k] >= lead && (lead == 0xE0 || w[k] < 0xE0)) {
                        add_word(len, i);
                        found = 1;
                        break;
                    }
                }
            }
        }
    }
    std::string cmd = "/usr/bin/python3 " KIVO_SOURCE_DIR "/brotli/dictionary_stream.py refs";
    for (const std::string& r : refs) cmd += " " + r;
    std::string stream = temp_path("refs.br");
    run(cmd + " > " + stream + " && cat " + stream);
    Bytes expect = run("brotli -d -c " + stream);
    Out o = decode(read_all(stream));
    std::remove(stream.c_str());
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.bytes.size(), expect.size());
    EXPECT_TRUE(o.bytes == expect);
}

TEST(Brotli, ErrorsAndLimits) {
    // WBITS 16, ISLAST, ISLASTEMPTY.
    Out o = decode({0x06});
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.bytes.empty());
    // Reserved window value.
    EXPECT_EQ(decode({0x11}).error, Decode_Error::Bad_Data);

    Bytes text = codec_test::sample("text", 5000, 1);
    std::string in = temp_path("limit");
    write_all(in, text);
    Bytes c = run("brotli -c -q 5 " + in);
    std::remove(in.c_str());
    EXPECT_TRUE(decode(c, int64_t(text.size())).ok);
    EXPECT_EQ(decode(c, int64_t(text.size()) - 1).error, Decode_Error::Too_Large);
    EXPECT_EQ(decode(c, -5).error, Decode_Error::Too_Large);
    for (size_t cut : {size_t(1), c.size() / 2, c.size() - 2}) {
        SCOPED_TRACE(cut);
        Out t = decode(Bytes(c.begin(), c.begin() + cut));
        EXPECT_FALSE(t.ok);
        EXPECT_EQ(t.error, Decode_Error::Truncated);
    }

    // A dictionary reference must copy 4 to 24 bytes.
    for (const char* ref : {"3:0:0", "25:0:0"}) {
        SCOPED_TRACE(ref);
        Bytes s = run(
            std::string("/usr/bin/python3 " KIVO_SOURCE_DIR "/brotli/dictionary_stream.py refs ") +
            ref);
        EXPECT_EQ(decode(s).error, Decode_Error::Bad_Data);
    }
    // Flipped bits never crash; a decoded result never exceeds the limit.
    for (size_t i = 0; i < c.size(); i += 7) {
        Bytes f = c;
        f[i] ^= 0x5A;
        Out r = decode(f, int64_t(text.size()));
        EXPECT_LE(r.bytes.size(), text.size());
    }
}

} // namespace
