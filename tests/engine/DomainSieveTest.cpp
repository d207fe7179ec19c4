#include "DomainSieve.h"

#include "ByteScan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Where the sieve says the run first stands in Text, or npos.
std::size_t FindIn(const TDomainSieve& Sieve, const std::string& Text)
{
    const char* const At = Sieve.Find(Text.data(), Text.data() + Text.size());
    return At == Text.data() + Text.size() ? std::string::npos : static_cast<std::size_t>(At - Text.data());
}

TEST(DomainSieve, LooksForTheRunBothFormsShare)
{
    const struct {
        std::string Domain;
        bool Mix;
        std::string Text;
        std::size_t Expected; // npos: not found
    } Cases[] = {
        {"example.com", true, "a b example.com c", 4},
        {"www.example.com", true, "a example.com", 2},        // the twin holds only "example.com"
        {"example.com", true, "a www.EXAMPLE.Com", 6},        // letters in either case
        {"EXAMPLE.com", true, "a example.com", 2},
        {"example.com", true, "a examplE.co", std::string::npos},
        {"example.com", true, "exampleXcom example.com", 12}, // a near miss first
        {"*.example.*", true, "www.example.org", 3},          // the longest run between wildcards
        {"ex?mple.com", true, "a mple.com", 2},
        {"ex?mple.com", true, "a mple.co", std::string::npos},
        {"\xC3\xA9t\xC3\xA9.de", true, "\xC3\x89T\xC3\xA9.de \xC3\xA9t\xC3\xA9.DE", 9}, // only ASCII letters fold
    };
    for (const bool Wide : {false, true}) {
        ByteScan::SetWideScans(Wide);
        for (const auto& C : Cases) {
            const TDomainSieve Sieve(C.Domain, C.Mix);
            ASSERT_TRUE(Sieve.Active()) << C.Domain;
            EXPECT_EQ(FindIn(Sieve, C.Text), C.Expected) << C.Domain << " in " << C.Text << ", wide " << Wide;
        }
    }
    ByteScan::SetWideScans(true);

    // Unmixed, a record with an empty field is kept too: nothing is ruled
    // out. Runs too short to be worth it, and runs with a break, look for
    // nothing either.
    for (const auto& [Domain, Mix] : {std::pair<std::string, bool>{"example.com", false}, {"*", true},
                                      {"www.", true}, {"www.*", true}, {"a*b*c", true}, {"ex\nample.com", true}})
        EXPECT_FALSE(TDomainSieve(Domain, Mix).Active()) << Domain;
}

// The run at every offset against the blocks of the scan, with near misses
// (first, middle and last byte right) before it, and texts that end inside
// it, in either width.
TEST(DomainSieve, EveryOffsetOfTheScan)
{
    const TDomainSieve Sieve("example.com", true);
    for (const bool Wide : {false, true}) {
        ByteScan::SetWideScans(Wide);
        for (std::size_t Length = 0; Length <= 160; ++Length)
            for (std::size_t At = 0; At <= Length; At += (At < 70 ? 1 : 11)) {
                std::string Text(Length, 'e');
                for (std::size_t I = 0; I + 11 <= At; I += 13)
                    Text.replace(I, 11, "exaXple.com");
                Text.replace(At, std::min<std::size_t>(11, Length - At), std::string("ExAmPle.CoM").substr(0, Length - At));
                const std::size_t Expected = At + 11 <= Length ? At : std::string::npos;
                ASSERT_EQ(FindIn(Sieve, Text), Expected) << "length " << Length << ", at " << At << ", wide " << Wide;
            }
    }
    ByteScan::SetWideScans(true);
}

} // namespace
