// The notes sync's messages in pieces: each piece fits one message of the self conversation,
// another computer's pieces give the message back whole in any order, and what is not one of
// them (this computer's own, a repeat, a piece of another count, malformed or oversized ones)
// gives nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/base64.h"
#include "kivocloud/conv.h"
#include "src/app/account/notes_sync_internal.h"

namespace {

using namespace app::notes_sync_detail;

std::string body(const std::string& piece) { return piece.substr(2); } // after "p:"

// A message with every byte value, longer than two pieces.
std::string message() {
    std::string m = "n:";
    for (size_t i = 0; i < 2 * piece_bytes + 777; ++i) m += char(i * 7 % 256);
    return m;
}

TEST(NotesPieces, EachFitsAndTheyJoinInAnyOrder) {
    const std::string m = message();
    std::vector<std::string> ps = pieces_of(m, "desk");
    ASSERT_EQ(ps.size(), 3u);
    for (const std::string& p : ps) {
        std::string sent = std::string(kivocloud::sync_prefix) + p;
        EXPECT_LE(sent.size(), kivocloud::max_text_bytes);
        EXPECT_TRUE(kivocloud::post_fits(sent));
    }
    for (std::vector<size_t> order : {std::vector<size_t>{0, 1, 2}, {2, 0, 1}}) {
        Pieces joined;
        std::string whole;
        for (size_t k = 0; k < order.size(); ++k)
            EXPECT_EQ(piece_take(joined, body(ps[order[k]]), "laptop", &whole),
                      k + 1 == order.size());
        EXPECT_EQ(whole, m);
        EXPECT_TRUE(joined.sets.empty());
    }
}

TEST(NotesPieces, WhatIsNotAPieceOfAnotherComputerGivesNothing) {
    const std::vector<std::string> ps = pieces_of(message(), "desk");
    const std::string big = base::base64_encode(std::string(piece_bytes + 1, 'x'));
    struct Case {
        const char* name;
        std::vector<std::string> pieces; // the last one is expected to give nothing
        const char* device = "laptop";
    } cases[] = {
        {"this computer's own", {body(ps[0]), body(ps[1]), body(ps[2])}, "desk"},
        {"a repeat in place of the last", {body(ps[0]), body(ps[1]), body(ps[1])}},
        {"another count",
         {R"({"d":"desk","i":"ab","k":0,"n":3,"x":"eA=="})",
          R"({"d":"desk","i":"ab","k":1,"n":2,"x":"eA=="})"}},
        {"a number past the count", {R"({"d":"desk","i":"ab","k":2,"n":2,"x":"eA=="})"}},
        {"a fraction", {R"({"d":"desk","i":"ab","k":0.5,"n":1,"x":"eA=="})"}},
        {"no id", {R"({"d":"desk","i":"","k":0,"n":1,"x":"eA=="})"}},
        {"not Base64", {R"({"d":"desk","i":"ab","k":0,"n":1,"x":"*"})"}},
        {"more than a piece holds", {R"({"d":"desk","i":"ab","k":0,"n":1,"x":")" + big + "\"}"}},
        {"more pieces than a message may have",
         {R"({"d":"desk","i":"ab","k":0,"n":99999,"x":"eA=="})"}},
        {"not JSON", {"{"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pieces joined;
        std::string whole;
        for (const std::string& p : c.pieces) EXPECT_FALSE(piece_take(joined, p, c.device, &whole));
        EXPECT_TRUE(whole.empty());
    }
}

TEST(NotesPieces, FewSetsAtOnce) {
    // Seventeen messages begun at once: the first one begun is dropped, the others end; the
    // first one's other pieces then give nothing.
    Pieces joined;
    std::vector<std::vector<std::string>> sets;
    std::string whole;
    for (int i = 0; i < 17; ++i) {
        sets.push_back(pieces_of(message(), "desk"));
        EXPECT_FALSE(piece_take(joined, body(sets.back()[0]), "laptop", &whole));
    }
    int ended = 0;
    for (size_t i = 1; i < sets.size(); ++i) {
        EXPECT_FALSE(piece_take(joined, body(sets[i][1]), "laptop", &whole));
        ended += piece_take(joined, body(sets[i][2]), "laptop", &whole);
    }
    EXPECT_EQ(ended, 16);
    EXPECT_FALSE(piece_take(joined, body(sets[0][1]), "laptop", &whole));
    EXPECT_FALSE(piece_take(joined, body(sets[0][2]), "laptop", &whole));
}

} // namespace
