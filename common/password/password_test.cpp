/*
 * Tests the password hash, its table, the stored-text round trip and the prompt loop of
 * TPasswordCheck. The hash tests recompute Hash64 step by step from the table. The value tests
 * feed edge-case texts to PasswordHashFromText. The check tests script the prompt's answers and
 * record the invalidBefore flag passed on each call.
 */
#include "common/password/password.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/defs/hash32.h"

namespace {

TEST(Hash64, TableUpperHalvesAreTheHash32TableAndLowerHalvesDiffer) {
    const uint64_t* t64 = nv::Hash64Table();
    const uint32_t* t32 = nv::Hash32Table();
    std::set<uint32_t> lows;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(static_cast<uint32_t>(t64[i] >> 32), t32[i]) << i;
        lows.insert(static_cast<uint32_t>(t64[i]));
    }
    // A duplicate among the low words would leave the set smaller than 256.
    EXPECT_EQ(lows.size(), 256u) << "the lower halves are 256 distinct words";
}

TEST(Hash64, FollowsTheStepsByteByByte) {
    const uint64_t* t = nv::Hash64Table();
    EXPECT_EQ(nv::Hash64(""), 1u);
    EXPECT_EQ(nv::Hash64("a"), (1ull * 1427630199ull) ^ t['a']);
    uint64_t ab = ((1ull * 1427630199ull) ^ t['a']) * 1427630199ull ^ t['b'];
    EXPECT_EQ(nv::Hash64("ab"), ab);
    // Bytes above 127 index the table as unsigned values.
    EXPECT_EQ(nv::Hash64("\xff"), 1427630199ull ^ t[0xff]);
}

TEST(Hash64, LetterCaseAndOrderCount) {
    EXPECT_NE(nv::Hash64("Secret"), nv::Hash64("secret"));
    EXPECT_NE(nv::Hash64("ab"), nv::Hash64("ba"));
    EXPECT_NE(nv::Hash64("pass"), 0u);
}

TEST(PasswordValue, ANegativeStoredValueReadsBackToTheSameHash) {
    // Find a password whose hash has the top bit set.
    std::string password;
    // Tries pw0, pw1 and so on until a hash has bit 63 set, so that the stored text of that hash
    // is negative.
    for (int i = 0;; ++i) {
        password = "pw" + std::to_string(i);
        if (nv::Hash64(password) >> 63) break;
    }
    uint64_t hash = nv::Hash64(password);
    std::string stored = nv::PasswordValueText(hash);
    ASSERT_EQ(stored[0], '-') << stored;
    EXPECT_EQ(nv::PasswordHashFromText(stored), hash);
}

TEST(PasswordValue, TextsThatAreNoNumberOrTheResetValueMeanNoPassword) {
    struct Case { std::string text; uint64_t hash; };
    std::vector<Case> cases = {
        {"0", 0}, {"", 0}, {"abc", 0}, {"12x", 0}, {" 12", 0},
        {std::to_string(nv::kPasswordResetValue), 0},
        {"12", 12}, {"-1", 0xFFFFFFFFFFFFFFFFull},
        {"99999999999999999999", 0},  // out of range
    };
    for (const auto& c : cases) EXPECT_EQ(nv::PasswordHashFromText(c.text), c.hash) << c.text;
}

TEST(PasswordCheck, AsksUntilRightOrCancelAndThenNoMore) {
    uint64_t stored = nv::Hash64("Open Sesame");
    nv::TPasswordCheck check;
    std::vector<bool> asked;
    // The first answer differs only in letter case, so it counts as wrong. The recorded flags are
    // false for the first ask and true for both later ones.
    std::vector<std::optional<std::string>> answers = {"open sesame", "wrong", "Open Sesame"};
    size_t next = 0;
    auto prompt = [&](bool invalidBefore) {
        asked.push_back(invalidBefore);
        return answers.at(next++);
    };
    EXPECT_TRUE(check.Check(stored, prompt));
    EXPECT_EQ(asked, (std::vector<bool>{false, true, true}));
    // Entered once: no more prompts in this run.
    EXPECT_TRUE(check.Check(stored, [&](bool) -> std::optional<std::string> {
        ADD_FAILURE() << "asked again";
        return std::nullopt;
    }));
}

TEST(PasswordCheck, CancelRefusesAndNoPasswordNeverAsks) {
    nv::TPasswordCheck check;
    int prompts = 0;
    auto cancel = [&](bool) -> std::optional<std::string> { ++prompts; return std::nullopt; };
    EXPECT_FALSE(check.Check(nv::Hash64("x"), cancel));
    EXPECT_EQ(prompts, 1);
    EXPECT_FALSE(check.Entered());
    // A stored hash of 0 returns true without calling the prompt, so the count stays at 1.
    EXPECT_TRUE(check.Check(0, cancel));
    EXPECT_EQ(prompts, 1);
}

}  // namespace
