/*
 * Checks WildcardMatch, a wildcard matcher that ignores case, against a fixed table and against
 * WildcardReference run on upper-cased copies of text and pattern. The table expects "*" to match
 * any run, empty included, "?" exactly one character, and "**" at least one character.
 */
#include "WildMatch.h"
#include "WildcardReference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(WildcardMatch, Table)
{
    const struct {
        const char* Text;
        const char* Pattern;
        bool Expected;
    } Cases[] = {
        {"www.example.com", "WWW.EXAMPLE.COM", true},
        {"WWW.Example.COM", "www.example.com", true},
        {"shop.example.com", "*.example.com", true},
        {".example.com", "*.example.com", true},
        {"example.com", "*.example.com", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"", "", true},
        {"", "*", true},
        {"", "**", false},
        {"", "?", false},
        {"a", "", false},
        {"example.com", "example.co", false},
        {"a.example.com", "example.com", false},
        {"example.com", "*example.com", true},
        {"example.com", "example.com*", true},
        {"A", "A*", true},
        {"A", "A**", false},
        {"AB", "A**", true},
        {"AB", "*B**", false},
        {"www.shop.example.com", "www.*.example.*", true},
        {"\xe4x", "\xc4X", false}, // only a to z fold
        {"[x]", "[X]", true},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(WildcardMatch(C.Text, C.Pattern), C.Expected) << C.Text << " ~ " << C.Pattern;
        // Upper-casing both sides first checks the reference on the wildcard rules alone; the byte
        // \xe4 is left as it is, so that row stays false.
        EXPECT_EQ(WildcardReference(WildcardUpperCase(C.Text), WildcardUpperCase(C.Pattern)), C.Expected) << "reference: " << C.Text << " ~ " << C.Pattern;
    }
}

TEST(WildcardMatch, AgreesWithTheRecursiveRulesOnRandomInputs)
{
    // A fixed seed makes any failing pair come back on the next run.
    std::mt19937 Rng(20261216);
    const std::string TextAlphabet = "abAB.";
    // Stars and question marks appear twice, so patterns often hold doubled stars, the case the
    // table shows to differ from one star.
    const std::string PatternAlphabet = "abAB.**??";
    auto Random = [&](const std::string& Alphabet, int MaxLength) {
        std::string S(std::uniform_int_distribution<int>(0, MaxLength)(Rng), ' ');
        for (char& C : S)
            C = Alphabet[std::uniform_int_distribution<std::size_t>(0, Alphabet.size() - 1)(Rng)];
        return S;
    };
    for (int I = 0; I < 20000; ++I) {
        const std::string T = Random(TextAlphabet, 8);
        const std::string P = Random(PatternAlphabet, 7);
        // ASSERT stops at the first disagreement and prints that pair.
        ASSERT_EQ(WildcardMatch(T, P), WildcardReference(WildcardUpperCase(T), WildcardUpperCase(P))) << T << " ~ " << P;
    }
}

TEST(WildcardMatch, ManyStarsAgainstALongFieldAnswerAtOnce)
{
    // Backtracking would take ages here; the matcher must not.
    const std::string Field(255, 'a');
    EXPECT_FALSE(WildcardMatch(Field, "*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(WildcardMatch(Field + "b", "*a*a*a*a*a*a*a*a*b"));
    // With no 'b' in the field, every placement of the many stars fails, which is the worst case
    // for backtracking.
    EXPECT_FALSE(WildcardMatch(Field, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a**?b*"));
}

} // namespace
