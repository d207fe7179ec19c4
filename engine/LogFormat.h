// A log format read once: an Apache LogFormat or nginx log_format string as
// a row of literal texts and items, and the walk that finds those items in a
// record, allocating nothing.
//
// Literals[0] stands before the first item, Literals[I] after item I. An
// item ends where the literal after it begins; where that is depends on what
// the item holds (its shape):
//   word       no spaces of its own (%h, %>s, $status): the literal's first place
//   stamp      a time stamp with runs of spaces inside (%t, $time_local). One
//              that reads as a date and time is exactly as long as its shape
//              (StampLength), and the literal must follow right there; others
//              end at the literal's first place after their runs of spaces
//   list       elements joined by ", " (X-Forwarded-For): the literal's first
//              place outside those joints
//   free text  anything, spaces too (%r, a user agent, a user name): only a literal that
//              begins with a byte the servers escape (a quote, a tab or another
//              control byte) can end it
// Behind a literal that begins with a quote, a quote after an odd number of
// backslashes is part of the item (Apache escapes quotes so). An item before
// a stamp of such a shape ends only where its literal, the stamp and the
// stamp's literal follow: a client's text in it (%u, a user name, may hold
// spaces and brackets) neither shifts the stamp nor stands in for it, as
// long as the stamp's literal holds a byte the servers escape; free text
// before any other stamp cannot be read. An empty
// literal ends the last item at the end of the line; between two items it
// tells nothing, and such items cannot be told apart.
#pragma once

#include "TimeStamp.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class TItemShape : unsigned char { Word, Stamp, List, FreeText };

// What an item is to the runs: the host, its port, the request line, the
// time stamp, the response size.
enum class TItemRole : unsigned char { Other, Host, Port, Request, Time, Size };

struct TFormatItem {
    std::string Text; // as the format writes it, for messages: "%{User-Agent}i"
    TItemShape Shape = TItemShape::Word;
    TItemRole Role = TItemRole::Other;
    int Spaces = 0;   // a stamp: the runs of spaces inside it
    TStampKind Stamp = TStampKind::None; // a time item: how it reads, None when it cannot be read
};

// Where an item lies in a record: bytes Begin to End (0-based, End excluded).
struct TItemSpan {
    std::size_t Begin = 0;
    std::size_t End = 0;
};

// The spans a walk notes: those of the items the format names by role.
struct TItemPlaces {
    TItemSpan Host;
    TItemSpan Request;
    TItemSpan Time;
    TItemSpan Size;
};

class TLogFormat {
public:
    TLogFormat(const TLogFormat&) = delete; // the walk's steps view its own literals
    TLogFormat& operator=(const TLogFormat&) = delete;

    // Reads Format with Apache's syntax or nginx's, whichever its items
    // have (each unescapes backslashes as its server's configuration does).
    // Fails with Exception when Format mixes the two, ends inside an item,
    // holds not exactly one host item (TRecordLayout::HostItems), or cannot
    // be read up to its host item.
    explicit TLogFormat(std::string_view Format);

    std::size_t ItemCount() const { return FItems.size() - 1; }
    const TFormatItem& Item(std::size_t I) const { return FItems[I]; } // 1-based
    const std::string& Literal(std::size_t I) const { return FLiterals[I]; }

    // The items the walk notes: the host (a ":" and a port item after it
    // are read as part of it: "%v:%p" is one), the first request item, the
    // first time item that can be read, the first size item; 0 when the
    // format has none.
    std::size_t Host() const { return FHost; }
    std::size_t Request() const { return FRequest; }
    std::size_t Time() const { return FTime; }
    std::size_t Size() const { return FSize; }

    // Empty when items 1 to Item can be found in a record; else a message
    // saying why not, which names What ("request item").
    std::string Unreadable(std::size_t Item, std::string_view What) const;

    // Whether the host is the first item, bare, with a single space after
    // it: then it is read as the vhost layout reads its first field.
    bool HostFirst() const { return FLiterals[0].empty() && FHost == 1 && FLiterals[1] == " "; }

    // Whether items First to Item - 1 each end at a single space (words, and
    // free text such as a user name: the walk reads them alike), the walk
    // notes none of them, and Item is a stamp of a known shape
    // (vhost_combined's "%h %l %u %t"): then StampAfterWords finds Item as
    // the walk does, for less (a merge reads every record's stamp).
    bool WordsBefore(std::size_t First, std::size_t Item) const;
    // Where item Item lies when item First begins at Pos (WordsBefore): the
    // words but the last end at their first space, the last at the first
    // space that the stamp follows. Begin is NotFound when there is none.
    TItemSpan StampAfterWords(std::string_view Record, std::size_t First, std::size_t Pos, std::size_t Item) const;

    // Walks Record from its start through item Last; returns how many items
    // were found, in order. The spans of the noted items found go to Places.
    std::size_t Walk(std::string_view Record, std::size_t Last, TItemPlaces& Places) const;
    // The same from item First, which begins at Pos; returns the number of
    // the last item found (First - 1 when none is).
    std::size_t Walk(std::string_view Record, std::size_t First, std::size_t Pos, std::size_t Last,
                     TItemPlaces& Places) const;

    // What removing the host column deletes, given the host item's span: the
    // item, the quotes or brackets around it, and one separator: the text
    // between it and the next item, or, with none, between the item before
    // and it.
    TItemSpan ColumnDeletion(const TItemSpan& Host) const
    {
        return {Host.Begin - FOpen - FSeparatorBefore, Host.End + FClose + FSeparatorAfter};
    }

private:
    // How the walk finds where an item ends.
    enum class TEnd : unsigned char {
        LineEnd, // the last item, with no literal after it
        Touch,   // an item right before another: empty
        Search,  // the literal's first place (after the item's own spaces)
        Escaped, // the literal's first place whose quote is not escaped
        List,    // the literal's first place outside the joints of a list
    };
    // One item as the walk reads it, and the literal after it.
    struct TStep {
        std::string_view After; // views FLiterals
        TEnd End = TEnd::Search;
        unsigned char Spaces = 0;
        TStampKind Stamp = TStampKind::None; // the item is a stamp of this shape
        bool StampNext = false; // the next item is a stamp of a known shape
        bool SpaceLed = false;  // Search for a literal that begins with a space
        TItemSpan TItemPlaces::*Note = nullptr; // where the walk notes the item
    };

    void Read(std::string_view Format, bool Nginx);
    void Settle();
    const char* Indeterminate(std::size_t Item) const;
    static bool Escaped(char C);
    bool StampAnchors(std::size_t Item) const;
    static std::size_t ItemEnd(std::string_view Record, std::size_t From, const TStep& Step, std::size_t& NextEnd);
    static std::size_t StampEnd(std::string_view Record, std::size_t From, const TStep& Step);

    std::vector<std::string> FLiterals;
    std::vector<TFormatItem> FItems; // FItems[0] unused
    std::vector<TStep> FSteps;       // for each item; FSteps[0] unused
    std::size_t FHost = 0;
    std::size_t FRequest = 0;
    std::size_t FTime = 0;
    std::size_t FSize = 0;
    std::size_t FOpen = 0;  // the column's opening quote or bracket, 0 or 1 byte
    std::size_t FClose = 0;
    std::size_t FSeparatorBefore = 0;
    std::size_t FSeparatorAfter = 0;
};
