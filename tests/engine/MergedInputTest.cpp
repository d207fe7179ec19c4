// Merging inputs by their records' time stamps: the stamp reader against a
// table, and whole merging runs against a small reference merge.
#include "Exceptions.h"
#include "InputCutShort.h"
#include "MergedInput.h"
#include "SplitHelpers.h"
#include "VekExceptions.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

namespace {

TEST(RecordTime, ReadsTheFirstBracketedStampAsAnInstant)
{
    struct TCase {
        std::string Line;
        bool Read;
        std::int64_t Seconds;
    };
    const TCase Cases[] = {
        {"h - - [10/Oct/2000:13:55:36 -0700] \"GET /\"", true, 971211336},
        {"[10/Oct/2000:20:55:36 +0000]", true, 971211336},
        {"x [11/Oct/2000:02:25:36 +0530] y", true, 971211336},
        {"[01/Jan/1970:00:00:00 +0000]", true, 0},
        {"[31/Dec/1969:23:59:59 +0000]", true, -1},
        {"[29/Feb/2024:12:00:00 +0000]", true, 1709208000},
        {"[01/Mar/2024:00:00:00 +2359]", true, 1709251200 - 86340},
        {"[30/Jun/2015:23:59:60 +0000]", true, 1435708800},
        {"[29/Feb/2023:12:00:00 +0000]", false, 0},  // no such day
        {"[31/Apr/2024:12:00:00 +0000]", false, 0},
        {"[00/Oct/2000:13:55:36 -0700]", false, 0},
        {"[10/oct/2000:13:55:36 -0700]", false, 0},  // months as Apache writes them
        {"[10/Okt/2000:13:55:36 -0700]", false, 0},
        {"[10/Oct/2000:24:00:00 -0700]", false, 0},
        {"[10/Oct/2000:13:60:36 -0700]", false, 0},
        {"[10/Oct/2000:13:55:61 -0700]", false, 0},
        {"[10/Oct/2000:13:55:36 -2400]", false, 0},
        {"[10/Oct/2000:13:55:36 +0160]", false, 0},
        {"[10/Oct/2000:13:55:36 0700]", false, 0},   // no sign
        {"[10/Oct/2000:13:55:36 -0700", false, 0},   // cut short
        {"[10/Oct/2000:13:55:36]", false, 0},
        {"[1/Oct/2000:13:55:36 -0700]", false, 0},
        {"[x] [10/Oct/2000:13:55:36 -0700]", false, 0}, // only the first bracket counts
        {"10/Oct/2000:13:55:36 -0700", false, 0},
        {"", false, 0},
    };
    // Alone, and after a stamp whose day and zone it shares as far as its
    // bytes go, so that it is read as the time of a day already known.
    for (const TCase& C : Cases) {
        std::int64_t Seconds = 0;
        EXPECT_EQ(ReadRecordTime(C.Line, Seconds), C.Read) << C.Line;
        if (C.Read) {
            EXPECT_EQ(Seconds, C.Seconds) << C.Line;
        }
        const std::size_t Bracket = C.Line.find('[');
        if (Bracket == std::string::npos || C.Line.size() - Bracket < 28)
            continue;
        std::string Earlier = C.Line.substr(Bracket, 28);
        Earlier.replace(13, 8, "00:00:00");
        TStampCache Cache;
        std::int64_t Ignored = 0;
        ReadRecordTime(Earlier, Ignored, Cache);
        Seconds = 0;
        EXPECT_EQ(ReadRecordTime(C.Line, Seconds, Cache), C.Read) << C.Line << " after " << Earlier;
        if (C.Read) {
            EXPECT_EQ(Seconds, C.Seconds) << C.Line << " after " << Earlier;
        }
    }
}

// One generated record: its text and the instant its stamp was made from,
// or none when the stamp is missing or cannot be read.
struct TRecord {
    std::string Body;
    bool Stamped = false;
    std::int64_t Time = 0;
};

struct TInput {
    std::vector<TRecord> Records;
    std::string Text;
    bool GZipped = false;
};

const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The stamp of instant Time as a server in a zone Offset seconds east of
// UTC writes it, made with the C library.
std::string Stamp(std::int64_t Time, int Offset)
{
    const std::time_t Local = static_cast<std::time_t>(Time + Offset);
    std::tm Tm{};
    gmtime_r(&Local, &Tm);
    const int Zone = Offset < 0 ? -Offset : Offset;
    char Text[64];
    std::snprintf(Text, sizeof Text, "[%02d/%s/%04d:%02d:%02d:%02d %c%02d%02d]", Tm.tm_mday, Months[Tm.tm_mon],
                  Tm.tm_year + 1900, Tm.tm_hour, Tm.tm_min, Tm.tm_sec, Offset < 0 ? '-' : '+', Zone / 3600,
                  Zone / 60 % 60);
    return Text;
}

// Random inputs: zones differ per input, times fall in a narrow window so
// that ties are common, some inputs run backwards in places, some stamps
// cannot be read, some records are empty, breaks are LF, CR LF or CR, the
// last record may lack its break, and bytes of every value appear.
std::vector<TInput> RandomInputs(std::mt19937& Rng, std::size_t LongRecord)
{
    const auto Pick = [&Rng](int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(Rng); };
    const int Zones[] = {0, 3600, -7 * 3600, 5 * 3600 + 1800, 14 * 3600, -(3 * 3600 + 1800)};
    const char* const Unreadable[] = {"no stamp at all", "[10/Okt/2026:10:00:00 +0000]", "[32/Dec/2026:10:00:00 +0000]",
                                      "[note] [10/Dec/2026:10:00:00 +0000]", "[10/Dec/2026:10:00"};
    const char* const Breaks[] = {"\n", "\r\n", "\r"};
    std::vector<TInput> Inputs(static_cast<std::size_t>(Pick(2, 6)));
    const std::int64_t Base = 1797408000; // 16 Dec 2026
    for (TInput& In : Inputs) {
        const int Zone = Zones[Pick(0, 5)];
        const int Count = Pick(0, 4) == 0 ? 0 : Pick(1, 40);
        std::int64_t Time = Base + Pick(0, 5);
        std::string LastBreak;
        for (int R = 0; R < Count; ++R) {
            TRecord Rec;
            Time += Pick(0, 9) == 0 ? -Pick(1, 3) : Pick(0, 2);
            const int Kind = Pick(0, 9);
            if (Kind == 0) {
                // empty: after a CR it ends with CR too, else the two make one CR LF
                In.Text += LastBreak == "\r" ? "\r" : "\n";
                LastBreak = LastBreak == "\r" ? "\r" : "\n";
                In.Records.push_back(Rec);
                continue;
            }
            std::string Filler;
            const std::size_t FillerLength =
                LongRecord > 0 && Pick(0, 20) == 0 ? LongRecord : static_cast<std::size_t>(Pick(0, 12));
            for (std::size_t I = 0; I < FillerLength; ++I) {
                char C = static_cast<char>(Pick(0, 255));
                if (C == '\r' || C == '\n' || C == '[')
                    C = '.';
                Filler += C;
            }
            if (Kind == 1) {
                Rec.Body = std::to_string(R) + " " + Unreadable[Pick(0, 4)] + Filler;
            } else {
                Rec.Stamped = true;
                Rec.Time = Time;
                Rec.Body = std::to_string(R) + " - - " + Stamp(Time, Zone) + " \"GET /" + Filler + "\" 200 1";
            }
            In.Records.push_back(Rec);
            In.Text += Rec.Body;
            LastBreak = R + 1 == Count && Pick(0, 2) == 0 ? "" : Breaks[Pick(0, 2)];
            In.Text += LastBreak;
        }
    }
    Inputs[static_cast<std::size_t>(Pick(0, static_cast<int>(Inputs.size()) - 1))].GZipped = true;
    return Inputs;
}

// A stable merge by the instants the stamps were made from, written out as
// a run without filters writes it: every non-empty record with CR LF.
std::string ReferenceMerge(const std::vector<TInput>& Inputs)
{
    struct TCursor {
        std::size_t Next = 0;
        std::int64_t Time = LLONG_MIN; // before the first stamp: earlier than any
    };
    std::vector<TCursor> Cursors(Inputs.size());
    const auto Settle = [&](std::size_t I) {
        TCursor& C = Cursors[I];
        if (C.Next < Inputs[I].Records.size() && Inputs[I].Records[C.Next].Stamped)
            C.Time = Inputs[I].Records[C.Next].Time;
    };
    for (std::size_t I = 0; I < Inputs.size(); ++I)
        Settle(I);
    std::string Out;
    for (;;) {
        std::size_t Best = Inputs.size();
        for (std::size_t I = 0; I < Inputs.size(); ++I)
            if (Cursors[I].Next < Inputs[I].Records.size() && (Best == Inputs.size() || Cursors[I].Time < Cursors[Best].Time))
                Best = I;
        if (Best == Inputs.size())
            return Out;
        const std::string& Body = Inputs[Best].Records[Cursors[Best].Next].Body;
        if (!Body.empty())
            Out += Body + "\r\n";
        ++Cursors[Best].Next;
        Settle(Best);
    }
}

struct TMergeRun {
    std::string Output;
    std::int64_t Analysed = 0, Found = 0;
};

TMergeRun RunOver(const TTempDir& Dir, const std::vector<std::string>& Names, bool Merge, int Threads,
                  const std::string& Domain = "", bool Filter = false)
{
    TPreprocessLog Job;
    Job.FProvider = Filter ? "1und1" : "none";
    Job.FFilterDomain = Filter;
    Job.FMergeInputs = Merge;
    Job.FSplitThreads = Threads;
    Job.Run(Names, Dir / "out.log", Domain);
    return {ReadFile(Dir / "out.log"), Job.FAnalysedRecords, Job.FFoundRecords};
}

std::vector<std::string> WriteInputs(const TTempDir& Dir, const std::vector<TInput>& Inputs)
{
    std::vector<std::string> Names;
    for (std::size_t I = 0; I < Inputs.size(); ++I) {
        const std::string Name = Dir / ("in" + std::to_string(I) + ".log");
        if (Inputs[I].GZipped) {
            gzFile GZ = gzopen((Name + ".gz").c_str(), "wb");
            EXPECT_NE(GZ, nullptr);
            if (!Inputs[I].Text.empty()) {
                EXPECT_EQ(gzwrite(GZ, Inputs[I].Text.data(), static_cast<unsigned>(Inputs[I].Text.size())),
                          static_cast<int>(Inputs[I].Text.size()));
            }
            EXPECT_EQ(gzclose(GZ), Z_OK);
            Names.push_back(Name + ".gz");
        } else {
            WriteFile(Name, Inputs[I].Text);
            Names.push_back(Name);
        }
    }
    return Names;
}

// Merged output equals the reference byte for byte; the counters equal
// those of reading the same inputs one after another.
void CheckAgainstReference(unsigned Seed, std::size_t LongRecord)
{
    std::mt19937 Rng(Seed);
    const std::vector<TInput> Inputs = RandomInputs(Rng, LongRecord);
    TTempDir Dir;
    const std::vector<std::string> Names = WriteInputs(Dir, Inputs);
    const int Threads = 1 + static_cast<int>(Seed % 2);
    const TMergeRun Merged = RunOver(Dir, Names, true, Threads);
    const TMergeRun Concatenated = RunOver(Dir, Names, false, Threads);
    ASSERT_EQ(Merged.Output, ReferenceMerge(Inputs)) << "seed " << Seed;
    EXPECT_EQ(Merged.Analysed, Concatenated.Analysed) << "seed " << Seed;
    EXPECT_EQ(Merged.Found, Concatenated.Found) << "seed " << Seed;
}

TEST(MergedSplit, RandomInputsGiveTheReferenceMerge)
{
    for (unsigned Seed = 1; Seed <= 100; ++Seed)
        CheckAgainstReference(Seed, 0);
}

// The merged text of the reader alone does not depend on how much it reads
// of each input at a time, nor on how much is asked of it: records longer
// than a chunk, breaks and stamps across every seam.
TEST(MergedSplit, MergedTextDoesNotDependOnChunkOrReadSize)
{
    const auto ReadAll = [](const std::vector<std::string>& Names, std::size_t Chunk, std::int32_t Count) {
        TMergedInput In(Names, false, Chunk);
        std::string Text, Piece(static_cast<std::size_t>(Count), '\0');
        for (;;) {
            const std::int32_t N = In.Read(Piece.data(), Count);
            Text.append(Piece.data(), static_cast<std::size_t>(N));
            if (N < Count)
                return Text;
        }
    };
    for (unsigned Seed = 1; Seed <= 12; ++Seed) {
        std::mt19937 Rng(Seed);
        TTempDir Dir;
        const std::vector<std::string> Names = WriteInputs(Dir, RandomInputs(Rng, 700));
        const std::string Whole = ReadAll(Names, 0, 1 << 20);
        for (const std::size_t Chunk : {1, 5, 64, 4096})
            for (const std::int32_t Count : {1, 65536})
                ASSERT_EQ(ReadAll(Names, Chunk, Count), Whole) << "seed " << Seed << " chunk " << Chunk << " read " << Count;
    }
}

// Chunks of whole records hold the text Read hands out, but the break
// Read adds after an empty last record: every chunk ends at a record's
// end, holds no more than asked unless a single record is longer, and
// comes with the lines SetText would cut.
TEST(MergedSplit, WholeRecordChunksHoldTheMergedText)
{
    for (unsigned Seed = 1; Seed <= 12; ++Seed) {
        std::mt19937 Rng(Seed);
        TTempDir Dir;
        const std::vector<std::string> Names = WriteInputs(Dir, RandomInputs(Rng, 700));
        std::string Whole;
        {
            TMergedInput In(Names, false);
            std::string Piece(1 << 20, '\0');
            for (std::int32_t N; (N = In.Read(Piece.data(), static_cast<std::int32_t>(Piece.size()))) > 0;)
                Whole.append(Piece.data(), static_cast<std::size_t>(N));
        }
        for (const std::size_t Chunk : {1, 64, 4096})
            for (const std::size_t Want : {1, 300, 65536}) {
                SCOPED_TRACE("seed " + std::to_string(Seed) + " chunk " + std::to_string(Chunk) + " want " +
                             std::to_string(Want));
                TMergedInput In(Names, false, Chunk);
                TByteBuffer Out;
                TStringList Lines, Cut;
                std::string Text;
                for (std::size_t N; (N = In.ReadRecords(Out, Want, Lines)) > 0;) {
                    const std::string_view Got(Out.Data(), N);
                    ASSERT_EQ(Got.back(), '\n');
                    if (N > Want) {
                        ASSERT_EQ(Got.find('\n'), N - 1) << "a chunk over the size asked holds one record";
                    }
                    Cut.SetText(Out.Data(), N);
                    ASSERT_EQ(Lines.Count(), Cut.Count());
                    for (std::size_t I = 0; I < Cut.Count(); ++I) {
                        ASSERT_EQ(Lines[I].Data, Cut[I].Data);
                        ASSERT_EQ(Lines[I].Length, Cut[I].Length);
                    }
                    Text += Got;
                }
                const bool EmptyLast = Text.size() == 1 || (Text.size() > 1 && Text[Text.size() - 2] == '\n');
                ASSERT_EQ(Text + (EmptyLast ? "\n" : ""), Whole);
            }
    }
}

// A merging run on two cores merges ahead in chunks of 1 MiB: inputs that
// span several, records longer than one, inputs that end while others go
// on give the reference merge, as on one core.
TEST(MergedSplit, MergingAheadOverManyChunksGivesTheReferenceMerge)
{
    for (unsigned Seed = 1; Seed <= 3; ++Seed) {
        std::mt19937 Rng(Seed);
        const std::vector<TInput> Inputs = RandomInputs(Rng, (9 << 20) / 8);
        const bool Long = std::any_of(Inputs.begin(), Inputs.end(), [](const TInput& In) {
            return std::any_of(In.Records.begin(), In.Records.end(),
                               [](const TRecord& R) { return R.Body.size() > (1u << 20); });
        });
        ASSERT_TRUE(Long) << "seed " << Seed << " has no record longer than a chunk";
        TTempDir Dir;
        const std::vector<std::string> Names = WriteInputs(Dir, Inputs);
        const TMergeRun Ahead = RunOver(Dir, Names, true, 2);
        const TMergeRun OneCore = RunOver(Dir, Names, true, 1);
        ASSERT_EQ(Ahead.Output, ReferenceMerge(Inputs)) << "seed " << Seed;
        EXPECT_EQ(Ahead.Analysed, OneCore.Analysed) << "seed " << Seed;
        EXPECT_EQ(Ahead.Found, OneCore.Found) << "seed " << Seed;
    }
}

// With one input a merging run is the ordinary run: same bytes, same counts,
// plain or gzip, filtered or not, on one thread or two.
TEST(MergedSplit, OneInputIsSplitAsWithoutMerging)
{
    TTempDir Dir;
    std::string Log = MixedLog(3 << 19, 5);
    for (std::size_t At = 1000; At < Log.size(); At += 7777)
        Log.insert(At, "\n" + Rec1und1(At % 3 ? "example.com" : "other.org") + "\n");
    WriteFile(Dir / "one.log", Log);
    ASSERT_EQ(std::system(("gzip -nk '" + (Dir / "one.log") + "'").c_str()), 0);
    struct TCase {
        std::string Name;
        bool Filter;
        int Threads;
    };
    for (const TCase& C : {TCase{"one.log", true, 2}, TCase{"one.log", false, 1}, TCase{"one.log.gz", true, 1},
                           TCase{"one.log.gz", false, 2}}) {
        SCOPED_TRACE(C.Name + (C.Filter ? " filtered" : "") + " threads " + std::to_string(C.Threads));
        const TMergeRun Merged = RunOver(Dir, {Dir / C.Name}, true, C.Threads, "example.com", C.Filter);
        const TMergeRun Plain = RunOver(Dir, {Dir / C.Name}, false, C.Threads, "example.com", C.Filter);
        EXPECT_EQ(Merged.Output, Plain.Output);
        EXPECT_EQ(Merged.Analysed, Plain.Analysed);
        EXPECT_EQ(Merged.Found, Plain.Found);
        EXPECT_GT(Merged.Found, 0);
    }
}

// Progress over merged inputs: the sum of their positions over the sum of
// their sizes, as stored (a gzip input by its compressed bytes).
TEST(MergedSplit, ProgressSumsTheInputs)
{
    TTempDir Dir;
    WriteFile(Dir / "a.log", MixedLog(3 << 20, 1));
    WriteFile(Dir / "b.log", MixedLog(1 << 20, 2));
    ASSERT_EQ(std::system(("gzip -n '" + (Dir / "b.log") + "'").c_str()), 0);
    const auto Total = static_cast<std::int64_t>(std::filesystem::file_size(Dir / "a.log") +
                                                 std::filesystem::file_size(Dir / "b.log.gz"));
    TPreprocessLog Job;
    Job.FProvider = "none";
    Job.FMergeInputs = true;
    std::vector<std::pair<std::int64_t, std::int64_t>> Reports;
    Job.FOnProgress = [&Reports](std::int64_t Position, std::int64_t Size) { Reports.emplace_back(Position, Size); };
    Job.Run({Dir / "a.log", Dir / "b.log.gz"}, Dir / "out.log", "");
    ASSERT_GE(Reports.size(), 2u);
    for (std::size_t I = 0; I < Reports.size(); ++I) {
        EXPECT_EQ(Reports[I].second, Total);
        if (I > 0) {
            EXPECT_GE(Reports[I].first, Reports[I - 1].first);
        }
    }
    EXPECT_EQ(Reports.back().first, Total);
}

// A gzip input cut inside its deflate data gives what it holds to the
// merge; the run finishes the output, then fails naming that input. A
// damaged input fails the run, naming it, and leaves no output.
TEST(MergedSplit, CutShortAndDamagedInputsAreNamed)
{
    TTempDir Dir;
    std::string Big;
    for (int I = 0; I < 20000; ++I)
        Big += "c [16/Dec/2026:10:00:00 +0000] \"GET /" + std::to_string(I * 7919 % 100000) + "\"\n";
    WriteFile(Dir / "cut.log", Big);
    ASSERT_EQ(std::system(("gzip -n '" + (Dir / "cut.log") + "'").c_str()), 0);
    std::string Cut = ReadFile(Dir / "cut.log.gz");
    Cut.resize(Cut.size() / 2);
    WriteFile(Dir / "cut.log.gz", Cut);
    WriteFile(Dir / "a.log", "a [16/Dec/2026:09:00:00 +0000]\na [16/Dec/2026:11:00:00 +0000]\n");

    TPreprocessLog Job;
    Job.FProvider = "none";
    Job.FMergeInputs = true;
    try {
        Job.Run({Dir / "a.log", Dir / "cut.log.gz"}, Dir / "out.log", "");
        FAIL() << "a cut-short input must fail the run";
    } catch (const EInputCutShort& E) {
        EXPECT_EQ(E.Message(), (Dir / "cut.log.gz") + ": unexpected end of gzip stream");
        ASSERT_EQ(E.Inputs().size(), 1u);
        EXPECT_EQ(E.Inputs()[0].Name, Dir / "cut.log.gz");
        EXPECT_EQ(E.Inputs()[0].Records, Job.FAnalysedRecords - 2); // the records of a.log are not its own
    }
    const std::string Out = ReadFile(Dir / "out.log");
    ASSERT_TRUE(Out.starts_with("a [16/Dec/2026:09:00:00 +0000]\r\nc [16/Dec/2026:10:00:00 +0000]")) << Out.substr(0, 80);
    EXPECT_TRUE(Out.ends_with("\r\na [16/Dec/2026:11:00:00 +0000]\r\n"));
    EXPECT_GT(Out.size(), Big.size() / 3);
    EXPECT_EQ(Job.FAnalysedRecords, Job.FFoundRecords);

    WriteFile(Dir / "bad.log.gz", "plain text\n");
    std::filesystem::remove(Dir / "out.log");
    try {
        Job.Run({Dir / "a.log", Dir / "bad.log.gz"}, Dir / "out.log", "");
        FAIL() << "a damaged input must fail the run";
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), (Dir / "bad.log.gz") + ": no gzip stream");
    }
    EXPECT_FALSE(std::filesystem::exists(Dir / "out.log"));
}

} // namespace
