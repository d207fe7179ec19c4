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

#include <bit>
#include <cstddef>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct TSyslogHeader {
    std::string_view Host;        // as written; empty for RFC 5424's nil host "-"
    std::size_t MessageStart = 0; // where the message begins; the line's end when it has none
};

// Reads the header at the start of Line; false when Line does not start
// with one of the forms above (Header is then undefined). Looks at the
// header's bytes only and allocates nothing.
inline bool ReadSyslogHeader(std::string_view Line, TSyslogHeader& Header);

// The same without the shortcut for rsyslog's file format below.
bool ReadAnySyslogHeader(std::string_view Line, TSyslogHeader& Header);

namespace SyslogHeaderDetail {

// The form a central rsyslog hands on by default (RSYSLOG_FileFormat, what
// omprog writes), without <PRI>, with its host, tag and their spaces in 16
// bytes: "2026-12-17T07:00:00.123456+01:00 web1 nginx: ". Every record of
// a central log host is read here, inline, in three loads whose bytes are
// checked at once. False for anything else, which ReadAnySyslogHeader then
// reads; what this reads, that reads alike.
[[gnu::always_inline]] inline bool ReadFileFormat(std::string_view Line, TSyslogHeader& Header)
{
#if defined(__SSE2__)
    if (Line.size() < 48)
        return false;
    const char* const Begin = Line.data();
    const auto Load = [Begin](int At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Begin + At)); };
    // Each byte less its lowest value is at most its span: a digit from
    // "0" by 9, the sign from "+" by 2 (so "," as well), the rest exactly.
    const auto Within = [](__m128i X, __m128i Low, __m128i Span) {
        const __m128i Above = _mm_sub_epi8(X, Low);
        return _mm_cmpeq_epi8(_mm_min_epu8(Above, Span), Above);
    };
    // "YYYY-MM-DDThh:mm" and ":ss.ffffff+hh:mm".
    const __m128i Stamp = _mm_and_si128(
        Within(Load(0), _mm_setr_epi8('0', '0', '0', '0', '-', '0', '0', '-', '0', '0', 'T', '0', '0', ':', '0', '0'),
               _mm_setr_epi8(9, 9, 9, 9, 0, 9, 9, 0, 9, 9, 0, 9, 9, 0, 9, 9)),
        Within(Load(16), _mm_setr_epi8(':', '0', '0', '.', '0', '0', '0', '0', '0', '0', '+', '0', '0', ':', '0', '0'),
               _mm_setr_epi8(0, 9, 9, 0, 9, 9, 9, 9, 9, 9, 2, 9, 9, 0, 9, 9)));
    if (_mm_movemask_epi8(Stamp) != 0xFFFF || Begin[26] == ',')
        return false;
    // " HOST TAG" from byte 32, a bit a byte: the host is printable ASCII
    // up to a space, the tag anything up to the first ":" or space.
    const __m128i Words = Load(32);
    const auto Bits = [](__m128i Flags) { return static_cast<unsigned>(_mm_movemask_epi8(Flags)); };
    const unsigned Spaces = Bits(_mm_cmpeq_epi8(Words, _mm_set1_epi8(' ')));
    const unsigned Printable = Bits(_mm_and_si128(_mm_cmpgt_epi8(Words, _mm_set1_epi8(' ')),
                                                  _mm_cmplt_epi8(Words, _mm_set1_epi8(0x7F))));
    // Where each ends; 16 where it runs on past these bytes.
    const int HostEnd = std::countr_zero((~Printable & 0xFFFEu) | 0x10000u);
    const unsigned Behind = 2u << HostEnd; // the bits from the tag on
    const int TagEnd = std::countr_zero(((Spaces | Bits(_mm_cmpeq_epi8(Words, _mm_set1_epi8(':')))) & -Behind) | 0x10000u);
    // A space before and behind a host of a byte or more, then a tag of a
    // byte or more.
    if ((Spaces & 1) == 0 || HostEnd == 1 || (Spaces & Behind / 2) == 0 || TagEnd == HostEnd + 1 || TagEnd == 16)
        return false;
    const char* Message = Begin + 32 + TagEnd + 1; // behind the ":" or the space
    if (Begin[32 + TagEnd] == ':' && Message < Line.data() + Line.size() && *Message == ' ')
        ++Message;
    const std::size_t HostLength = static_cast<std::size_t>(HostEnd - 1);
    Header.Host = HostLength == 1 && Begin[33] == '-' ? std::string_view() : std::string_view(Begin + 33, HostLength);
    Header.MessageStart = static_cast<std::size_t>(Message - Begin);
    return true;
#else
    (void)Line;
    (void)Header;
    return false;
#endif
}

} // namespace SyslogHeaderDetail

[[gnu::always_inline]] inline bool ReadSyslogHeader(std::string_view Line, TSyslogHeader& Header)
{
    return SyslogHeaderDetail::ReadFileFormat(Line, Header) || ReadAnySyslogHeader(Line, Header);
}
