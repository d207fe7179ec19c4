// The statistics of a run against a count worked out from how the log was
// made: every layout, every mode that counts (--list, beside an every-domain
// or a one-domain split, merged inputs, one thread or two), and the reading
// of sizes and stamps on their own.
#include "DomainStats.h"
#include "SplitHelpers.h"
#include "StatsTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <vector>

namespace {

TEST(DomainStats, ResponseSizesAreDigitsThatFitOrADash)
{
    const struct {
        const char* Field;
        bool Readable;
        std::uint64_t Value;
    } Cases[] = {
        {"512", true, 512},
        {"0", true, 0},
        {"-", true, 0},
        {"000000000000000000000000007", true, 7},
        {"18446744073709551615", true, 18446744073709551615ull},
        {"18446744073709551616", false, 0},
        {"123456789012345678901234567890", false, 0},
        {"", false, 0},
        {"-5", false, 0},
        {"+5", false, 0},
        {"12a", false, 0},
        {"--", false, 0},
        {"1 2", false, 0},
    };
    for (const auto& C : Cases) {
        std::uint64_t Value = 99;
        EXPECT_EQ(ReadResponseSize(C.Field, Value), C.Readable) << '"' << C.Field << '"';
        if (C.Readable) {
            EXPECT_EQ(Value, C.Value) << C.Field;
        }
    }
    std::uint64_t Value = 0;
    EXPECT_FALSE(ReadResponseSize(std::string_view("5\0", 2), Value));
    // Up to eight bytes are read at once where the record holds eight bytes
    // up to the field's end: the same values.
    for (const auto& C : Cases) {
        const std::string Record = "12345678 " + std::string(C.Field);
        const std::string_view Field(Record.data() + 9, Record.size() - 9);
        if (Field.empty() || Field.size() > 8 || Field == "-")
            continue;
        Value = 99;
        EXPECT_EQ(ReadShortResponseSize(Field.data() + Field.size(), Field.size(), Value), C.Readable) << C.Field;
        if (C.Readable) {
            EXPECT_EQ(Value, C.Value) << C.Field;
        }
    }
    for (const char* Digits : {"1", "90", "999", "1000", "65536", "12345678", "99999999", "00000001"}) {
        const std::string Record = std::string("\xFF\x7F:9/ ") + Digits;
        ASSERT_TRUE(ReadShortResponseSize(Record.data() + Record.size(), std::strlen(Digits), Value)) << Digits;
        EXPECT_EQ(Value, std::stoull(Digits));
    }
}

// ISO 8601 against the calendar of <chrono>, over the years a stamp can
// name, the days around their ends and any zone; years beyond them too.
TEST(DomainStats, InstantsAreWrittenInIso8601)
{
    using namespace std::chrono;
    const auto Reference = [](std::int64_t Seconds, std::int32_t Offset) {
        const std::int64_t Local = Seconds + Offset;
        const std::int64_t Days = (Local >= 0 ? Local : Local - 86399) / 86400, OfDay = Local - Days * 86400;
        const year_month_day Date{sys_days{days{Days}}};
        const std::int32_t Zone = std::abs(Offset);
        char Text[64];
        std::snprintf(Text, sizeof Text, "%04d-%02u-%02uT%02lld:%02lld:%02lld%c%02d:%02d", int(Date.year()),
                      unsigned(Date.month()), unsigned(Date.day()), static_cast<long long>(OfDay / 3600),
                      static_cast<long long>(OfDay / 60 % 60), static_cast<long long>(OfDay % 60),
                      Offset < 0 ? '-' : '+', Zone / 3600, Zone / 60 % 60);
        return std::string(Text);
    };
    const std::int64_t Year0 = -62167219200, Year10000 = 253402300800; // 0000-01-01, 10000-01-01 UTC
    std::mt19937_64 Random(31);
    std::vector<std::pair<std::int64_t, std::int32_t>> Cases = {
        {0, 0}, {-1, 0}, {Year0, 0}, {Year0 + 86399, -3600}, {Year10000 - 1, 0}, {Year10000 - 86400, 86399},
        {Year0 - 1, 0}, {Year10000, 0}, {Year10000 + 86400 * 400, 3600}, {1728561336, -(23 * 3600 + 59 * 60)}};
    for (int I = 0; I < 20000; ++I)
        Cases.emplace_back(Year0 + static_cast<std::int64_t>(Random() % static_cast<std::uint64_t>(Year10000 - Year0)),
                           static_cast<std::int32_t>(Random() % (2 * 1440 - 1)) * 60 - 1439 * 60);
    for (const auto& [Seconds, Offset] : Cases)
        ASSERT_EQ(FormatIsoTime(Seconds, Offset), Reference(Seconds, Offset)) << Seconds << " " << Offset;
}

// Stamps in the order of their instants, and how each is written back.
struct TStampText {
    const char* Clf;
    const char* Iso;
};
const TStampText Stamps[] = {
    {"31/Dec/2023:23:59:59 -0100", "2023-12-31T23:59:59-01:00"},
    {"29/Feb/2024:12:00:00 +0100", "2024-02-29T12:00:00+01:00"},
    {"10/Oct/2024:05:55:35 -0600", "2024-10-10T05:55:35-06:00"},
    {"10/Oct/2024:13:55:36 +0200", "2024-10-10T13:55:36+02:00"},
    {"10/Oct/2024:11:55:37 +0000", "2024-10-10T11:55:37+00:00"},
    {"11/Oct/2024:00:30:00 +0530", "2024-10-11T00:30:00+05:30"},
};
// Stamps of days, hours and zones that do not exist, in both forms.
const TStampText Impossible[] = {
    {"31/Feb/2026:10:00:00 +0100", "2026-02-31T10:00:00+01:00"},
    {"29/Feb/2025:10:00:00 +0100", "2025-02-29T10:00:00+01:00"},
    {"10/Oct/2024:24:00:00 +0200", "2024-10-10T24:00:00+02:00"},
    {"10/Oct/2024:10:00:00 +2400", "2024-13-10T10:00:00+02:00"},
};

TEST(DomainStats, StampsReadAsInstantsAndComeBackWithTheirOwnOffset)
{
    TStampCache Cache;
    std::int64_t Before = INT64_MIN;
    for (const TStampText& S : Stamps) {
        for (const auto& [Text, Kind] : {std::pair{S.Clf, TStampKind::Clf}, std::pair{S.Iso, TStampKind::Iso}}) {
            const std::string_view View(Text);
            std::int64_t Seconds = 0;
            std::int32_t Offset = 0;
            ASSERT_TRUE(ReadStampTime({View.data(), View.size(), Kind}, Seconds, Offset, Cache)) << Text;
            EXPECT_EQ(FormatIsoTime(Seconds, Offset), S.Iso) << Text;
            EXPECT_GT(Seconds, Before) << Text;
        }
        std::int64_t Seconds = 0, Again = 0;
        std::int32_t Offset = 0;
        ReadStampTime({S.Clf, std::strlen(S.Clf), TStampKind::Clf}, Seconds, Offset, Cache);
        ReadStampTime({S.Clf, std::strlen(S.Clf), TStampKind::Clf}, Again, Offset, Cache); // from the cache
        EXPECT_EQ(Again, Seconds);
        EXPECT_EQ(FormatIsoTime(Again, Offset), S.Iso);
        Before = Seconds;
    }
    for (const TStampText& S : Impossible) {
        std::int64_t Seconds = 0;
        std::int32_t Offset = 0;
        EXPECT_FALSE(ReadStampTime({S.Clf, std::strlen(S.Clf), TStampKind::Clf}, Seconds, Offset, Cache)) << S.Clf;
        EXPECT_FALSE(ReadStampTime({S.Iso, std::strlen(S.Iso), TStampKind::Iso}, Seconds, Offset, Cache)) << S.Iso;
    }
}

// One record as it was made: the domain field, the size field and the
// stamp (an index into Stamps, or -1 - I for Impossible[I]).
struct TMade {
    std::string Domain;
    std::string Size;
    int Stamp;
};

// A layout: its options and how it writes a record; Iso: the stamp as
// ISO 8601 (nginx's $time_iso8601).
struct TLayoutCase {
    const char* Name;
    std::string Provider;
    std::string LogFormat;
    bool Iso;
    std::function<std::string(const std::string& Domain, const std::string& Size, const std::string& Stamp)> Write;
};

const std::vector<TLayoutCase>& Layouts()
{
    static const std::vector<TLayoutCase> List = {
        {"1und1", "1und1", "", false,
         [](auto& D, auto& S, auto& T) { return "192.0.2.1 - - [" + T + "] \"GET /a HTTP/1.1\" 200 " + S + " " + D + " \"-\" \"UA x\""; }},
        {"hosteurope", "hosteurope", "", false,
         [](auto& D, auto& S, auto& T) { return "192.0.2.1 - - [" + T + "] \"GET /a HTTP/1.1\" 200 " + S + " \"-\" \"UA x\" \"" + D + "\""; }},
        {"vhost", "vhost", "", false,
         [](auto& D, auto& S, auto& T) { return D + ":443 192.0.2.1 - - [" + T + "] \"GET /a HTTP/1.1\" 200 " + S + " \"-\" \"UA x\""; }},
        {"Apache format", "1und1", "%h %l %u %t \"%r\" %>s %b %{Host}i", false,
         [](auto& D, auto& S, auto& T) { return "192.0.2.1 - - [" + T + "] \"GET /a HTTP/1.1\" 200 " + S + " " + D; }},
        {"nginx format", "1und1", "$remote_addr [$time_iso8601] $host \"$request\" $status $bytes_sent", true,
         [](auto& D, auto& S, auto& T) { return "192.0.2.1 [" + T + "] " + D + " \"GET /a HTTP/1.1\" 200 " + S; }},
        // The size before the stamp, and a client's bracket before both:
        // the format's own items, not the first "[", give the stamp.
        {"Apache format, tabs, a user agent before the stamp", "1und1",
         "%v\\t%b \"%{User-Agent}i\" %t \"%r\" %>s", false,
         [](auto& D, auto& S, auto& T) {
             return D + "\t" + S + " \"[01/Jan/1999:00:00:00 +0000] x\" [" + T + "] \"GET /a HTTP/1.1\" 200";
         }},
    };
    return List;
}

const std::vector<std::string> Domains = {"example.com", "www.example.com", "WWW.Example.COM", "shop.example.org",
                                          "a.example.net", "bad/name"};
const std::vector<std::string> Sizes = {"512", "0", "-", "18446744073709551615", "abc",
                                        "123456789012345678901234567890", "-5", "7"};
// The values of those that read; the others are unreadable.
const std::map<std::string, std::uint64_t> SizeValues = {
    {"512", 512}, {"0", 0}, {"-", 0}, {"18446744073709551615", 18446744073709551615ull}, {"7", 7}};
// Lines no layout finds a domain in.
const std::vector<std::string> Garbage = {"garbage-without-fields", std::string("\0\0\0 \0 [", 8)};

struct TLog {
    std::string Text;
    std::vector<TMade> Records; // Garbage lines have the domain "" and the stamp -100
};

// Enough records for several chunks, on both threads.
TLog MakeLog(const TLayoutCase& L, unsigned Seed)
{
    std::mt19937 Rng(Seed);
    TLog Log;
    while (Log.Text.size() < 2200000) { // three chunks of 1 MiB
        if (Rng() % 500 == 0) {
            Log.Text += Garbage[Rng() % Garbage.size()] + "\n";
            Log.Records.push_back({"", "", -100});
            continue;
        }
        TMade M{Domains[Rng() % Domains.size()], Sizes[Rng() % Sizes.size()], 0};
        const int Pick = static_cast<int>(Rng() % (std::size(Stamps) + std::size(Impossible)));
        M.Stamp = Pick < static_cast<int>(std::size(Stamps)) ? Pick : static_cast<int>(std::size(Stamps)) - 1 - Pick;
        const TStampText& S = M.Stamp >= 0 ? Stamps[M.Stamp] : Impossible[-1 - M.Stamp];
        Log.Text += L.Write(M.Domain, M.Size, L.Iso ? S.Iso : S.Clf) + (Rng() % 3 ? "\n" : "\r\n");
        Log.Records.push_back(M);
    }
    return Log;
}

// A row as the test compares it.
struct TRowView {
    std::int64_t Records = 0;
    TByteSum Bytes = 0;
    std::int64_t Unreadable = 0;
    std::string First, Last;
    bool operator==(const TRowView&) const = default;
};
using TRows = std::map<std::string, TRowView>;

std::string Lower(std::string S)
{
    for (char& C : S)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return S;
}

// The row a made record belongs to, as the every-domain mode names files.
std::string RowOf(const TMade& M, bool Mix)
{
    if (M.Domain.empty() || M.Domain.find('/') != std::string::npos)
        return "_unknown";
    const std::string D = Lower(M.Domain);
    return Mix && D.starts_with("www.") ? D.substr(4) : D;
}

// The rows worked out from the made records that Keep takes, past MaxRows
// domains (in the order they come) to "_unknown".
TRows Expected(const TLog& Log, bool Mix, const std::function<bool(const std::string&)>& Keep,
               std::size_t MaxRows = 1000)
{
    TRows Rows;
    std::map<std::string, std::pair<int, int>> Span; // earliest and latest stamp index
    std::vector<std::string> Admitted;
    for (const TMade& M : Log.Records) {
        std::string Row = RowOf(M, Mix);
        if (!Keep(Row))
            continue;
        if (Row != "_unknown" && std::find(Admitted.begin(), Admitted.end(), Row) == Admitted.end()) {
            if (Admitted.size() < MaxRows)
                Admitted.push_back(Row);
            else
                Row = "_unknown";
        }
        TRowView& R = Rows[Row];
        ++R.Records;
        if (const auto Value = SizeValues.find(M.Size); Value != SizeValues.end())
            R.Bytes += Value->second;
        else
            ++R.Unreadable;
        if (M.Stamp >= 0) {
            auto [At, New] = Span.try_emplace(Row, M.Stamp, M.Stamp);
            At->second.first = std::min(At->second.first, M.Stamp);
            At->second.second = std::max(At->second.second, M.Stamp);
        }
    }
    for (const auto& [Row, S] : Span) {
        Rows[Row].First = Stamps[S.first].Iso;
        Rows[Row].Last = Stamps[S.second].Iso;
    }
    return Rows;
}

TRows RowsOf(const TDomainStatistics& Stats)
{
    TRows Rows;
    for (const auto& Row : Stats.Rows()) {
        const TDomainCounts& C = Row.Counts;
        TRowView& R = Rows[Row.Domain];
        R = {C.Records, C.Bytes, C.Unreadable, "", ""};
        if (C.Timed) {
            R.First = FormatIsoTime(C.First, C.FirstOffset);
            R.Last = FormatIsoTime(C.Last, C.LastOffset);
        }
    }
    return Rows;
}

std::string Show(const TRows& Rows)
{
    std::string Text;
    for (const auto& [Name, R] : Rows) {
        char Bytes[64];
        std::snprintf(Bytes, sizeof Bytes, "%llx%016llx", static_cast<unsigned long long>(R.Bytes >> 64),
                      static_cast<unsigned long long>(R.Bytes));
        Text += Name + ": " + std::to_string(R.Records) + " records, 0x" + Bytes + " bytes, " +
                std::to_string(R.Unreadable) + " unreadable, " + R.First + " .. " + R.Last + "\n";
    }
    return Text;
}

// What a run wrote: the one output, or every file below each/.
std::map<std::string, std::string> Written(const TTempDir& Dir, bool EachDomain)
{
    std::map<std::string, std::string> Files;
    if (!EachDomain)
        return {{"out.log", ReadFile(Dir / "out.log")}};
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Dir.Path() / "each"))
        Files[Entry.path().filename().string()] = ReadFile(Entry.path());
    return Files;
}

// How a run is set up beside its layout.
struct TRunCase {
    const char* Name;
    bool Mix;
    std::function<void(TPreprocessLog&)> Set;
    std::vector<std::string> Domains;       // given to the run
    std::function<bool(const std::string&)> Keep; // the rows a run with these domains counts
    std::size_t MaxRows = 1000;
    bool Merge = false;                     // the log in two halves, merged
};

const auto All = [](const std::string&) { return true; };

// One test a layout, each well within a test's time under ThreadSanitizer.
class DomainStatsOfLayout : public testing::TestWithParam<std::size_t> {};

TEST_P(DomainStatsOfLayout, EveryModeCountsWhatTheLogWasMadeOf)
{
    const auto ExampleOrOrg = [](const std::string& Row) { return Row == "example.com" || Row == "shop.example.org"; };
    const std::vector<TRunCase> Runs = {
        {"list", false, [](TPreprocessLog& J) { J.FListOnly = true; }, {""}, All},
        {"list on one thread, -m", true, [](TPreprocessLog& J) { J.FListOnly = true; J.FSplitThreads = 1; }, {""}, All},
        {"list, two domains", true, [](TPreprocessLog& J) { J.FListOnly = true; J.FFilterDomain = true; },
         {"example.com", "*.ORG"}, ExampleOrOrg},
        {"list, at most two domains", false, [](TPreprocessLog& J) { J.FListOnly = true; J.FMaxFiles = 2; }, {""}, All,
         2},
        {"list, merged", true, [](TPreprocessLog& J) { J.FListOnly = true; J.FMergeInputs = true; }, {""}, All, 1000,
         true},
        {"every domain", true, [](TPreprocessLog& J) { J.FEachDomain = true; J.FCountDomains = true; }, {""}, All},
        {"one domain, two patterns", true, [](TPreprocessLog& J) { J.FFilterDomain = true; J.FCountDomains = true; },
         {"example.com", "*.org"}, ExampleOrOrg},
        {"one domain, sifted, on one thread", true,
         [](TPreprocessLog& J) { J.FFilterDomain = true; J.FCountDomains = true; J.FSplitThreads = 1; },
         {"example.com"}, [](const std::string& Row) { return Row == "example.com"; }},
        {"one domain, merged", true,
         [](TPreprocessLog& J) { J.FFilterDomain = true; J.FCountDomains = true; J.FMergeInputs = true; },
         {"*.com"}, [](const std::string& Row) { return Row.ends_with(".com"); }, 1000, true},
    };
    const TLayoutCase& L = Layouts()[GetParam()];
    const TLog Log = MakeLog(L, 11);
    TTempDir Dir;
    WriteFile(Dir / "in.log", Log.Text);
    // Two halves by turns, each in order: merged, they hold every record.
    std::string Halves[2];
    std::size_t Line = 0;
    for (std::size_t At = 0, End; At < Log.Text.size(); At = End + 1, ++Line) {
        End = Log.Text.find('\n', At);
        Halves[Line % 2] += Log.Text.substr(At, End - At + 1);
    }
    WriteFile(Dir / "a.log", Halves[0]);
    WriteFile(Dir / "b.log", Halves[1]);
    for (const TRunCase& C : Runs) {
        SCOPED_TRACE(std::string(L.Name) + ", " + C.Name);
        TPreprocessLog Job;
        Job.FProvider = L.Provider;
        Job.FLogFormat = L.LogFormat;
        Job.FMixDomains = C.Mix;
        C.Set(Job);
        const std::vector<std::string> Inputs =
            C.Merge ? std::vector<std::string>{Dir / "a.log", Dir / "b.log"} : std::vector<std::string>{Dir / "in.log"};
        const std::string Output = Job.FEachDomain ? Dir / "each/{domain}.log" : Dir / "out.log";
        Job.Run(Inputs, Output, C.Domains);
        const TRows Want = Expected(Log, C.Mix, C.Keep, C.MaxRows);
        const TRows Got = RowsOf(Job.FStatistics);
        EXPECT_EQ(Got, Want) << "got:\n" << Show(Got) << "want:\n" << Show(Want);
        EXPECT_EQ(Job.FStatistics.Total().Records, Job.FFoundRecords);
        EXPECT_TRUE(Job.FStatistics.FHasBytes);
        if (Job.FListOnly) {
            EXPECT_FALSE(std::filesystem::exists(Dir / "out.log"));
            continue;
        }
        // Counting changes no byte of what the run writes.
        const auto Counted = Written(Dir, Job.FEachDomain);
        TPreprocessLog Plain;
        Plain.FProvider = L.Provider;
        Plain.FLogFormat = L.LogFormat;
        Plain.FMixDomains = C.Mix;
        C.Set(Plain);
        Plain.FCountDomains = false;
        std::filesystem::remove_all(Dir / "each");
        Plain.Run(Inputs, Output, C.Domains);
        EXPECT_TRUE(Plain.FStatistics.Rows().empty());
        EXPECT_TRUE(Written(Dir, Plain.FEachDomain) == Counted);
        EXPECT_EQ(Plain.FFoundRecords, Job.FFoundRecords);
        std::filesystem::remove_all(Dir / "each");
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DomainStatsOfLayout, testing::Range<std::size_t>(0, Layouts().size()),
                         [](const testing::TestParamInfo<std::size_t>& Info) {
                             std::string Name;
                             for (const char C : std::string(Layouts()[Info.param].Name))
                                 Name += std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                             return Name;
                         });

// A table made of rows counted by hand: Records records of each domain,
// with a size of 1 and no stamp.
void AddRows(TDomainStatistics& Stats, const std::vector<std::pair<std::string, std::int64_t>>& Rows)
{
    Stats.FHasBytes = true;
    for (const auto& [Domain, Records] : Rows) {
        TDomainCounts C;
        for (std::int64_t I = 0; I < Records; ++I)
            C.Add(TStatsSample{.Bytes = 1});
        Stats.Add(Stats.Row(Domain), C);
    }
}

// A share that rounds to 0.0 or to 100.0 without being none or all reads as
// less than a tenth or more than 99.9 on a terminal; CSV and JSON keep the
// rounded number. Ties go by name.
TEST(StatsTable, ASmallShareNeverReadsAsNoneNorALargeOneAsAll)
{
    TDomainStatistics Stats;
    AddRows(Stats, {{"big.example", 2000}, {"tiny.example", 1}, {"also.example", 1}});
    EXPECT_EQ(FormatStatistics(Stats, TStatsFormat::Text),
              "Domain        Records  Bytes  Unreadable  First  Last   Share\n"
              "big.example     2,000  2,000           0                99.9%\n"
              "also.example        1      1           0                <0.1%\n"
              "tiny.example        1      1           0                <0.1%\n"
              "total           2,002  2,002           0               100.0%\n");
    const std::string Csv = FormatStatistics(Stats, TStatsFormat::Csv);
    EXPECT_NE(Csv.find("\r\nbig.example,2000,2000,0,,,99.9\r\n"), std::string::npos) << Csv;
    EXPECT_NE(Csv.find("\r\ntiny.example,1,1,0,,,0.0\r\n"), std::string::npos) << Csv;

    // 2000 of 2001: 99.95 rounds to 100.0, which only the total reads.
    TDomainStatistics Near;
    AddRows(Near, {{"big.example", 2000}, {"tiny.example", 1}});
    const std::string Text = FormatStatistics(Near, TStatsFormat::Text);
    EXPECT_NE(Text.find("\nbig.example     2,000  2,000           0               >99.9%\n"), std::string::npos) << Text;
    EXPECT_NE(FormatStatistics(Near, TStatsFormat::Json).find("\"domain\": \"big.example\", \"records\": 2000, "
                                                            "\"bytes\": 2000, \"unreadable\": 0, \"first\": null, "
                                                            "\"last\": null, \"share\": 100.0}"),
              std::string::npos);
    // Shares that are none or all read so.
    TDomainStatistics Whole;
    AddRows(Whole, {{"only.example", 3}, {"none.example", 0}});
    EXPECT_EQ(FormatStatistics(Whole, TStatsFormat::Csv), "Domain,Records,Bytes,Unreadable,First,Last,Share\r\n"
                                                          "only.example,3,3,0,,,100.0\r\n"
                                                          "none.example,0,0,0,,,0.0\r\n"
                                                          "total,3,3,0,,,100.0\r\n");
}

// A table of many rows goes to its sink in pieces, each row whole, and
// reads as one table: every line of the columns as wide as the others.
TEST(StatsTable, ManyRowsGoOutInPieces)
{
    TDomainStatistics Stats;
    std::vector<std::pair<std::string, std::int64_t>> Rows;
    for (int I = 0; I < 5000; ++I)
        Rows.emplace_back("d" + std::to_string(I) + ".example", 1 + I % 7);
    AddRows(Stats, Rows);
    for (const TStatsFormat Format : {TStatsFormat::Text, TStatsFormat::Csv, TStatsFormat::Json}) {
        std::vector<std::string> Pieces;
        WriteStatsTable(Stats, Format, true, [&Pieces](std::string_view Piece) { Pieces.emplace_back(Piece); });
        ASSERT_GT(Pieces.size(), 1u);
        std::string Table;
        for (const std::string& Piece : Pieces) {
            EXPECT_LT(Piece.size(), 65536u + 200u);
            if (&Piece != &Pieces.back()) { // each row whole
                EXPECT_EQ(Piece.back(), Format == TStatsFormat::Json ? '}' : '\n');
            }
            Table += Piece;
        }
        EXPECT_EQ(Table, FormatStatistics(Stats, Format));
        if (Format == TStatsFormat::Json) {
            EXPECT_EQ(std::count(Table.begin(), Table.end(), '{'), 5000 + 2);
            EXPECT_TRUE(Table.ends_with("\"share\": 100.0}\n}\n"));
            continue;
        }
        EXPECT_EQ(std::count(Table.begin(), Table.end(), '\n'), 1 + 5000 + 1);
        if (Format == TStatsFormat::Text) {
            const std::size_t Width = Table.find('\n');
            for (std::size_t At = 0; At < Table.size(); At += Width + 1)
                ASSERT_EQ(Table.find('\n', At), At + Width) << Table.substr(At, 200);
            EXPECT_EQ(Table.substr(Width + 1, 16), "d1000.example   ");
        }
    }
}

// Without a size field the bytes are not known; without a layout every
// record is "_unknown", its stamp read all the same.
TEST(DomainStats, LayoutsWithoutASizeFieldLeaveTheBytesOut)
{
    TTempDir Dir;
    WriteFile(Dir / "in.log", "192.0.2.1 [10/Oct/2024:13:55:36 +0200] \"GET / HTTP/1.1\" 200 a.example\n"
                              "192.0.2.1 [10/Oct/2024:13:55:38 +0200] \"GET / HTTP/1.1\" 200 b.example\n"
                              "no stamp at all\n");
    TPreprocessLog Job;
    Job.FLogFormat = "%h %t \"%r\" %>s %v";
    Job.FListOnly = true;
    Job.Run({Dir / "in.log"}, "", std::vector<std::string>{""});
    EXPECT_FALSE(Job.FStatistics.FHasBytes);
    const std::string Csv = FormatStatistics(Job.FStatistics, TStatsFormat::Csv);
    EXPECT_EQ(Csv, "Domain,Records,Bytes,Unreadable,First,Last,Share\r\n"
                   "_unknown,1,,,,,33.3\r\n"
                   "a.example,1,,,2024-10-10T13:55:36+02:00,2024-10-10T13:55:36+02:00,33.3\r\n"
                   "b.example,1,,,2024-10-10T13:55:38+02:00,2024-10-10T13:55:38+02:00,33.3\r\n"
                   "total,3,,,2024-10-10T13:55:36+02:00,2024-10-10T13:55:38+02:00,100.0\r\n");

    TPreprocessLog None;
    None.FProvider = "none";
    None.FCountDomains = true;
    None.Run(Dir / "in.log", Dir / "out.log", "");
    EXPECT_EQ(FormatStatistics(None.FStatistics, TStatsFormat::Json),
              "{\n  \"domains\": [\n"
              "    {\"domain\": \"_unknown\", \"records\": 3, \"bytes\": null, \"unreadable\": null, "
              "\"first\": \"2024-10-10T13:55:36+02:00\", \"last\": \"2024-10-10T13:55:38+02:00\", \"share\": 100.0}\n"
              "  ],\n"
              "  \"total\": {\"records\": 3, \"bytes\": null, \"unreadable\": null, "
              "\"first\": \"2024-10-10T13:55:36+02:00\", \"last\": \"2024-10-10T13:55:38+02:00\", \"share\": 100.0}\n}\n");
}

} // namespace
