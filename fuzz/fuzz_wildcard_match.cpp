// WildcardMatch against a direct transcription of the recursive definition
// of the match, on texts of up to 12 and patterns of up to 10 bytes (the
// transcription is exponential in the number of '*').
//
// Input layout: [0] text length (mod 13), [1] bit 0: map every byte onto a
// small alphabet of letters of both cases, '.', '*' and '?' so that matches
// are frequent; otherwise the bytes are used as they are. Then the text,
// then the pattern.
#include "WildMatch.h"
#include "WildcardReference.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {


[[noreturn]] void Fail(std::string_view Text, std::string_view Pattern, bool Expected)
{
    std::fprintf(stderr, "fuzz_wildcard_match: text \"%.*s\" pattern \"%.*s\": expected %s\n",
                 static_cast<int>(Text.size()), Text.data(), static_cast<int>(Pattern.size()), Pattern.data(),
                 Expected ? "a match" : "no match");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 2)
        return 0;
    std::string Bytes(reinterpret_cast<const char*>(Data) + 2, Size - 2);
    if (Data[1] & 1) {
        static const char Alphabet[] = "aAbB.*?*";
        for (char& C : Bytes)
            C = Alphabet[static_cast<unsigned char>(C) % 8];
    }
    const std::size_t TextLength = std::min<std::size_t>(Data[0] % 13, Bytes.size());
    const std::string Text = Bytes.substr(0, TextLength);
    const std::string Pattern = Bytes.substr(TextLength, 10);

    const bool Expected = WildcardReference(WildcardUpperCase(Text), WildcardUpperCase(Pattern));
    if (WildcardMatch(Text, Pattern) != Expected)
        Fail(Text, Pattern, Expected);

    // A prepared pattern keeps no state between texts: try it on every
    // prefix and suffix of the text too.
    const TWildcardPattern Prepared(Pattern);
    for (std::size_t N = 0; N <= Text.size(); ++N) {
        const std::string_view Head = std::string_view(Text).substr(0, N);
        const std::string_view Tail = std::string_view(Text).substr(N);
        if (Prepared.Matches(Head) != WildcardReference(WildcardUpperCase(Head), WildcardUpperCase(Pattern)))
            Fail(Head, Pattern, !Prepared.Matches(Head));
        if (Prepared.Matches(Tail) != WildcardReference(WildcardUpperCase(Tail), WildcardUpperCase(Pattern)))
            Fail(Tail, Pattern, !Prepared.Matches(Tail));
    }
    return 0;
}
