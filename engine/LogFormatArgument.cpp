#include "LogFormatArgument.h"

#include "Exceptions.h"
#include "RecordLayout.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace {

bool IsBlank(char C)
{
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

std::string_view TrimBlanks(std::string_view S)
{
    while (!S.empty() && IsBlank(S.front()))
        S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back()))
        S.remove_suffix(1);
    return S;
}

char Lower(char C)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
}

// Whether S begins with the directive Name (in any case) and a blank; S
// is then what follows the blanks.
bool TakeDirective(std::string_view& S, std::string_view Name)
{
    if (S.size() <= Name.size() || !IsBlank(S[Name.size()]))
        return false;
    for (std::size_t I = 0; I < Name.size(); ++I)
        if (Lower(S[I]) != Lower(Name[I]))
            return false;
    S = TrimBlanks(S.substr(Name.size()));
    return true;
}

// A word of letters, digits, "_", "-" and "." only: a preset's name, or a
// try at one; never a format, which holds an item.
bool IsWord(std::string_view S)
{
    return !S.empty() && std::all_of(S.begin(), S.end(), [](char C) {
        return std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '-' || C == '.';
    });
}

// The edits (a byte inserted, deleted, replaced, or two swapped) that turn
// A into B, letters compared in any case.
std::size_t EditDistance(std::string_view A, std::string_view B)
{
    std::vector<std::size_t> Before(B.size() + 1), Last(B.size() + 1), Row(B.size() + 1);
    for (std::size_t J = 0; J <= B.size(); ++J)
        Last[J] = J;
    for (std::size_t I = 1; I <= A.size(); ++I) {
        Row[0] = I;
        for (std::size_t J = 1; J <= B.size(); ++J) {
            const bool Same = Lower(A[I - 1]) == Lower(B[J - 1]);
            Row[J] = std::min({Last[J] + 1, Row[J - 1] + 1, Last[J - 1] + (Same ? 0 : 1)});
            if (I > 1 && J > 1 && Lower(A[I - 1]) == Lower(B[J - 2]) && Lower(A[I - 2]) == Lower(B[J - 1]))
                Row[J] = std::min(Row[J], Before[J - 2] + 1);
        }
        std::swap(Before, Last);
        std::swap(Last, Row);
    }
    return Last[B.size()];
}

[[noreturn]] void RefuseWord(std::string_view Word)
{
    std::string_view Nearest;
    std::size_t Best = 4; // more edits than this are no typing error
    for (const TRecordLayout::TPreset& P : TRecordLayout::Presets) {
        const std::size_t D = EditDistance(Word, P.Name);
        if (D < Best) {
            Best = D;
            Nearest = P.Name;
        }
    }
    if (!Nearest.empty())
        throw Exception("unknown preset; did you mean " + std::string(Nearest) + "?");
    std::string Names;
    for (const TRecordLayout::TPreset& P : TRecordLayout::Presets)
        Names += (Names.empty() ? "" : " and ") + std::string(P.Name);
    throw Exception("unknown preset; the presets are " + Names + ", or give the format string itself");
}

const char* const ApacheHint = "the LogFormat line cannot be read: it is LogFormat \"FORMAT\" nickname, the format "
                               "in double quotes; or give the format alone, in single quotes";
const char* const NginxHint = "the log_format line cannot be read: it is log_format NAME 'FORMAT';, the format in "
                              "quotes; or give the format alone, in single quotes";

// Apache's LogFormat "FORMAT" [nickname]: the format is one word of the
// configuration, in double or single quotes or bare; inside quotes a
// backslash before the quote or before a backslash stands for that byte.
std::string ReadApacheLine(std::string_view S)
{
    std::string Format;
    std::size_t I = 0;
    if (!S.empty() && (S[0] == '"' || S[0] == '\'')) {
        const char Quote = S[0];
        for (I = 1; I < S.size() && S[I] != Quote; ++I) {
            if (S[I] == '\\' && I + 1 < S.size() && (S[I + 1] == Quote || S[I + 1] == '\\'))
                ++I;
            Format += S[I];
        }
        if (I == S.size())
            throw Exception(ApacheHint);
        ++I;
    } else {
        while (I < S.size() && !IsBlank(S[I]))
            Format += S[I++];
    }
    const std::string_view Rest = TrimBlanks(S.substr(I));
    if (Format.empty() || (I < S.size() && !IsBlank(S[I])) || (!Rest.empty() && !IsWord(Rest)))
        throw Exception(ApacheHint);
    return Format;
}

// nginx's log_format name [escape=...] STRING...; : the strings, quoted
// with ' or " or bare, joined. Their backslash escapes stay as written: the
// layout reads them as nginx does (TLogFormat), once. The ";" ends
// the line; a "#" where a string could begin starts a comment to the end
// of its line (a pasted block may carry them).
std::string ReadNginxLine(std::string_view S)
{
    std::vector<std::string> Words;
    bool Ended = false;
    for (std::size_t I = 0; I < S.size();) {
        if (IsBlank(S[I])) {
            ++I;
            continue;
        }
        if (S[I] == '#') {
            while (I < S.size() && S[I] != '\n')
                ++I;
            continue;
        }
        if (Ended)
            throw Exception(NginxHint);
        if (S[I] == ';') {
            Ended = true;
            ++I;
            continue;
        }
        std::string Word;
        if (S[I] == '\'' || S[I] == '"') {
            const char Quote = S[I++];
            while (I < S.size() && S[I] != Quote) {
                if (S[I] == '\\' && I + 1 < S.size())
                    Word += S[I++]; // an escaped quote does not end the string
                Word += S[I++];
            }
            if (I == S.size())
                throw Exception(NginxHint);
            ++I;
        } else {
            while (I < S.size() && !IsBlank(S[I]) && S[I] != ';')
                Word += S[I++];
        }
        Words.push_back(std::move(Word));
    }
    std::size_t First = 1; // after the name
    if (Words.size() > First && Words[First].starts_with("escape="))
        ++First;
    if (Words.size() <= First)
        throw Exception(NginxHint);
    std::string Format;
    for (std::size_t W = First; W < Words.size(); ++W)
        Format += Words[W];
    return Format;
}

} // namespace

std::string ReadLogFormatArgument(const std::string& Argument)
{
    std::string_view S = TrimBlanks(Argument);
    for (const TRecordLayout::TPreset& P : TRecordLayout::Presets)
        if (S == P.Name)
            return std::string(P.Name);
    if (IsWord(S))
        RefuseWord(S);
    if (TakeDirective(S, "LogFormat"))
        return ReadApacheLine(S);
    if (TakeDirective(S, "log_format"))
        return ReadNginxLine(S);
    return Argument;
}
