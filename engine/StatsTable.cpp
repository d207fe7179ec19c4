/*
 * Turns a TDomainStatistics into a text, CSV or JSON table. WriteStatsTable sorts the rows once
 * and picks a writer. Each writer walks the rows through ForEachRow, which refills one TCells per
 * domain row and then for the totals. Writers append to one buffer and hand it to the sink once it
 * reaches PieceSize, and whatever is left goes out at the end. The text form walks the rows twice,
 * first to measure column widths and then to write them.
 */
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

// Builds the digits from the end of the buffer, lowest first. The do-while makes zero come out as
// "0".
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
        // A comma goes before each digit that has a multiple of three digits left, counting
        // itself. For "1234567" that is at I=1 (6 left) and at I=4 (3 left).
        if (I > 0 && (Digits.size() - I) % 3 == 0)
            Out += ',';
        Out += Digits[I];
    }
    return Out;
}

// Records of Total in tenths of a percent, rounded: 456 for 45.6%.
std::int64_t ShareTenths(std::int64_t Records, std::int64_t Total)
{
    // A total of zero or less gives a share of 0 instead of a division by zero.
    if (Total <= 0)
        return 0;
    __extension__ using TWide = __int128;
    // Adding Total before dividing by 2·Total rounds halves up. For 1 of 3 records, (2000+3)/6 is
    // 333, which reads 33.3%. The 128-bit product keeps Records·2000 from overflowing.
    return static_cast<std::int64_t>((static_cast<TWide>(Records) * 2000 + Total) / (2 * static_cast<TWide>(Total)));
}

// The cells of one row; an absent value is an empty cell. Numbers come
// without separators. One is filled row after row, keeping its strings'
// room.
struct TCells {
    std::array<std::string, ColumnCount> Text;
    std::array<bool, ColumnCount> Absent{};
    // A share that rounds to none or to all without being so.
    bool BelowTenth = false;
    bool AboveAll = false;
};

void FillCells(TCells& R, std::string_view Name, const TDomainCounts& C, const TDomainStatistics& Stats)
{
    // Clearing rather than replacing keeps each string's capacity from row to row.
    for (std::string& Text : R.Text)
        Text.clear();
    R.Text[0] = Name;
    R.Text[1] = std::to_string(C.Records);
    // Without byte counts, Bytes and Unreadable stay empty and so are marked absent below.
    if (Stats.FHasBytes) {
        R.Text[2] = Decimal(C.Bytes);
        R.Text[3] = std::to_string(C.Unreadable);
    }
    if (C.Timed) {
        R.Text[4] = FormatIsoTime(C.First, C.FirstOffset);
        R.Text[5] = FormatIsoTime(C.Last, C.LastOffset);
    }
    const std::int64_t Total = Stats.Total().Records;
    const std::int64_t Tenths = ShareTenths(C.Records, Total);
    // Tenths of 456 read "45.6", and 1000 reads "100.0".
    R.Text[6] = std::to_string(Tenths / 10) + "." + std::to_string(Tenths % 10);
    // For example, 1 of 3000 records rounds to 0 tenths and sets BelowTenth. 2999 of 3000 gives
    // (5998000+3000)/6000, which is 1000, and sets AboveAll.
    R.BelowTenth = C.Records > 0 && Tenths == 0;
    R.AboveAll = C.Records < Total && Tenths == 1000;
    // Any empty text counts as absent, including an empty domain name.
    for (std::size_t I = 0; I < ColumnCount; ++I)
        R.Absent[I] = R.Text[I].empty();
}

// Hands the table to its sink in pieces of about this size.
constexpr std::size_t PieceSize = 64 * 1024;

using TSortedRows = std::vector<const TDomainStatistics::TRow*>;

// Every row of Sorted, then the totals, each filled into one TCells and
// given to Row.
template <typename TRowFunction>
void ForEachRow(const TDomainStatistics& Stats, const TSortedRows& Sorted, TRowFunction Row)
{
    TCells Cells;
    for (const TDomainStatistics::TRow* R : Sorted) {
        FillCells(Cells, R->Domain, R->Counts, Stats);
        Row(Cells, false);
    }
    FillCells(Cells, TotalName, Stats.Total(), Stats);
    Row(Cells, true);
}

bool IsCount(std::size_t Column)
{
    // Columns 1 to 3 are Records, Bytes and Unreadable.
    return Column >= 1 && Column <= 3;
}

// The cells of a row as a terminal shows them: counts with thousands
// separators, the share with its "%"; a share that rounds to 0.0 or 100.0
// without being none or all reads "<0.1%" or ">99.9%".
void ShownCells(const TCells& Row, std::array<std::string, ColumnCount>& Shown)
{
    Shown[0] = Row.Text[0];
    for (std::size_t I = 1; I <= 3; ++I)
        Shown[I] = Row.Absent[I] ? "" : Grouped(Row.Text[I]);
    Shown[4] = Row.Text[4];
    Shown[5] = Row.Text[5];
    Shown[6] = Row.BelowTenth ? "<0.1%" : Row.AboveAll ? ">99.9%" : Row.Text[6] + "%";
}

void AppendTextLine(std::string& Out, const std::array<std::string, ColumnCount>& Line,
                    const std::array<std::size_t, ColumnCount>& Width)
{
    const std::size_t Start = Out.size();
    for (std::size_t I = 0; I < ColumnCount; ++I) {
        if (I > 0)
            Out += "  ";
        // Both passes show the same cells and Width holds their maximum, so Pad cannot go below
        // zero.
        const std::size_t Pad = Width[I] - Line[I].size();
        const bool Right = IsCount(I) || I == 6;
        if (Right)
            Out.append(Pad, ' ');
        Out += Line[I];
        if (!Right)
            Out.append(Pad, ' ');
    }
    // Trailing padding is cut, but never before this line's start. A line of nothing but blanks
    // ends up empty before its newline.
    const std::size_t End = Out.find_last_not_of(' ');
    Out.resize(End == std::string::npos || End < Start ? Start : End + 1);
    Out += '\n';
}

// Aligned columns: the widths are measured in a first pass over the rows,
// which are written in a second.
void WriteText(const TDomainStatistics& Stats, const TSortedRows& Sorted, std::string& Out, const TTableSink& Sink)
{
    std::array<std::string, ColumnCount> Line;
    std::array<std::size_t, ColumnCount> Width{};
    for (std::size_t I = 0; I < ColumnCount; ++I)
        Width[I] = Captions[I].size();
    ForEachRow(Stats, Sorted, [&](const TCells& Row, bool) {
        ShownCells(Row, Line);
        for (std::size_t I = 0; I < ColumnCount; ++I)
            Width[I] = std::max(Width[I], Line[I].size());
    });
    for (std::size_t I = 0; I < ColumnCount; ++I)
        Line[I] = Captions[I];
    AppendTextLine(Out, Line, Width);
    ForEachRow(Stats, Sorted, [&](const TCells& Row, bool) {
        ShownCells(Row, Line);
        AppendTextLine(Out, Line, Width);
        // A full piece goes to the sink, and the buffer is reused after clear.
        if (Out.size() >= PieceSize) {
            Sink(Out);
            Out.clear();
        }
    });
}

// A CSV field, quoted when it holds a comma, a quote or a line break.
void AppendCsvField(std::string& Out, std::string_view Text)
{
    // A quote inside a quoted field is doubled, so a"b becomes "a""b".
    if (Text.find_first_of(",\"\r\n") == std::string_view::npos) {
        Out += Text;
        return;
    }
    Out += '"';
    for (const char C : Text) {
        if (C == '"')
            Out += '"';
        Out += C;
    }
    Out += '"';
}

template <typename TFields>
void AppendCsvLine(std::string& Out, const TFields& Fields)
{
    for (std::size_t I = 0; I < ColumnCount; ++I) {
        if (I > 0)
            Out += ',';
        AppendCsvField(Out, Fields[I]);
    }
    // Lines end in CRLF, as RFC 4180 has them.
    Out += "\r\n";
}

void WriteCsv(const TDomainStatistics& Stats, const TSortedRows& Sorted, bool Header, std::string& Out,
              const TTableSink& Sink)
{
    if (Header)
        AppendCsvLine(Out, Captions);
    ForEachRow(Stats, Sorted, [&](const TCells& Row, bool) {
        AppendCsvLine(Out, Row.Text);
        if (Out.size() >= PieceSize) {
            Sink(Out);
            Out.clear();
        }
    });
}

void AppendJsonString(std::string& Out, std::string_view Text)
{
    Out += '"';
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
    Out += '"';
}

// The members of a row's object from Column on, numbers as numbers.
void AppendJsonMembers(std::string& Out, const TCells& Row, std::size_t Column)
{
    for (std::size_t I = Column; I < ColumnCount; ++I) {
        if (I > Column)
            Out += ", ";
        std::string Key(Captions[I]);
        // Setting bit 0x20 lowercases the caption's first ASCII capital, so "Records" becomes the
        // key "records".
        Key[0] = static_cast<char>(Key[0] | 0x20);
        AppendJsonString(Out, Key);
        Out += ": ";
        if (Row.Absent[I])
            Out += "null";
        else if (IsCount(I) || I == 6)
            Out += Row.Text[I];
        else
            AppendJsonString(Out, Row.Text[I]);
    }
}

void WriteJson(const TDomainStatistics& Stats, const TSortedRows& Sorted, std::string& Out, const TTableSink& Sink)
{
    Out += "{\n  \"domains\": [";
    bool First = true;
    ForEachRow(Stats, Sorted, [&](const TCells& Row, bool Total) {
        if (Total) {
            // If First is still set, no domain row was written, and the array closes as "[]".
            Out += First ? "],\n" : "\n  ],\n";
            Out += "  \"total\": {";
            // The totals object starts at column 1, which leaves out the Domain name.
            AppendJsonMembers(Out, Row, 1);
            Out += "}\n}\n";
            return;
        }
        Out += First ? "\n    {" : ",\n    {";
        First = false;
        AppendJsonMembers(Out, Row, 0);
        Out += '}';
        if (Out.size() >= PieceSize) {
            Sink(Out);
            Out.clear();
        }
    });
}

} // namespace

TStatsFormat StatsFormatFor(const std::string& FileName)
{
    // The test is case-sensitive, so "t.JSON" gets CSV.
    return FileName.ends_with(".json") ? TStatsFormat::Json : TStatsFormat::Csv;
}

void WriteStatsTable(const TDomainStatistics& Stats, TStatsFormat Format, bool Header, const TTableSink& Sink)
{
    const TSortedRows Sorted = Stats.Sorted();
    std::string Out;
    // Room for one piece plus the line that pushes the buffer past it.
    Out.reserve(PieceSize + 4096);
    switch (Format) {
    case TStatsFormat::Text:
        WriteText(Stats, Sorted, Out, Sink);
        break;
    case TStatsFormat::Csv:
        WriteCsv(Stats, Sorted, Header, Out, Sink);
        break;
    case TStatsFormat::Json:
        WriteJson(Stats, Sorted, Out, Sink);
        break;
    }
    // Flushes the rest that stayed below PieceSize, including the JSON totals.
    if (!Out.empty())
        Sink(Out);
}

std::string FormatStatistics(const TDomainStatistics& Stats, TStatsFormat Format, bool Header)
{
    std::string Table;
    // Each piece is appended to Table, so the whole table ends up in one string.
    WriteStatsTable(Stats, Format, Header, [&Table](std::string_view Piece) { Table += Piece; });
    return Table;
}
