#include "SyslogHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

const std::string Record = "a.example 1.1.1.1 - - [17/Dec/2026:07:00:00 +0100] \"GET /x HTTP/1.1\" 200 5";
// A record that itself holds ": " and "[", where a header could end.
const std::string Colons = "a.example 1.1.1.1 - - [17/Dec/2026:07:00:00 +0100] \"GET /a: b[1]: c HTTP/1.1\" 200 5";

// Every form a daemon sends or stores, with and without <PRI>: the header
// is read up to the record, and the host is the header's.
TEST(SyslogHeader, FormsWithAndWithoutPriority)
{
    const struct {
        const char* Form;
        std::string Header; // without <PRI>
        const char* Host;
    } Cases[] = {
        {"RFC 3164 (nginx)", "Dec 17 07:00:00 web1 nginx: ", "web1"},
        {"RFC 3164, a day of one digit", "Dec  7 07:00:00 web1 nginx: ", "web1"},
        {"RFC 3164, a process id", "Dec 17 07:00:00 Web1.Example nginx[123]: ", "Web1.Example"},
        {"rsyslog's file format of an RFC 5424 message", "Dec 17 07:00:00 web1 apache[77] ", "web1"},
        {"rsyslog's high precision", "2026-12-17T07:00:00.123456+01:00 web1 nginx: ", "web1"},
        {"high precision, UTC, no fraction", "2026-12-17T07:00:00Z 10.0.0.7 nginx: ", "10.0.0.7"},
        {"high precision, a tag without colon", "2026-12-17T07:00:00.1-05:00 web2 apache ", "web2"},
        {"high precision, microseconds, a tag without colon", "2026-12-17T07:00:00.123456-05:00 web2 apache ", "web2"},
        {"high precision, long host and tag", "2026-12-17T07:00:00.123456+01:00 web1.example nginx[123]: ",
         "web1.example"},
        {"high precision, no host", "2026-12-17T07:00:00.123456+01:00 - nginx: ", ""},
        {"RFC 5424", "1 2026-12-17T07:00:00.123Z web1 nginx - - - ", "web1"},
        {"RFC 5424, structured data", "1 2026-12-17T07:00:00.123Z web1 apache 77 ID47 [timeQuality tzKnown=\"1\"]"
                                      "[ex@1 k=\"a \\\"]\\\\ [b]\"] ", "web1"},
        {"RFC 5424, no time, no host", "1 - - app - - - ", ""},
        {"RFC 5424, a byte-order mark", "1 2026-12-17T07:00:00Z web1 app - - - \xEF\xBB\xBF", "web1"},
    };
    for (const auto& C : Cases)
        for (const std::string Priority : {"", "<190>", "<0>"})
            for (const std::string& Message : {Record, Colons}) {
                const std::string Line = Priority + C.Header + Message;
                TSyslogHeader H;
                ASSERT_TRUE(ReadSyslogHeader(Line, H)) << C.Form << ": " << Line;
                EXPECT_EQ(Line.substr(H.MessageStart), Message) << C.Form;
                EXPECT_EQ(H.Host, C.Host) << C.Form;
            }
}

// A header without a message is syslog all the same, with an empty
// record; lines that are not syslog are told apart, whatever they hold.
TEST(SyslogHeader, HeaderAloneAndLinesThatAreNotSyslog)
{
    for (const std::string Header :
         {"<190>Dec 17 07:00:00 web1 nginx:", "Dec 17 07:00:00 web1 nginx: ", "Dec 17 07:00:00 web1 nginx",
          "2026-12-17T07:00:00Z web1 nginx:", "<13>1 2026-12-17T07:00:00Z web1 app - - -",
          "<13>1 2026-12-17T07:00:00Z web1 app - - [a b=\"c\"]"}) {
        TSyslogHeader H;
        ASSERT_TRUE(ReadSyslogHeader(Header, H)) << Header;
        EXPECT_EQ(H.MessageStart, Header.size()) << Header;
        EXPECT_EQ(H.Host, "web1") << Header;
    }
    const std::string LongTag(600, 't');
    const std::string NotSyslog[] = {
        std::string(),
        Record,                                              // an access log record
        "1.1.1.1 - - [17/Dec/2026:07:00:00 +0100] \"GET / HTTP/1.1\" 200 5",
        "<190>" + Record,                                    // a priority, then no header
        "<1900>Dec 17 07:00:00 web1 nginx: x",               // a priority too large
        "<>Dec 17 07:00:00 web1 nginx: x",
        "<190Dec 17 07:00:00 web1 nginx: x",
        "Dez 17 07:00:00 web1 nginx: x",                     // not an English month
        "Dec 17 07:00 web1 nginx: x",
        "Dec 17 07:00:00",                                   // a time stamp alone
        "Dec 17 07:00:00 web1",                              // no tag
        "Dec 17 07:00:00  nginx: x",                         // no host
        "Dec 17 07:00:00 web1 : x",                          // an empty tag
        "Dec 17 07:00:00 web1 " + LongTag + ": x",           // no tag is that long
        "Dec 17 07:00:00 " + std::string(300, 'h') + " nginx: x", // nor a host
        "2026-12-17 07:00:00 web1 nginx: x",
        "2026-12-17T07:00:00.+01:00 web1 nginx: x",
        "2026-12-17T07:00:00 web1 nginx: x",                 // no zone
        "2026-12-17T07:00:00.123456*01:00 web1 nginx: " + Record,
        "2026-12-17T07:00:00.123456+01:00 we\tb1 nginx: " + Record,
        "2026-12-17T07:00:00.123456+01:00 web1 : " + Record,
        "<13>1 2026-12-17T07:00:00Z web1 app - -",           // no structured data
        "<13>1 2026-12-17T07:00:00Z web1 app - - [a b=\"c]",  // unended
        "<13>1 2026-12-17T07:00:00Z web1 app - - [a b=\"c\\\"]",
        "<13>1 2026-12-17T07:00:00Z web1 app - - -x",
        "<13>1 17/Dec/2026 web1 app - - - x",
        std::string("Dec 17 07:00:00 web1\0nginx: x", 30),
    };
    for (const std::string& Line : NotSyslog) {
        TSyslogHeader H;
        EXPECT_FALSE(ReadSyslogHeader(Line, H)) << Line;
    }
}

// Only the header's bytes are looked at: a line cut right behind any of
// them reads as a whole line of that length would.
TEST(SyslogHeader, LooksOnlyWithinTheLine)
{
    for (const std::string Line : {"<190>1 2026-12-17T07:00:00.123Z web1 app 77 - [a b=\"c\"] rest",
                                   "2026-12-17T07:00:00.123456+01:00 web1 nginx: rest"})
        for (std::size_t Length = 0; Length <= Line.size(); ++Length) {
            const std::string Cut = Line.substr(0, Length); // its own allocation: the sanitizers see overreads
            TSyslogHeader H;
            if (ReadSyslogHeader(Cut, H)) {
                EXPECT_LE(H.MessageStart, Cut.size());
                EXPECT_GE(H.Host.data(), Cut.data());
                EXPECT_LE(H.Host.data() + H.Host.size(), Cut.data() + Cut.size());
            }
        }
}

// rsyslog's file format is read by a shortcut first. Wherever the shortcut
// reads a line, the full reader reads it alike; it takes the common lines,
// and any byte of their header changed or cut off leaves the two agreeing.
TEST(SyslogHeader, TheShortcutReadsAsTheFullReader)
{
    const std::string Stamp = "2026-12-17T07:00:00.123456+01:00 ";
    const struct {
        std::string Line;
        bool Shortcut;
    } Cases[] = {
        {Stamp + "web1 nginx: " + Record, true},
        {Stamp + "web1 nginx:" + Record, true},
        {Stamp + "- nginx[12]: " + Record, true},
        {Stamp + "a apache " + Record, true},
        {Stamp + "web1.example t: " + Record, true},      // the host and tag fill the bytes looked at
        {"2026-12-17T07:00:00.123456-05:00 web2 nginx: " + Colons, true},
        {Stamp + "web1.example.net nginx: " + Record, false}, // a host past them
        {Stamp + "web1 nginx[12345678]: " + Record, false},   // a tag past them
        {Stamp + "web1 nginx:", false},                       // too short to look at
        {Stamp + "web1 nginx: ", false},
    };
    const char Bytes[] = {'0', '9', '/', ':', ';', '-', '+', ',', '.', ' ', 'T', 'Z', 'a', '\t', '\n', '\r',
                          '\0', '\x1f', '\x7e', '\x7f', '\x80', '\xff'};
    int Shortcuts = 0;
    const auto Agree = [&Shortcuts](std::string_view Line) {
        TSyslogHeader Short, Full;
        const bool Read = ReadAnySyslogHeader(Line, Full);
        if (!SyslogHeaderDetail::ReadFileFormat(Line, Short))
            return;
        ++Shortcuts;
        ASSERT_TRUE(Read) << Line;
        EXPECT_EQ(Short.MessageStart, Full.MessageStart) << Line;
        EXPECT_EQ(Short.Host.data(), Full.Host.data()) << Line;
        EXPECT_EQ(Short.Host.size(), Full.Host.size()) << Line;
    };
    for (const auto& [Line, Shortcut] : Cases) {
        TSyslogHeader H;
        EXPECT_EQ(SyslogHeaderDetail::ReadFileFormat(Line, H), Shortcut) << Line;
        EXPECT_TRUE(ReadSyslogHeader(Line, H)) << Line;
        for (std::size_t At = 0; At < std::min<std::size_t>(Line.size(), 52); ++At)
            for (const char Byte : Bytes) {
                std::string Changed = Line;
                Changed[At] = Byte;
                Agree(Changed);
            }
        for (std::size_t Length = 0; Length <= Line.size(); ++Length)
            Agree(std::string_view(Line).substr(0, Length)); // the bytes behind stay readable, as in a chunk
    }
    EXPECT_GT(Shortcuts, 1000);
}

} // namespace
