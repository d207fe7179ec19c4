// The wildcard matcher's rules written out as plainly as possible: a direct
// recursion, exponential, for checking the matcher on short strings only.
#pragma once

#include <string>
#include <string_view>

inline std::string WildcardUpperCase(std::string_view S)
{
    std::string R(S);
    for (char& C : R)
        if (C >= 'a' && C <= 'z')
            C = static_cast<char>(C - 'a' + 'A');
    return R;
}

// T and P must be upper-cased already.
inline bool WildcardReference(std::string T, std::string P)
{
    while (!T.empty() && !P.empty()) {
        const char C = P[0];
        if (C == '?') {
            T.erase(0, 1);
            P.erase(0, 1);
        } else if (C != '*') {
            if (T[0] == C) {
                T.erase(0, 1);
                P.erase(0, 1);
            } else {
                T.clear();
            }
        } else {
            P.erase(0, 1);
            while (!WildcardReference(T, P) && !T.empty())
                T.erase(0, 1);
        }
    }
    return (T.empty() && P.empty()) || P == "*";
}
