#include "LogFormat.h"

#include "ByteScan.h"
#include "Exceptions.h"
#include "RecordLayout.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t NotFound = std::string_view::npos;

bool IsNameByte(char C)
{
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
}

bool IsLetter(char C)
{
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

// Lower-cased, "_" read as "-": header names as both servers write them.
std::string HeaderName(std::string_view Name)
{
    std::string Out(Name);
    for (char& C : Out)
        C = C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C == '_' ? '-' : C;
    return Out;
}

std::string Lower(std::string_view Name)
{
    std::string Out(Name);
    for (char& C : Out)
        if (C >= 'A' && C <= 'Z')
            C = static_cast<char>(C - 'A' + 'a');
    return Out;
}

// What a request or response header holds: forwarding headers are lists
// joined by ", ", a few are words, the rest (User-Agent, Referer, Cookie...)
// may hold anything.
TItemShape HeaderShape(std::string_view Name)
{
    const std::string H = HeaderName(Name);
    if (H.starts_with("x-forwarded-") || H == "forwarded")
        return TItemShape::List;
    if (H == "x-real-ip" || H == "x-request-id" || H == "content-length")
        return TItemShape::Word;
    return TItemShape::FreeText;
}

// A strftime format's runs of spaces, as its text will hold them. Numbers
// padded with a space (%e, %k, %l) add none: a run is one however long.
int StrftimeSpaces(std::string_view Format)
{
    std::string Expanded;
    for (std::size_t I = 0; I < Format.size(); ++I) {
        if (Format[I] != '%' || I + 1 == Format.size()) {
            Expanded += Format[I];
            continue;
        }
        switch (Format[++I]) {
        case 'c': Expanded += "a b e H Y"; break; // %a %b %e %H:%M:%S %Y
        case 'r': Expanded += "I p"; break;       // %I:%M:%S %p
        case 'n': Expanded += '\n'; break;
        case 't': Expanded += '\t'; break;
        default: Expanded += 'x'; break;
        }
    }
    int Runs = 0;
    for (std::size_t I = 0; I < Expanded.size(); ++I)
        if (Expanded[I] == ' ' && (I == 0 || Expanded[I - 1] != ' '))
            ++Runs;
    return Runs;
}

// Apache's %t and %{format}t. Without a format it is "[DD/Mon/YYYY:HH:MM:SS
// +HHMM]"; "sec", "msec", "usec" and their "_frac" forms are numbers; any
// other format is strftime's, read only in the CLF or ISO form.
TFormatItem ApacheTime(std::string_view Argument)
{
    TFormatItem It;
    It.Role = TItemRole::Time;
    It.Shape = TItemShape::Stamp;
    for (const std::string_view Prefix : {"begin:", "end:"})
        if (Argument.starts_with(Prefix))
            Argument.remove_prefix(Prefix.size());
    if (Argument.empty()) {
        It.Spaces = 1;
        It.Stamp = TStampKind::ClfBracketed;
        return It;
    }
    if (Argument == "sec" || Argument == "msec" || Argument == "usec" || Argument == "msec_frac" ||
        Argument == "usec_frac") {
        It.Shape = TItemShape::Word;
        return It;
    }
    It.Spaces = StrftimeSpaces(Argument);
    if (Argument == "%d/%b/%Y:%H:%M:%S %z")
        It.Stamp = TStampKind::Clf;
    else if (Argument == "%Y-%m-%dT%H:%M:%S%z" || Argument == "%FT%T%z")
        It.Stamp = TStampKind::Iso;
    return It;
}

// What an Apache item Name ("v", "^ti") with its {Argument} holds.
TFormatItem ApacheItem(std::string_view Name, std::string_view Argument)
{
    TFormatItem It;
    if (Name.size() != 1) { // %{...}^ti, %{...}^to: trailers
        It.Shape = TItemShape::FreeText;
        return It;
    }
    switch (Name[0]) {
    case 'v':
    case 'V':
        if (Argument.empty())
            It.Role = TItemRole::Host;
        break;
    case 'p': It.Role = TItemRole::Port; break;
    case 'r':
        It.Role = TItemRole::Request;
        It.Shape = TItemShape::FreeText;
        break;
    case 't': return ApacheTime(Argument);
    case 'b':
    case 'B':
    case 'O': It.Role = TItemRole::Size; break;
    case 'f': // the file name and the decoded URL path may hold spaces
    case 'U':
    case 'u': // the user name and cookies are the client's, spaces and all
    case 'C': It.Shape = TItemShape::FreeText; break;
    case 'i':
        if (HeaderName(Argument) == "host")
            It.Role = TItemRole::Host;
        else
            It.Shape = HeaderShape(Argument);
        break;
    case 'o': It.Shape = HeaderShape(Argument); break;
    default: break;
    }
    return It;
}

// What an nginx variable holds.
TFormatItem NginxItem(std::string_view Variable)
{
    TFormatItem It;
    const std::string V = Lower(Variable);
    if (V == "host" || V == "http_host" || V == "server_name")
        It.Role = TItemRole::Host;
    else if (V == "server_port")
        It.Role = TItemRole::Port;
    else if (V == "request") {
        It.Role = TItemRole::Request;
        It.Shape = TItemShape::FreeText;
    } else if (V == "time_local") {
        It.Role = TItemRole::Time;
        It.Shape = TItemShape::Stamp;
        It.Spaces = 1;
        It.Stamp = TStampKind::Clf;
    } else if (V == "time_iso8601") {
        It.Role = TItemRole::Time;
        It.Shape = TItemShape::Stamp;
        It.Stamp = TStampKind::Iso;
    } else if (V == "body_bytes_sent" || V == "bytes_sent")
        It.Role = TItemRole::Size;
    else if (V.starts_with("http_"))
        It.Shape = HeaderShape(V.substr(5));
    else if (V.starts_with("sent_http_"))
        It.Shape = HeaderShape(V.substr(10));
    else if (V.starts_with("upstream_http_") || V.starts_with("upstream_trailer_") || V.starts_with("sent_trailer_"))
        It.Shape = TItemShape::FreeText;
    else if (V.starts_with("upstream_") || V == "proxy_add_x_forwarded_for")
        It.Shape = TItemShape::List; // one entry per upstream tried, joined by ", "
    else if (V == "uri" || V == "document_uri" || V == "request_body" || V == "request_filename" ||
             V == "remote_user" || V.starts_with("cookie_"))
        It.Shape = TItemShape::FreeText;
    return It;
}

// The format with its backslash escapes read as the server's configuration
// reads them: \\, \", \n, \t and \r (nginx also \'); any other backslash
// stays as it is.
std::string Unescape(std::string_view F, bool Nginx)
{
    std::string Out;
    for (std::size_t I = 0; I < F.size(); ++I) {
        if (F[I] != '\\' || I + 1 == F.size()) {
            Out += F[I];
            continue;
        }
        switch (F[I + 1]) {
        case '\\':
        case '"': Out += F[++I]; break;
        case '\'':
            if (Nginx)
                ++I;
            Out += F[I];
            break;
        case 'n':
        case 't':
        case 'r':
            Out += F[I + 1] == 'n' ? '\n' : F[I + 1] == 't' ? '\t' : '\r';
            ++I;
            break;
        default: Out += '\\'; break;
        }
    }
    return Out;
}

// The length of the Apache item at I (a "%" not doubled), up to and with
// its name; Argument and Name get its parts. Fails with Exception when the
// item is cut short.
std::size_t ReadApacheItem(std::string_view F, std::size_t I, std::string_view& Argument, std::string_view& Name)
{
    std::size_t J = I + 1;
    while (J < F.size() && F[J] != '\0' && std::strchr("<>!,0123456789", F[J]) != nullptr)
        ++J;
    Argument = {};
    if (J < F.size() && F[J] == '{') {
        const std::size_t Close = F.find('}', J);
        if (Close == NotFound)
            throw Exception("The log format has an item without its closing brace: " + std::string(F.substr(I)));
        Argument = F.substr(J + 1, Close - J - 1);
        J = Close + 1;
    }
    const std::size_t NameLength = J < F.size() && F[J] == '^' ? 3 : 1;
    if (J + NameLength > F.size())
        throw Exception("The log format ends inside an item: " + std::string(F.substr(I)));
    Name = F.substr(J, NameLength);
    return J + NameLength - I;
}

// The length of the nginx item at I (a "$"), and its variable's name.
// Fails with Exception when the item is cut short or has no name.
std::size_t ReadNginxItem(std::string_view F, std::size_t I, std::string_view& Name)
{
    if (I + 1 == F.size())
        throw Exception("The log format ends inside an item: " + std::string(F.substr(I)));
    std::size_t Next = I + 1;
    if (F[I + 1] == '{') {
        const std::size_t Close = F.find('}', I + 2);
        if (Close == NotFound)
            throw Exception("The log format has an item without its closing brace: " + std::string(F.substr(I)));
        Name = F.substr(I + 2, Close - I - 2);
        Next = Close + 1;
    } else {
        while (Next < F.size() && IsNameByte(F[Next]))
            ++Next;
        Name = F.substr(I + 1, Next - I - 1);
    }
    if (Name.empty())
        throw Exception("The log format has an item without a name: " + std::string(F.substr(I)));
    return Next - I;
}

// The first item of each server's syntax in F: an Apache item is a "%",
// not doubled, that a letter names; an nginx item a "$" before a name or
// "{". NotFound where there is none.
void FirstItems(std::string_view F, std::size_t& Apache, std::size_t& Nginx)
{
    Apache = Nginx = NotFound;
    for (std::size_t I = 0; I + 1 < F.size(); ++I) {
        if (F[I] == '%' && F[I + 1] == '%') {
            ++I;
        } else if (F[I] == '%' && Apache == NotFound) {
            std::size_t J = I + 1;
            while (J < F.size() && F[J] != '\0' && std::strchr("<>!,0123456789", F[J]) != nullptr)
                ++J;
            if (J < F.size() && F[J] == '{')
                J = F.find('}', J) == NotFound ? F.size() : F.find('}', J) + 1;
            if (J < F.size() && (IsLetter(F[J]) || F[J] == '^'))
                Apache = I;
        } else if (F[I] == '$' && Nginx == NotFound && (IsNameByte(F[I + 1]) || F[I + 1] == '{')) {
            Nginx = I;
        }
    }
}

// An opening quote or bracket and the byte that closes it; 0 for others.
char Closer(char Open)
{
    switch (Open) {
    case '"': return '"';
    case '\'': return '\'';
    case '[': return ']';
    case '(': return ')';
    case '{': return '}';
    case '<': return '>';
    default: return 0;
    }
}

// Where Literal first begins in Record at or after From; NotFound when it
// does not. Items are a few bytes long, and literals too: the first byte is
// looked for inline, 16 bytes at a time, the rest compared here.
inline std::size_t FindLiteral(std::string_view Record, std::size_t From, std::string_view Literal)
{
    const char* const Begin = Record.data();
    const char* const End = Begin + Record.size();
    for (const char* P = Begin + From;; ++P) {
        P = ByteScan::TNarrow::FindByte(P, End, Literal.front());
        if (static_cast<std::size_t>(End - P) < Literal.size())
            return NotFound;
        std::size_t Same = 1;
        while (Same < Literal.size() && P[Same] == Literal[Same])
            ++Same;
        if (Same == Literal.size())
            return static_cast<std::size_t>(P - Begin);
    }
}

} // namespace

TLogFormat::TLogFormat(std::string_view Format)
{
    std::size_t Apache, Nginx;
    FirstItems(Format, Apache, Nginx);
    if (Apache != NotFound && Nginx != NotFound) {
        std::string_view Argument, Name, Variable;
        const std::size_t ApacheLength = ReadApacheItem(Format, Apache, Argument, Name);
        const std::size_t NginxLength = ReadNginxItem(Format, Nginx, Variable);
        throw Exception("The log format mixes Apache items (" + std::string(Format.substr(Apache, ApacheLength)) +
                        ") and nginx items (" + std::string(Format.substr(Nginx, NginxLength)) +
                        "); it must be one server's.");
    }
    // Without items of either kind, a "$" at the end is nginx's item cut short.
    const bool IsNginx = Nginx != NotFound || (Apache == NotFound && Format.ends_with('$'));
    Read(Unescape(Format, IsNginx), IsNginx);
    Settle();
}

// The items and the literals between them. Apache's items are
// %[modifiers][{argument}]name, the name one letter or ^ and two, and "%%"
// is a "%"; modifiers are "<", ">", "!" and status codes with commas.
// nginx's are $name or ${name}, names of letters, digits and "_".
void TLogFormat::Read(std::string_view F, bool Nginx)
{
    FLiterals.assign(1, std::string());
    FItems.assign(1, TFormatItem());
    for (std::size_t I = 0; I < F.size();) {
        const bool Doubled = !Nginx && F[I] == '%' && I + 1 < F.size() && F[I + 1] == '%';
        if (F[I] != (Nginx ? '$' : '%') || Doubled) {
            FLiterals.back() += F[I];
            I += Doubled ? 2 : 1;
            continue;
        }
        std::string_view Argument, Name;
        const std::size_t Length = Nginx ? ReadNginxItem(F, I, Name) : ReadApacheItem(F, I, Argument, Name);
        FItems.push_back(Nginx ? NginxItem(Name) : ApacheItem(Name, Argument));
        FItems.back().Text = F.substr(I, Length);
        FLiterals.emplace_back();
        I += Length;
    }
}

namespace {

[[noreturn]] void ThrowHostItems(const char* What)
{
    throw Exception(std::string("The log format holds ") + What + " host item; it needs exactly one of " +
                    std::string(TRecordLayout::HostItems) + ".");
}

} // namespace

// Finds the noted items and the host column, and checks that the host can
// be found.
void TLogFormat::Settle()
{
    std::size_t Count = ItemCount();
    for (std::size_t I = 1; I <= Count; ++I) {
        if (FItems[I].Role != TItemRole::Host)
            continue;
        if (FHost != 0)
            ThrowHostItems("more than one");
        FHost = I;
    }
    if (FHost == 0)
        ThrowHostItems("no");
    if (FHost < Count && FLiterals[FHost] == ":" && FItems[FHost + 1].Role == TItemRole::Port) {
        FItems[FHost].Text += ":" + FItems[FHost + 1].Text;
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(FHost) + 1);
        FLiterals.erase(FLiterals.begin() + static_cast<std::ptrdiff_t>(FHost));
        --Count;
    }
    for (std::size_t I = Count; I >= 1; --I) {
        const TFormatItem& It = FItems[I];
        if (It.Role == TItemRole::Request)
            FRequest = I;
        else if (It.Role == TItemRole::Time && It.Stamp != TStampKind::None)
            FTime = I;
        else if (It.Role == TItemRole::Size)
            FSize = I;
    }

    // Which items stand in quotes or brackets: the literal before ends with
    // the opening byte, the literal after begins with the closing one, and
    // neither byte closes or opens another item.
    std::vector<bool> Enclosed(Count + 2, false);
    for (std::size_t I = 1; I <= Count; ++I) {
        const std::string& Before = FLiterals[I - 1];
        const std::string& After = FLiterals[I];
        const std::size_t Used = Enclosed[I - 1] ? 1 : 0;
        Enclosed[I] = Before.size() > Used && Closer(Before.back()) != 0 && !After.empty() &&
                      After.front() == Closer(Before.back());
    }
    FOpen = FClose = Enclosed[FHost] ? 1 : 0;
    if (FHost < Count)
        FSeparatorAfter = FLiterals[FHost].size() - FClose - (Enclosed[FHost + 1] ? 1 : 0);
    if (FSeparatorAfter == 0 && FHost > 1)
        FSeparatorBefore = FLiterals[FHost - 1].size() - FOpen - (Enclosed[FHost - 1] ? 1 : 0);

    const std::string Reason = Unreadable(FHost, "host item");
    if (!Reason.empty())
        throw Exception(Reason);

    FSteps.assign(Count + 1, TStep());
    for (std::size_t I = 1; I <= Count; ++I) {
        TStep& Step = FSteps[I];
        const TFormatItem& It = FItems[I];
        Step.After = FLiterals[I];
        Step.Spaces = static_cast<unsigned char>(std::min(It.Spaces, 255));
        Step.Stamp = It.Stamp;
        Step.StampNext = I < Count && FItems[I + 1].Stamp != TStampKind::None;
        if (Step.After.empty())
            Step.End = I == Count ? TEnd::LineEnd : TEnd::Touch;
        else if (Step.After.front() == '"')
            Step.End = TEnd::Escaped;
        else if (It.Shape == TItemShape::List)
            Step.End = TEnd::List;
        Step.SpaceLed = Step.End == TEnd::Search && Step.After.front() == ' ' && Step.Stamp == TStampKind::None;
    }
    // Noted in this order: an item is noted once.
    for (auto [Item, Note] : {std::pair{FSize, &TItemPlaces::Size}, std::pair{FTime, &TItemPlaces::Time},
                              std::pair{FRequest, &TItemPlaces::Request}, std::pair{FHost, &TItemPlaces::Host}})
        if (Item != 0)
            FSteps[Item].Note = Note;
}

// Whether a server escapes C in the items it writes: a quote or a control
// byte never stands bare in a client's text.
bool TLogFormat::Escaped(char C)
{
    const unsigned char U = static_cast<unsigned char>(C);
    return U == '"' || U < 0x20 || U == 0x7F;
}

// Whether item I is a stamp that ends the free text before it: one of a
// known shape followed by a literal holding a byte the servers escape. A
// client's text can imitate a stamp and a literal of spaces and brackets,
// never a quote or a tab behind it.
bool TLogFormat::StampAnchors(std::size_t I) const
{
    if (I > ItemCount() || FItems[I].Stamp == TStampKind::None)
        return false;
    const std::string& After = FLiterals[I];
    return std::any_of(After.begin(), After.end(), Escaped);
}

// Why the end of item I cannot be found in a record, or nullptr.
const char* TLogFormat::Indeterminate(std::size_t I) const
{
    const std::string& After = FLiterals[I];
    if (After.empty())
        return I == ItemCount() ? nullptr : "touches";
    if (FItems[I].Shape == TItemShape::FreeText && !Escaped(After.front()) && !StampAnchors(I + 1))
        return "free";
    if (FItems[I].Shape == TItemShape::List && After.starts_with(", "))
        return "list";
    return nullptr;
}

std::string TLogFormat::Unreadable(std::size_t Item, std::string_view What) const
{
    for (std::size_t I = 1; I <= Item; ++I) {
        const char* const Why = Indeterminate(I);
        if (!Why)
            continue;
        const std::string Lead = "The log format cannot be read up to its " + std::string(What) + ": ";
        const std::string& Text = FItems[I].Text;
        if (std::strcmp(Why, "touches") == 0)
            return Lead + Text + " and " + FItems[I + 1].Text + " stand side by side; put a separator between them.";
        if (std::strcmp(Why, "list") == 0)
            return Lead + Text + " holds a list joined by \", \", and \", \" follows it; quote it: \"" + Text + "\".";
        return Lead + Text + " may hold spaces and is not quoted; quote it: \"" + Text + "\".";
    }
    return {};
}

// Where a stamp of Step's shape that begins at From ends in Record, when
// the literal after it (or the line's end, for the last item) follows right
// there; NotFound otherwise.
__attribute__((always_inline)) inline std::size_t TLogFormat::StampEnd(std::string_view V, std::size_t From,
                                                                       const TStep& Step)
{
    const std::size_t Length = StampLength({V.data() + From, V.size() - From}, Step.Stamp);
    if (Length == 0)
        return NotFound;
    const std::size_t End = From + Length;
    if (Step.End == TEnd::LineEnd)
        return End == V.size() ? End : NotFound;
    const std::string_view After = Step.After; // empty for Touch
    if (V.size() - End < After.size())
        return NotFound;
    for (std::size_t I = 0; I < After.size(); ++I) // a byte or two
        if (V[End + I] != After[I])
            return NotFound;
    return End;
}

// Where the item of Step, beginning at From, ends in Record: where the
// literal after it begins. NotFound when the record does not match. Before
// a stamp, NextEnd gets where that stamp ends (Step's successor in FSteps).
__attribute__((always_inline)) inline std::size_t TLogFormat::ItemEnd(std::string_view V, std::size_t From,
                                                                      const TStep& Step, std::size_t& NextEnd)
{
    if (Step.Stamp != TStampKind::None)
        return StampEnd(V, From, Step);
    if (Step.End == TEnd::LineEnd)
        return V.size();
    if (Step.End == TEnd::Touch)
        return From;
    std::size_t Start = From;
    for (unsigned Run = 0; Run < Step.Spaces; ++Run) { // across the stamp's own spaces
        const char* const Space = ByteScan::TNarrow::FindByte(V.data() + Start, V.data() + V.size(), ' ');
        Start = static_cast<std::size_t>(Space - V.data());
        if (Start == V.size())
            return NotFound;
        while (Start < V.size() && V[Start] == ' ')
            ++Start;
    }
    for (std::size_t End = FindLiteral(V, Start, Step.After); End != NotFound;
         End = FindLiteral(V, End + 1, Step.After)) {
        if (Step.End == TEnd::Escaped) {
            // A quote behind an odd number of backslashes is the item's own.
            std::size_t Backslashes = 0;
            while (End - Backslashes > From && V[End - Backslashes - 1] == '\\')
                ++Backslashes;
            if (Backslashes % 2 != 0)
                continue;
        } else if (Step.End == TEnd::List) {
            // ", " joins the list's elements.
            if ((V[End] == ' ' && End > From && V[End - 1] == ',') ||
                (V[End] == ',' && End + 1 < V.size() && V[End + 1] == ' '))
                continue;
        }
        // Before a stamp, the literal counts only where the stamp follows.
        if (Step.StampNext && (NextEnd = StampEnd(V, End + Step.After.size(), (&Step)[1])) == NotFound)
            continue;
        return End;
    }
    return NotFound;
}

namespace {

// Where an item ends whose literal begins with a space, as ItemEnd finds
// it, from Spaces (bit J set where byte Base + J of the record is a space):
// across Runs runs of spaces, then at the first space that the rest of the
// literal follows. False when the bits do not tell (the place lies beyond
// them); the search then takes over.
inline bool EndBySpaces(std::string_view V, std::uint64_t Spaces, std::size_t Base, std::size_t From,
                        unsigned Runs, std::string_view Literal, std::size_t& End)
{
    std::uint64_t Mask = Spaces & (~std::uint64_t{0} << (From - Base));
    for (unsigned Run = 0; Run < Runs; ++Run) {
        if (Mask == 0)
            return false;
        const unsigned First = static_cast<unsigned>(std::countr_zero(Mask));
        const unsigned Past = First + static_cast<unsigned>(std::countr_one(Mask >> First));
        if (Past >= 64)
            return false;
        Mask &= ~std::uint64_t{0} << Past;
    }
    if (Literal.size() == 1) { // most literals are one space
        End = Base + static_cast<std::size_t>(std::countr_zero(Mask));
        return Mask != 0;
    }
    for (; Mask != 0; Mask &= Mask - 1) {
        const std::size_t At = Base + static_cast<std::size_t>(std::countr_zero(Mask));
        if (V.size() - At < Literal.size())
            return false;
        std::size_t Same = 1;
        while (Same < Literal.size() && V[At + Same] == Literal[Same])
            ++Same;
        if (Same == Literal.size()) {
            End = At;
            return true;
        }
    }
    return false;
}

} // namespace

bool TLogFormat::WordsBefore(std::size_t First, std::size_t Item) const
{
    if (First < 1 || Item < First || Item > ItemCount() || FSteps[Item].Stamp == TStampKind::None)
        return false;
    for (std::size_t I = First; I < Item; ++I) {
        const TStep& Step = FSteps[I];
        if (Step.End != TEnd::Search || Step.Spaces != 0 || Step.Stamp != TStampKind::None || Step.After != " " ||
            Step.Note)
            return false;
    }
    return true;
}

TItemSpan TLogFormat::StampAfterWords(std::string_view V, std::size_t First, std::size_t Pos, std::size_t Item) const
{
    const TStep& Stamp = FSteps[Item];
    std::size_t End;
    if (First == Item)
        return (End = StampEnd(V, Pos, Stamp)) == NotFound ? TItemSpan{NotFound, NotFound} : TItemSpan{Pos, End};
    std::size_t Skip = Item - First - 1; // the words before the last: each ends at a space
    // The spaces of the next 64 bytes at once, as most records have them.
    if (V.size() - Pos >= 64) {
        std::uint64_t Spaces = ByteScan::TNarrow::Mask64(V.data() + Pos, ' ');
        for (; Skip > 0 && Spaces != 0; --Skip)
            Spaces &= Spaces - 1;
        for (; Skip == 0 && Spaces != 0; Spaces &= Spaces - 1) {
            const std::size_t At = Pos + static_cast<std::size_t>(std::countr_zero(Spaces)) + 1;
            if ((End = StampEnd(V, At, Stamp)) != NotFound)
                return {At, End};
        }
        Pos += 64; // every space before here is used or tried
    }
    const char* const Begin = V.data();
    const char* const Last = Begin + V.size();
    for (const char* P = Begin + Pos;; ++P) {
        P = ByteScan::TNarrow::FindByte(P, Last, ' ');
        if (P == Last)
            return {NotFound, NotFound};
        const std::size_t At = static_cast<std::size_t>(P - Begin) + 1;
        if (Skip > 0)
            --Skip;
        else if ((End = StampEnd(V, At, Stamp)) != NotFound)
            return {At, End};
    }
}

std::size_t TLogFormat::Walk(std::string_view V, std::size_t Last, TItemPlaces& Places) const
{
    const std::string& Lead = FLiterals[0];
    if (!Lead.empty() && (V.size() < Lead.size() || std::memcmp(V.data(), Lead.data(), Lead.size()) != 0))
        return 0;
    return Walk(V, 1, Lead.size(), Last, Places);
}

std::size_t TLogFormat::Walk(std::string_view V, std::size_t First, std::size_t Pos, std::size_t Last,
                             TItemPlaces& Places) const
{
    // Most items end at a space: the spaces of 64 bytes are found at once
    // (the last 64 for a record's end), and the items within them take
    // their ends from these bits.
    std::uint64_t Spaces = 0;
    std::size_t Base = Pos + 64; // no bits yet
    std::size_t Known = NotFound; // where a stamp ends that the item before it found
    const TStep* const Steps = FSteps.data();
    for (std::size_t I = First; I <= Last; ++I) {
        const TStep& Step = Steps[I];
        std::size_t End = NotFound;
        if (Known != NotFound) {
            End = Known;
            Known = NotFound;
        } else if (Step.SpaceLed) {
            bool Told = Pos - Base < 64 && EndBySpaces(V, Spaces, Base, Pos, Step.Spaces, Step.After, End);
            if (!Told && Pos != Base && V.size() >= 64) { // the next 64 bytes may tell
                Base = std::min(Pos, V.size() - 64);
                Spaces = ByteScan::TNarrow::Mask64(V.data() + Base, ' ');
                Told = Pos - Base < 64 && EndBySpaces(V, Spaces, Base, Pos, Step.Spaces, Step.After, End);
            }
            // Before a stamp, the first place counts only where the stamp
            // follows; else the search looks further.
            if (Told && Step.StampNext && (Known = StampEnd(V, End + Step.After.size(), (&Step)[1])) == NotFound)
                Told = false;
            if (!Told)
                End = ItemEnd(V, Pos, Step, Known);
        } else {
            End = ItemEnd(V, Pos, Step, Known);
        }
        if (End == NotFound)
            return I - 1;
        if (Step.Note)
            Places.*Step.Note = {Pos, End};
        Pos = End + Step.After.size();
    }
    return Last;
}
