#include "WildMatch.h"

#include <algorithm>
#include <vector>

namespace {

inline char UpCase(char C)
{
    return (C >= 'a' && C <= 'z') ? static_cast<char>(C - ('a' - 'A')) : C;
}

// One text character against one (upper-cased, non-'*') pattern character.
inline bool CharMatches(char TextChar, char PatternChar)
{
    return PatternChar == '?' || UpCase(TextChar) == PatternChar;
}

// Text against a pattern without '*': equal lengths, every character matching.
bool MatchFixed(std::string_view Text, std::string_view Pattern)
{
    if (Text.size() != Pattern.size())
        return false;
    for (std::size_t I = 0; I < Text.size(); ++I)
        if (!CharMatches(Text[I], Pattern[I]))
            return false;
    return true;
}

} // namespace

TWildcardPattern::TWildcardPattern(std::string_view Pattern) : FPattern(Pattern)
{
    for (char& C : FPattern)
        C = UpCase(C);
    FHeadLength = std::min(FPattern.find('*'), FPattern.size());
    FStarCount = static_cast<std::size_t>(std::count(FPattern.begin(), FPattern.end(), '*'));
}

bool TWildcardPattern::Matches(std::string_view Text) const
{
    if (FStarCount == 0)
        return MatchFixed(Text, FPattern);
    // Up to the first '*' the pattern is matched character by character; a
    // text that runs out there leaves a pattern that is neither empty nor "*".
    if (Text.size() < FHeadLength || !MatchFixed(Text.substr(0, FHeadLength), std::string_view(FPattern).substr(0, FHeadLength)))
        return false;
    return MatchRest(Text.substr(FHeadLength));
}

// Text against the pattern from its first '*' on.
bool TWildcardPattern::MatchRest(std::string_view Text) const
{
    const std::string_view P = std::string_view(FPattern).substr(FHeadLength);
    if (FStarCount == 1) {
        // "*" followed by a fixed tail: the text must end with that tail.
        const std::string_view Tail = P.substr(1);
        return Text.size() >= Tail.size() && MatchFixed(Text.substr(Text.size() - Tail.size()), Tail);
    }

    // Dynamic programming over (text position, pattern position), from the
    // ends towards the start: Row[j] tells whether Text[i..] matches P[j..].
    // At a '*' the match either lets the '*' stand for nothing (Row[j+1]) or
    // for one more character (the next row's [j]). Time is |Text|·|P|.
    const std::size_t N = Text.size();
    const std::size_t M = P.size();
    std::vector<char> Next(M + 1), Row(M + 1);
    // Text used up: only an empty rest or a single '*' matches.
    for (std::size_t J = 0; J <= M; ++J)
        Next[J] = (J == M) || (J + 1 == M && P[J] == '*');
    for (std::size_t I = N; I-- > 0;) {
        Row[M] = false;
        for (std::size_t J = M; J-- > 0;) {
            if (P[J] == '*')
                Row[J] = Row[J + 1] || Next[J];
            else
                Row[J] = CharMatches(Text[I], P[J]) && Next[J + 1];
        }
        std::swap(Row, Next);
    }
    return Next[0] != 0;
}

bool WildcardMatch(std::string_view Text, std::string_view Pattern)
{
    return TWildcardPattern(Pattern).Matches(Text);
}
