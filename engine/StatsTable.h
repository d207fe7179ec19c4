// The table of a run's statistics (TDomainStatistics) as text: aligned
// columns for a terminal, CSV as RFC 4180 describes it, or JSON. Rows come
// by records, most first, then by name; the totals come last. The columns:
// Domain, Records, Bytes, Unreadable, First, Last and Share (of all records
// counted, in percent with one decimal). Bytes and Unreadable stay empty
// (JSON: null) when the layout has no size field, First and Last when no
// record of the domain had a readable time stamp.
#pragma once

#include "DomainStats.h"

#include <functional>
#include <string>
#include <string_view>

enum class TStatsFormat { Text, Csv, Json };

// The form a table file's name asks for: JSON for a name ending in ".json",
// CSV for any other.
TStatsFormat StatsFormatFor(const std::string& FileName);

// Receives a table piece by piece.
using TTableSink = std::function<void(std::string_view Piece)>;

// The table in Format, handed to Sink in pieces of some 64 KiB: a table of
// many rows is never held whole. Header: CSV begins with its header line
// (not when rows are added to a file that has it). On a terminal a share
// that rounds to 0.0 or 100.0 without being none or all reads "<0.1%" or
// ">99.9%"; CSV and JSON give the rounded number.
void WriteStatsTable(const TDomainStatistics& Stats, TStatsFormat Format, bool Header, const TTableSink& Sink);
// The same in one string.
std::string FormatStatistics(const TDomainStatistics& Stats, TStatsFormat Format, bool Header = true);
