#include "StatsTable.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t ColumnCount = 7;
constexpr std::array<std::string_view, ColumnCount> Captions = {"Domain", "Records", "Bytes", "Unreadable",
                                                                "First", "Last", "Share"};
constexpr std::string_view TotalName = "total";

std::string Decimal(TByteSum Value)
{
    char Digits[40];
    std::size_t At = sizeof Digits;
    do {
        Digits[--At] = static_cast<char>('0' + static_cast<int>(Value % 10));
        Value /= 10;
    } while (Value != 0);
    return std::string(Digits + At, sizeof Digits - At);
}

// "1234567" as "1,234,567".
std::string Grouped(const std::string& Digits)
{
    std::string Out;
    for (std::size_t I = 0; I < Digits.size(); ++I) {
        if (I > 0 && (Digits.size() - I) % 3 == 0)
            Out += ',';
        Out += Digits[I];
    }
    return Out;
}

// Records of Total in percent, rounded to one decimal: "45.6".
std::string Share(std::int64_t Records, std::int64_t Total)
{
    if (Total <= 0)
        return "0.0";
    __extension__ using TWide = __int128;
    const auto Tenths = static_cast<std::int64_t>((static_cast<TWide>(Records) * 2000 + Total) / (2 * static_cast<TWide>(Total)));
    return std::to_string(Tenths / 10) + "." + std::to_string(Tenths % 10);
}

// The cells of one row; an absent value is an empty cell. Numbers come
// without separators.
struct TCells {
    std::array<std::string, ColumnCount> Text;
    std::array<bool, ColumnCount> Absent{};
};

TCells CellsOf(std::string_view Name, const TDomainCounts& C, const TDomainStatistics& Stats)
{
    TCells R;
    R.Text[0] = Name;
    R.Text[1] = std::to_string(C.Records);
    if (Stats.FHasBytes) {
        R.Text[2] = Decimal(C.Bytes);
        R.Text[3] = std::to_string(C.Unreadable);
    }
    if (C.Timed) {
        R.Text[4] = FormatIsoTime(C.First, C.FirstOffset);
        R.Text[5] = FormatIsoTime(C.Last, C.LastOffset);
    }
    R.Text[6] = Share(C.Records, Stats.Total().Records);
    for (std::size_t I = 0; I < ColumnCount; ++I)
        R.Absent[I] = R.Text[I].empty();
    return R;
}

// Every row, then the totals.
std::vector<TCells> AllCells(const TDomainStatistics& Stats)
{
    std::vector<TCells> Rows;
    for (const TDomainStatistics::TRow* Row : Stats.Sorted())
        Rows.push_back(CellsOf(Row->Domain, Row->Counts, Stats));
    Rows.push_back(CellsOf(TotalName, Stats.Total(), Stats));
    return Rows;
}

bool IsCount(std::size_t Column)
{
    return Column >= 1 && Column <= 3;
}

std::string FormatText(const std::vector<TCells>& Rows)
{
    std::vector<std::array<std::string, ColumnCount>> Lines;
    Lines.push_back({});
    for (std::size_t I = 0; I < ColumnCount; ++I)
        Lines[0][I] = Captions[I];
    for (const TCells& Row : Rows) {
        Lines.push_back(Row.Text);
        for (std::size_t I = 1; I <= 3; ++I)
            Lines.back()[I] = Row.Absent[I] ? "" : Grouped(Row.Text[I]);
        if (!Row.Absent[6])
            Lines.back()[6] += '%';
    }
    std::array<std::size_t, ColumnCount> Width{};
    for (const auto& Line : Lines)
        for (std::size_t I = 0; I < ColumnCount; ++I)
            Width[I] = std::max(Width[I], Line[I].size());
    std::string Out;
    for (const auto& Line : Lines) {
        std::string Text;
        for (std::size_t I = 0; I < ColumnCount; ++I) {
            const std::string Pad(Width[I] - Line[I].size(), ' ');
            if (I > 0)
                Text += "  ";
            const bool Right = IsCount(I) || I == 6;
            Text += Right ? Pad + Line[I] : Line[I] + Pad;
        }
        Text.erase(Text.find_last_not_of(' ') + 1);
        Out += Text + '\n';
    }
    return Out;
}

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& Text)
{
    if (Text.find_first_of(",\"\r\n") == std::string::npos)
        return Text;
    std::string Out = "\"";
    for (const char C : Text) {
        if (C == '"')
            Out += '"';
        Out += C;
    }
    return Out + '"';
}

std::string FormatCsv(const std::vector<TCells>& Rows, bool Header)
{
    std::string Out;
    const auto Line = [&Out](const auto& Fields) {
        for (std::size_t I = 0; I < ColumnCount; ++I)
            Out += (I > 0 ? "," : "") + CsvField(std::string(Fields[I]));
        Out += "\r\n";
    };
    if (Header)
        Line(Captions);
    for (const TCells& Row : Rows)
        Line(Row.Text);
    return Out;
}

std::string JsonString(std::string_view Text)
{
    std::string Out = "\"";
    for (const char C : Text) {
        if (C == '"' || C == '\\') {
            Out += '\\';
            Out += C;
        } else if (static_cast<unsigned char>(C) < 0x20) {
            char Escape[8];
            std::snprintf(Escape, sizeof Escape, "\\u%04x", static_cast<unsigned char>(C));
            Out += Escape;
        } else {
            Out += C;
        }
    }
    return Out + '"';
}

// The members of a row's object from Column on, numbers as numbers.
std::string JsonMembers(const TCells& Row, std::size_t Column)
{
    std::string Out;
    for (std::size_t I = Column; I < ColumnCount; ++I) {
        std::string Key(Captions[I]);
        std::transform(Key.begin(), Key.end(), Key.begin(), [](char C) { return static_cast<char>(C | 0x20); });
        const bool Number = IsCount(I) || I == 6;
        const std::string Value = Row.Absent[I] ? "null" : Number ? Row.Text[I] : JsonString(Row.Text[I]);
        Out += (I > Column ? ", " : "") + JsonString(Key) + ": " + Value;
    }
    return Out;
}

std::string FormatJson(const std::vector<TCells>& Rows)
{
    std::string Out = "{\n  \"domains\": [";
    for (std::size_t R = 0; R + 1 < Rows.size(); ++R)
        Out += std::string(R > 0 ? "," : "") + "\n    {" + JsonMembers(Rows[R], 0) + "}";
    Out += Rows.size() > 1 ? "\n  ],\n" : "],\n";
    Out += "  \"total\": {" + JsonMembers(Rows.back(), 1) + "}\n}\n";
    return Out;
}

} // namespace

TStatsFormat StatsFormatFor(const std::string& FileName)
{
    return FileName.ends_with(".json") ? TStatsFormat::Json : TStatsFormat::Csv;
}

std::string FormatStatistics(const TDomainStatistics& Stats, TStatsFormat Format, bool Header)
{
    const std::vector<TCells> Rows = AllCells(Stats);
    switch (Format) {
    case TStatsFormat::Text:
        return FormatText(Rows);
    case TStatsFormat::Csv:
        return FormatCsv(Rows, Header);
    case TStatsFormat::Json:
        return FormatJson(Rows);
    }
    return {};
}
