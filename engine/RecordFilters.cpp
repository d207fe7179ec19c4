// The record filters of the split job: which records belong to the domain,
// and how kept records are rewritten.
//
// Records are not parsed. The domain field is found by position rules over
// the combined access-log layout, so every line, well formed or not, goes
// through the same steps:
//   1und1       ... "GET /x HTTP/1.1" 200 512 www.example.com "referrer" "agent"
//   hosteurope  ... "GET /x HTTP/1.1" 200 512 "referrer" "agent" "www.example.com"
#include "PreprocessLog.h"

#include "ByteString.h"
#include "Exceptions.h"

namespace {

// Quote-space: the end of the quoted request line.
constexpr std::string_view Q = "\" ";
// Bracket-space-quote: the end of the time stamp, the start of the request line.
constexpr std::string_view B = "] \"";
// Quote-space-quote: the seam between two quoted fields.
constexpr std::string_view S = "\" \"";

// Domain fields are compared on their first 255 bytes only.
constexpr std::size_t MaxFieldLength = 255;

const TWildcardPattern HttpPrefix("http://");
const TWildcardPattern WwwPrefix("www.");

std::string_view CutField(std::string_view Field)
{
    return Field.substr(0, std::min(Field.size(), MaxFieldLength));
}

bool StartsWith(const std::string& Text, std::string_view Prefix)
{
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

} // namespace

// The domain and its www. twin, which is kept too when domains are mixed.
void TPreprocessLog::PrepareDomainPatterns(const std::string& Domain)
{
    FDomain = Domain;
    if (!FMixDomains)
        FAltDomain.clear(); // an empty pattern matches only an empty field
    else if (StartsWith(FDomain, "www."))
        FAltDomain = FDomain.substr(4);
    else
        FAltDomain = "www." + FDomain;
    FDomainPattern = TWildcardPattern(FDomain);
    FAltDomainPattern = TWildcardPattern(FAltDomain);
}

// "http://www.example.com/" is used as "example.com". A domain that is empty
// by then would strip nothing and count every record, so it is refused
// before any file is touched.
void TPreprocessLog::NormalizeRequestDomain()
{
    if (StartsWith(FRequestDomain, "http://"))
        FRequestDomain.erase(0, 7);
    if (StartsWith(FRequestDomain, "www."))
        FRequestDomain.erase(0, 4);
    if (FRequestDomain.empty())
        throw ERangeError();
    if (FRequestDomain.back() == '/')
        FRequestDomain.pop_back();
    if (FRequestDomain.empty())
        throw ERangeError();
    FRequestDomainPattern = TWildcardPattern(FRequestDomain);
}

TByteSpan TPreprocessLog::FilterRecord(std::size_t Index)
{
    TByteSpan& L = FLines[Index];
    const std::string_view V = L.View();
    const TPosition P1 = Pos(Q, V);                // end of the request line
    const TPosition P2 = PosFrom(" ", V, P1 + 2);  // after the status code
    const TPosition P3 = PosFrom(" ", V, P2 + 1);  // after the byte count
    const TPosition P4 = PosFrom(" ", V, P3 + 1);  // the next space

    if (FProvider == "1und1") {
        const std::string_view Field = CutField(Copy(V, P3 + 1, P4 - P3 - 1));
        if (FDomainPattern.Matches(Field) || FAltDomainPattern.Matches(Field)) {
            if (FRemoveDomain)
                Delete(L, P3 + 1, P4 - P3); // the field and the space after it
        } else {
            L.Length = 0;
        }
    } else if (FProvider == "hosteurope") {
        const TPosition P5 = PosFrom(S, V, P4 + 1); // before the quoted domain
        const std::string_view Field = CutField(Copy(V, P5 + 3, Length(V) - P5 - 3));
        if (FDomainPattern.Matches(Field) || FAltDomainPattern.Matches(Field)) {
            if (FRemoveDomain)
                Delete(L, P5 + 1, Length(V) - P5); // from the seam's space to the end
        } else {
            L.Length = 0;
        }
    }
    return L;
}

// Removes a leading http://, a leading www. and the request domain from the
// request target, counting the records that lose the domain.
TByteSpan TPreprocessLog::StripRequestDomain(std::size_t Index)
{
    TByteSpan& L = FLines[Index];
    const TPosition P = Pos(B, L.View());
    const TPosition Target = PosFrom(" ", L.View(), P + 3) + 1; // after the method

    if (HttpPrefix.Matches(Copy(L.View(), Target, 7)))
        Delete(L, Target, 7);
    if (WwwPrefix.Matches(Copy(L.View(), Target, 4)))
        Delete(L, Target, 4);
    const TPosition DomainLength = Length(FRequestDomain);
    if (FRequestDomainPattern.Matches(Copy(L.View(), Target, DomainLength))) {
        Delete(L, Target, DomainLength);
        ++FRemovedDomains;
    }
    return L;
}
