/*
 * Tests the output-template rules: which strings may become part of a file name, how
 * ReadRecordDate takes a day, month and year from a log line, and that Expand fills every field of
 * a template. Any date that does not parse yields "unknown" in all three date fields. A template
 * without {domain} is refused when it is constructed.
 */
#include "Exceptions.h"
#include "OutputTemplate.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputTemplate, SafeNameParts)
{
    // The 200/201 pair marks the length limit; an empty string, a leading dot or underscore, path
    // separators, spaces, NUL, non-ASCII bytes and wildcards all fail.
    const struct {
        std::string Field;
        bool Safe;
    } Cases[] = {
        {"example.com", true},
        {"Shop-1.example.co.uk", true},
        {"example.com:8080", true},
        {"a_b", true},
        {std::string(200, 'a'), true},
        {"", false},
        {std::string(201, 'a'), false},
        {".hidden", false},
        {"..", false},
        {"_unknown", false},
        {"../etc", false},
        {"a/b", false},
        {"/etc", false},
        {std::string("a\0b", 3), false},
        {"a b", false},
        {"caf\xC3\xA9.de", false},
        {"*.example.com", false},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(IsSafeNamePart(C.Field), C.Safe) << C.Field;
}

TEST(OutputTemplate, DateFields)
{
    const struct {
        std::string Line;
        const char* Expanded;
    } Cases[] = {
        {"1.2.3.4 - - [16/Dec/2026:10:00:00 +0100] \"GET /", "2026/12/16"},
        {"[01/Jan/1999:", "1999/01/01"},
        {"x [31/Oct/2024:23:59:59 -0700] [02/Feb/2000:", "2024/10/31"}, // the first [ counts
        {"[00/Jan/2024:", "unknown/unknown/unknown"},
        {"[32/Jan/2024:", "unknown/unknown/unknown"},
        {"[16/dec/2026:", "unknown/unknown/unknown"}, // abbreviations as written
        {"[16/Dez/2026:", "unknown/unknown/unknown"},
        {"[16/Dec/26:00", "unknown/unknown/unknown"},
        {"[6/Dec/2026:", "unknown/unknown/unknown"},
        {"[16/Dec/2026 ", "unknown/unknown/unknown"},
        {"16/Dec/2026:", "unknown/unknown/unknown"},
        {"[16/Dec/20", "unknown/unknown/unknown"},
    };
    // Appending "/d" to each expected string checks that the domain still expands after a failed
    // date.
    const TOutputTemplate Template("{year}/{month}/{day}/{domain}");
    for (const auto& C : Cases) {
        TRecordKey Key;
        Key.Domain = "d";
        ReadRecordDate(C.Line, Key);
        EXPECT_EQ(Template.Expand(Key), std::string(C.Expanded) + "/d") << C.Line;
    }
}

TEST(OutputTemplate, EveryFieldIsFilledAndDomainIsRequired)
{
    TRecordKey Key;
    Key.Domain = "example.com";
    ReadRecordDate("[05/Mar/2026:", Key);
    // {domain} appears twice here, so this also checks that every occurrence of a field is
    // replaced.
    EXPECT_EQ(TOutputTemplate("logs/{domain}/{year}-{month}.{domain}.log.gz").Expand(Key),
              "logs/example.com/2026-03.example.com.log.gz");
    EXPECT_THROW(TOutputTemplate("logs/{year}.log"), Exception);
}

} // namespace
