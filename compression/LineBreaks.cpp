/*
 * Turns each CR, LF, CRLF or LFCR into a single LF, after cutting the text at its first NUL byte.
 */
#include "LineBreaks.h"

#include <cstring>

std::string NormalizeLineBreaks(std::string_view Text)
{
    if (const void* Nul = std::memchr(Text.data(), '\0', Text.size()))
        Text = Text.substr(0, static_cast<std::size_t>(static_cast<const char*>(Nul) - Text.data()));

    std::string Result;
    Result.reserve(Text.size());
    const std::size_t Len = Text.size();
    for (std::size_t I = 0; I < Len; ++I) {
        const char C = Text[I];
        if (C == '\n' || C == '\r') {
            // A pair of different break bytes counts as one break.
            const char Partner = C == '\n' ? '\r' : '\n';
            // With this check, "a\n\r\n" gives two breaks, and "a\r\rb" also gives two, because a
            // repeated CR is not a partner.
            if (I + 1 < Len && Text[I + 1] == Partner)
                ++I;
            Result.push_back('\n');
        } else {
            Result.push_back(C);
        }
    }
    return Result;
}
