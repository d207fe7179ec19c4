// Plain input is split on two threads, in both modes, and gzip input in the
// every-domain mode; everything a run gives must be what the one-thread run
// gives: the bytes, the counters, the progress reports and where a failure or
// a cancel surfaces.
#include "DomainSieve.h"
#include "Exceptions.h"
#include "MemoryStream.h"
#include "RecordFilters.h"
#include "SplitHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

namespace {

constexpr std::size_t MiB = 1048576;
// A stream said to hold 16 KiB is read in chunks of 32 KiB: many seams in a
// small log.
constexpr std::int64_t StatedSize = 16384;
constexpr std::size_t Chunk = 32768;

// Records of both layouts for the domain, its twin and others, request
// targets with and without the domain, junk and empty lines, every kind of
// break; some lines longer than a chunk.
std::string RecordLog(std::size_t Size, unsigned Seed, std::size_t LongLine = 0)
{
    std::mt19937 Rng(Seed);
    const char* const Domains[] = {"example.com", "www.example.com", "EXAMPLE.com", "other.org", "", "ex-ample.com"};
    const char* const Targets[] = {"/a", "http://www.example.com/b", "http://example.com", "www.example.com/c",
                                   "http://other.org/d"};
    const char* const Breaks[] = {"\n", "\r\n", "\r", "\n\r", "\n\n", "\r\r\n"};
    const auto Pick = [&Rng](std::size_t N) { return std::uniform_int_distribution<std::size_t>(0, N - 1)(Rng); };
    std::string S;
    while (S.size() < Size) {
        const std::size_t Kind = Pick(20);
        if (Kind < 9)
            S += Rec1und1(Domains[Pick(6)], Targets[Pick(5)]);
        else if (Kind < 17)
            S += RecHosteurope(Domains[Pick(6)], Targets[Pick(5)]);
        else if (Kind < 19)
            S += std::string(Pick(400), 'j');
        else if (LongLine > 0)
            S += Rec1und1("example.com", "/" + std::string(LongLine + Pick(2 * LongLine), 'L'));
        S += Breaks[Pick(6)];
    }
    S.resize(Size);
    return S;
}

// Puts Piece so that its '|' falls on every seam of the reads.
void PlaceAtSeams(std::string& Log, const std::string& Piece)
{
    const std::size_t Bar = Piece.find('|');
    const std::string Bytes = Piece.substr(0, Bar) + Piece.substr(Bar + 1);
    for (std::size_t Seam = Chunk; Seam + Bytes.size() < Log.size(); Seam += Chunk)
        Log.replace(Seam - Bar, Bytes.size(), Bytes);
}

struct TOutcome {
    std::string Output;
    std::int64_t Analysed = 0, Found = 0, Removed = 0;
    std::vector<std::int64_t> Progress;   // positions reported, in order
    bool ProgressOnCallerThread = true;
    std::string Error;                    // the message of a failed run
    bool Aborted = false;
    bool OutputExists = false;
    std::int64_t Written = 0;             // every-domain mode: outputs written
};

// Sets the job up and records its progress reports, and on which thread they
// come; the job is cancelled after CancelAfter reports.
void Prepare(TPreprocessLog& Job, int Threads, const TSplitOptions& O, TOutcome& R, int CancelAfter = 0)
{
    ApplyOptions(Job, O);
    Job.FSplitThreads = Threads;
    Job.FOnProgress = [&Job, &R, CancelAfter, Caller = std::this_thread::get_id()](std::int64_t Position,
                                                                                   std::int64_t) {
        R.Progress.push_back(Position);
        R.ProgressOnCallerThread = R.ProgressOnCallerThread && std::this_thread::get_id() == Caller;
        if (static_cast<int>(R.Progress.size()) == CancelAfter)
            Job.Cancel();
    };
}

TOutcome RunWith(int Threads, const std::vector<std::string>& Inputs, const std::string& Output,
                 const TSplitOptions& O, int CancelAfter = 0)
{
    TPreprocessLog Job;
    TOutcome R;
    Prepare(Job, Threads, O, R, CancelAfter);
    try {
        Job.Run(Inputs, Output, O.Domain);
    } catch (const EAbort&) {
        R.Aborted = true;
    } catch (const Exception& E) {
        R.Error = E.Message();
    }
    R.OutputExists = std::filesystem::exists(Output);
    if (R.OutputExists && std::filesystem::is_regular_file(Output)) {
        R.Output = ReadFile(Output);
        std::filesystem::remove(Output);
    }
    R.Analysed = Job.FAnalysedRecords;
    R.Found = Job.FFoundRecords;
    R.Removed = Job.FRemovedDomains;
    return R;
}

// The same over streams, read in chunks of 32 KiB.
TOutcome RunOnStreams(int Threads, const std::string& Log, const TSplitOptions& O)
{
    TPreprocessLog Job;
    TOutcome R;
    Prepare(Job, Threads, O, R);
    TMemoryStream In(Log), Out;
    Job.Run(In, false, StatedSize, Out, O.Domain);
    R.Output = Out.Data();
    R.Analysed = Job.FAnalysedRecords;
    R.Found = Job.FFoundRecords;
    R.Removed = Job.FRemovedDomains;
    return R;
}

void ExpectSame(const TOutcome& One, const TOutcome& Two, const std::string& What)
{
    EXPECT_TRUE(One.Output == Two.Output) << What << ": outputs differ (" << One.Output.size() << " vs "
                                          << Two.Output.size() << " bytes)";
    EXPECT_EQ(One.Analysed, Two.Analysed) << What;
    EXPECT_EQ(One.Found, Two.Found) << What;
    EXPECT_EQ(One.Removed, Two.Removed) << What;
    EXPECT_EQ(One.Progress, Two.Progress) << What;
    EXPECT_TRUE(Two.ProgressOnCallerThread) << What;
    EXPECT_EQ(One.Error, Two.Error) << What;
    EXPECT_EQ(One.Aborted, Two.Aborted) << What;
    EXPECT_EQ(One.OutputExists, Two.OutputExists) << What;
    EXPECT_EQ(One.Written, Two.Written) << What;
}

const TSplitOptions OptionSets[] = {
    {},
    {.FilterDomain = true, .Domain = "example.com"},
    {.FilterDomain = true, .MixDomains = false, .RemoveDomain = false, .Domain = "ex*.com"},
    {.RemoveDomainInRequest = true, .Domain = "example.com"},
    {.FilterDomain = true, .Provider = "hosteurope", .RemoveDomainInRequest = true, .Domain = "www.example.com"},
};

TEST(ParallelSplit, SameBytesAndCountersAsOneThread)
{
    const struct {
        const char* Name;
        std::string Log;
    } Logs[] = {
        {"one chunk", RecordLog(Chunk - 100, 1)},
        {"many chunks", RecordLog(40 * Chunk + 321, 2)},
        {"lines longer than a chunk", RecordLog(60 * Chunk, 3, Chunk)},
        {"exactly two chunks", RecordLog(2 * Chunk, 4)},
    };
    for (const auto& L : Logs)
        for (std::size_t I = 0; I < std::size(OptionSets); ++I)
            ExpectSame(RunOnStreams(1, L.Log, OptionSets[I]), RunOnStreams(2, L.Log, OptionSets[I]),
                       std::string(L.Name) + ", options " + std::to_string(I));
}

// A mixed one-domain run looks for the domain over whole chunks and cuts
// only the lines that hold it; it must keep and count exactly what the field
// match keeps line by line, on one thread and on two.
TEST(ParallelSplit, SiftedRunsKeepWhatTheFieldMatchKeeps)
{
    const TSplitOptions Sifted[] = {
        {.FilterDomain = true, .Domain = "example.com"},
        {.FilterDomain = true, .RemoveDomain = false, .Domain = "WWW.Example.COM"},
        {.FilterDomain = true, .Provider = "hosteurope", .RemoveDomainInRequest = true, .Domain = "www.example.com"},
        {.FilterDomain = true, .Domain = "*ample.c?m"},
    };
    std::string Log = RecordLog(40 * Chunk + 321, 6, Chunk);
    PlaceAtSeams(Log, "ab\r|\ncd");
    for (std::size_t I = 0; I < std::size(Sifted); ++I) {
        const TSplitOptions& O = Sifted[I];
        ASSERT_TRUE(TDomainSieve(O.Domain, O.MixDomains).Active());
        // Line by line, every field looked at.
        TRecordFilter Filter(TRecordLayout::ForProvider(O.Provider), O.Domain, O.MixDomains, O.RemoveDomain);
        if (O.RemoveDomainInRequest)
            Filter.SetRequestDomain(O.Domain);
        std::string Text = Log;
        TStringList Lines;
        Lines.SetText(Text.data(), Text.size());
        TOutcome Expected;
        Expected.Analysed = static_cast<std::int64_t>(Lines.Count());
        for (std::size_t L = 0; L < Lines.Count(); ++L) {
            TByteSpan Line = Lines[L];
            if (Line.Empty() || !Filter.Filter(Line) || Line.Empty())
                continue;
            if (O.RemoveDomainInRequest && Filter.StripRequestDomain(Line))
                ++Expected.Removed;
            ++Expected.Found;
            Expected.Output.append(Line.View()).append("\r\n");
        }
        for (const int Threads : {1, 2}) {
            const TOutcome Got = RunOnStreams(Threads, Log, O);
            const std::string What = "options " + std::to_string(I) + ", threads " + std::to_string(Threads);
            EXPECT_TRUE(Got.Output == Expected.Output) << What;
            EXPECT_EQ(Got.Analysed, Expected.Analysed) << What;
            EXPECT_EQ(Got.Found, Expected.Found) << What;
            EXPECT_EQ(Got.Removed, Expected.Removed) << What;
        }
    }
}

// The seam between two reads falls inside a CR LF, between two breaks,
// inside a line, right after one.
TEST(ParallelSplit, ChunkSeamsInsideBreaks)
{
    const char* const Pieces[] = {"ab\r|\ncd", "ab\n|\rcd", "ab\r|\r\ncd", "ab\r\n|\r\ncd", "a|b\n",
                                  "ab\n|cd", "ab\n\n|\ncd", "\r|\n\r\n"};
    for (const char* Piece : Pieces) {
        std::string Log = RecordLog(30 * Chunk + 77, 5);
        PlaceAtSeams(Log, Piece);
        for (const TSplitOptions& O : {OptionSets[0], OptionSets[4]})
            ExpectSame(RunOnStreams(1, Log, O), RunOnStreams(2, Log, O), std::string("seam ") + Piece);
    }
}

// Many inputs as one log, each ending its own last line; a gzip one among
// them goes the one-thread way in either run.
TEST(ParallelSplit, ManyInputs)
{
    TTempDir Dir;
    WriteFile(Dir / "a.log", RecordLog(3 * MiB + 5, 6, MiB));  // ends inside a line
    WriteFile(Dir / "b.log", RecordLog(1000, 7));              // one chunk
    WriteFile(Dir / "c.log", std::string(2 * MiB + 3, 'x'));   // one line, no break
    WriteFile(Dir / "d.log", "");
    WriteFile(Dir / "e.log", RecordLog(2 * MiB + 9, 8) + "\r");
    WriteFile(Dir / "f.src", RecordLog(MiB + 100, 9));
    ASSERT_EQ(std::system(("gzip -c -n '" + std::string(Dir / "f.src") + "' > '" + std::string(Dir / "f.log.gz") +
                           "'").c_str()),
              0);
    const std::vector<std::string> Inputs = {Dir / "a.log", Dir / "b.log", Dir / "c.log", Dir / "d.log",
                                             Dir / "f.log.gz", Dir / "e.log"};
    for (std::size_t I : {0, 1, 4})
        ExpectSame(RunWith(1, Inputs, Dir / "out.log", OptionSets[I]),
                   RunWith(2, Inputs, Dir / "out.log", OptionSets[I]), "options " + std::to_string(I));
}

// A cancel after any chunk stops both runs at the same report, with no
// output; a write failure is reported alike.
TEST(ParallelSplit, CancelAndWriteFailure)
{
    TTempDir Dir;
    WriteFile(Dir / "in.log", RecordLog(5 * MiB, 10));
    for (int CancelAfter : {1, 2, 3, 5}) {
        const TOutcome One = RunWith(1, {Dir / "in.log"}, Dir / "out.log", OptionSets[1], CancelAfter);
        const TOutcome Two = RunWith(2, {Dir / "in.log"}, Dir / "out.log", OptionSets[1], CancelAfter);
        EXPECT_TRUE(Two.Aborted) << CancelAfter;
        EXPECT_FALSE(Two.OutputExists) << CancelAfter;
        EXPECT_EQ(static_cast<int>(Two.Progress.size()), CancelAfter);
        ExpectSame(One, Two, "cancel after " + std::to_string(CancelAfter));
    }
    if (std::filesystem::exists("/dev/full")) {
        const TOutcome One = RunWith(1, {Dir / "in.log"}, "/dev/full", OptionSets[0]);
        const TOutcome Two = RunWith(2, {Dir / "in.log"}, "/dev/full", OptionSets[0]);
        EXPECT_EQ(Two.Error, "Stream write error: /dev/full: No space left on device");
        EXPECT_EQ(One.Error, Two.Error);
    }
}

// Every-domain mode: records of many domains and dates, of both layouts,
// with domains no file can be named after ("_unknown"), and with "www."
// alone, whose request domain is empty, so that -r sends it to "_unknown" as
// read. Records of Late come only in the last part of the log.
std::string EachLog(std::size_t Size, unsigned Seed, const std::string& Late = "")
{
    std::mt19937 Rng(Seed);
    std::vector<std::string> Domains = {"example.com", "www.example.com", "EXAMPLE.com", "other.org",
                                        "www.Other.ORG", "www.", "WWW.", "", "../etc", "_x", "www._x",
                                        "a:b.net", std::string(201, 'd')};
    for (int I = 0; I < 25; ++I)
        Domains.push_back("site" + std::to_string(I) + ".example.net");
    const char* const Dates[] = {"01/Jan/2026", "31/Dec/2025", "15/Feb/2026", "15/Feb/2025", "xx/Foo/2026"};
    const char* const Targets[] = {"/a", "http://www.example.com/b", "http://other.org", "www.site3.example.net/c",
                                   "http://www./d"};
    const char* const Breaks[] = {"\n", "\r\n", "\r", "\n\n"};
    const auto Pick = [&Rng](std::size_t N) { return std::uniform_int_distribution<std::size_t>(0, N - 1)(Rng); };
    std::string S;
    while (S.size() < Size) {
        const std::size_t Kind = Pick(20);
        const std::string Domain = S.size() > Size - Size / 8 && !Late.empty() && Pick(4) == 0
                                       ? Late
                                       : Domains[Pick(Domains.size())];
        std::string R;
        if (Kind < 10)
            R = Rec1und1(Domain, Targets[Pick(5)]);
        else if (Kind < 18)
            R = RecHosteurope(Domain, Targets[Pick(5)]);
        else
            R = std::string(Pick(300), 'j');
        if (const std::size_t At = R.find("16/Dec/2026"); At != std::string::npos)
            R.replace(At, 11, Dates[Pick(5)]);
        S += R + Breaks[Pick(4)];
    }
    return S;
}

// Every regular file below Dir, hidden ones too, by name and content.
std::string Tree(const std::filesystem::path& Dir)
{
    std::map<std::string, std::string> Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Dir))
        if (Entry.is_regular_file())
            Files[std::filesystem::relative(Entry.path(), Dir).string()] = ReadFile(Entry.path());
    std::string Text;
    for (const auto& [Name, Content] : Files)
        Text += Name + " " + std::to_string(Content.size()) + "\n" + Content + "\n";
    return Text;
}

struct TEachCase {
    TSplitOptions Options;
    std::string Template;
};

// Runs the every-domain mode into the empty folder Out, after putting the
// files of Existing there; Out is emptied again afterwards.
TOutcome RunEach(int Threads, const std::vector<std::string>& Inputs, const std::filesystem::path& Out,
                 const TEachCase& C, bool Refuse = false,
                 const std::map<std::string, std::string>& Existing = {}, int CancelAfter = 0)
{
    std::filesystem::create_directories(Out);
    for (const auto& [Name, Content] : Existing)
        WriteFile(Out / Name, Content);
    TPreprocessLog Job;
    TOutcome R;
    Prepare(Job, Threads, C.Options, R, CancelAfter);
    Job.FEachDomain = true;
    Job.FRefuseExisting = Refuse;
    try {
        Job.Run(Inputs, Out / C.Template, C.Options.Domain);
    } catch (const EAbort&) {
        R.Aborted = true;
    } catch (const Exception& E) {
        R.Error = E.Message();
    }
    R.Output = Tree(Out);
    std::filesystem::remove_all(Out);
    R.Analysed = Job.FAnalysedRecords;
    R.Found = Job.FFoundRecords;
    R.Removed = Job.FRemovedDomains;
    R.Written = Job.FWrittenFiles;
    return R;
}

const TEachCase EachCases[] = {
    {{}, "{domain}.log"},
    {{.MixDomains = false, .RemoveDomainInRequest = true, .Domain = ""}, "{domain}/{year}-{month}-{day}.log"},
    {{.FilterDomain = true, .RemoveDomain = false, .Domain = "*.org"}, "{domain}/{year}.log"},
    {{.FilterDomain = true, .MixDomains = false, .Domain = "site1*"}, "{month}/{domain}.log"},
    {{.Provider = "hosteurope", .RemoveDomainInRequest = true, .Domain = ""}, "{domain}.log.gz"},
    {{.MixDomains = false, .RemoveDomain = false, .RemoveDomainInRequest = true, .Domain = ""}, "{domain}-{day}.log"},
};

// Files over 512 KiB are read in chunks of 1 MiB: these logs have many.
TEST(ParallelSplit, EveryDomainSameFilesAndCountersAsOneThread)
{
    TTempDir Dir;
    WriteFile(Dir / "a.log", EachLog(2 * MiB + 17, 11));
    WriteFile(Dir / "b.log", EachLog(1000, 12));               // one chunk
    WriteFile(Dir / "c.src", EachLog(MiB + 3, 13));
    ASSERT_EQ(std::system(("gzip -c -n '" + std::string(Dir / "c.src") + "' > '" + std::string(Dir / "c.log.gz") +
                           "'").c_str()),
              0);
    const std::vector<std::string> One = {Dir / "a.log"};
    const std::vector<std::string> Many = {Dir / "b.log", Dir / "a.log", Dir / "c.log.gz", Dir / "b.log"};
    for (std::size_t I = 0; I < std::size(EachCases); ++I)
        for (const auto* Inputs : {&One, &Many}) {
            if (Inputs == &Many && I >= 2)
                continue; // the gzip input and the seams between inputs need no more cases
            const std::string What = "case " + std::to_string(I) + (Inputs == &One ? ", one input" : ", many inputs");
            const TOutcome A = RunEach(1, *Inputs, Dir / "out", EachCases[I]);
            const TOutcome B = RunEach(2, *Inputs, Dir / "out", EachCases[I]);
            EXPECT_EQ(A.Error, "") << What;
            EXPECT_GE(A.Written, 3) << What;
            if (!EachCases[I].Options.FilterDomain) {
                EXPECT_NE(A.Output.find("_unknown"), std::string::npos) << What;
            }
            EXPECT_EQ(A.Removed > 0, EachCases[I].Options.RemoveDomainInRequest) << What;
            ExpectSame(A, B, What);
        }
}

// The outputs write each domain's records from the arenas of several
// chunks at once; a long log recycles those arenas many times, and with a
// file per domain and day more outputs than may stay open are let go and
// taken up again while they hold records.
TEST(ParallelSplit, EveryDomainLongLogManyOutputs)
{
    TTempDir Dir;
    WriteFile(Dir / "long.log", EachLog(14 * MiB + 5, 21));
    const std::vector<std::string> Inputs = {Dir / "long.log"};
    const TEachCase Cases[] = {{{}, "{domain}.log"}, {{}, "{domain}-{year}-{month}-{day}.log"}};
    for (const TEachCase& C : Cases) {
        const TOutcome A = RunEach(1, Inputs, Dir / "out", C);
        const TOutcome B = RunEach(2, Inputs, Dir / "out", C);
        EXPECT_EQ(B.Error, "") << C.Template;
        ExpectSame(A, B, C.Template);
    }
    EXPECT_GT(RunEach(2, Inputs, Dir / "out", Cases[1]).Written, 100);
}

// A merging run on two threads routes chunks on its merging thread too,
// whenever that thread is ahead of the writing one: over logs of many
// chunks, more than it merges ahead, every domain's files and the counters
// are those of one thread.
TEST(ParallelSplit, EveryDomainMergedSameAsOneThread)
{
    TTempDir Dir;
    std::vector<std::string> Inputs;
    for (unsigned I = 0; I < 3; ++I) {
        Inputs.push_back(Dir / ("server" + std::to_string(I) + ".log"));
        WriteFile(Inputs.back(), EachLog(4 * MiB + I, 31 + I));
    }
    for (std::size_t I = 0; I < 2; ++I) {
        TEachCase C = EachCases[I];
        C.Options.Merge = true;
        const TOutcome A = RunEach(1, Inputs, Dir / "out", C);
        const TOutcome B = RunEach(2, Inputs, Dir / "out", C);
        EXPECT_EQ(B.Error, "") << C.Template;
        ExpectSame(A, B, C.Template);
    }
}

// The records of EachLog behind host fields, as Apache's vhost_combined
// writes them, with ports, an IPv6 literal, an empty and a colonful host.
std::string HostFirstLog(std::size_t Size, unsigned Seed)
{
    const std::string Log = EachLog(Size, Seed);
    const char* const Hosts[] = {"example.com:443 ", "www.example.com:80 ", "Other.org ", "[2001:db8::1]:80 ",
                                 " ", "site1.example.net:8080 ", "a:b:c "};
    std::string S;
    std::size_t N = 0;
    for (std::size_t Start = 0; Start < Log.size();) {
        const std::size_t End = std::min(Log.find('\n', Start), Log.size() - 1) + 1;
        S += Hosts[N++ % std::size(Hosts)];
        S.append(Log, Start, End - Start);
        Start = End;
    }
    return S;
}

TEST(ParallelSplit, HostFirstLayoutsSameAsOneThread)
{
    TTempDir Dir;
    const std::string Log = HostFirstLog(2 * MiB + 5, 21);
    WriteFile(Dir / "v.log", Log);
    const TEachCase Cases[] = {
        {{.Provider = "vhost", .RemoveDomainInRequest = true, .Domain = ""}, "{domain}/{year}.log"},
        {{.FilterDomain = true, .Domain = "*example*", .LogFormat = "vhost_combined"}, "{domain}.log"},
    };
    for (std::size_t I = 0; I < std::size(Cases); ++I) {
        const std::string What = "every domain, case " + std::to_string(I);
        const TOutcome A = RunEach(1, {Dir / "v.log"}, Dir / "out", Cases[I]);
        EXPECT_EQ(A.Error, "") << What;
        EXPECT_GE(A.Written, 3) << What;
        ExpectSame(A, RunEach(2, {Dir / "v.log"}, Dir / "out", Cases[I]), What);
    }
    const TSplitOptions OneDomain[] = {
        {.FilterDomain = true, .Provider = "vhost", .Domain = "example.com"},
        {.FilterDomain = true, .MixDomains = false, .Domain = "other.org",
         .LogFormat = "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\" \"%{Host}x\""},
    };
    for (std::size_t I = 0; I < std::size(OneDomain); ++I) {
        const TOutcome A = RunOnStreams(1, Log, OneDomain[I]);
        EXPECT_GT(A.Found, 0);
        ExpectSame(A, RunOnStreams(2, Log, OneDomain[I]), "one domain, case " + std::to_string(I));
    }
}

// gzip input is split on both cores in this mode too: a cut input is read
// as far as it decodes and the run goes on with the next; a damaged one ends
// the run where the one-thread run ends.
TEST(ParallelSplit, EveryDomainCutAndDamagedGZipInputs)
{
    TTempDir Dir;
    WriteFile(Dir / "d.src", EachLog(3 * MiB, 15));
    ASSERT_EQ(std::system(("gzip -c -n '" + std::string(Dir / "d.src") + "' > '" + std::string(Dir / "d.log.gz") +
                           "'").c_str()),
              0);
    const std::string GZip = ReadFile(Dir / "d.log.gz");
    WriteFile(Dir / "cut.log.gz", GZip.substr(0, GZip.size() * 3 / 5));
    std::string BadCrc = GZip;
    BadCrc[BadCrc.size() - 6] ^= 0x55;
    WriteFile(Dir / "crc.log.gz", BadCrc);
    std::string BadData = GZip;
    BadData[BadData.size() / 2] ^= 0x55;
    WriteFile(Dir / "data.log.gz", BadData);
    WriteFile(Dir / "b.log", EachLog(1000, 12));

    const std::vector<std::vector<std::string>> Runs = {
        {Dir / "cut.log.gz", Dir / "b.log"}, {Dir / "crc.log.gz", Dir / "b.log"}, {Dir / "data.log.gz"}};
    for (const auto& Inputs : Runs) {
        const std::string What = Inputs[0];
        const TOutcome A = RunEach(1, Inputs, Dir / "out", EachCases[1]);
        const TOutcome B = RunEach(2, Inputs, Dir / "out", EachCases[1]);
        EXPECT_NE(B.Error, "") << What;
        ExpectSame(A, B, What);
    }
    const TOutcome Cut = RunEach(2, Runs[0], Dir / "out", EachCases[1]);
    EXPECT_NE(Cut.Error.find("unexpected end of gzip stream"), std::string::npos) << Cut.Error;
    EXPECT_GT(Cut.Written, 0); // the outputs are complete all the same
}

// An output that exists and first comes late in the log is refused: no
// output is left, the existing one is as it was. A cancel ends both runs at
// the same report.
TEST(ParallelSplit, EveryDomainRefusalAndCancel)
{
    TTempDir Dir;
    WriteFile(Dir / "in.log", EachLog(4 * MiB, 14, "late.example"));
    const std::map<std::string, std::string> Existing = {{"late.example.log", "kept\n"}};
    const TOutcome A = RunEach(1, {Dir / "in.log"}, Dir / "out", EachCases[0], true, Existing);
    const TOutcome B = RunEach(2, {Dir / "in.log"}, Dir / "out", EachCases[0], true, Existing);
    EXPECT_EQ(B.Error, "File " + std::string(Dir / "out/late.example.log") +
                           " already exists. Use --append to add to it or --force to replace it.");
    EXPECT_EQ(B.Output, "late.example.log 5\nkept\n\n");
    ExpectSame(A, B, "refused");
    for (int CancelAfter : {1, 3}) {
        const TOutcome C = RunEach(1, {Dir / "in.log"}, Dir / "out", EachCases[1], false, {}, CancelAfter);
        const TOutcome D = RunEach(2, {Dir / "in.log"}, Dir / "out", EachCases[1], false, {}, CancelAfter);
        EXPECT_TRUE(D.Aborted) << CancelAfter;
        EXPECT_EQ(D.Output, "") << CancelAfter;
        ExpectSame(C, D, "cancel after " + std::to_string(CancelAfter));
    }
}

} // namespace
