// Record layouts: where a record's domain field lies, and what removing the
// domain column deletes.
//
// Records are not parsed. The providers' fields are found by position rules
// over the combined access-log layout, so every line, well formed or not,
// goes through the same steps:
//   1und1       ... "GET /x HTTP/1.1" 200 512 www.example.com "referrer" "agent"
//   hosteurope  ... "GET /x HTTP/1.1" 200 512 "referrer" "agent" "www.example.com"
// The layout vhost has the host first, as Apache's vhost_combined writes it:
//   vhost       www.example.com:443 192.0.2.1 - - [16/Dec/2026:10:00:00 +0100] "GET /x HTTP/1.1" ...
// Its request and time stamp are those of Apache's vhost_combined format.
// Any other layout is described by its Apache LogFormat or nginx log_format
// string (TLogFormat, LogFormat.h).
#pragma once

#include "ByteString.h"
#include "TimeStamp.h"

#include <memory>
#include <string>
#include <string_view>

// Where the domain field of a record lies, and the other places a run
// asked for.
struct TDomainField {
    TPosition DeleteFrom = 0;  // what removing the column deletes (1-based)
    TPosition DeleteCount = 0;
    std::string_view Field;    // the text compared with the domain
    bool Found = false;        // no place the layout looks for was missing
    // The request item (1-based), in a layout that names one (HasRequestItem);
    // RequestCount is -1 where the record does not match up to it.
    TPosition RequestFrom = 0;
    TPosition RequestCount = -1;
    TStamp Time;               // the time stamp; Kind None when not found
    // The response size as written (wSize), in a layout that has one
    // (HasSizeField); its data() is null where the record does not reach it.
    std::string_view Size;

    // The request item's place once the column is deleted.
    void ColumnDeleted()
    {
        if (RequestCount >= 0 && RequestFrom > DeleteFrom)
            RequestFrom -= DeleteCount;
    }
};

class TRecordLayout {
public:
    // "none": records are not looked into.
    TRecordLayout() = default;

    // The layout a provider's name stands for: "1und1", "hosteurope" or
    // "none". Any other name fails with Exception.
    static TRecordLayout ForProvider(const std::string& Name);
    // Whether Name is one that ForProvider takes.
    static bool IsProvider(const std::string& Name);
    // The layout an Apache LogFormat or nginx log_format string describes,
    // or one of the presets named in Presets. The format must hold exactly
    // one host item (HostItems); it fails with Exception otherwise.
    static TRecordLayout ForFormat(const std::string& FormatOrPreset);

    // The host items a format may hold, and the presets with their formats.
    static constexpr std::string_view HostItems = "%v, %V or %{Host}i (Apache), $host, $server_name or $http_host (nginx)";
    struct TPreset {
        std::string_view Name;
        std::string_view Format;
    };
    static constexpr TPreset Presets[] = {
        {"vhost_combined", "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\""},
        {"combined_host_last", "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
                               "\"$http_referer\" \"$http_user_agent\" \"$host\""},
    };

    // Whether records are filtered at all (false for "none").
    bool Filters() const { return FKind != TKind::kNone; }
    // Whether the layout names the host in a field of its own (vhost and
    // formats). Such a record without that field has no domain, and the
    // field may stand before the time stamp.
    bool NamesHost() const { return FKind == TKind::kVhost || FKind == TKind::kFormat; }

    // Whether the request line is an item of the layout's format (vhost and
    // formats); the providers find it by their position rule.
    bool HasRequestItem() const { return FFormat != nullptr; }
    // Of Want (below), what Locate can find in this layout's records: the
    // providers' stamp, request and byte count (the field after the
    // status); a format's time, request and size item (vhost's %O; a
    // format's first %b, %B, %O, $body_bytes_sent or $bytes_sent) where the
    // format has one and can be read up to it; none's stamp alone.
    unsigned Findable(unsigned Want) const;
    // Fail with Exception when the layout's format cannot give what a run
    // needs: a request item for the request rewriting, a time item that
    // reads as a date and time for merging or dated output names.
    void RequireRequest() const;
    void RequireTime() const;

    // What Locate may find besides the domain field.
    static constexpr unsigned wRequest = 1;
    static constexpr unsigned wTime = 2;
    static constexpr unsigned wSize = 4;

    // The domain field of Record, and the places of Want. Found is false
    // when a place the layout looks for is missing; the field is then what
    // the rules give all the same, which is what the domain filter
    // compares. In the layouts that name the host a record whose host is
    // empty or "-" has no domain. The layout none finds only the time stamp
    // (LocateTime).
    TDomainField Locate(std::string_view Record, unsigned Want = 0) const;
    // The time stamp alone: the providers' is after the first "[", the
    // other layouts' is their format's time item, where the format puts it
    // (never the first "[" of a text a client sent).
    TStamp LocateTime(std::string_view Record) const
    {
        return FFormat ? LocateTimeByFormat(Record) : FirstBracketStamp(Record);
    }

private:
    enum class TKind { kNone, k1und1, kHosteurope, kVhost, kFormat };
    TRecordLayout(TKind Kind, std::string_view Format);
    explicit TRecordLayout(TKind Kind) : FKind(Kind) {}
    TDomainField LocateByFormat(std::string_view Record, unsigned Want) const;
    TStamp LocateTimeByFormat(std::string_view Record) const;
    std::size_t WalkFrom(std::string_view Record, std::size_t First, std::size_t Pos, std::size_t Last,
                         struct TItemPlaces& Places) const;

    TKind FKind = TKind::kNone;
    // kVhost and kFormat: the format, read-only and shared by copies; kVhost
    // finds the host by the vhost rule, and the other items by the format
    // from the first space on.
    std::shared_ptr<const class TLogFormat> FFormat;
    // Only words stand between where the walk begins (behind the host field
    // of kVhost, the record's start otherwise) and the time item: the walk
    // takes the stamp's place from TLogFormat::StampAfterWords.
    bool FTimeAfterWords = false;
};

// The domain in a host field: a ":digits" port at its end is not part of
// it, a bracketed IPv6 literal keeps its brackets ("[2001:db8::1]:80" is
// "[2001:db8::1]"), and a field with more than one ":" and no brackets is
// taken whole.
std::string_view HostDomain(std::string_view Field);

// Whether a host field's domain names a host at all: not empty, not "-".
inline bool NamesAHost(std::string_view Domain)
{
    return !Domain.empty() && Domain != "-";
}
