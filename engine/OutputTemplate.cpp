#include "OutputTemplate.h"

#include "Exceptions.h"

#include <cstring>

namespace {

constexpr std::size_t MaxSafeLength = 200;
const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

void ReplaceAll(std::string& Text, std::string_view Field, std::string_view Value)
{
    for (std::size_t At = Text.find(Field); At != std::string::npos; At = Text.find(Field, At + Value.size()))
        Text.replace(At, Field.size(), Value);
}

} // namespace

TOutputTemplate::TOutputTemplate(std::string Template) : FText(std::move(Template))
{
    if (FText.find("{domain}") == std::string::npos)
        throw Exception("The output template must hold {domain}.");
}

std::string TOutputTemplate::Expand(const TRecordKey& Key) const
{
    std::string Name = FText;
    ReplaceAll(Name, "{domain}", Key.Domain);
    ReplaceAll(Name, "{year}", Key.DateKnown ? Key.Year : "unknown");
    ReplaceAll(Name, "{month}", Key.DateKnown ? Key.Month : "unknown");
    ReplaceAll(Name, "{day}", Key.DateKnown ? Key.Day : "unknown");
    return Name;
}

bool IsSafeNamePart(std::string_view Field)
{
    if (Field.empty() || Field.size() > MaxSafeLength || Field[0] == '.' || Field[0] == '_')
        return false;
    for (const char C : Field) {
        const bool Safe = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || IsDigit(C) || C == '.' || C == '-' ||
                          C == '_' || C == ':';
        if (!Safe)
            return false;
    }
    return true;
}

bool ReadRecordDate(std::string_view Line, TRecordKey& Key)
{
    Key.DateKnown = false;
    const std::size_t Bracket = Line.find('[');
    if (Bracket == std::string_view::npos || Line.size() - Bracket < 13)
        return false;
    const char* const D = Line.data() + Bracket + 1; // DD/Mon/YYYY:
    if (!IsDigit(D[0]) || !IsDigit(D[1]) || D[2] != '/' || D[6] != '/' || D[11] != ':')
        return false;
    const int Day = (D[0] - '0') * 10 + (D[1] - '0');
    if (Day < 1 || Day > 31)
        return false;
    int Month = 0;
    while (Month < 12 && std::memcmp(D + 3, Months[Month], 3) != 0)
        ++Month;
    if (Month == 12)
        return false;
    for (int I = 7; I < 11; ++I)
        if (!IsDigit(D[I]))
            return false;
    std::memcpy(Key.Year, D + 7, 4);
    Key.Month[0] = static_cast<char>('0' + (Month + 1) / 10);
    Key.Month[1] = static_cast<char>('0' + (Month + 1) % 10);
    std::memcpy(Key.Day, D, 2);
    Key.DateKnown = true;
    return true;
}
