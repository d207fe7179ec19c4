// Whole-text wildcard matching: '*' stands for any run of characters, '?'
// for exactly one. Case-insensitive for the ASCII letters, exact for every
// other byte.
//
// One rule differs from the usual matchers: once the text is used up, the
// rest of the pattern must be empty or exactly one '*'. So "A" matches "A*"
// but not "A**", while "AB" matches "A**" (the first '*' still has text).
#pragma once

#include <string>
#include <string_view>

bool WildcardMatch(std::string_view Text, std::string_view Pattern);

// A pattern prepared once and matched against many texts.
class TWildcardPattern {
public:
    TWildcardPattern() = default;
    explicit TWildcardPattern(std::string_view Pattern);

    bool Matches(std::string_view Text) const;
    const std::string& Pattern() const { return FPattern; }

private:
    bool MatchRest(std::string_view Text) const;

    std::string FPattern;          // upper-cased
    std::size_t FHeadLength = 0;   // characters before the first '*'
    std::size_t FStarCount = 0;
};
