#include "StringList.h"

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
