#include "RecordLayout.h"

#include "ByteScan.h"
#include "Exceptions.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

// Quote-space: the end of the quoted request line.
constexpr std::string_view Q = "\" ";
// Quote-space-quote: the seam between two quoted fields.
constexpr std::string_view S = "\" \"";

// PosFrom(" ", V, Start) without a library call: the spaces after the
// request line lie a few bytes apart, closer than a call pays off.
template <typename TScan>
TPosition NextSpace(std::string_view V, TPosition Start)
{
    if (Start < 1 || Start > Length(V))
        return 0;
    const char* const End = V.data() + V.size();
    const char* const Hit = TScan::FindByte(V.data() + (Start - 1), End, ' ');
    return Hit == End ? 0 : static_cast<TPosition>(Hit - V.data()) + 1;
}

// P2, P3 and P4 of the position rules: the first space at or after Start
// and the two after it, each 0 when missing. They lie within a few bytes,
// so one look at the next 64 bytes usually finds all three.
template <typename TScan>
void NextThreeSpaces(std::string_view V, TPosition Start, TPosition& P2, TPosition& P3, TPosition& P4)
{
    if (Start >= 1 && Start - 1 + 64 <= Length(V)) {
        const std::uint64_t Mask2 = TScan::Mask64(V.data() + (Start - 1), ' ');
        const std::uint64_t Mask3 = Mask2 & (Mask2 - 1); // without the first space
        const std::uint64_t Mask4 = Mask3 & (Mask3 - 1); // without the second
        if (Mask4 != 0) {
            P2 = Start + std::countr_zero(Mask2);
            P3 = Start + std::countr_zero(Mask3);
            P4 = Start + std::countr_zero(Mask4);
            return;
        }
    }
    P2 = NextSpace<TScan>(V, Start);
    P3 = NextSpace<TScan>(V, P2 + 1);
    P4 = NextSpace<TScan>(V, P3 + 1);
}

// PosFrom(Sub, V, Start) for a Sub that begins with a quote: quotes are rare
// in a record, so each one found is checked for the rest.
template <typename TScan>
TPosition NextQuoted(std::string_view Sub, std::string_view V, TPosition Start)
{
    if (Start < 1 || Start > Length(V) - Length(Sub) + 1)
        return 0;
    const char* const End = V.data() + V.size();
    for (const char* P = V.data() + (Start - 1);; ++P) {
        P = TScan::FindByte(P, End, Sub[0]);
        if (static_cast<std::size_t>(End - P) < Sub.size())
            return 0;
        if (std::string_view(P, Sub.size()) == Sub)
            return static_cast<TPosition>(P - V.data()) + 1;
    }
}

// The providers' position rules from P1 (the end of the request line) and
// P2, P3, P4 (the three spaces after it: after the status code, after the
// byte count, the next); Is1und1 picks the layout.
template <typename TScan>
TDomainField FieldAt(std::string_view V, bool Is1und1, TPosition P1, TPosition P2, TPosition P3, TPosition P4)
{
    TDomainField F;
    if (Is1und1) {
        F.Field = Copy(V, P3 + 1, P4 - P3 - 1);
        F.DeleteFrom = P3 + 1; // the field and the space after it
        F.DeleteCount = P4 - P3;
        F.Found = P1 > 0 && P2 > 0 && P3 > 0 && P4 > 0;
    } else {
        const TPosition P5 = NextQuoted<TScan>(S, V, P4 + 1); // before the quoted domain
        F.Field = Copy(V, P5 + 3, Length(V) - P5 - 3);
        F.DeleteFrom = P5 + 1; // from the seam's space to the end
        F.DeleteCount = Length(V) - P5;
        F.Found = P1 > 0 && P2 > 0 && P3 > 0 && P4 > 0 && P5 > 0;
    }
    return F;
}

template <typename TScan>
TDomainField PlaceField(std::string_view V, bool Is1und1)
{
    const TPosition P1 = NextQuoted<TScan>(Q, V, 1);
    TPosition P2, P3, P4;
    NextThreeSpaces<TScan>(V, P1 + 2, P2, P3, P4);
    return FieldAt<TScan>(V, Is1und1, P1, P2, P3, P4);
}

__attribute__((flatten)) TDomainField PlaceFieldNarrow(std::string_view V, bool Is1und1)
{
    return PlaceField<ByteScan::TNarrow>(V, Is1und1);
}

#if HAS_WIDE_SCANS
// P1 to P4 as PlaceField finds them, when all four lie in the first 128
// bytes of the record, as they do in most: one look at its quotes and
// spaces instead of a search for each. False when any lies further (or is
// missing); the searches then take over. Bytes past the record are not
// read: the loads are masked.
WIDE_SCAN_CODE bool PlaceAtStart(std::string_view V, TPosition& P1, TPosition& P2, TPosition& P3, TPosition& P4)
{
    const std::size_t N = std::min<std::size_t>(V.size(), 128);
    const auto Bits = [](std::size_t Count) { return Count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << Count) - 1; };
    const __m512i Low = _mm512_maskz_loadu_epi8(Bits(N), V.data());
    const __m512i High = _mm512_maskz_loadu_epi8(Bits(N > 64 ? N - 64 : 0), V.data() + 64);
    const __m512i Quote = _mm512_set1_epi8('"');
    const __m512i Space = _mm512_set1_epi8(' ');
    const std::uint64_t Q0 = _mm512_cmpeq_epi8_mask(Low, Quote), Q1 = _mm512_cmpeq_epi8_mask(High, Quote);
    std::uint64_t S0 = _mm512_cmpeq_epi8_mask(Low, Space), S1 = _mm512_cmpeq_epi8_mask(High, Space);
    // A quote with a space right behind it: the end of the request line.
    const std::uint64_t End0 = Q0 & (S0 >> 1 | S1 << 63), End1 = Q1 & S1 >> 1;
    if ((End0 | End1) == 0)
        return false;
    const unsigned At = End0 ? std::countr_zero(End0) : 64 + std::countr_zero(End1);
    // The spaces from two bytes behind that quote on.
    const unsigned From = At + 2;
    S0 = From >= 64 ? 0 : S0 & ~std::uint64_t{0} << From;
    S1 = From <= 64 ? S1 : From >= 128 ? 0 : S1 & ~std::uint64_t{0} << (From - 64);
    TPosition* const Spaces[] = {&P2, &P3, &P4};
    for (TPosition* P : Spaces) {
        if (S0) {
            *P = std::countr_zero(S0) + 1;
            S0 &= S0 - 1;
        } else if (S1) {
            *P = 64 + std::countr_zero(S1) + 1;
            S1 &= S1 - 1;
        } else {
            return false;
        }
    }
    P1 = static_cast<TPosition>(At) + 1;
    return true;
}

WIDE_SCAN_CODE TDomainField PlaceFieldWide(std::string_view V, bool Is1und1)
{
    TPosition P1, P2, P3, P4;
    if (PlaceAtStart(V, P1, P2, P3, P4))
        return FieldAt<ByteScan::TWide>(V, Is1und1, P1, P2, P3, P4);
    return PlaceField<ByteScan::TWide>(V, Is1und1);
}
#endif

// The vhost layout: the first field, up to the first space. A record that
// starts with a space or holds none has no domain. Removing the column
// deletes the field and that space.
template <typename TScan>
TDomainField PlaceHostFirst(std::string_view V)
{
    const char* const End = V.data() + V.size();
    const char* const Space = TScan::FindByte(V.data(), End, ' ');
    if (Space == End || Space == V.data())
        return {};
    const std::string_view Field(V.data(), static_cast<std::size_t>(Space - V.data()));
    return {1, Length(Field) + 1, HostDomain(Field), true};
}

__attribute__((flatten)) TDomainField PlaceHostFirstNarrow(std::string_view V)
{
    return PlaceHostFirst<ByteScan::TNarrow>(V);
}

#if HAS_WIDE_SCANS
WIDE_SCAN_CODE TDomainField PlaceHostFirstWide(std::string_view V)
{
    return PlaceHostFirst<ByteScan::TWide>(V);
}
#endif

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

bool SameLetters(std::string_view A, std::string_view B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               const auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; };
               return Lower(X) == Lower(Y);
           });
}

} // namespace

std::string_view HostDomain(std::string_view Field)
{
    if (!Field.empty() && Field.front() == '[') {
        const std::size_t Close = Field.find(']');
        if (Close == std::string_view::npos || Close + 1 == Field.size())
            return Field;
        const std::string_view Port = Field.substr(Close + 2);
        if (Field[Close + 1] == ':' && !Port.empty() && std::all_of(Port.begin(), Port.end(), IsDigit))
            return Field.substr(0, Close + 1);
        return Field;
    }
    // Back over the digits of a port to its colon, the only one.
    std::size_t I = Field.size();
    while (I > 0 && IsDigit(Field[I - 1]))
        --I;
    if (I == 0 || I == Field.size() || Field[I - 1] != ':')
        return Field;
    const std::string_view Host = Field.substr(0, I - 1);
    return Host.find(':') == std::string_view::npos ? Host : Field;
}

// A log format read once: a row of literal texts and items. Literals[0]
// stands before the first item, Literals[I] after item I (1-based); the
// last one may be empty, and the last item then runs to the end of the
// line. Only what finding the host column needs is kept.
class TLogFormat {
public:
    explicit TLogFormat(std::string_view Format);
    TDomainField Locate(std::string_view Record) const;
    // Whether the host (with its port) is the first field, bare, and one
    // space follows it: such a format is read exactly as the vhost layout
    // reads a record.
    bool HostFirst() const { return FLiterals[0].empty() && FHost == 1 && FLiterals[1] == " "; }

private:
    struct TItem {
        bool Host = false;
        bool Quoted = false; // inside double quotes in the format
    };
    bool ReadApache(std::string_view Format);
    void ReadNginx(std::string_view Format);
    void Settle();
    std::size_t Find(std::string_view Record, std::size_t From, std::size_t Item) const;

    std::vector<std::string> FLiterals;
    std::vector<TItem> FItems; // FItems[0] unused
    std::size_t FHost = 0;      // the host item
    std::size_t FLast = 0;      // the items read: up to the column's end
    std::size_t FStartLiteral = 0; // holds the space before the column, if FHasStart
    std::size_t FStartOffset = 0;
    bool FHasStart = false;
    std::size_t FEndLiteral = 0;   // holds the space after the column, if FHasEnd
    std::size_t FEndOffset = 0;
    bool FHasEnd = false;
};

namespace {

[[noreturn]] void ThrowHostItems(const char* What)
{
    throw Exception(std::string("The log format holds ") + What + " host item; it needs exactly one of " +
                    std::string(TRecordLayout::HostItems) + ".");
}

} // namespace

TLogFormat::TLogFormat(std::string_view Format)
{
    // Apache's items where it has any, else nginx's: the syntax that gives
    // a host item is the format's.
    if (!ReadApache(Format))
        ReadNginx(Format);
    Settle();
}

// %[modifiers][{argument}]letter, or %^ and two letters; "%%" is a "%".
// Modifiers are "<", ">", "!" and status codes with commas. A backslash
// keeps the next byte (as in a configuration file: \" is a quote).
// Returns whether any host item was found.
bool TLogFormat::ReadApache(std::string_view F)
{
    FLiterals.assign(1, std::string());
    FItems.assign(1, TItem());
    bool Quoted = false;
    bool AnyHost = false;
    for (std::size_t I = 0; I < F.size();) {
        const char C = F[I];
        if (C == '\\' && I + 1 < F.size()) {
            const char N = F[I + 1];
            FLiterals.back() += N == 'n' ? '\n' : N == 't' ? '\t' : N;
            Quoted ^= N == '"';
            I += 2;
            continue;
        }
        if (C != '%' || I + 1 == F.size()) {
            FLiterals.back() += C;
            Quoted ^= C == '"';
            ++I;
            continue;
        }
        std::size_t J = I + 1;
        if (F[J] == '%') {
            FLiterals.back() += '%';
            I = J + 1;
            continue;
        }
        while (J < F.size() && F[J] != '\0' && std::strchr("<>!,0123456789", F[J]) != nullptr)
            ++J;
        std::string_view Argument;
        if (J < F.size() && F[J] == '{') {
            const std::size_t Close = F.find('}', J);
            if (Close == std::string_view::npos)
                throw Exception("The log format has an item without its closing brace: " + std::string(F.substr(I)));
            Argument = F.substr(J + 1, Close - J - 1);
            J = Close + 1;
        }
        std::size_t NameLength = J < F.size() && F[J] == '^' ? 3 : 1;
        if (J + NameLength > F.size())
            throw Exception("The log format ends inside an item: " + std::string(F.substr(I)));
        const std::string_view Name = F.substr(J, NameLength);
        const bool Host = ((Name == "v" || Name == "V") && Argument.empty()) || (Name == "i" && SameLetters(Argument, "Host"));
        AnyHost |= Host;
        FItems.push_back({Host, Quoted});
        FLiterals.emplace_back();
        I = J + NameLength;
    }
    return AnyHost;
}

// $name or ${name}, names of letters, digits and "_"; any other "$" is text.
void TLogFormat::ReadNginx(std::string_view F)
{
    FLiterals.assign(1, std::string());
    FItems.assign(1, TItem());
    bool Quoted = false;
    const auto IsNameByte = [](char C) {
        return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || IsDigit(C) || C == '_';
    };
    for (std::size_t I = 0; I < F.size();) {
        std::string_view Name;
        std::size_t Next = I + 1;
        if (F[I] == '$' && I + 1 < F.size() && F[I + 1] == '{') {
            const std::size_t Close = F.find('}', I + 2);
            if (Close != std::string_view::npos) {
                Name = F.substr(I + 2, Close - I - 2);
                Next = Close + 1;
            }
        } else if (F[I] == '$') {
            std::size_t J = I + 1;
            while (J < F.size() && IsNameByte(F[J]))
                ++J;
            Name = F.substr(I + 1, J - I - 1);
            Next = J;
        }
        if (Name.empty()) {
            FLiterals.back() += F[I];
            Quoted ^= F[I] == '"';
            ++I;
            continue;
        }
        const bool Host = SameLetters(Name, "host") || SameLetters(Name, "server_name") || SameLetters(Name, "http_host");
        FItems.push_back({Host, Quoted});
        FLiterals.emplace_back();
        I = Next;
    }
}

// Finds the host item and the column around it. A host item followed by
// ":" and an item (Apache's "%v:%p") is read as one host field with its
// port, up to the literal after the port.
void TLogFormat::Settle()
{
    const std::size_t Count = FItems.size() - 1;
    for (std::size_t I = 1; I <= Count; ++I) {
        if (!FItems[I].Host)
            continue;
        if (FHost != 0)
            ThrowHostItems("more than one");
        FHost = I;
    }
    if (FHost == 0)
        ThrowHostItems("no");
    if (FHost < Count && FLiterals[FHost] == ":") {
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(FHost) + 1);
        FLiterals.erase(FLiterals.begin() + static_cast<std::ptrdiff_t>(FHost));
    }
    for (std::size_t L = FHost; L-- > 0;) {
        const std::size_t Space = FLiterals[L].rfind(' ');
        if (Space != std::string::npos) {
            FHasStart = true;
            FStartLiteral = L;
            FStartOffset = Space;
            break;
        }
    }
    FLast = FHost;
    for (std::size_t L = FHost; L < FLiterals.size(); ++L) {
        const std::size_t Space = FLiterals[L].find(' ');
        if (Space != std::string::npos) {
            FHasEnd = true;
            FEndLiteral = L;
            FEndOffset = Space;
            FLast = L;
            break;
        }
    }
}

// Where the literal after item Item begins in Record, searched from From;
// npos when it does not occur. Inside double quotes a quote behind an odd
// number of backslashes is part of the value.
inline std::size_t TLogFormat::Find(std::string_view Record, std::size_t From, std::size_t Item) const
{
    const std::string& Literal = FLiterals[Item];
    if (Literal.empty())
        return Item + 1 == FLiterals.size() ? Record.size() : From;
    const bool Escapable = FItems[Item].Quoted && Literal.front() == '"';
    const char* const Begin = Record.data();
    const char* const End = Begin + Record.size();
    for (const char* P = Begin + From; static_cast<std::size_t>(End - P) >= Literal.size(); ++P) {
        P = static_cast<const char*>(std::memchr(P, Literal.front(), static_cast<std::size_t>(End - P)));
        if (P == nullptr || static_cast<std::size_t>(End - P) < Literal.size())
            return std::string_view::npos;
        std::size_t Same = 1; // literals are a few bytes: compared here, not by a call
        while (Same < Literal.size() && P[Same] == Literal[Same])
            ++Same;
        if (Same < Literal.size())
            continue;
        const std::size_t At = static_cast<std::size_t>(P - Begin);
        if (!Escapable)
            return At;
        std::size_t Backslashes = 0;
        while (At - Backslashes > From && Record[At - Backslashes - 1] == '\\')
            ++Backslashes;
        if (Backslashes % 2 == 0)
            return At;
    }
    return std::string_view::npos;
}

TDomainField TLogFormat::Locate(std::string_view V) const
{
    if (!V.starts_with(FLiterals[0]))
        return {};
    std::size_t Pos = FLiterals[0].size();
    std::size_t ColumnStart = 0; // 0-based; the space before it, if any, at ColumnStart - 1
    std::size_t ColumnEnd = V.size();
    if (FHasStart && FStartLiteral == 0)
        ColumnStart = FStartOffset + 1;
    std::string_view Host;
    for (std::size_t I = 1; I <= FLast; ++I) {
        const std::size_t At = Find(V, Pos, I);
        if (At == std::string_view::npos)
            return {};
        if (I == FHost)
            Host = V.substr(Pos, At - Pos);
        if (FHasStart && I == FStartLiteral)
            ColumnStart = At + FStartOffset + 1;
        if (FHasEnd && I == FEndLiteral)
            ColumnEnd = At + FEndOffset;
        Pos = std::min(At + FLiterals[I].size(), V.size());
    }
    if (Host.empty())
        return {};
    TDomainField F;
    F.Field = HostDomain(Host);
    F.Found = true;
    if (FHasEnd) { // the column and the space after it
        F.DeleteFrom = static_cast<TPosition>(ColumnStart) + 1;
        F.DeleteCount = static_cast<TPosition>(ColumnEnd - ColumnStart) + 1;
    } else if (FHasStart) { // the last column and the space before it
        F.DeleteFrom = static_cast<TPosition>(ColumnStart);
        F.DeleteCount = static_cast<TPosition>(V.size() - ColumnStart) + 1;
    } else { // the only column
        F.DeleteFrom = 1;
        F.DeleteCount = Length(V);
    }
    return F;
}

bool TRecordLayout::IsProvider(const std::string& Name)
{
    return Name == "1und1" || Name == "hosteurope" || Name == "vhost" || Name == "none";
}

TRecordLayout TRecordLayout::ForProvider(const std::string& Name)
{
    if (Name == "1und1")
        return TRecordLayout(TKind::k1und1);
    if (Name == "hosteurope")
        return TRecordLayout(TKind::kHosteurope);
    if (Name == "vhost")
        return TRecordLayout(TKind::kVhost);
    if (Name == "none")
        return TRecordLayout(TKind::kNone);
    throw Exception("Unknown record layout \"" + Name + "\": use 1und1, hosteurope, vhost or none.");
}

TRecordLayout TRecordLayout::ForFormat(const std::string& FormatOrPreset)
{
    std::string_view Format = FormatOrPreset;
    for (const TPreset& P : Presets)
        if (P.Name == FormatOrPreset)
            Format = P.Format;
    auto Read = std::make_shared<const TLogFormat>(Format);
    if (Read->HostFirst())
        return TRecordLayout(TKind::kVhost);
    TRecordLayout Layout(TKind::kFormat);
    Layout.FFormat = std::move(Read);
    return Layout;
}

TDomainField TRecordLayout::Locate(std::string_view V) const
{
    switch (FKind) {
    case TKind::kNone:
        return {};
    case TKind::kVhost:
#if HAS_WIDE_SCANS
        return ByteScan::WideScans() ? PlaceHostFirstWide(V) : PlaceHostFirstNarrow(V);
#else
        return PlaceHostFirstNarrow(V);
#endif
    case TKind::kFormat:
        return FFormat->Locate(V);
    default:
        break;
    }
    const bool Is1und1 = FKind == TKind::k1und1;
#if HAS_WIDE_SCANS
    return ByteScan::WideScans() ? PlaceFieldWide(V, Is1und1) : PlaceFieldNarrow(V, Is1und1);
#else
    return PlaceFieldNarrow(V, Is1und1);
#endif
}
