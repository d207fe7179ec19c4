#include "StringList.h"

#include "ByteScan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(std::string Text, std::size_t ScanFrom = 0)
{
    TStringList List;
    List.SetText(Text.data(), Text.size(), ScanFrom);
    std::vector<std::string> Result;
    for (std::size_t I = 0; I < List.Count(); ++I)
        Result.emplace_back(List[I].View());
    return Result;
}

using V = std::vector<std::string>;

TEST(StringList, LineRules)
{
    const struct {
        std::string Text;
        V Expected;
    } Cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},     // LF CR: two breaks
        {"a\r\r\nb", {"a", "", "b"}},   // CR, then CR LF
        {"\n", {""}},
        {"\r\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"a\r\n\r\n", {"a", ""}},
        {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}}, // NUL is an ordinary byte
    };
    for (const auto& C : Cases)
        EXPECT_EQ(Lines(C.Text), C.Expected) << "text: " << C.Text;
}

// Breaks are found many bytes at a time, in either width; every place a break, a CR LF pair
// or the text's end can take against those blocks must cut the same lines
// as the rules read byte by byte.
TEST(StringList, BreaksAtEveryOffsetOfTheScan)
{
    const auto ByBytes = [](const std::string& Text) {
        V Result;
        std::size_t Start = 0;
        for (std::size_t I = 0; I < Text.size(); ++I) {
            if (Text[I] != '\r' && Text[I] != '\n')
                continue;
            Result.push_back(Text.substr(Start, I - Start));
            if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n')
                ++I;
            Start = I + 1;
        }
        if (Start < Text.size())
            Result.push_back(Text.substr(Start));
        return Result;
    };
    const char* const Breaks[] = {"\n", "\r", "\r\n", "\n\r", "\r\r\n"};
    for (const bool Wide : {false, true}) {
    ByteScan::SetWideScans(Wide); // where the processor allows it
    for (std::size_t Length = 0; Length <= 140; ++Length)
        for (std::size_t At = 0; At <= Length; At += (At < 70 ? 1 : 7))
            for (const char* Break : Breaks) {
                std::string Text(Length, 'x');
                Text.insert(At, Break);
                Text[Length / 2] = Length % 3 == 0 ? '\n' : 'y'; // sometimes a second break
                ASSERT_EQ(Lines(Text), ByBytes(Text)) << "length " << Length << ", break at " << At << ", wide " << Wide;
            }
    }
    ByteScan::SetWideScans(true);
}

TEST(StringList, ScanFromSkipsOnlyTheCleanPrefix)
{
    // The promise covers the first bytes; breaks after it are still found.
    EXPECT_EQ(Lines("abcdef\r\nx", 6), (V{"abcdef", "x"}));
    EXPECT_EQ(Lines("abc\r\nx", 100), (V{"abc\r\nx"}));
}

TEST(StringList, TextIsEveryLineWithCrLf)
{
    std::string Text = "a\n\nbc\rd";
    TStringList List;
    List.SetText(Text.data(), Text.size());
    std::string Out(List.TextLength(), '?');
    List.WriteText(Out.data());
    EXPECT_EQ(Out, "a\r\n\r\nbc\r\nd\r\n");
}

} // namespace
