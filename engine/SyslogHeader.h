// The header a syslog daemon puts in front of each message, in the forms
// that daemons send and store. A central log host hands the records of
// many web servers on with such a header in front; the record is the
// message behind it, and the header names the server it came from.
//
// Read forms, each with or without a leading "<PRI>" (1 to 3 digits):
//   RFC 3164, also rsyslog's traditional file format:
//       <190>Dec 17 07:00:00 web1 nginx: RECORD
//   rsyslog's high-precision file format (an RFC 3339 time stamp):
//       2026-12-17T07:00:00.123456+01:00 web1 nginx: RECORD
//   RFC 5424, its structured data skipped:
//       <190>1 2026-12-17T07:00:00.123Z web1 nginx - - [id@1 k="v"] RECORD
// In the first two the tag ends at its first ":" or space, as rsyslog reads
// it ("nginx:", "nginx[12]:", or "apache" as rsyslog stores the tag of an
// RFC 5424 message); one space after a ":" belongs to the header. A colon
// in the record itself ("GET /a: b") is the record's.
#pragma once

#include <cstddef>
#include <string_view>

struct TSyslogHeader {
    std::string_view Host;        // as written; empty for RFC 5424's nil host "-"
    std::size_t MessageStart = 0; // where the message begins; the line's end when it has none
};

// Reads the header at the start of Line; false when Line does not start
// with one of the forms above (Header is then undefined). Looks at the
// header's bytes only and allocates nothing.
bool ReadSyslogHeader(std::string_view Line, TSyslogHeader& Header);
