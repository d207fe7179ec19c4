/*
 * Checks an output template once, then fills it in for each record, and judges whether a record's
 * field may stand in a file name. The constructor refuses a template with no {domain} or with an
 * unknown "{word}", then notes which items appear. Expand and DateCode rely on those flags.
 * IsSafeNamePart and LowerSafeNamePart share one byte table and one length and first-byte rule.
 */
#include "OutputTemplate.h"

#include "Exceptions.h"

#include <cctype>
#include <cstring>

namespace {

constexpr std::size_t MaxSafeLength = 200;

void ReplaceAll(std::string& Text, std::string_view Field, std::string_view Value)
{
    // The search resumes behind the inserted value, so a value that itself holds the field is not
    // replaced again; for a domain equal to "{domain}" this stops the loop from running forever.
    for (std::size_t At = Text.find(Field); At != std::string::npos; At = Text.find(Field, At + Value.size()))
        Text.replace(At, Field.size(), Value);
}

} // namespace

std::string FirstTemplateItem(std::string_view Text, bool& Known)
{
    // A brace that does not open a word closed by "}" is skipped, and the search goes on from the
    // next byte. "{a-b}" fails at "-", "{}" has no word, and in "{{domain}" the inner brace is
    // found.
    for (std::size_t Open = Text.find('{'); Open != std::string_view::npos; Open = Text.find('{', Open + 1)) {
        std::size_t End = Open + 1;
        while (End < Text.size() && (std::isalnum(static_cast<unsigned char>(Text[End])) || Text[End] == '_'))
            ++End;
        if (End == Open + 1 || End == Text.size() || Text[End] != '}')
            continue;
        const std::string_view Item = Text.substr(Open, End + 1 - Open);
        Known = Item == "{domain}" || Item == "{server}" || Item == "{year}" || Item == "{month}" || Item == "{day}";
        return std::string(Item);
    }
    Known = false;
    return {};
}

TOutputTemplate::TOutputTemplate(std::string Template) : FText(std::move(Template))
{
    if (FText.find("{domain}") == std::string::npos)
        throw Exception("The output template must hold {domain}.");
    for (std::size_t From = 0;;) {
        bool Known = false;
        const std::string Item = FirstTemplateItem(std::string_view(FText).substr(From), Known);
        if (Item.empty())
            break;
        if (!Known)
            throw Exception("The output template holds " + Item + ", which is no item; it knows " +
                            std::string(TemplateItems) + ".");
        // The item found is the first well-formed one at or after From, so find locates that same
        // place, and the scan goes on behind it.
        From = FText.find(Item, From) + Item.size();
    }
    FUsesYear = FText.find("{year}") != std::string::npos;
    FUsesMonth = FText.find("{month}") != std::string::npos;
    FUsesDay = FText.find("{day}") != std::string::npos;
    FUsesServer = FText.find("{server}") != std::string::npos;
}

bool TOutputTemplate::ItemsWithin(const TOutputTemplate& Other) const
{
    return (!FUsesYear || Other.FUsesYear) && (!FUsesMonth || Other.FUsesMonth) && (!FUsesDay || Other.FUsesDay) &&
           (!FUsesServer || Other.FUsesServer);
}

std::uint64_t TOutputTemplate::DateCode(const TRecordKey& Key) const
{
    if (!Key.DateKnown)
        return 0; // a known date packs digits, never all zero bytes
    // Fields the template does not name stay zero, so records that differ only there get one code.
    // With only {year}, a stamp of 2026 gives "2026" followed by four zero bytes.
    char Code[8] = {};
    if (FUsesYear)
        std::memcpy(Code, Key.Year, 4);
    if (FUsesMonth)
        std::memcpy(Code + 4, Key.Month, 2);
    if (FUsesDay)
        std::memcpy(Code + 6, Key.Day, 2);
    std::uint64_t Result;
    std::memcpy(&Result, Code, 8);
    return Result;
}

std::string TOutputTemplate::Expand(const TRecordKey& Key) const
{
    std::string Name = FText;
    ReplaceAll(Name, "{domain}", Key.Domain);
    if (FUsesServer)
        ReplaceAll(Name, "{server}", Key.Server);
    // An unknown date fills every date item with the same word, so "{year}-{month}" becomes
    // "unknown-unknown".
    ReplaceAll(Name, "{year}", Key.DateKnown ? Key.Year : "unknown");
    ReplaceAll(Name, "{month}", Key.DateKnown ? Key.Month : "unknown");
    ReplaceAll(Name, "{day}", Key.DateKnown ? Key.Day : "unknown");
    return Name;
}

namespace {

// For every byte: 0 if it may not stand in a file-name part, else the byte
// with ASCII letters lower-cased.
struct TSafeBytes {
    char Map[256] = {};
    constexpr TSafeBytes()
    {
        for (int C = 'a'; C <= 'z'; ++C)
            Map[C] = static_cast<char>(C);
        for (int C = 'A'; C <= 'Z'; ++C)
            Map[C] = static_cast<char>(C - 'A' + 'a');
        for (int C = '0'; C <= '9'; ++C)
            Map[C] = static_cast<char>(C);
        for (const char C : {'.', '-', '_', ':'})
            Map[static_cast<unsigned char>(C)] = C;
    }
};
constexpr TSafeBytes SafeBytes;

// The rules on a name part's length and first byte.
bool HasSafeShape(std::string_view Field)
{
    // A leading "." or "_" is refused, so no safe part can be ".", "..", a hidden name, or
    // "_unknown".
    return !Field.empty() && Field.size() <= MaxSafeLength && Field[0] != '.' && Field[0] != '_';
}

} // namespace

bool IsSafeNamePart(std::string_view Field)
{
    if (!HasSafeShape(Field))
        return false;
    for (const char C : Field)
        if (SafeBytes.Map[static_cast<unsigned char>(C)] == 0)
            return false;
    return true;
}

bool LowerSafeNamePart(std::string_view Field, std::string& Out)
{
    if (!HasSafeShape(Field))
        return false;
    Out.resize(Field.size());
    char* const To = Out.data();
    const char* const From = Field.data();
    // Every byte is mapped even after an unsafe one, so on false Out holds zero bytes where unsafe
    // bytes stood and must not be used.
    bool Safe = true;
    for (std::size_t I = 0; I < Field.size(); ++I) {
        const char C = SafeBytes.Map[static_cast<unsigned char>(From[I])];
        To[I] = C;
        Safe &= C != 0;
    }
    return Safe;
}

bool ReadRecordDate(const TStamp& Stamp, TRecordKey& Key)
{
    Key.DateKnown = ReadStampDate(Stamp, Key.Year, Key.Month, Key.Day);
    return Key.DateKnown;
}

bool ReadRecordDate(std::string_view Line, TRecordKey& Key)
{
    return ReadRecordDate(FirstBracketStamp(Line), Key);
}
