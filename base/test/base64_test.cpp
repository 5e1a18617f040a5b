// Base64: round trips in both alphabets and the three decoding modes on the same inputs.
#include "base/base64.h"

#include <gtest/gtest.h>

namespace {

using base::Base64_Mode;

TEST(Base64, EncodesBothAlphabets) {
    // The last row yields the symbol values 62, 63, 62, 63: the bytes fb ff bf split into 111110
    // 111111 111110 111111. Those are the two values the alphabets write differently.
    static const struct {
        const char* in;
        const char* standard;
        const char* url;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(base::base64_encode(c.in), c.standard);
        EXPECT_EQ(base::base64_encode(c.in, base::Base64_Alphabet::Url), c.url);
    }
    // Every byte value and every length round-trips.
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    // A step of 37 leaves remainder 1 on division by 3, so successive prefixes (0, 37, 74 bytes)
    // end in no, two and one padding characters.
    for (size_t n = 0; n < all.size(); n += 37) {
        std::string back;
        ASSERT_TRUE(
            base::base64_decode(back, base::base64_encode(all.substr(0, n)), Base64_Mode::Strict));
        EXPECT_EQ(back, all.substr(0, n));
    }
}

TEST(Base64, DecodeModes) {
    // Result per mode: the bytes, or "!" for a refusal.
    static const struct {
        const char* in;
        // Strict still accepts "aG==", where G is 000110 and its low four bits are left over after
        // the byte 01101000, "h".
        const char* strict;
        const char* loose;
        // For "aGk=Zg" the symbols close up across the padding: aGkZ gives 68 69 19 in hex, and
        // the g left alone has only six bits, too few for a byte, so it is dropped.
        const char* tail_dropped;
        const char* skip;
        // Unlike Loose, this mode refuses white space and the URL symbols, while it passes over
        // padding in the middle.
        const char* pad_anywhere;
    } cases[] = {
        {"aGk", "hi", "hi", "hi", "hi", "hi"},
        {"aGk=", "hi", "hi", "hi", "hi", "hi"},
        {"aGVsbG8=", "hello", "hello", "hello", "hello", "hello"},
        {"", "", "", "", "", ""},
        {"aGk===", "!", "hi", "hi", "hi", "hi"}, // too much padding
        {"aG==", "h", "h", "h", "h", "h"},
        {"aGk==", "!", "hi", "hi", "hi", "hi"},             // padding past the group of four
        {"aGk=Zg", "!", "!", "hi\x19", "hi\x19", "hi\x19"}, // padding inside is passed over
        {"aGkhY", "!", "!", "hi!", "hi!", "hi!"},           // a lone last symbol
        {"Y", "!", "!", "", "", ""},
        {"aG k\n", "!", "hi", "hi", "hi", "!"}, // white space
        {"aG*k", "!", "!", "!", "hi", "!"},     // a byte of neither alphabet
        {"-_-_", "!", "\xfb\xff\xbf", "\xfb\xff\xbf", "\xfb\xff\xbf", "!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const struct {
            Base64_Mode mode;
            const char* want;
        } modes[] = {{Base64_Mode::Strict, c.strict},
                     {Base64_Mode::Loose, c.loose},
                     {Base64_Mode::Loose_Tail_Dropped, c.tail_dropped},
                     {Base64_Mode::Skip_Junk, c.skip},
                     {Base64_Mode::Padding_Anywhere, c.pad_anywhere}};
        for (const auto& m : modes) {
            SCOPED_TRACE(int(m.mode));
            // Starting from a non-empty string shows both that decoding appends and that a refusal
            // leaves no partly decoded bytes behind.
            std::string out = "prefix";
            bool ok = bool(base::base64_decode(out, c.in, m.mode));
            // The marker is safe to compare as a whole string because no row decodes to a single
            // "!"; "hi!" does not match it.
            if (std::string_view(m.want) == "!") {
                EXPECT_FALSE(ok);
                EXPECT_EQ(out, "prefix"); // left as it was
            } else {
                EXPECT_TRUE(ok);
                EXPECT_EQ(out, "prefix" + std::string(m.want));
            }
        }
    }
}

TEST(Base64, ErrorsSayWhereAndTheLimitHolds) {
    uint8_t buf[16];
    // Eight characters decode to at most six bytes, so the 16-byte buffer cannot cause the
    // refusal.
    auto bad = base::base64_decode("aGVs*G8=", Base64_Mode::Loose, buf, sizeof buf);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().why, base::Decode_Error::Bad_Data);
    EXPECT_EQ(bad.error().at, 4u);
    auto lone = base::base64_decode("aGkhY=", Base64_Mode::Loose, buf, sizeof buf);
    ASSERT_FALSE(lone);
    EXPECT_EQ(lone.error().why, base::Decode_Error::Truncated);
    EXPECT_EQ(lone.error().at, 6u); // the end: the last group holds one symbol
    std::string out;
    // Eight symbols carry 48 bits, six bytes: a limit of 5 refuses them and a limit of exactly 6
    // passes.
    auto big = base::base64_decode(out, std::string(8, 'A'), Base64_Mode::Strict, 5);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().why, base::Decode_Error::Too_Large);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(base::base64_decode(out, std::string(8, 'A'), Base64_Mode::Strict, 6));
    // Clipboard-style decoding keeps what fits.
    out.clear();
    EXPECT_TRUE(base::base64_decode(out, std::string(8, 'A'), Base64_Mode::Skip_Junk, 4));
    EXPECT_EQ(out, std::string(4, '\0'));
}

} // namespace
