#include "ByteScan.h"
#include "Exceptions.h"
#include "SplitHelpers.h"

#include <gtest/gtest.h>

namespace {

const std::string Crlf = "\r\n";

// The domains of the kept records of a 1und1 log holding one record per field.
std::string Kept(const std::vector<std::string>& Fields, TSplitOptions O, bool Hosteurope = false)
{
    std::string Input;
    for (const std::string& F : Fields)
        Input += (Hosteurope ? RecHosteurope(F, "/t-" + F) : Rec1und1(F, "/t-" + F)) + "\n";
    O.FilterDomain = true;
    O.RemoveDomain = false;
    O.Provider = Hosteurope ? "hosteurope" : "1und1";
    const TSplitResult R = Split(Input, O);
    // Report the kept records by their request target, which names the field.
    std::string Names;
    std::size_t P = 0;
    while ((P = R.Output.find("\"GET /t-", P)) != std::string::npos) {
        P += 8;
        Names += "[" + R.Output.substr(P, R.Output.find(' ', P) - P) + "]";
    }
    return Names;
}

TEST(FilterRecord, DomainAndItsTwin)
{
    const std::vector<std::string> Fields = {"www.example.com", "example.com", "shop.example.com", "",
                                             "WWW.Example.COM", "other.org"};
    for (bool Hosteurope : {false, true}) {
        SCOPED_TRACE(Hosteurope ? "hosteurope" : "1und1");
        EXPECT_EQ(Kept(Fields, {.MixDomains = true, .Domain = "www.example.com"}, Hosteurope),
                  "[www.example.com][example.com][WWW.Example.COM]");
        EXPECT_EQ(Kept(Fields, {.MixDomains = true, .Domain = "example.com"}, Hosteurope),
                  "[www.example.com][example.com][WWW.Example.COM]");
        // Without the twin an empty pattern matches the empty field.
        EXPECT_EQ(Kept(Fields, {.MixDomains = false, .Domain = "www.example.com"}, Hosteurope),
                  "[www.example.com][][WWW.Example.COM]");
        EXPECT_EQ(Kept(Fields, {.MixDomains = true, .Domain = "*.example.com"}, Hosteurope),
                  "[www.example.com][shop.example.com][WWW.Example.COM]");
        // "www." alone has an empty twin: the records without a domain field stay.
        EXPECT_EQ(Kept(Fields, {.MixDomains = true, .Domain = "www."}, Hosteurope), "[]");
        // The twin test is case-sensitive: WWW.x gets www.WWW.x.
        EXPECT_EQ(Kept(Fields, {.MixDomains = true, .Domain = "WWW.example.com"}, Hosteurope),
                  "[www.example.com][WWW.Example.COM]");
    }
}

TEST(FilterRecord, RemovalOfTheDomainColumn)
{
    const TSplitOptions Filter{.FilterDomain = true, .Domain = "www.example.com"};
    // 1und1: the field and one space go; status, bytes, referrer and agent stay.
    EXPECT_EQ(Split(Rec1und1("www.example.com") + "\n", Filter).Output,
              "192.0.2.1 - - [16/Dec/2026:10:00:00 +0100] \"GET /index.html HTTP/1.1\" 200 512 "
              "\"http://ref.example.org/\" \"Mozilla/5.0 (X11; Linux)\"\r\n");
    TSplitOptions KeepColumn = Filter;
    KeepColumn.RemoveDomain = false;
    EXPECT_EQ(Split(Rec1und1("www.example.com") + "\n", KeepColumn).Output, Rec1und1("www.example.com") + Crlf);
    // hosteurope: the line ends with the closing quote of the user agent.
    TSplitOptions He = Filter;
    He.Provider = "hosteurope";
    EXPECT_EQ(Split(RecHosteurope("example.com") + "\n", He).Output,
              "192.0.2.1 - - [16/Dec/2026:10:00:00 +0100] \"GET /index.html HTTP/1.1\" 200 512 "
              "\"http://ref.example.org/\" \"Mozilla/5.0 (X11; Linux)\"\r\n");
}

TEST(FilterRecord, PositionRules)
{
    const TSplitOptions Filter{.FilterDomain = true, .MixDomains = false, .Domain = "example.com"};
    TSplitOptions He = Filter;
    He.Provider = "hosteurope";
    struct Case {
        const char* Name;
        std::string Line;
        TSplitOptions Options;
        std::string Expected; // without CR LF; "-" when dropped
    };
    const std::string Long300 = std::string(296, 'x') + ".com";
    const Case Cases[] = {
        // A space inside the referrer does not move the 1und1 field.
        {"1und1 referrer with space", Rec1und1("example.com", "/", "a b c"), Filter,
         "192.0.2.1 - - [16/Dec/2026:10:00:00 +0100] \"GET / HTTP/1.1\" 200 512 \"a b c\" \"Mozilla/5.0 (X11; Linux)\""},
        // For hosteurope it makes the field the user agent, seam and domain: dropped.
        {"hosteurope referrer with space", RecHosteurope("example.com", "/", "a b"), He, "-"},
        // No quote-space: the positions start from the line's beginning.
        {"no quote-space", "a b example.com c", Filter, "a b c"},
        // The 1und1 field ends the line: no space after it, so the field is
        // empty (kept, as mixing is off) and nothing is deleted.
        {"field ends the line", "\" 200 512 example.com", Filter, "\" 200 512 example.com"},
        // hosteurope without a seam: the field is bytes 3 .. length-1, a match loses everything.
        {"hosteurope without seam", "\"\"example.com\"", He, "-"},
        // A field of 300 bytes is compared on its first 255 only...
        {"300-byte field, suffix pattern", Rec1und1(Long300), {.FilterDomain = true, .Domain = "*.com"}, "-"},
        // ...but a removal deletes all of it.
        {"300-byte field, prefix pattern", Rec1und1(Long300), {.FilterDomain = true, .Domain = "xxx*"},
         "192.0.2.1 - - [16/Dec/2026:10:00:00 +0100] \"GET /index.html HTTP/1.1\" 200 512 "
         "\"http://ref.example.org/\" \"Mozilla/5.0 (X11; Linux)\""},
        // Any other provider text keeps every record as it is.
        {"unknown provider", Rec1und1("other.org"), {.FilterDomain = true, .Provider = "Hosteurope", .Domain = "x"},
         Rec1und1("other.org")},
        // NUL bytes pass as ordinary bytes.
        {"NUL bytes", Rec1und1("example.com", std::string("/a\0b", 4)), Filter,
         "192.0.2.1 - - [16/Dec/2026:10:00:00 +0100] \"GET " + std::string("/a\0b", 4) +
             " HTTP/1.1\" 200 512 \"http://ref.example.org/\" \"Mozilla/5.0 (X11; Linux)\""},
    };
    for (const bool Wide : {false, true}) {
        ByteScan::SetWideScans(Wide); // where the processor allows it
        for (const Case& C : Cases) {
            const TSplitResult R = Split(C.Line + "\n", C.Options);
            EXPECT_EQ(R.Output, C.Expected == "-" ? "" : C.Expected + Crlf) << C.Name << ", wide " << Wide;
            EXPECT_EQ(R.Analysed, 1) << C.Name;
            EXPECT_EQ(R.Found, C.Expected == "-" ? 0 : 1) << C.Name;
        }
    }
    ByteScan::SetWideScans(true);
}

// The spaces after the request line are looked for many bytes at a time, in
// either width:
// the field must be found wherever it lies against those blocks, and when
// the record ends a few bytes after it.
TEST(FilterRecord, FieldFoundAtEveryOffset)
{
    // One log of every case; the pattern keeps any field of d's.
    std::string Input, Expected;
    for (std::size_t TargetLength = 1; TargetLength <= 70; ++TargetLength)
        for (std::size_t FieldLength = 1; FieldLength <= 70; FieldLength += 3)
            for (const bool Short : {false, true}) {
                const std::string Target = "/" + std::string(TargetLength - 1, 't');
                const std::string Head = "192.0.2.1 - - [16/Dec/2026:10:00:00 +0100] \"GET " + Target + " HTTP/1.1\" 200 512 ";
                const std::string Tail = Short ? "\"-\"" : "\"http://ref.example.org/\" \"Mozilla/5.0 (X11; Linux)\"";
                Input += Head + std::string(FieldLength, 'd') + " " + Tail + "\n";
                Expected += Head + Tail + Crlf;
            }
    for (const bool Wide : {false, true}) {
        ByteScan::SetWideScans(Wide); // where the processor allows it
        const TSplitResult R = Split(Input, {.FilterDomain = true, .Domain = "d*"});
        EXPECT_EQ(R.Output, Expected) << "wide " << Wide;
    }
    ByteScan::SetWideScans(true);
}

TEST(StripRequestDomain, RewritesTheRequestTarget)
{
    struct Case {
        std::string RequestDomain;
        std::string Target;
        std::string Expected;
        int Removed;
    };
    const Case Cases[] = {
        {"example.com", "http://www.example.com/page", "/page", 1},
        {"example.com", "HTTP://WWW.EXAMPLE.COM/x", "/x", 1},
        {"example.com", "/x", "/x", 0},
        {"example.com", "http://other.org/x", "other.org/x", 0}, // prefixes go anyway
        {"example.com", "https://example.com/x", "https://example.com/x", 0},
        {"http://www.example.com/", "http://example.com/x", "/x", 1},
        {"*.example.com", "a.example.com/x", "/x", 1},
        {"*.example.com", "shop.example.com/x", "shop.example.com/x", 0}, // only 13 bytes compared
        {"HTTP://example.com", "http://example.com/x", "example.com/x", 0}, // not normalised
        {"www.http://", "http:/x", "x", 1},                                // used as "http:/"
    };
    for (const Case& C : Cases) {
        const TSplitResult R = Split(Rec1und1("d", C.Target) + "\n",
                                     {.RemoveDomainInRequest = true, .Domain = C.RequestDomain});
        EXPECT_EQ(R.Output, Rec1und1("d", C.Expected) + Crlf) << C.RequestDomain << " / " << C.Target;
        EXPECT_EQ(R.Removed, C.Removed) << C.RequestDomain << " / " << C.Target;
    }
}

TEST(StripRequestDomain, PositionRulesAndEmptiedLines)
{
    // No "] \"" and no space: the steps work on the start of the line, which
    // may become empty; it is still written and counted as found.
    const TSplitResult R = Split("www.example.com\nexample.com/x\n",
                                 {.RemoveDomainInRequest = true, .Domain = "example.com"});
    EXPECT_EQ(R.Output, "\r\n/x\r\n");
    EXPECT_EQ(R.Found, 2);
    EXPECT_EQ(R.Removed, 2);
}

TEST(StripRequestDomain, WorksOnKeptRecordsOnly)
{
    const std::string Input = Rec1und1("example.com", "http://example.com/a") + "\n" +
                              Rec1und1("other.org", "http://example.com/b") + "\n";
    const TSplitResult R = Split(Input, {.FilterDomain = true, .RemoveDomainInRequest = true, .Domain = "example.com"});
    EXPECT_EQ(R.Found, 1);
    EXPECT_EQ(R.Removed, 1);
    EXPECT_NE(R.Output.find("\"GET /a HTTP"), std::string::npos);
}

TEST(StripRequestDomain, EmptyRequestDomainStopsTheRunBeforeAnyFile)
{
    for (const char* Domain : {"", "http://", "www.", "http://www.", "/", "www./", "http:///"}) {
        TTempDir Dir;
        TPreprocessLog Job;
        Job.FRemoveDomainInRequest = true;
        Job.FRequestDomains = {Domain};
        try {
            Job.Run(Dir / "missing.log", Dir / "out.log", Domain);
            ADD_FAILURE() << "no error for \"" << Domain << "\"";
        } catch (const ERangeError& E) {
            EXPECT_STREQ(E.what(), "Range check error");
        }
        EXPECT_FALSE(std::filesystem::exists(Dir / "out.log"));
    }
}

} // namespace
