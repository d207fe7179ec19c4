// The names of the outputs of an every-domain run: a template such as
// "logs/{domain}/{year}-{month}.log.gz", filled in from each record's domain
// and time stamp, and with syslog input from the host of its header
// ({server}).
#pragma once

#include "TimeStamp.h"

#include <cstdint>
#include <string>
#include <string_view>

// What a template's fields are filled with for one record.
struct TRecordKey {
    std::string Domain;  // a safe file-name part, or "_unknown"
    std::string Server;  // the same of a syslog header's host; empty without syslog
    char Year[5] = "";   // "2026", or "unknown" for all three fields
    char Month[3] = "";
    char Day[3] = "";
    bool DateKnown = false;
};

// The items a template may hold, for messages.
inline constexpr std::string_view TemplateItems = "{domain}, {server}, {year}, {month} and {day}";
// The first "{word}" in Text (letters, digits and "_" between braces):
// an item or a try at one; empty when there is none. Known tells which.
std::string FirstTemplateItem(std::string_view Text, bool& Known);

class TOutputTemplate {
public:
    // Fails with Exception when Template holds no "{domain}", or holds an
    // item it does not know (a typing error would otherwise name files).
    explicit TOutputTemplate(std::string Template);

    // The output name for a record.
    std::string Expand(const TRecordKey& Key) const;

    const std::string& Text() const { return FText; }
    // Whether any of {year}, {month} and {day} stands in the template.
    bool UsesDate() const { return FUsesYear || FUsesMonth || FUsesDay; }
    bool UsesServer() const { return FUsesServer; }
    // Whether every item of this template stands in Other too: each name
    // of Other then gives one name of this one.
    bool ItemsWithin(const TOutputTemplate& Other) const;
    // The date fields of Key that the template names, packed into eight
    // bytes; 0 when Key's date is unknown. Records with the same domain and
    // the same code get the same name.
    std::uint64_t DateCode(const TRecordKey& Key) const;

private:
    std::string FText;
    bool FUsesYear = false;
    bool FUsesMonth = false;
    bool FUsesDay = false;
    bool FUsesServer = false;
};

// The domain used for records whose domain field cannot name a file.
inline constexpr std::string_view UnknownDomain = "_unknown";

// A field that may stand in a file name: only ASCII letters, digits, ".",
// "-", "_" and ":", not starting with "." or "_", 1 to 200 bytes.
bool IsSafeNamePart(std::string_view Field);
// Out := Field with ASCII letters lower-cased, when Field is safe.
bool LowerSafeNamePart(std::string_view Field, std::string& Out);

// Reads the date of a record from its time stamp (ReadStampDate). Sets the
// date fields of Key and returns whether they were found.
bool ReadRecordDate(const TStamp& Stamp, TRecordKey& Key);
// The same from the stamp of the providers' layouts: after the first "[",
// "DD/Mon/YYYY:" with DD 01-31 and an English month abbreviation.
bool ReadRecordDate(std::string_view Line, TRecordKey& Key);
