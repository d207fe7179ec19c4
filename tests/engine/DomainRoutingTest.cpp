// The every-domain routing against outputs worked out record by record:
// domain fields that agree in their first and last eight bytes and in length
// and differ only in between, fields shorter than eight bytes, the same field
// on different days, and short and malformed records.
#include "SplitHelpers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <vector>

namespace {

constexpr std::size_t MiB = 1048576;

// Fields that only the bytes between the first and last eight tell apart
// (lengths 17 to 40), that the head and tail words cover whole (9 to 16),
// that are shorter than a word, and upper-case twins of some of them.
const std::vector<std::string> Fields = {
    "abcdefgh1ijklmnop", "abcdefgh2ijklmnop",                       // 17: the one byte in between
    "abcdefgh1ijklmnop.com", "abcdefgh2ijklmnop.com",               // 21
    "abcdefghijklmnop1rstuvwx", "abcdefghijklmnop2rstuvwx",         // 24: the second word's last byte
    "abcdefghijklmnopqrst1uvwxyz.de", "abcdefghijklmnopqrst2uvwxyz.de", // 30: past the second word
    "abcdefghijklmnopqrstuvwxyz0123456789.net", "abcdefghijklmnopqrstuvwxyz0123456788.net",
    "abcdefgh1", "abcdefgh2", "bbcdefgh1",                          // 9: head and tail overlap
    "abcdefgh12345678", "abcdefgh12345679",                         // 16
    "a.b", "a.c", "ab", "a", "b.example",                           // shorter than a word
    "ABCDEFGH1ijklmnop.com", "AbcdefgH2IJKLMNOP", "A.B",            // twins of the above
    "www.abcdefgh1ijklmnop.com", "WWW.a.b",
};

std::string Lower(std::string S)
{
    for (char& C : S)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return S;
}

// The domain the request rewriting strips for records of Field.
std::string RequestDomain(const std::string& Field)
{
    const std::string D = Lower(Field);
    return D.starts_with("www.") ? D.substr(4) : D;
}

// The names of the files that differ, for readable failures of large trees.
std::string Differing(const std::map<std::string, std::string>& A, const std::map<std::string, std::string>& B)
{
    std::string Names;
    for (const auto& [Name, Content] : A)
        if (!B.contains(Name) || B.at(Name) != Content)
            Names += Name + " ";
    for (const auto& [Name, Content] : B)
        if (!A.contains(Name))
            Names += Name + " ";
    return Names;
}

// A 1und1 record on Day, and the same record without its domain column.
std::string Record(const std::string& Field, const std::string& Day, const std::string& Target)
{
    std::string R = Rec1und1(Field, Target);
    R.replace(R.find("16/Dec/2026"), 2, Day);
    return R;
}

std::string WithoutColumn(const std::string& R, const std::string& Field)
{
    const std::size_t At = R.find(" 200 512 ") + 9;
    return R.substr(0, At) + R.substr(At + Field.size() + 1);
}

std::map<std::string, std::string> Tree(const std::filesystem::path& Dir)
{
    std::map<std::string, std::string> Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Dir))
        if (Entry.is_regular_file())
            Files[std::filesystem::relative(Entry.path(), Dir).string()] = ReadFile(Entry.path());
    return Files;
}

// Names and contents, one file after another, for readable failures.
std::string Show(const std::map<std::string, std::string>& Files)
{
    std::string Text;
    for (const auto& [Name, Content] : Files)
        Text += "== " + Name + "\n" + Content;
    return Text;
}

struct TRouteCase {
    bool Mix;
    bool StripRequest;
};

} // namespace

// Enough records for many chunks, so both threads route; every output is
// compared byte for byte with what the records give one by one.
TEST(DomainRouting, FieldsThatShareTheirOuterBytesGoApart)
{
    TTempDir Dir;
    std::string Log;
    std::vector<std::pair<std::string, std::string>> Records; // field, record
    const char* const Days[] = {"01", "02"};
    for (std::size_t I = 0; Log.size() < 2 * MiB + 100; ++I) {
        const std::string& Field = Fields[(I * 7) % Fields.size()];
        const std::string Day = Days[(I / Fields.size()) % 2];
        const std::string Target = "http://www." + RequestDomain(Field) + "/y";
        const std::string R = Record(Field, Day, I % 3 ? "/x" : Target);
        Records.emplace_back(Field, R);
        Log += R + "\n";
    }
    WriteFile(Dir / "in.log", Log);

    for (const TRouteCase C : {TRouteCase{false, false}, TRouteCase{true, false}, TRouteCase{true, true}}) {
        std::map<std::string, std::string> Expected;
        for (const auto& [Field, R] : Records) {
            std::string Domain = Lower(Field);
            if (C.Mix && Domain.starts_with("www."))
                Domain.erase(0, 4);
            std::string Out = WithoutColumn(R, Field);
            if (C.StripRequest) {
                const std::string Full = "http://www." + RequestDomain(Field) + "/y";
                if (const std::size_t At = Out.find(" " + Full + " "); At != std::string::npos)
                    Out.replace(At + 1, Full.size(), "/y");
            }
            Expected[Domain + "/" + R.substr(R.find('[') + 1, 2) + ".log"] += Out + "\r\n";
        }
        for (const int Threads : {1, 2}) {
            SCOPED_TRACE(std::to_string(Threads) + " threads, mix " + std::to_string(C.Mix) + ", strip " +
                         std::to_string(C.StripRequest));
            const std::filesystem::path Out = Dir.Path() / "out";
            TPreprocessLog Job;
            ApplyOptions(Job, {.MixDomains = C.Mix, .RemoveDomainInRequest = C.StripRequest, .Domain = ""});
            Job.FSplitThreads = Threads;
            Job.FEachDomain = true;
            Job.Run(std::vector<std::string>{Dir / "in.log"}, (Out / "{domain}/{day}.log").string(), "");
            EXPECT_EQ(Job.FFoundRecords, static_cast<std::int64_t>(Records.size()));
            EXPECT_EQ(Job.FRemovedDomains > 0, C.StripRequest);
            EXPECT_EQ(Differing(Tree(Out), Expected), "");
            std::filesystem::remove_all(Out);
        }
    }
}

// Short and malformed records: those whose field is missing or names no
// file, or whose request domain would be empty, go as they were read to
// "_unknown"; the others lose the domain column, whichever layout holds it.
TEST(DomainRouting, RecordsTheRewritingWouldEmptyStayWhole)
{
    struct TCase {
        std::string Provider;
        std::string Line;
        bool StripRequest;
        std::string File;   // the output that gets it
        std::string Output; // what it holds
    };
    const std::vector<TCase> Cases = {
        {"1und1", "\" 1 2 d ", false, "d.log", "\" 1 2 \r\n"},
        {"1und1", "x\" 1 2 www.ex.com", false, "_unknown.log", "x\" 1 2 www.ex.com\r\n"}, // no space after it
        {"1und1", "] \"G http://www.ex.com\" 1 2 ex.com ", true, "ex.com.log", "] \"G \" 1 2 \r\n"},
        {"1und1", "] \"G http://www.ex.com/\" 1 2 ex.com ", true, "ex.com.log", "] \"G /\" 1 2 \r\n"},
        {"1und1", "a\" 1 2 www. ", true, "_unknown.log", "a\" 1 2 www. \r\n"},
        {"1und1", "a\" 1 2 .bad ", false, "_unknown.log", "a\" 1 2 .bad \r\n"},
        {"1und1", "no quote, no field", false, "_unknown.log", "no quote, no field\r\n"},
        {"hosteurope", "a\" 1 2 \"r\" \"u\" \"Ex.com\"", false, "ex.com.log", "a\" 1 2 \"r\" \"u\"\r\n"},
        {"hosteurope", "] \"G ex.com\" 1 2 \"r\" \"u\" \"ex.com\"", true, "ex.com.log",
         "] \"G \" 1 2 \"r\" \"u\"\r\n"},
    };
    TTempDir Dir;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Provider + ": " + C.Line);
        WriteFile(Dir / "in.log", C.Line + "\n");
        TPreprocessLog Job;
        ApplyOptions(Job, {.Provider = C.Provider, .RemoveDomainInRequest = C.StripRequest, .Domain = ""});
        Job.FEachDomain = true;
        const std::filesystem::path Out = Dir.Path() / "out";
        Job.Run(std::vector<std::string>{Dir / "in.log"}, (Out / "{domain}.log").string(), "");
        EXPECT_EQ(Show(Tree(Out)), Show({{C.File, C.Output}}));
        std::filesystem::remove_all(Out);
    }
}

// Syslog input, {server} in the template: each record goes to its
// domain's and its header's host's file, over many chunks and hosts (more
// than a chunk's first table holds, case twins of one host, hosts no file
// may be named after); lines that are not syslog go whole to _unknown.
TEST(DomainRouting, SyslogRecordsGoToTheirServersFiles)
{
    TTempDir Dir;
    std::vector<std::string> Hosts;
    for (int H = 0; H < 70; ++H)
        Hosts.push_back("web" + std::to_string(H) + ".example");
    Hosts.insert(Hosts.end(), {"WEB1.Example", "../etc", ".hidden", "-", "a:b"});
    std::string Log;
    std::map<std::string, std::string> Expected;
    std::size_t Lines = 0, NotSyslog = 0;
    for (std::size_t I = 0; Log.size() < 2 * MiB + 100; ++I, ++Lines) {
        const std::string& Field = Fields[(I * 7) % 5];
        const std::string& Host = Hosts[(I * 13) % Hosts.size()];
        const std::string Day = I % 5 ? "01" : "02";
        const std::string R = Record(Field, Day, "/x");
        if (I % 97 == 0) {
            Log += R + "\n";
            Expected["_unknown/_unknown/" + Day + ".log"] += R + "\r\n";
            ++NotSyslog;
            continue;
        }
        Log += "<190>Dec " + Day + " 07:00:00 " + Host + " nginx[" + std::to_string(I) + "]: " + R + "\n";
        const bool Safe = Host[0] != '.' && Host[0] != '-' && Host.find('/') == std::string::npos;
        Expected[Lower(Field) + "/" + (Safe ? Lower(Host) : "_unknown") + "/" + Day + ".log"] +=
            WithoutColumn(R, Field) + "\r\n";
    }
    WriteFile(Dir / "in.log", Log);
    for (const int Threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(Threads) + " threads");
        const std::filesystem::path Out = Dir.Path() / "out";
        TPreprocessLog Job;
        ApplyOptions(Job, {.MixDomains = false, .Domain = ""});
        Job.FSplitThreads = Threads;
        Job.FEachDomain = true;
        Job.FSyslog = true;
        Job.Run(std::vector<std::string>{Dir / "in.log"}, (Out / "{domain}/{server}/{day}.log").string(), "");
        EXPECT_EQ(Job.FAnalysedRecords, static_cast<std::int64_t>(Lines));
        EXPECT_EQ(Job.FFoundRecords, static_cast<std::int64_t>(Lines));
        EXPECT_EQ(Job.FNotSyslogRecords, static_cast<std::int64_t>(NotSyslog));
        EXPECT_EQ(Differing(Tree(Out), Expected), "");
        std::filesystem::remove_all(Out);
    }
}
