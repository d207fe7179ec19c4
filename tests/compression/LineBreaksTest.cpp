/*
 * Checks NormalizeLineBreaks against a table of inputs and the exact text each must give.
 */
#include "LineBreaks.h"

#include <gtest/gtest.h>

namespace {

TEST(NormalizeLineBreaks, Table)
{
    const struct {
        std::string In;
        std::string Out;
    } Cases[] = {
        {"", ""},
        {"no breaks", "no breaks"},
        {"a\r\nb", "a\nb"},
        {"a\n\rb", "a\nb"},
        {"a\rb", "a\nb"},
        {"a\nb", "a\nb"},
        {"a\n\r\r\nb", "a\n\nb"},
        {"\r\r", "\n\n"},
        {"\n\n", "\n\n"},
        {"\r\n\r\n", "\n\n"},
        {"\n\r\n", "\n\n"},
        {"end\r", "end\n"},
        {std::string("a\r\0b\nc", 6), "a\n"},
        {std::string("\0abc", 4), ""},
        {"\xE4\xF6\xFC\r\n\xFF", "\xE4\xF6\xFC\n\xFF"},
    };
    // CR LF, LF CR and a lone CR each become one LF, a NUL ends the output, and other bytes, high
    // ones included, pass unchanged.
    for (const auto& C : Cases)
        EXPECT_EQ(NormalizeLineBreaks(C.In), C.Out) << testing::PrintToString(C.In);
}

} // namespace
