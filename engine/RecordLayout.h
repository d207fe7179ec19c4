// Record layouts: where a record's domain field lies, and what removing the
// domain column deletes.
//
// Records are not parsed. The providers' fields are found by position rules
// over the combined access-log layout, so every line, well formed or not,
// goes through the same steps:
//   1und1       ... "GET /x HTTP/1.1" 200 512 www.example.com "referrer" "agent"
//   hosteurope  ... "GET /x HTTP/1.1" 200 512 "referrer" "agent" "www.example.com"
#pragma once

#include "ByteString.h"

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

    // Whether records are filtered at all (false for "none").
    bool Filters() const { return FKind != TKind::kNone; }

    // The domain field of Record. Found is false when a place the layout
    // looks for is missing; the field is then what the rules give all the
    // same, which is what the domain filter compares.
    TDomainField Locate(std::string_view Record) const;

private:
    enum class TKind { kNone, k1und1, kHosteurope };
    explicit TRecordLayout(TKind Kind) : FKind(Kind) {}

    TKind FKind = TKind::kNone;
};
