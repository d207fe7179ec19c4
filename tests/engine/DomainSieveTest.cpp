#include "DomainSieve.h"

#include "ByteScan.h"
#include "StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Whether the sieve keeps Text, a line of its own.
bool Keeps(const TDomainSieve& Sieve, std::string Text)
{
    TStringList Lines;
    const std::size_t Count = Sieve.CutLines(Lines, Text.data(), Text.size());
    EXPECT_EQ(Count, Text.empty() ? 0u : 1u);
    return Lines.Count() == 1;
}

TEST(DomainSieve, LooksForTheRunBothFormsShare)
{
    const struct {
        std::string Domain;
        bool Mix;
        std::string Text;
        bool Kept;
    } Cases[] = {
        {"example.com", true, "a b example.com c", true},
        {"www.example.com", true, "a example.com", true},      // the twin holds only "example.com"
        {"example.com", true, "a www.EXAMPLE.Com", true},      // letters in either case
        {"EXAMPLE.com", true, "a example.com", true},
        {"example.com", true, "a examplE.co", false},
        {"example.com", true, "exampleXcom example.com", true}, // a near miss first
        {"example.com", true, "exampleXcom examplecom", false},
        {"*.example.*", true, "www.example.org", true},         // the longest run between wildcards
        {"ex?mple.com", true, "a mple.com", true},
        {"ex?mple.com", true, "a mple.co", false},
        {"\xC3\xA9t\xC3\xA9.de", true, "\xC3\x89T\xC3\xA9.de \xC3\xA9t\xC3\xA9.DE", true}, // only ASCII letters fold
        {"\xC3\xA9t\xC3\xA9.de", true, "\xC3\x89T\xC3\xA9.de", false},
    };
    for (const bool Wide : {false, true}) {
        ByteScan::SetWideScans(Wide);
        for (const auto& C : Cases) {
            const TDomainSieve Sieve(C.Domain, C.Mix);
            ASSERT_TRUE(Sieve.Active()) << C.Domain;
            EXPECT_EQ(Keeps(Sieve, C.Text), C.Kept) << C.Domain << " in " << C.Text << ", wide " << Wide;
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
                ASSERT_EQ(Keeps(Sieve, Text), At + 11 <= Length) << "length " << Length << ", at " << At << ", wide " << Wide;
            }
    }
    ByteScan::SetWideScans(true);
}

// What the cut of the sieve must give: the lines of the plain cut that
// hold the run in some case of its letters, and the count of all lines.
struct TCut {
    std::vector<std::string> Lines;
    std::size_t Count = 0;
    bool operator==(const TCut&) const = default;
};

std::string Lower(std::string_view Text)
{
    std::string Out(Text);
    std::transform(Out.begin(), Out.end(), Out.begin(), [](char C) { return C >= 'A' && C <= 'Z' ? C + 32 : C; });
    return Out;
}

TCut Expected(std::string Text, const std::string& Run)
{
    TStringList All;
    All.SetText(Text.data(), Text.size());
    TCut Cut;
    Cut.Count = All.Count();
    for (std::size_t I = 0; I < All.Count(); ++I)
        if (Lower(All[I].View()).find(Run) != std::string::npos)
            Cut.Lines.emplace_back(All[I].View());
    return Cut;
}

TCut Sifted(const TDomainSieve& Sieve, std::string Text)
{
    TStringList Lines;
    TCut Cut;
    Cut.Count = Sieve.CutLines(Lines, Text.data(), Text.size());
    for (std::size_t I = 0; I < Lines.Count(); ++I)
        Cut.Lines.emplace_back(Lines[I].View());
    return Cut;
}

std::string Show(const std::string& Text)
{
    std::string Out;
    for (const char C : Text)
        Out += C == '\n' ? "\\n" : C == '\r' ? "\\r" : std::string(1, C);
    return Out;
}

} // namespace

// The cut keeps the lines that hold the run and counts the rest, for every
// place a break, a CR LF pair and the run can take against the blocks of
// the scan, in either width.
TEST(DomainSieve, CutKeepsTheLinesThatHoldTheRun)
{
    const TDomainSieve Sieve("dom", true);
    const char* const Ends[] = {"", "\n", "\r", "\r\n", "\n\r", "\r\r\n"};
    for (const bool Wide : {false, true}) {
        ByteScan::SetWideScans(Wide);
        for (std::size_t Length = 0; Length <= 150; Length += (Length < 70 ? 1 : 9))
            for (std::size_t At = 0; At <= Length; At += 5)
                for (const char* End : Ends) {
                    std::string Text(Length, 'x');
                    for (std::size_t I = 13; I < Length; I += 29)
                        Text[I] = I % 2 ? '\n' : '\r';
                    Text.replace(At, std::min<std::size_t>(3, Length - At), std::string("dom").substr(0, Length - At));
                    Text += End;
                    ASSERT_EQ(Sifted(Sieve, Text), Expected(Text, "dom"))
                        << "length " << Length << ", run at " << At << ", wide " << Wide << ": " << Show(Text);
                }
    }
    ByteScan::SetWideScans(true);
}

// Random texts of breaks, near misses and the run in mixed case, short and
// over many blocks, and long runs of nothing but breaks.
TEST(DomainSieve, CutMatchesThePlainCut)
{
    const TDomainSieve Sieve("www.example.com", true);
    std::mt19937 Rng(11);
    const std::string Pieces[] = {"x", " ", "\n", "\r", "\r\n", "example.com", "ExAmple.COM", "exampleXcom", "e", "m"};
    const auto Pick = [&Rng](std::size_t N) { return std::uniform_int_distribution<std::size_t>(0, N - 1)(Rng); };
    std::vector<std::string> Texts;
    for (int I = 0; I < 3000; ++I) {
        std::string Text;
        const std::size_t Want = I < 2900 ? Pick(400) : 5000 + Pick(5000);
        while (Text.size() < Want)
            Text += Pieces[Pick(std::size(Pieces))];
        Texts.push_back(Text);
    }
    for (const char* Run : {"\n", "\r", "\r\n", "\n\r\rx"})
        for (const std::size_t Repeats : {std::size_t{63}, std::size_t{4081}}) {
            std::string Text;
            for (std::size_t I = 0; I < Repeats; ++I)
                Text += Run;
            Texts.push_back(Text);
        }
    for (const bool Wide : {false, true}) {
        ByteScan::SetWideScans(Wide);
        for (const std::string& Text : Texts)
            ASSERT_EQ(Sifted(Sieve, Text), Expected(Text, "example.com")) << "wide " << Wide << ": " << Show(Text);
    }
    ByteScan::SetWideScans(true);
}
