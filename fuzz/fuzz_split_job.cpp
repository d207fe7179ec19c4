// The split job over arbitrary log bytes and arbitrary options.
//
// Input layout: five option bytes, the domain, the request domain, then the
// log (or, in one mode, a gzip file as it is):
//   [0] bit 0 filter domain, 1 mix domains, 2 remove domain column,
//       3 strip the request domain, 4 compress the output,
//       5-6 provider: "1und1", "hosteurope", another text, "vhost"
//       7 the log's first line is a log format (or a preset's name) that
//       replaces the provider; an empty one leaves the provider
//   [1] bits 0-1 input: plain, gzip member made here, the bytes taken as a
//       gzip file, two gzip members made here
//       bits 2-3 size told to the job: true size, unknown, 1 byte (32 KiB
//       chunks), true size
//       bit 4 pad the log in front so that the first chunk seam falls
//       inside it; bit 5 store a name and comment in the members made here
//   [2] where the seam falls (bytes into the log), or where the second
//       member begins
//   [3] length of the domain (0-31), [4] length of the request domain (0-31)
//
// Checked on every run that ends normally: output and counters equal those
// of an independent model of the record filters; the records analysed are the
// lines of the log by the line rules; found records are the output's lines;
// the output is lines ending in CR LF, none longer than the longest input
// line; with both filters off it is exactly the non-empty lines with CR LF;
// otherwise each output line comes from one input line, in order, by
// deleting as many runs of bytes as the options allow.
#include "CompressionKind.h"
#include "Exceptions.h"
#include "FuzzGZip.h"
#include "MemoryStream.h"
#include "PreprocessLog.h"
#include "WildMatch.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* What, const std::string& Detail = {})
{
    std::fprintf(stderr, "fuzz_split_job: %s %s\n", What, Detail.c_str());
    std::abort();
}

// Lines end at CR, LF or CR LF; LF CR is two breaks; a break at the very end
// opens no further line.
std::vector<std::string_view> SplitLines(std::string_view Text)
{
    std::vector<std::string_view> Lines;
    std::size_t Start = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '\r' && Text[I] != '\n')
            continue;
        Lines.push_back(Text.substr(Start, I - Start));
        if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n')
            ++I;
        Start = I + 1;
    }
    if (Start < Text.size())
        Lines.push_back(Text.substr(Start));
    return Lines;
}

// One gzip member of Data, made by zlib.
std::string GZip(std::string_view Data, bool WithName)
{
    std::string Out;
    if (const char* Failed = GZipMember(Data, Z_BEST_SPEED, WithName, Out))
        Fail(Failed);
    return Out;
}

// Every gzip member of Bytes, one after another, while the bytes after a
// member (and the zero bytes of padding) begin with the gzip magic; anything
// else after a member ends the data, and Rest holds it when it is not all
// zeros. False when a member is damaged or cut short.
bool GunzipAll(std::string_view Bytes, std::string& Data, std::string_view& Rest)
{
    Rest = {};
    z_stream Z{};
    if (inflateInit2(&Z, 16 + MAX_WBITS) != Z_OK)
        Fail("inflateInit2");
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Bytes.data()));
    Z.avail_in = static_cast<uInt>(Bytes.size());
    unsigned char Out[16384];
    bool Ok = false;
    for (;;) {
        Z.next_out = Out;
        Z.avail_out = sizeof Out;
        const int R = inflate(&Z, Z_NO_FLUSH);
        Data.append(reinterpret_cast<char*>(Out), sizeof Out - Z.avail_out);
        if (R == Z_OK)
            continue;
        if (R != Z_STREAM_END)
            break;
        // Zero bytes after a member are padding.
        std::size_t Zeros = 0;
        while (Zeros < Z.avail_in && Z.next_in[Zeros] == 0)
            ++Zeros;
        if (Z.avail_in - Zeros >= 2 && Z.next_in[Zeros] == 0x1F && Z.next_in[Zeros + 1] == 0x8B) {
            Z.next_in += Zeros;
            Z.avail_in -= static_cast<uInt>(Zeros);
            inflateReset(&Z);
            continue;
        }
        Rest = std::string_view(reinterpret_cast<const char*>(Z.next_in) + Zeros, Z.avail_in - Zeros);
        Ok = true;
        break;
    }
    inflateEnd(&Z);
    return Ok;
}

// Whether Out is In with at most Runs runs of bytes deleted. Exact for 0 and
// 1; for more, only that Out is a subsequence of In.
bool IsShortenedFrom(std::string_view Out, std::string_view In, int Runs)
{
    if (Out.size() > In.size())
        return false;
    if (Runs == 0)
        return Out == In;
    if (Runs == 1) {
        std::size_t Prefix = 0;
        while (Prefix < Out.size() && Out[Prefix] == In[Prefix])
            ++Prefix;
        std::size_t Suffix = 0;
        while (Suffix < Out.size() - Prefix && Out[Out.size() - 1 - Suffix] == In[In.size() - 1 - Suffix])
            ++Suffix;
        return Prefix + Suffix == Out.size();
    }
    std::size_t J = 0;
    for (std::size_t I = 0; I < In.size() && J < Out.size(); ++I)
        if (In[I] == Out[J])
            ++J;
    return J == Out.size();
}

// Gives the log a front of real-looking records so that the first 32 KiB
// seam falls Offset bytes into it.
std::string PadInFront(std::string_view Log, std::size_t Offset)
{
    static const std::string_view Record =
        "192.0.2.7 - - [16/Dec/2026:10:00:00 +0100] \"GET /index.html HTTP/1.1\" 200 512 "
        "www.example.com \"-\" \"curl/8.5.0\"\n";
    const std::size_t FrontLength = 32768 - std::min<std::size_t>(Offset, Log.size());
    std::string Text;
    Text.reserve(FrontLength + Log.size());
    while (Text.size() < FrontLength)
        Text.append(Record.substr(0, std::min(Record.size(), FrontLength - Text.size())));
    Text.append(Log);
    return Text;
}

// An independent model of the record filters, written from the position
// rules with 1-based positions and 0 for "not found".
namespace Model {

using TPos = std::int64_t;

TPos Len(const std::string& S)
{
    return static_cast<TPos>(S.size());
}

TPos PosFrom(const std::string& Sub, const std::string& S, TPos Start)
{
    if (Start < 1 || Start > Len(S) - Len(Sub) + 1)
        return 0;
    for (TPos I = Start; I <= Len(S) - Len(Sub) + 1; ++I)
        if (S.compare(static_cast<std::size_t>(I - 1), Sub.size(), Sub) == 0)
            return I;
    return 0;
}

std::string Copy(const std::string& S, TPos Index, TPos Count)
{
    if (S.empty() || Index > Len(S) || Count < 0)
        return {};
    if (Index < 1)
        Index = 1;
    return S.substr(static_cast<std::size_t>(Index - 1), static_cast<std::size_t>(std::min(Count, Len(S) - Index + 1)));
}

void Delete(std::string& S, TPos Index, TPos Count)
{
    if (S.empty() || Index < 1 || Index > Len(S) || Count <= 0)
        return;
    S.erase(static_cast<std::size_t>(Index - 1), static_cast<std::size_t>(Count));
}

bool Matches(const std::string& Text, const std::string& Pattern)
{
    return WildcardMatch(Text, Pattern);
}

// The domain in a host field: no ":digits" port, brackets kept, a field
// with several colons and no brackets whole.
std::string HostDomain(const std::string& Field)
{
    const auto Digits = [](const std::string& S) {
        return !S.empty() && S.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!Field.empty() && Field[0] == '[') {
        const std::size_t Close = Field.find(']');
        if (Close == std::string::npos || Close + 1 == Field.size())
            return Field;
        return Field[Close + 1] == ':' && Digits(Field.substr(Close + 2)) ? Field.substr(0, Close + 1) : Field;
    }
    if (std::count(Field.begin(), Field.end(), ':') != 1)
        return Field;
    const std::size_t Colon = Field.find(':');
    return Digits(Field.substr(Colon + 1)) ? Field.substr(0, Colon) : Field;
}

// Where a record's host column lies, or nothing.
struct THostColumn {
    bool Found = false;
    std::string Domain;
    std::size_t From = 0, Count = 0; // 0-based: what removing the column deletes
};

// The vhost layout: the first field.
THostColumn HostFirst(const std::string& L)
{
    const std::size_t Space = L.find(' ');
    if (Space == std::string::npos || Space == 0)
        return {};
    return {true, HostDomain(L.substr(0, Space)), 0, Space + 1};
}

// A log format as a row of parts: texts and items (Item true), each item
// knowing whether it is the host and whether it stands inside quotes.
struct TPart {
    bool Item = false;
    std::string Text;
    bool Host = false, Quoted = false;
};

// Reads Format as Apache's or, when that finds no host item, nginx's;
// returns the parts or sets Error to the message the job must give.
std::vector<TPart> ReadFormat(std::string Format, std::string& Error)
{
    if (Format == "vhost_combined")
        Format = "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"";
    else if (Format == "combined_host_last")
        Format = "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
                 "\"$http_referer\" \"$http_user_agent\" \"$host\"";
    const auto Lower = [](std::string S) {
        for (char& C : S)
            if (C >= 'A' && C <= 'Z')
                C = static_cast<char>(C + 32);
        return S;
    };
    const auto Text = [](std::vector<TPart>& Parts, char C) {
        if (Parts.empty() || Parts.back().Item)
            Parts.push_back({});
        Parts.back().Text += C;
    };
    const auto QuotesBefore = [](const std::vector<TPart>& Parts) {
        std::size_t N = 0;
        for (const TPart& P : Parts)
            if (!P.Item)
                N += static_cast<std::size_t>(std::count(P.Text.begin(), P.Text.end(), '"'));
        return N % 2 == 1;
    };
    std::vector<TPart> Apache;
    int ApacheHosts = 0;
    for (std::size_t I = 0; I < Format.size(); ++I) {
        const char C = Format[I];
        if (C == '\\' && I + 1 < Format.size()) {
            ++I;
            Text(Apache, Format[I] == 'n' ? '\n' : Format[I] == 't' ? '\t' : Format[I]);
        } else if (C != '%' || I + 1 == Format.size()) {
            Text(Apache, C);
        } else if (Format[I + 1] == '%') {
            Text(Apache, '%');
            ++I;
        } else {
            std::size_t J = I + 1;
            while (J < Format.size() && std::string_view("<>!,0123456789").find(Format[J]) != std::string_view::npos)
                ++J;
            std::string Argument;
            bool Braced = false;
            if (J < Format.size() && Format[J] == '{') {
                const std::size_t Close = Format.find('}', J);
                if (Close == std::string::npos) {
                    Error = "The log format has an item without its closing brace: " + Format.substr(I);
                    return {};
                }
                Argument = Format.substr(J + 1, Close - J - 1);
                Braced = true;
                J = Close + 1;
            }
            const std::size_t Width = J < Format.size() && Format[J] == '^' ? 3 : 1;
            if (J + Width > Format.size()) {
                Error = "The log format ends inside an item: " + Format.substr(I);
                return {};
            }
            const std::string Name = Format.substr(J, Width);
            TPart P{true, {}, false, QuotesBefore(Apache)};
            P.Host = ((Name == "v" || Name == "V") && Argument.empty()) || (Name == "i" && Braced && Lower(Argument) == "host");
            ApacheHosts += P.Host;
            Apache.push_back(P);
            I = J + Width - 1;
        }
    }
    std::vector<TPart> Parts = Apache;
    int Hosts = ApacheHosts;
    if (ApacheHosts == 0) {
        Parts.clear();
        Hosts = 0;
        for (std::size_t I = 0; I < Format.size(); ++I) {
            std::string Name;
            std::size_t End = I;
            if (Format[I] == '$' && I + 1 < Format.size() && Format[I + 1] == '{' &&
                Format.find('}', I + 2) != std::string::npos) {
                End = Format.find('}', I + 2);
                Name = Format.substr(I + 2, End - I - 2);
            } else if (Format[I] == '$') {
                End = I;
                while (End + 1 < Format.size() && (std::isalnum(static_cast<unsigned char>(Format[End + 1])) || Format[End + 1] == '_'))
                    ++End;
                Name = Format.substr(I + 1, End - I);
            }
            if (Name.empty()) {
                Text(Parts, Format[I]);
                continue;
            }
            TPart P{true, {}, false, QuotesBefore(Parts)};
            const std::string N = Lower(Name);
            P.Host = N == "host" || N == "server_name" || N == "http_host";
            Hosts += P.Host;
            Parts.push_back(P);
            I = End;
        }
    }
    if (Hosts != 1) {
        Error = std::string("The log format holds ") + (Hosts == 0 ? "no" : "more than one") +
                " host item; it needs exactly one of %v, %V or %{Host}i (Apache), $host, $server_name or "
                "$http_host (nginx).";
        return {};
    }
    // "host:item" is one host field with its port.
    for (std::size_t I = 0; I + 2 < Parts.size(); ++I)
        if (Parts[I].Host && !Parts[I + 1].Item && Parts[I + 1].Text == ":" && Parts[I + 2].Item) {
            Parts.erase(Parts.begin() + static_cast<std::ptrdiff_t>(I) + 1, Parts.begin() + static_cast<std::ptrdiff_t>(I) + 3);
            break;
        }
    return Parts;
}

// Walks the record part by part up to the end of the host column.
THostColumn ByFormat(const std::vector<TPart>& Parts, const std::string& L)
{
    std::vector<std::size_t> At(Parts.size(), 0); // where each part begins in L
    std::size_t Pos = 0;
    std::size_t Host = 0;
    while (!Parts[Host].Host)
        ++Host;
    // The column: the last space of a text before the host, the first of a
    // text after it.
    std::size_t StartPart = Parts.size(), EndPart = Parts.size();
    for (std::size_t I = 0; I < Host; ++I)
        if (!Parts[I].Item && Parts[I].Text.find(' ') != std::string::npos)
            StartPart = I;
    for (std::size_t I = Parts.size(); I-- > Host + 1;)
        if (!Parts[I].Item && Parts[I].Text.find(' ') != std::string::npos)
            EndPart = I;
    const std::size_t Last = EndPart < Parts.size() ? EndPart : std::min(Host + 1, Parts.size() - 1);
    for (std::size_t I = 0; I <= Last; ++I) {
        At[I] = Pos;
        if (!Parts[I].Item) {
            if (L.compare(Pos, Parts[I].Text.size(), Parts[I].Text) != 0)
                return {};
            Pos += Parts[I].Text.size();
            continue;
        }
        if (I + 1 == Parts.size()) {
            Pos = L.size();
            continue;
        }
        if (Parts[I + 1].Item)
            continue; // runs up to the empty text before the next item
        const std::string& Next = Parts[I + 1].Text;
        std::size_t Hit = Pos;
        for (;; ++Hit) {
            Hit = L.find(Next, Hit);
            if (Hit == std::string::npos)
                return {};
            std::size_t Backslashes = 0;
            while (Parts[I].Quoted && Next[0] == '"' && Hit - Backslashes > Pos && L[Hit - Backslashes - 1] == '\\')
                ++Backslashes;
            if (Backslashes % 2 == 0)
                break;
        }
        Pos = Hit;
    }
    const std::size_t HostEnd = Host + 1 < Parts.size() ? At[Host + 1] : L.size();
    if (HostEnd == At[Host])
        return {};
    THostColumn C{true, HostDomain(L.substr(At[Host], HostEnd - At[Host])), 0, 0};
    const std::size_t Start =
        StartPart < Parts.size() ? At[StartPart] + Parts[StartPart].Text.rfind(' ') + 1 : 0;
    if (EndPart < Parts.size()) {
        C.From = Start;
        C.Count = At[EndPart] + Parts[EndPart].Text.find(' ') + 1 - Start;
    } else if (StartPart < Parts.size()) {
        C.From = Start - 1;
        C.Count = L.size() - C.From;
    } else {
        C.From = 0;
        C.Count = L.size();
    }
    return C;
}

struct TJob {
    std::vector<TPart> Format; // when not empty, the layout
    std::string Provider, Domain, AltDomain, RequestDomain;
    bool FilterDomain = false, MixDomains = false, RemoveDomain = false, RemoveDomainInRequest = false;
    std::int64_t Analysed = 0, Found = 0, Removed = 0;
    std::string Output;

    // False when the request domain is empty once normalised.
    bool Prepare(const std::string& ADomain)
    {
        if (FilterDomain) {
            Domain = ADomain;
            if (!MixDomains)
                AltDomain.clear();
            else if (Copy(Domain, 1, 4) == "www.")
                AltDomain = Copy(Domain, 5, Len(Domain));
            else
                AltDomain = "www." + Domain;
        }
        if (RemoveDomainInRequest) {
            if (Copy(RequestDomain, 1, 7) == "http://")
                Delete(RequestDomain, 1, 7);
            if (Copy(RequestDomain, 1, 4) == "www.")
                Delete(RequestDomain, 1, 4);
            if (RequestDomain.empty())
                return false;
            if (RequestDomain.back() == '/')
                Delete(RequestDomain, Len(RequestDomain), 1);
            if (RequestDomain.empty())
                return false;
        }
        return true;
    }

    std::string Filter(std::string L) const
    {
        if (!Format.empty() || Provider == "vhost") {
            const THostColumn C = Format.empty() ? HostFirst(L) : ByFormat(Format, L);
            const std::string Field = C.Domain.substr(0, std::min<std::size_t>(C.Domain.size(), 255));
            if (!C.Found || (!Matches(Field, Domain) && !Matches(Field, AltDomain)))
                return {};
            if (RemoveDomain)
                L.erase(C.From, C.Count);
            return L;
        }
        const TPos P1 = PosFrom("\" ", L, 1);
        const TPos P2 = PosFrom(" ", L, P1 + 2);
        const TPos P3 = PosFrom(" ", L, P2 + 1);
        const TPos P4 = PosFrom(" ", L, P3 + 1);
        if (Provider == "1und1") {
            const std::string Field = Copy(L, P3 + 1, P4 - P3 - 1).substr(0, 255);
            if (!Matches(Field, Domain) && !Matches(Field, AltDomain))
                return {};
            if (RemoveDomain)
                Delete(L, P3 + 1, P4 - P3);
        } else if (Provider == "hosteurope") {
            const TPos P5 = PosFrom("\" \"", L, P4 + 1);
            const std::string Field = Copy(L, P5 + 3, Len(L) - P5 - 3).substr(0, 255);
            if (!Matches(Field, Domain) && !Matches(Field, AltDomain))
                return {};
            if (RemoveDomain)
                Delete(L, P5 + 1, Len(L) - P5);
        }
        return L;
    }

    std::string Strip(std::string L)
    {
        const TPos P = PosFrom("] \"", L, 1);
        const TPos Q = PosFrom(" ", L, P + 3);
        const TPos S = Q + 1;
        if (Matches(Copy(L, S, 7), "http://"))
            Delete(L, S, 7);
        if (Matches(Copy(L, S, 4), "www."))
            Delete(L, S, 4);
        if (Matches(Copy(L, S, Len(RequestDomain)), RequestDomain)) {
            Delete(L, S, Len(RequestDomain));
            ++Removed;
        }
        return L;
    }

    void Run(const std::vector<std::string_view>& Lines)
    {
        std::size_t Count = Lines.size();
        if (Count > 0 && Lines.back().empty())
            --Count; // an empty last line is no record
        for (std::size_t I = 0; I < Count; ++I) {
            ++Analysed;
            std::string L(Lines[I]);
            if (FilterDomain)
                L = Filter(L);
            if (L.empty())
                continue;
            if (RemoveDomainInRequest)
                L = Strip(L);
            ++Found;
            Output.append(L).append("\r\n");
        }
    }
};

} // namespace Model

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 5)
        return 0;
    const std::uint8_t Options = Data[0];
    const std::uint8_t Mode = Data[1];
    const std::uint8_t Offset = Data[2];
    std::string_view Rest(reinterpret_cast<const char*>(Data) + 5, Size - 5);
    const std::string Domain(Rest.substr(0, std::min<std::size_t>(Data[3] & 31u, Rest.size())));
    Rest.remove_prefix(Domain.size());
    const std::string RequestDomain(Rest.substr(0, std::min<std::size_t>(Data[4] & 31u, Rest.size())));
    Rest.remove_prefix(RequestDomain.size());

    TPreprocessLog Job;
    Job.FFilterDomain = Options & 0x01;
    Job.FMixDomains = Options & 0x02;
    Job.FRemoveDomain = Options & 0x04;
    Job.FRemoveDomainInRequest = Options & 0x08;
    Job.FCompressOutput = Options & 0x10;
    static const char* const Providers[] = {"1und1", "hosteurope", "apache", "vhost"};
    Job.FProvider = Providers[(Options >> 5) & 3];
    Job.FRequestDomain = RequestDomain;

    Model::TJob Expected;
    Expected.Provider = Job.FProvider;
    std::string FormatError;
    if (Options & 0x80) {
        const std::size_t Break = Rest.find('\n');
        Job.FLogFormat = std::string(Rest.substr(0, Break));
        Rest.remove_prefix(Break == std::string_view::npos ? Rest.size() : Break + 1);
        if (!Job.FLogFormat.empty())
            Expected.Format = Model::ReadFormat(Job.FLogFormat, FormatError);
    }
    Expected.RequestDomain = RequestDomain;
    Expected.FilterDomain = Job.FFilterDomain;
    Expected.MixDomains = Job.FMixDomains;
    Expected.RemoveDomain = Job.FRemoveDomain;
    Expected.RemoveDomainInRequest = Job.FRemoveDomainInRequest;
    const bool Runnable = Expected.Prepare(Domain);

    const int InputKind = Mode & 3;
    const bool WithName = Mode & 0x20;
    std::string Log(Rest);
    if ((Mode & 0x10) && InputKind != 2)
        Log = PadInFront(Log, Offset);

    std::string Stored; // the input as the job reads it
    switch (InputKind) {
    case 0: Stored = Log; break;
    case 1: Stored = GZip(Log, WithName); break;
    case 2: Stored = Log; break;
    case 3: {
        const std::size_t Cut = std::min<std::size_t>(Offset, Log.size());
        Stored = GZip(std::string_view(Log).substr(0, Cut), WithName) + GZip(std::string_view(Log).substr(Cut), false);
        break;
    }
    }

    std::int64_t InputSize = static_cast<std::int64_t>(Stored.size());
    switch ((Mode >> 2) & 3) {
    case 1: InputSize = -1; break;
    case 2: InputSize = 1; break;
    default: break;
    }

    // Bytes taken as a compressed file are gzip unless they begin as
    // another kind, which the model does not decode.
    if (InputKind == 2 && CompressionOf(Stored.data(), Stored.size()) != TCompression::None &&
        CompressionOf(Stored.data(), Stored.size()) != TCompression::GZip)
        return 0;

    TMemoryStream In(Stored);
    TMemoryStream Out;
    try {
        Job.Run(In, InputKind != 0, InputSize, Out, Domain);
    } catch (const Exception& E) {
        // The bytes taken as a gzip file may be anything. Everything else
        // the job reads is sound; the only failure allowed then is a
        // request domain that is empty once normalised.
        if (InputKind == 2)
            return 0;
        if (!Runnable && E.Message() == "Range check error")
            return 0;
        if (!FormatError.empty() && E.Message() == FormatError)
            return 0;
        Fail("unexpected failure:", E.Message() + " (expected: " + FormatError + ")");
    }

    if (!Runnable)
        Fail("the run went on with an empty request domain");
    if (!FormatError.empty())
        Fail("the run went on with a bad log format:", FormatError);

    // The text the job should have split.
    std::string Content;
    if (InputKind == 2) {
        std::string_view Rest;
        if (!GunzipAll(Stored, Content, Rest))
            Fail("the job accepted a gzip file zlib refuses");
        // Bytes after the last member are damage, unless they begin a member
        // of another kind, which the model does not decode.
        if (!Rest.empty() && CompressionOf(Rest.data(), Rest.size()) == TCompression::None)
            Fail("the job accepted bytes after the last member that are no padding");
        if (!Rest.empty())
            return 0;
    } else {
        Content = Log;
    }

    std::string Written = Out.Data();
    if (Job.FCompressOutput) {
        std::string Plain;
        std::string_view Rest;
        if (!GunzipAll(Written, Plain, Rest) || !Rest.empty())
            Fail("the output is not one whole gzip member");
        Written = Plain;
    }

    const std::vector<std::string_view> Lines = SplitLines(Content);
    std::int64_t Analysed = static_cast<std::int64_t>(Lines.size());
    if (!Lines.empty() && Lines.back().empty())
        --Analysed; // an empty last line is no record
    std::vector<std::string_view> NonEmpty;
    std::size_t Longest = 0;
    for (std::string_view L : Lines) {
        Longest = std::max(Longest, L.size());
        if (!L.empty())
            NonEmpty.push_back(L);
    }

    Expected.Run(Lines);
    if (Job.FAnalysedRecords != Expected.Analysed || Job.FFoundRecords != Expected.Found ||
        Job.FRemovedDomains != Expected.Removed)
        Fail("counters differ from the model's:",
             std::to_string(Job.FAnalysedRecords) + "/" + std::to_string(Job.FFoundRecords) + "/" +
                 std::to_string(Job.FRemovedDomains) + " vs " + std::to_string(Expected.Analysed) + "/" +
                 std::to_string(Expected.Found) + "/" + std::to_string(Expected.Removed));
    if (Written != Expected.Output)
        Fail("output differs from the model's");

    if (Job.FAnalysedRecords != Analysed)
        Fail("analysed records differ from the lines of the log:",
             std::to_string(Job.FAnalysedRecords) + " vs " + std::to_string(Analysed));
    if (Job.FFoundRecords > Job.FAnalysedRecords)
        Fail("more records found than analysed");
    if (Job.FRemovedDomains < 0 || Job.FRemovedDomains > Job.FFoundRecords ||
        (!Job.FRemoveDomainInRequest && Job.FRemovedDomains != 0))
        Fail("removed domains out of range");

    // The output: lines each ended by CR LF, no other break bytes.
    std::vector<std::string_view> OutLines;
    std::string_view W = Written;
    while (!W.empty()) {
        const std::size_t End = W.find("\r\n");
        if (End == std::string_view::npos)
            Fail("output does not end with CR LF");
        const std::string_view Line = W.substr(0, End);
        if (Line.find_first_of("\r\n") != std::string_view::npos)
            Fail("a break byte inside an output line");
        if (Line.size() > Longest)
            Fail("an output line is longer than every input line");
        OutLines.push_back(Line);
        W.remove_prefix(End + 2);
    }
    if (static_cast<std::int64_t>(OutLines.size()) != Job.FFoundRecords)
        Fail("found records differ from the lines written");

    if (!Job.FFilterDomain && !Job.FRemoveDomainInRequest) {
        std::string Expected;
        for (std::string_view L : NonEmpty)
            Expected.append(L).append("\r\n");
        if (Written != Expected)
            Fail("with both filters off the output is not the non-empty lines");
        return 0;
    }

    // Each output line is an input line, in order, with runs deleted: the
    // domain column (one run) and the start of the request target (one run).
    const int Runs = (Job.FFilterDomain && Job.FRemoveDomain ? 1 : 0) + (Job.FRemoveDomainInRequest ? 1 : 0);
    if (!Job.FFilterDomain && OutLines.size() != NonEmpty.size())
        Fail("without the domain filter a record was dropped");
    std::size_t I = 0;
    for (std::string_view O : OutLines) {
        while (I < NonEmpty.size() && !IsShortenedFrom(O, NonEmpty[I], Runs)) {
            if (!Job.FFilterDomain)
                Fail("an output line does not come from its input line");
            ++I;
        }
        if (I == NonEmpty.size())
            Fail("an output line comes from no input line");
        ++I;
    }
    return 0;
}
