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
// Any other layout is described by its Apache LogFormat or nginx log_format
// string (TLogFormat, RecordLayout.cpp).
#pragma once

#include "ByteString.h"

#include <memory>
#include <string>
#include <string_view>

// Where the domain field of a record lies.
struct TDomainField {
    TPosition DeleteFrom = 0;  // what removing the column deletes (1-based)
    TPosition DeleteCount = 0;
    std::string_view Field;    // the text compared with the domain
    bool Found = false;        // no place the layout looks for was missing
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

    // The domain field of Record. Found is false when a place the layout
    // looks for is missing; the field is then what the rules give all the
    // same, which is what the domain filter compares.
    TDomainField Locate(std::string_view Record) const;

private:
    enum class TKind { kNone, k1und1, kHosteurope, kVhost, kFormat };
    explicit TRecordLayout(TKind Kind) : FKind(Kind) {}

    TKind FKind = TKind::kNone;
    std::shared_ptr<const class TLogFormat> FFormat; // kFormat: read-only, shared by copies
};

// The domain in a host field: a ":digits" port at its end is not part of
// it, a bracketed IPv6 literal keeps its brackets ("[2001:db8::1]:80" is
// "[2001:db8::1]"), and a field with more than one ":" and no brackets is
// taken whole.
std::string_view HostDomain(std::string_view Field);
