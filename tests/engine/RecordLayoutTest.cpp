#include "ByteScan.h"
#include "Exceptions.h"
#include "RecordLayout.h"
#include "SplitHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <tuple>
#include <vector>

using namespace std::string_literals;

namespace {

const std::string Crlf = "\r\n";
const std::string VhostCombined = "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"";

// A record of Apache's vhost_combined layout: the host field, then the
// combined layout.
std::string Combined(const std::string& Target = "/x")
{
    return "192.0.2.1 - - [16/Dec/2026:10:00:00 +0100] \"GET " + Target + " HTTP/1.1\" 200 5 \"-\" \"UA\"";
}

std::string RecVhost(const std::string& Host, const std::string& Target = "/x")
{
    return Host + " " + Combined(Target);
}

TEST(HostDomain, PortsBracketsAndColons)
{
    const std::pair<std::string, std::string> Cases[] = {
        {"www.example.com:443", "www.example.com"},
        {"example.com", "example.com"},
        {"[2001:db8::1]:80", "[2001:db8::1]"},
        {"[2001:db8::1]", "[2001:db8::1]"},
        {"[2001:db8::1]x", "[2001:db8::1]x"},   // no port after the bracket: whole
        {"[2001:db8::1]:", "[2001:db8::1]:"},
        {"2001:db8::1", "2001:db8::1"},         // more than one colon, no brackets
        {"a:b:80", "a:b:80"},
        {"example.com:", "example.com:"},       // a port has digits
        {"example.com:8a", "example.com:8a"},
        {"example.com:80:", "example.com:80:"},
        {":80", ""},
        {"", ""},
    };
    for (const auto& [Field, Domain] : Cases)
        EXPECT_EQ(HostDomain(Field), Domain) << Field;
}

// The format reader: where the host lies, and what removing its column
// leaves of the record. Items are found by their shapes: stamps across
// their spaces, lists across their ", " joints, quoted items up to an
// unescaped quote, free text up to a tab; the column is the host item with
// its port and its quotes or brackets, and one separator goes with it.
TEST(LogFormat, FindsTheHostColumn)
{
    struct Case {
        const char* Name;
        std::string Format;
        std::string Record;
        std::optional<std::string> Field; // none: the record has no domain
        std::string Removed;              // the record without the column
    };
    const std::string Preset =
        "192.0.2.1 - - [16/Dec/2026:10:00:00 +0100] \"GET / HTTP/1.1\" 200 5 \"-\" \"a \\\"x\\\" b\"";
    const Case Cases[] = {
        {"escaped quotes in the user agent", "%h \"%{User-Agent}i\" %v",
         "192.0.2.1 \"a \\\"b\\\" c\" www.example.com:8080", "www.example.com", "192.0.2.1 \"a \\\"b\\\" c\""},
        {"an escaped backslash ends the value", "%h \"%{User-Agent}i\" %v", "192.0.2.1 \"a \\\\\" example.com",
         "example.com", "192.0.2.1 \"a \\\\\""},
        {"empty item", "%h %l %v", "192.0.2.1  example.com", "example.com", "192.0.2.1 "},
        {"dash values", "%h %l %b %v %>s", "192.0.2.1 - - example.com 200", "example.com", "192.0.2.1 - - 200"},
        {"cut short before the host", "%h %l %u %t \"%r\" %v", "192.0.2.1 - - [16/Dec/2026:10:00:00 +0100]",
         std::nullopt, ""},
        {"host first", "%v %h %l", "example.com 192.0.2.1 -", "example.com", "192.0.2.1 -"},
        {"host in the middle, quoted", "$remote_addr \"$host\" $status", "192.0.2.1 \"example.com\" 200",
         "example.com", "192.0.2.1 200"},
        {"host last, quoted", "combined_host_last", Preset + " \"Example.COM\"", "Example.COM", Preset},
        {"host last, bare", "$remote_addr [$time_local] $http_host",
         "192.0.2.1 [16/Dec/2026:10:00:00 +0100] example.com:81", "example.com",
         "192.0.2.1 [16/Dec/2026:10:00:00 +0100]"},
        {"a literal that never occurs", "%h [%t] %v", "192.0.2.1 16/Dec/2026 example.com", std::nullopt, ""},
        {"the first literal is missing", "[%t] %v", "x [16/Dec/2026] example.com", std::nullopt, ""},
        {"no space after the host column", "%v:%p %h", "example.com:80", std::nullopt, ""},
        {"empty host", "%h %v", "192.0.2.1 ", std::nullopt, ""},
        {"a dash for the host", "%h \"%v\" %>s", "192.0.2.1 \"-\" 200", std::nullopt, ""},
        {"only a port", "combined_host_last", Preset + " \":8080\"", std::nullopt, ""},
        {"host column with its port", "%v:%p %h", "[2001:db8::1]:443 192.0.2.1", "[2001:db8::1]", "192.0.2.1"},
        {"quoted host column with its port", "\"%v:%p\" %h", "\"www.example.com:80\" 192.0.2.1", "www.example.com",
         "192.0.2.1"},
        {"host in brackets", "[%v] %h \"%r\"", "[example.com] 192.0.2.1 \"GET / HTTP/1.1\"", "example.com",
         "192.0.2.1 \"GET / HTTP/1.1\""},
        {"modifiers, %% and unknown items", "%h \"%400,501{User-agent}i\" 100%% %{HOST}i %Z",
         "192.0.2.1 \"curl/8\" 100% example.com zz", "example.com", "192.0.2.1 \"curl/8\" 100% zz"},
        {"the only column", "${host}", "example.com", "example.com", ""},
        {"vhost_combined", "vhost_combined", RecVhost("shop.example.com:443"), "shop.example.com", Combined()},
        // The host runs up to the first " x ", not up to the first space.
        {"host first, then more than a space", "%v:%p x %h", "example.com y:80 x 192.0.2.1", "example.com y",
         "192.0.2.1"},
        // A user name with spaces and a bracket: the stamp is where it
        // really is, and the host behind it.
        {"%u before %t before the host", "%h %l %u %t \"%r\" %v",
         "192.0.2.1 - a [b [16/Dec/2026:10:00:00 +0100] \"GET /\" example.com", "example.com",
         "192.0.2.1 - a [b [16/Dec/2026:10:00:00 +0100] \"GET /\""},
        {"NUL and high bytes elsewhere", "%h %v", std::string("\0\xff", 2) + " example.com", "example.com",
         std::string("\0\xff", 2)},
        // Separators other than a space; Apache's and nginx's \t is a tab.
        {"tabs", "%v\\t%h\\t\"%r\"\\t%>s", "example.com\t192.0.2.1\t\"GET / HTTP/1.1\"\t200", "example.com",
         "192.0.2.1\t\"GET / HTTP/1.1\"\t200"},
        {"commas", "%h,%v,%>s", "192.0.2.1,example.com,200", "example.com", "192.0.2.1,200"},
        {"pipes, host last", "$remote_addr|$status|$host", "192.0.2.1|200|example.com", "example.com",
         "192.0.2.1|200"},
        {"nginx \\t and \\\"", "$remote_addr\\t\\\"$host\\\"\\t$status", "192.0.2.1\t\"example.com\"\t200",
         "example.com", "192.0.2.1\t200"},
        {"a longer separator goes whole", "%h - %v - %>s", "192.0.2.1 - example.com - 200", "example.com",
         "192.0.2.1 - 200"},
        // Items that hold spaces.
        {"%t before the host", "%h %t %v \"%r\"", "192.0.2.1 [16/Dec/2026:10:00:00 +0100] example.com \"GET /\"",
         "example.com", "192.0.2.1 [16/Dec/2026:10:00:00 +0100] \"GET /\""},
        {"%t without its brackets is no stamp", "%h %t %v", "192.0.2.1 16/Dec/2026:10:00:00 +0100 example.com",
         std::nullopt, ""},
        {"a strftime stamp with two spaces", "%{%d %b %Y %T}t %v", "16 Dec 2026 10:00:00 example.com", "example.com",
         "16 Dec 2026 10:00:00"},
        {"$time_local", "[$time_local] $host", "[16/Dec/2026:10:00:00 +0100] example.com", "example.com",
         "[16/Dec/2026:10:00:00 +0100]"},
        {"a forwarded-for list", "%h %{X-Forwarded-For}i %v", "192.0.2.1 203.0.113.1, 10.0.0.2 example.com",
         "example.com", "192.0.2.1 203.0.113.1, 10.0.0.2"},
        {"a list before a comma", "$http_x_forwarded_for,$host,$status", "203.0.113.1, 10.0.0.2,example.com,200",
         "example.com", "203.0.113.1, 10.0.0.2,200"},
        {"free text before a tab", "%{User-Agent}i\\t%v", "Mozilla/5.0 (X11; Linux)\texample.com", "example.com",
         "Mozilla/5.0 (X11; Linux)"},
        {"a quoted host with fields after it", "%h \"%{User-Agent}i\" \"%v\" %D upstream=%{UPSTREAM}e",
         "192.0.2.1 \"UA x\" \"example.com\" 123 upstream=10.0.0.5", "example.com",
         "192.0.2.1 \"UA x\" 123 upstream=10.0.0.5"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TRecordLayout Layout = TRecordLayout::ForFormat(C.Format);
        EXPECT_TRUE(Layout.Filters());
        const TDomainField F = Layout.Locate(C.Record);
        EXPECT_EQ(F.Found, C.Field.has_value());
        if (!F.Found || !C.Field)
            continue;
        EXPECT_EQ(F.Field, *C.Field);
        std::string Line = C.Record;
        TByteSpan Span{Line.data(), Line.size()};
        Delete(Span, F.DeleteFrom, F.DeleteCount);
        EXPECT_EQ(std::string(Span.View()), C.Removed);
    }
}

// Formats that are not well formed, and formats in which the host cannot
// be told apart from the items before it, fail with a message that names
// what is wrong.
TEST(LogFormat, MalformedAndAmbiguousFormatsFail)
{
    const std::string Items = "%v, %V or %{Host}i (Apache), $host, $server_name or $http_host (nginx).";
    const std::string Unreadable = "The log format cannot be read up to its host item: ";
    const std::pair<std::string, std::string> Cases[] = {
        {"%h %l %u %t \"%r\" %>s %b", "The log format holds no host item; it needs exactly one of " + Items},
        {"$remote_addr $hostname $status", "The log format holds no host item; it needs exactly one of " + Items},
        {"", "The log format holds no host item; it needs exactly one of " + Items},
        {"%v %{host}i", "The log format holds more than one host item; it needs exactly one of " + Items},
        {"$host \"$HTTP_HOST\"", "The log format holds more than one host item; it needs exactly one of " + Items},
        {"%h %{Host", "The log format has an item without its closing brace: %{Host"},
        {"$remote_addr ${host", "The log format has an item without its closing brace: ${host"},
        {"%v %h %", "The log format ends inside an item: %"},
        {"%v %h %{x}", "The log format ends inside an item: %{x}"},
        {"$host $remote_addr $", "The log format ends inside an item: $"},
        {"$host $-", "The log format has an item without a name: $-"},
        {"%v $remote_addr", "The log format mixes Apache items (%v) and nginx items ($remote_addr); it must be one "
                            "server's."},
        {"$host \"%{User-Agent}i\"", "The log format mixes Apache items (%{User-Agent}i) and nginx items ($host); it "
                                     "must be one server's."},
        {"%h %{User-Agent}i %v", Unreadable + "%{User-Agent}i may hold spaces and is not quoted; quote it: "
                                              "\"%{User-Agent}i\"."},
        {"%h %r|%v", Unreadable + "%r may hold spaces and is not quoted; quote it: \"%r\"."},
        {"$remote_addr $http_referer $host", Unreadable + "$http_referer may hold spaces and is not quoted; quote it: "
                                                          "\"$http_referer\"."},
        {"%h%v", Unreadable + "%h and %v stand side by side; put a separator between them."},
        // A client's user name or cookie may hold spaces, and a stamp after
        // it ends it only where a quote follows the stamp: a user name can
        // imitate a stamp and spaces, never a bare quote.
        {"%h %l %u %v %>s", Unreadable + "%u may hold spaces and is not quoted; quote it: \"%u\"."},
        {"$remote_addr - $remote_user $host", Unreadable + "$remote_user may hold spaces and is not quoted; quote "
                                                           "it: \"$remote_user\"."},
        {"%h %{sid}C %v", Unreadable + "%{sid}C may hold spaces and is not quoted; quote it: \"%{sid}C\"."},
        {"%h %l %u %t %v %>s", Unreadable + "%u may hold spaces and is not quoted; quote it: \"%u\"."},
        {"%{X-Forwarded-For}i, %v", Unreadable + "%{X-Forwarded-For}i holds a list joined by \", \", and \", \" "
                                                 "follows it; quote it: \"%{X-Forwarded-For}i\"."},
    };
    for (const auto& [Format, Message] : Cases) {
        try {
            TRecordLayout::ForFormat(Format);
            ADD_FAILURE() << "no error for " << Format;
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), Message) << Format;
        }
    }
    // Percent signs in nginx formats and dollar signs in Apache's are text.
    for (const char* Format : {"$host 100%", "$host %", "%v cost $", "%v $ 5", "%v 100%%"})
        EXPECT_NO_THROW(TRecordLayout::ForFormat(Format)) << Format;
}

// What a run asks of a format besides its host: a request item that can be
// read for -r, a time item that reads as a date and time for --merge and
// dated names. The providers' layouts and vhost always have them.
TEST(LogFormat, RequestAndTimeItemsARunNeeds)
{
    const auto Message = [](auto Check) -> std::string {
        try {
            Check();
        } catch (const Exception& E) {
            return E.Message();
        }
        return "";
    };
    const std::string Quote = " may hold spaces and is not quoted; quote it: ";
    const std::pair<std::string, std::string> Requests[] = {
        {"%v %h \"%r\"", ""},
        {"$host $remote_addr $request", ""}, // the last item runs to the end
        {"%v %{Referer}i \"%r\"",
         "The log format cannot be read up to its request item: %{Referer}i" + Quote + "\"%{Referer}i\"."},
        {"%v %h %U", "The log format holds no request item (%r or $request) to remove the domain from."},
    };
    for (const auto& [Format, Expected] : Requests)
        EXPECT_EQ(Message([&] { TRecordLayout::ForFormat(Format).RequireRequest(); }), Expected) << Format;
    const std::pair<std::string, std::string> Times[] = {
        {"%v %h %t", ""},
        {"$host [$time_local]", ""},
        {"$host $time_iso8601", ""},
        {"%v %{%d/%b/%Y:%H:%M:%S %z}t", ""},
        {"%v \"%{User-Agent}i\" %{msec}t [%t]", ""}, // the first that reads
        {"%v %h %{%s}t", "The log format holds no time item that reads as a date and time: %t, $time_local or "
                         "$time_iso8601."},
        {"%v %{User-Agent}i %t", "The log format cannot be read up to its time item: %{User-Agent}i" + Quote +
                                     "\"%{User-Agent}i\"."},
    };
    for (const auto& [Format, Expected] : Times)
        EXPECT_EQ(Message([&] { TRecordLayout::ForFormat(Format).RequireTime(); }), Expected) << Format;
    for (const char* Provider : {"1und1", "hosteurope", "vhost", "none"}) {
        EXPECT_NO_THROW(TRecordLayout::ForProvider(Provider).RequireRequest());
        EXPECT_NO_THROW(TRecordLayout::ForProvider(Provider).RequireTime());
    }
}

// The time item a layout names, wherever it stands and however it reads.
TEST(LogFormat, TimeItemsGiveDatesAndInstants)
{
    struct TCase {
        std::string Layout; // a provider, or a format
        std::string Record;
        std::string Date;   // YYYY-MM-DD, or empty when none reads
        std::int64_t Seconds;
    };
    const std::string Clf = "16/Dec/2026:10:00:05 +0100";
    const std::int64_t At = 1797411605; // 2026-12-16 09:00:05 UTC
    const TCase Cases[] = {
        {"1und1", "h - - [" + Clf + "] \"GET /\" 200 5 example.com", "2026-12-16", At},
        {"vhost", "[2001:db8::1]:80 h - - [" + Clf + "] \"GET /\"", "2026-12-16", At},
        {"vhost", "[x] h - - [" + Clf + "] \"GET /\"", "2026-12-16", At},
        {"%v \"%{User-Agent}i\" %t", "example.com \"[01/Jan/2000:00:00:00 +0000]\" [" + Clf + "]", "2026-12-16", At},
        {"$host $time_iso8601 $status", "example.com 2026-12-16T10:00:05+01:00 200", "2026-12-16", At},
        {"$host $time_iso8601", "example.com 2026-12-16T09:00:05Z", "2026-12-16", At},
        {"%v %{%Y-%m-%dT%H:%M:%S%z}t", "example.com 2026-12-16T10:00:05+0100", "2026-12-16", At},
        {"$host \"$time_local\"", "example.com \"" + Clf + "\"", "2026-12-16", At},
        {"$host $time_iso8601", "example.com 2026-13-16T10:00:05+01:00", "", 0},
        {"%v %t", "example.com 16/Dec/2026:10:00:05 +0100", "", 0}, // %t has its brackets
        {"vhost", "example.com:80 h - - [" + Clf + " x] \"GET /\"", "", 0}, // no stamp's shape
        // A client's text before the time item (%u, a user name; a quoted
        // referer) that looks like a stamp is not taken for it, nor shifts it.
        {"vhost", "example.com:80 h - [01/Jan/1999:00:00:00 [" + Clf + "] \"GET /\"", "2026-12-16", At},
        {"vhost", "example.com:80 h - x [01/Jan/1999:00:00:00 +0000] y [" + Clf + "] \"GET /\"", "2026-12-16", At},
        {"vhost", "example.com:80 h - [01/Jan/1999:00:00:00 +0000] [" + Clf + "] \"GET /\"", "2026-12-16", At},
        {"vhost_combined", "[::1]:80 h [01/Jan/1999:00:00:00 +0000] a b [" + Clf + "] \"GET /\" 200 5 \"-\" \"-\"",
         "2026-12-16", At},
        {"%h %l %u %t \"%r\" %v", "h - [01/Jan/1999:00:00:00 +0000] [" + Clf + "] \"GET /\" example.com", "2026-12-16",
         At},
        {"$host \"$http_referer\" [$time_local]", "example.com \"[01/Jan/1999:00:00:00 +0000]\" [" + Clf + "]",
         "2026-12-16", At},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Layout + ": " + C.Record);
        const TRecordLayout Layout = TRecordLayout::IsProvider(C.Layout) ? TRecordLayout::ForProvider(C.Layout)
                                                                         : TRecordLayout::ForFormat(C.Layout);
        const TStamp Stamp = Layout.LocateTime(C.Record);
        const TStamp Located = Layout.Locate(C.Record, TRecordLayout::wTime).Time;
        EXPECT_EQ(Stamp.Text, Located.Text);
        char Year[4], Month[2], Day[2];
        const bool Dated = ReadStampDate(Stamp, Year, Month, Day);
        EXPECT_EQ(Dated ? std::string(Year, 4) + "-" + std::string(Month, 2) + "-" + std::string(Day, 2) : "", C.Date);
        TStampCache Cache;
        std::int64_t Seconds = 0;
        EXPECT_EQ(ReadStampTime(Stamp, Seconds, Cache), !C.Date.empty());
        if (!C.Date.empty()) {
            EXPECT_EQ(Seconds, C.Seconds);
        }
    }
}

// The stamps a walk takes for a time item: exactly the shape the servers
// write, whatever follows.
TEST(TimeStamp, LengthOfTheServersShapes)
{
    const std::tuple<std::string, TStampKind, std::size_t> Cases[] = {
        {"[16/Dec/2026:10:00:05 +0100] \"GET /\"", TStampKind::ClfBracketed, 28},
        {"[16/Dec/2026:10:00:05 +0100", TStampKind::ClfBracketed, 0},
        {"[16/Dec/2026:10:00:05 +01000]", TStampKind::ClfBracketed, 0},
        {"16/Dec/2026:10:00:05 +0100]", TStampKind::ClfBracketed, 0},
        {"16/Dec/2026:10:00:05 -0700", TStampKind::Clf, 26},
        {"16/Dec/2026:10:0:05 -0700", TStampKind::Clf, 0},
        {"16/D c/2026:10:00:05 -0700", TStampKind::Clf, 0},
        {"2026-12-16T10:00:05+01:00 200", TStampKind::Iso, 25},
        {"2026-12-16T10:00:05-0100", TStampKind::Iso, 24},
        {"2026-12-16T10:00:05Z", TStampKind::Iso, 20},
        {"2026-12-16T10:00:05", TStampKind::Iso, 0},
        {"2026-12-16 10:00:05Z", TStampKind::Iso, 0},
        {"", TStampKind::ClfBracketed, 0},
        {"[16/Dec/2026:10:00:05 +0100]", TStampKind::None, 0},
    };
    for (const auto& [Text, Kind, Length] : Cases)
        EXPECT_EQ(StampLength(Text, Kind), Length) << Text;
}

// Where only words stand before the time item (vhost_combined), its place
// is taken without the walk: it must be where the walk finds it, in every
// record. A %b in place of %u is read alike (up to its first space, or the
// first that a stamp follows) and takes the walk.
TEST(LogFormat, TheStampAfterWordsIsWhereTheWalkFindsIt)
{
    std::mt19937 Rng(39);
    const auto Pick = [&Rng](std::size_t N) { return std::uniform_int_distribution<std::size_t>(0, N - 1)(Rng); };
    const std::string Pieces[] = {"a", "bb", "-", "[", "]", "\"", " ", " ", " ", "  ", "[16/Dec/2026:10:00:05 +0100]",
                                  "[01/Jan/1999:00:00:00 +0000]", "16/Dec/2026:10:00:05 +0100", "\"GET / HTTP/1.1\"",
                                  "example.com", "[::1]:80", "200", std::string(40, 'x')};
    const std::pair<const char*, const char*> Pairs[] = {
        {"%v %h %l %u %t \"%r\" %>s", "%v %h %l %b %t \"%r\" %>s"}, // the host first: behind its field
        {"%h %l %u %t \"%r\" %v", "%h %l %b %t \"%r\" %v"},         // the host behind the request
        {"%v %u %t", "%v %b %t"},
    };
    for (const auto& [Fast, Walked] : Pairs) {
        const TRecordLayout A = TRecordLayout::ForFormat(Fast), B = TRecordLayout::ForFormat(Walked);
        for (int I = 0; I < 20000; ++I) {
            std::string R;
            for (std::size_t N = 1 + Pick(16); N > 0; --N)
                R += Pieces[Pick(std::size(Pieces))];
            SCOPED_TRACE(std::string(Fast) + ": " + R);
            const unsigned Want = TRecordLayout::wTime | TRecordLayout::wRequest;
            const TDomainField X = A.Locate(R, Want), Y = B.Locate(R, Want);
            ASSERT_EQ(X.Time.Text, Y.Time.Text);
            ASSERT_EQ(X.Time.Length, Y.Time.Length);
            ASSERT_EQ(X.RequestFrom, Y.RequestFrom);
            ASSERT_EQ(X.RequestCount, Y.RequestCount);
            ASSERT_EQ(X.Found, Y.Found);
            ASSERT_EQ(X.Field, Y.Field);
            ASSERT_EQ(X.DeleteFrom, Y.DeleteFrom);
            ASSERT_EQ(A.LocateTime(R).Text, X.Time.Text);
            ASSERT_EQ(B.LocateTime(R).Text, X.Time.Text);
        }
    }
}

TEST(RecordLayout, ProvidersByName)
{
    for (const char* Name : {"1und1", "hosteurope", "vhost"})
        EXPECT_TRUE(TRecordLayout::ForProvider(Name).Filters()) << Name;
    EXPECT_FALSE(TRecordLayout::ForProvider("none").Filters());
    try {
        TRecordLayout::ForProvider("apache");
        ADD_FAILURE();
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), "Unknown record layout \"apache\": use 1und1, hosteurope, vhost or none.");
    }
}

// The providers' fields are found by a single look at the first 128 bytes
// when they lie there, by searches otherwise, and in either width: every
// way must place the same field. Records are random bytes rich in quotes
// and spaces, and real records whose request line ends anywhere from byte
// 10 to 300, each in a block of its own size so that no search reads past it.
TEST(RecordLayout, EveryScanPlacesTheSameField)
{
    std::mt19937 Rng(5);
    const auto Pick = [&Rng](std::size_t N) { return std::uniform_int_distribution<std::size_t>(0, N - 1)(Rng); };
    std::vector<std::string> Records;
    const char Alphabet[] = {'"', ' ', ' ', 'a', '.', '\0', '\xff', '"'};
    for (int I = 0; I < 20000; ++I) {
        std::string R(Pick(300), 'x');
        for (char& C : R)
            C = Alphabet[Pick(sizeof Alphabet)];
        Records.push_back(R);
    }
    for (std::size_t Target = 0; Target < 260; ++Target) {
        const std::string Path = "/" + std::string(Target, 'p');
        Records.push_back(Rec1und1("example.com", Path));
        Records.push_back(RecHosteurope("example.com", Path));
        Records.push_back("1.2.3.4 \"GET " + Path + "\" 200 5 example.com");
        Records.push_back("1.2.3.4 \"GET " + Path + "\" 200 5");
    }
    for (const char* Provider : {"1und1", "hosteurope"}) {
        const TRecordLayout Layout = TRecordLayout::ForProvider(Provider);
        for (const std::string& R : Records) {
            const std::unique_ptr<char[]> Block(new char[R.size()]);
            std::memcpy(Block.get(), R.data(), R.size());
            const std::string_view V(Block.get(), R.size());
            ByteScan::SetWideScans(false);
            const TDomainField A = Layout.Locate(V);
            ByteScan::SetWideScans(true);
            const TDomainField B = Layout.Locate(V);
            SCOPED_TRACE(std::string(Provider) + ": " + R);
            EXPECT_EQ(A.Found, B.Found);
            EXPECT_EQ(A.DeleteFrom, B.DeleteFrom);
            EXPECT_EQ(A.DeleteCount, B.DeleteCount);
            EXPECT_EQ(A.Field.data() - V.data(), B.Field.data() - V.data());
            EXPECT_EQ(A.Field.size(), B.Field.size());
            if (A.Found != B.Found || A.Field.size() != B.Field.size())
                return; // one record tells enough
        }
    }
}

// One-domain runs over a host-first log.
TEST(VhostLayout, OneDomainRuns)
{
    const std::string Log = RecVhost("example.com:443") + "\n" + RecVhost("www.example.com") + "\n" +
                            RecVhost("example.com", "http://www.example.com/y") + "\n" +
                            RecVhost("[2001:db8::1]:80") + "\n" + RecVhost("") + "\n" + // empty first field
                            "example.com\n" +                                             // no space
                            RecVhost("example.com:44a") + "\n" + RecVhost("a:b:80") + "\n";
    struct Case {
        const char* Name;
        TSplitOptions Options;
        std::string Expected;
        int Found;
        int Removed;
    };
    const TSplitOptions Base{.FilterDomain = true, .Provider = "vhost", .MixDomains = false, .Domain = "example.com"};
    TSplitOptions Mix = Base;
    Mix.MixDomains = true;
    Mix.Domain = "www.example.com";
    TSplitOptions Keep = Base;
    Keep.RemoveDomain = false;
    TSplitOptions Strip = Base;
    Strip.RemoveDomainInRequest = true;
    TSplitOptions V6 = Base;
    V6.Domain = "[2001:db8::1]";
    TSplitOptions Empty = Base;
    Empty.Domain = "";
    TSplitOptions Colons = Base;
    Colons.Domain = "a:b:80";
    const Case Cases[] = {
        {"port is not part of the domain", Base, Combined() + Crlf + Combined("http://www.example.com/y") + Crlf, 2, 0},
        {"-m with a www. domain", Mix,
         Combined() + Crlf + Combined() + Crlf + Combined("http://www.example.com/y") + Crlf, 3, 0},
        {"-k keeps the record as it was", Keep,
         RecVhost("example.com:443") + Crlf + RecVhost("example.com", "http://www.example.com/y") + Crlf, 2, 0},
        {"-r strips the request target", Strip, Combined() + Crlf + Combined("/y") + Crlf, 2, 1},
        {"IPv6 literal keeps its brackets", V6, Combined() + Crlf, 1, 0},
        {"an empty first field is no domain", Empty, "", 0, 0},
        {"more than one colon is taken whole", Colons, Combined() + Crlf, 1, 0},
    };
    for (const bool Wide : {false, true}) {
        ByteScan::SetWideScans(Wide); // where the processor allows it
        for (const Case& C : Cases) {
            SCOPED_TRACE(std::string(C.Name) + (Wide ? ", wide" : ", narrow"));
            const TSplitResult R = Split(Log, C.Options);
            EXPECT_EQ(R.Output, C.Expected);
            EXPECT_EQ(R.Analysed, 8);
            EXPECT_EQ(R.Found, C.Found);
            EXPECT_EQ(R.Removed, C.Removed);
        }
    }
    ByteScan::SetWideScans(true);
}

// Debian's vhost_combined format, by its preset or spelled out, reads a log
// exactly as the vhost layout does, whatever the records hold.
TEST(VhostLayout, VhostCombinedFormatGivesTheSameBytes)
{
    std::string Log;
    for (const char* Host : {"example.com:443", "www.example.com", "EXAMPLE.com:80", "[2001:db8::1]:80",
                                    "[::1]", "a:b:c", "example.com:", "", "exa mple.com", "x\"y", "example.com:8x"})
        Log += RecVhost(Host, "http://www.example.com/p") + "\n";
    Log += "example.com:80 \0\xff\" \\\" [\n"s + "nospace\n \n\"\" \nexample.com:80 a\n:80 x\n" +
           std::string(100, 'e') + ".com " + std::string(70, ' ') + "\n";
    for (const std::string Domain : {"example.com", "www.example.com", "*", "", "[2001:db8::1]", "a:b:c", "x\"y"})
        for (const int Bits : {0, 1, 2, 3, 4, 5, 6, 7}) {
            TSplitOptions O{.FilterDomain = true, .Provider = "vhost", .MixDomains = (Bits & 1) != 0,
                            .RemoveDomain = (Bits & 2) == 0, .RemoveDomainInRequest = (Bits & 4) != 0,
                            .Domain = Domain};
            if (O.RemoveDomainInRequest && Domain.empty())
                continue; // no request domain: the run stops before any file
            SCOPED_TRACE(Domain + " options " + std::to_string(Bits));
            const TSplitResult Vhost = Split(Log, O);
            EXPECT_EQ(Vhost.Found > 0, !Domain.empty()); // an empty host is no domain
            for (const std::string& Format : {std::string("vhost_combined"), VhostCombined}) {
                O.LogFormat = Format;
                const TSplitResult R = Split(Log, O);
                EXPECT_EQ(R.Output, Vhost.Output) << Format;
                EXPECT_EQ(R.Found, Vhost.Found);
                EXPECT_EQ(R.Removed, Vhost.Removed);
            }
        }
}

// A layout given in the job replaces the provider's; a bad one stops the
// run before any file is touched.
TEST(LogFormat, ReplacesTheProviderAndFailsBeforeAnyFile)
{
    const std::string Log = "192.0.2.1 \"example.com\" 200\n192.0.2.2 \"other.org\" 404\n";
    const TSplitOptions O{.FilterDomain = true, .Provider = "1und1", .Domain = "other.org",
                          .LogFormat = "$remote_addr \"$server_name\" $status"};
    EXPECT_EQ(Split(Log, O).Output, "192.0.2.2 404\r\n");

    TTempDir Dir;
    WriteFile(Dir / "in.log", Log);
    TPreprocessLog Job;
    Job.FFilterDomain = true;
    Job.FLogFormat = "%h %v %V";
    EXPECT_THROW(Job.Run(Dir / "in.log", Dir / "out.log", "x"), Exception);
    EXPECT_FALSE(std::filesystem::exists(Dir / "out.log"));
}

} // namespace
