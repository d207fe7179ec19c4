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

// Where a record's host column and request item lie.
struct THostColumn {
    bool Found = false; // the record names a host
    std::string Domain;
    std::size_t From = 0, Count = 0; // 0-based: what removing the column deletes
    bool HasRequest = false;
    std::size_t RequestFrom = 0, RequestCount = 0;
};

// The vhost layout's host: the first field. An empty one, "-" or only a
// port names no host.
THostColumn HostFirst(const std::string& L)
{
    const std::size_t Space = L.find(' ');
    if (Space == std::string::npos)
        return {};
    THostColumn C;
    C.Domain = HostDomain(L.substr(0, Space));
    C.Found = !C.Domain.empty() && C.Domain != "-";
    C.Count = Space + 1;
    return C;
}

// A log format: Texts[I] stands before Items[I], and one more text after
// the last. An item knows how its value ends: 'w' at the next text, 's' a
// stamp at the next text after Spaces runs of spaces, 'l' a list at the next
// text outside its ", " joints, 'f' free text; and what it is: 'h' host,
// 'p' port, 'r' request, 't' time, 'o' other. A time item that reads as a
// date and time has a Form: 'b' Apache's %t, "[DD/Mon/YYYY:HH:MM:SS +HHMM]",
// 'c' the same without brackets, 'i' ISO 8601; it is exactly that long, and
// the item before it ends only where its text, the stamp and the stamp's
// text follow.
struct TItem {
    std::string Text;
    char Shape = 'w';
    char Role = 'o';
    int Spaces = 0;
    char Form = 0;
};

struct TFormat {
    std::vector<std::string> Texts;
    std::vector<TItem> Items;
    std::size_t Host = 0;
    std::size_t Request = std::string::npos;
    std::size_t Time = std::string::npos; // the first readable time item
    bool HostFirst = false; // the host is read by the vhost rule, the other items from the first space on
};

std::string LowerText(std::string S)
{
    for (char& C : S)
        if (C >= 'A' && C <= 'Z')
            C = static_cast<char>(C + 32);
    return S;
}

char HeaderShape(std::string Name)
{
    Name = LowerText(Name);
    std::replace(Name.begin(), Name.end(), '_', '-');
    if (Name.rfind("x-forwarded-", 0) == 0 || Name == "forwarded")
        return 'l';
    if (Name == "x-real-ip" || Name == "x-request-id" || Name == "content-length")
        return 'w';
    return 'f';
}

int StrftimeRuns(const std::string& F)
{
    std::string X;
    for (std::size_t I = 0; I < F.size(); ++I) {
        if (F[I] != '%' || I + 1 == F.size()) {
            X += F[I];
            continue;
        }
        const char C = F[++I];
        X += C == 'c' ? "a b e H Y" : C == 'r' ? "I p" : C == 'n' ? "\n" : C == 't' ? "\t" : "x";
    }
    int Runs = 0;
    for (std::size_t I = 0; I < X.size(); ++I)
        Runs += X[I] == ' ' && (I == 0 || X[I - 1] != ' ');
    return Runs;
}

TItem Apache(const std::string& Name, std::string Arg)
{
    TItem It;
    if (Name.size() == 3)
        It.Shape = 'f';
    else if ((Name == "v" || Name == "V") && Arg.empty())
        It.Role = 'h';
    else if (Name == "i" && LowerText(Arg) == "host")
        It.Role = 'h';
    else if (Name == "i" || Name == "o")
        It.Shape = HeaderShape(Arg);
    else if (Name == "p")
        It.Role = 'p';
    else if (Name == "r")
        It.Role = 'r', It.Shape = 'f';
    else if (Name == "f" || Name == "U" || Name == "u" || Name == "C")
        It.Shape = 'f';
    else if (Name == "t") {
        It.Role = 't';
        if (Arg.rfind("begin:", 0) == 0)
            Arg.erase(0, 6);
        if (Arg.rfind("end:", 0) == 0)
            Arg.erase(0, 4);
        if (Arg.empty())
            It.Shape = 's', It.Spaces = 1;
        else if (Arg != "sec" && Arg != "msec" && Arg != "usec" && Arg != "msec_frac" && Arg != "usec_frac")
            It.Shape = 's', It.Spaces = StrftimeRuns(Arg);
        It.Form = Arg.empty()                            ? 'b'
                  : Arg == "%d/%b/%Y:%H:%M:%S %z"        ? 'c'
                  : Arg == "%Y-%m-%dT%H:%M:%S%z" || Arg == "%FT%T%z" ? 'i'
                                                                     : 0;
    }
    return It;
}

TItem Nginx(const std::string& Name)
{
    TItem It;
    const std::string N = LowerText(Name);
    const auto Starts = [&N](const char* P) { return N.rfind(P, 0) == 0; };
    if (N == "host" || N == "http_host" || N == "server_name")
        It.Role = 'h';
    else if (N == "server_port")
        It.Role = 'p';
    else if (N == "request")
        It.Role = 'r', It.Shape = 'f';
    else if (N == "time_local")
        It.Shape = 's', It.Spaces = 1, It.Role = 't', It.Form = 'c';
    else if (N == "time_iso8601")
        It.Shape = 's', It.Role = 't', It.Form = 'i';
    else if (Starts("http_"))
        It.Shape = HeaderShape(N.substr(5));
    else if (Starts("sent_http_"))
        It.Shape = HeaderShape(N.substr(10));
    else if (Starts("upstream_http_") || Starts("upstream_trailer_") || Starts("sent_trailer_"))
        It.Shape = 'f';
    else if (Starts("upstream_") || N == "proxy_add_x_forwarded_for")
        It.Shape = 'l';
    else if (N == "uri" || N == "document_uri" || N == "request_body" || N == "request_filename" ||
             N == "remote_user" || Starts("cookie_"))
        It.Shape = 'f';
    return It;
}

std::string Unescaped(const std::string& F, bool Nginx)
{
    std::string Out;
    for (std::size_t I = 0; I < F.size(); ++I) {
        const char N = I + 1 < F.size() ? F[I + 1] : '\0';
        if (F[I] == '\\' && (N == '\\' || N == '"' || (Nginx && N == '\''))) {
            Out += N;
            ++I;
        } else if (F[I] == '\\' && (N == 'n' || N == 't' || N == 'r')) {
            Out += N == 'n' ? '\n' : N == 't' ? '\t' : '\r';
            ++I;
        } else {
            Out += F[I];
        }
    }
    return Out;
}

bool NameByte(char C)
{
    return std::isalnum(static_cast<unsigned char>(C)) || C == '_';
}

// The Apache item at I: its length, or 0 with Error set.
std::size_t ApacheAt(const std::string& F, std::size_t I, std::string& Name, std::string& Arg, std::string& Error)
{
    std::size_t J = I + 1;
    while (J < F.size() && std::string_view("<>!,0123456789").find(F[J]) != std::string_view::npos)
        ++J;
    Arg.clear();
    if (J < F.size() && F[J] == '{') {
        const std::size_t Close = F.find('}', J);
        if (Close == std::string::npos) {
            Error = "The log format has an item without its closing brace: " + F.substr(I);
            return 0;
        }
        Arg = F.substr(J + 1, Close - J - 1);
        J = Close + 1;
    }
    const std::size_t Width = J < F.size() && F[J] == '^' ? 3 : 1;
    if (J + Width > F.size()) {
        Error = "The log format ends inside an item: " + F.substr(I);
        return 0;
    }
    Name = F.substr(J, Width);
    return J + Width - I;
}

std::size_t NginxAt(const std::string& F, std::size_t I, std::string& Name, std::string& Error)
{
    if (I + 1 == F.size()) {
        Error = "The log format ends inside an item: " + F.substr(I);
        return 0;
    }
    std::size_t End;
    if (F[I + 1] == '{') {
        const std::size_t Close = F.find('}', I + 2);
        if (Close == std::string::npos) {
            Error = "The log format has an item without its closing brace: " + F.substr(I);
            return 0;
        }
        Name = F.substr(I + 2, Close - I - 2);
        End = Close + 1;
    } else {
        End = I + 1;
        while (End < F.size() && NameByte(F[End]))
            ++End;
        Name = F.substr(I + 1, End - I - 1);
    }
    if (Name.empty()) {
        Error = "The log format has an item without a name: " + F.substr(I);
        return 0;
    }
    return End - I;
}

// Why the items up to Upto cannot be told apart in a record, or nothing.
std::string Unreadable(const TFormat& F, std::size_t Upto, const std::string& What)
{
    const std::string Lead = "The log format cannot be read up to its " + What + ": ";
    for (std::size_t I = 0; I <= Upto; ++I) {
        const TItem& It = F.Items[I];
        const std::string& Next = F.Texts[I + 1];
        if (Next.empty() && I + 1 < F.Items.size())
            return Lead + It.Text + " and " + F.Items[I + 1].Text + " stand side by side; put a separator between them.";
        if (Next.empty())
            continue;
        const unsigned char C = static_cast<unsigned char>(Next[0]);
        // A stamp followed by a quote or a control byte ends free text:
        // a client can imitate the stamp, not the byte behind it.
        const auto Escaped = [](unsigned char B) { return B == '"' || B < 0x20 || B == 0x7F; };
        const bool Anchored = I + 1 < F.Items.size() && F.Items[I + 1].Form != 0 &&
                              std::any_of(F.Texts[I + 2].begin(), F.Texts[I + 2].end(),
                                          [&](char B) { return Escaped(static_cast<unsigned char>(B)); });
        if (It.Shape == 'f' && !Escaped(C) && !Anchored)
            return Lead + It.Text + " may hold spaces and is not quoted; quote it: \"" + It.Text + "\".";
        if (It.Shape == 'l' && Next.rfind(", ", 0) == 0)
            return Lead + It.Text + " holds a list joined by \", \", and \", \" follows it; quote it: \"" + It.Text +
                   "\".";
    }
    return {};
}

// Reads Format as Apache's or nginx's, by the items it holds; sets Error
// to the message the job must give when it cannot be used.
TFormat ReadFormat(std::string Format, std::string& Error)
{
    if (Format == "vhost_combined")
        Format = "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"";
    else if (Format == "combined_host_last")
        Format = "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
                 "\"$http_referer\" \"$http_user_agent\" \"$host\"";
    std::size_t FirstApache = std::string::npos, FirstNginx = std::string::npos;
    for (std::size_t I = 0; I + 1 < Format.size(); ++I) {
        if (Format[I] == '%' && Format[I + 1] == '%') {
            ++I;
            continue;
        }
        if (Format[I] == '%' && FirstApache == std::string::npos) {
            std::size_t J = Format.find_first_not_of("<>!,0123456789", I + 1);
            if (J != std::string::npos && Format[J] == '{')
                J = Format.find('}', J) == std::string::npos ? std::string::npos : Format.find('}', J) + 1;
            if (J < Format.size() && (std::isalpha(static_cast<unsigned char>(Format[J])) || Format[J] == '^'))
                FirstApache = I;
            continue;
        }
        if (Format[I] == '$' && FirstNginx == std::string::npos && (NameByte(Format[I + 1]) || Format[I + 1] == '{'))
            FirstNginx = I;
    }
    TFormat Result;
    if (FirstApache != std::string::npos && FirstNginx != std::string::npos) {
        std::string Name, Arg;
        const std::size_t A = ApacheAt(Format, FirstApache, Name, Arg, Error);
        const std::size_t N = NginxAt(Format, FirstNginx, Name, Error);
        if (Error.empty())
            Error = "The log format mixes Apache items (" + Format.substr(FirstApache, A) + ") and nginx items (" +
                    Format.substr(FirstNginx, N) + "); it must be one server's.";
        return Result;
    }
    const bool IsNginx = FirstNginx != std::string::npos ||
                         (FirstApache == std::string::npos && !Format.empty() && Format.back() == '$');
    const std::string F = Unescaped(Format, IsNginx);
    Result.Texts.emplace_back();
    for (std::size_t I = 0; I < F.size();) {
        const bool Starts = IsNginx ? F[I] == '$' : F[I] == '%' && !(I + 1 < F.size() && F[I + 1] == '%');
        if (!Starts) {
            Result.Texts.back() += F[I];
            I += !IsNginx && F[I] == '%' ? 2 : 1;
            continue;
        }
        std::string Name, Arg;
        const std::size_t N = IsNginx ? NginxAt(F, I, Name, Error) : ApacheAt(F, I, Name, Arg, Error);
        if (N == 0)
            return Result;
        TItem It = IsNginx ? Nginx(Name) : Apache(Name, Arg);
        It.Text = F.substr(I, N);
        Result.Items.push_back(It);
        Result.Texts.emplace_back();
        I += N;
    }
    std::size_t Hosts = 0;
    for (std::size_t I = 0; I < Result.Items.size() && Hosts < 2; ++I)
        if (Result.Items[I].Role == 'h')
            Result.Host = I, ++Hosts;
    if (Hosts != 1) {
        Error = std::string("The log format holds ") + (Hosts == 0 ? "no" : "more than one") +
                " host item; it needs exactly one of %v, %V or %{Host}i (Apache), $host, $server_name or "
                "$http_host (nginx).";
        return Result;
    }
    // "host:port" is one item.
    const std::size_t H = Result.Host;
    if (H + 1 < Result.Items.size() && Result.Texts[H + 1] == ":" && Result.Items[H + 1].Role == 'p') {
        Result.Items[H].Text += ":" + Result.Items[H + 1].Text;
        Result.Items.erase(Result.Items.begin() + static_cast<std::ptrdiff_t>(H) + 1);
        Result.Texts.erase(Result.Texts.begin() + static_cast<std::ptrdiff_t>(H) + 1);
    }
    for (std::size_t I = Result.Items.size(); I-- > 0;) {
        if (Result.Items[I].Role == 'r')
            Result.Request = I;
        if (Result.Items[I].Role == 't' && Result.Items[I].Form != 0)
            Result.Time = I;
    }
    Error = Unreadable(Result, H, "host item");
    Result.HostFirst = Result.Texts[0].empty() && H == 0 && Result.Texts[1] == " ";
    return Result;
}

// The length of a stamp of Form at L[Pos], 0 when there is none.
std::size_t StampAt(const std::string& L, std::size_t Pos, char Form)
{
    const auto Fits = [&L](std::size_t At, const std::string& Pattern) {
        if (At + Pattern.size() > L.size())
            return false;
        for (std::size_t K = 0; K < Pattern.size(); ++K) {
            const char C = L[At + K], P = Pattern[K];
            const bool Ok = P == 'D' ? (C >= '0' && C <= '9')
                            : P == 'M' ? std::isalpha(static_cast<unsigned char>(C)) != 0
                            : P == 'S' ? (C == '+' || C == '-')
                                       : C == P;
            if (!Ok)
                return false;
        }
        return true;
    };
    const std::string Clf = "DD/MMM/DDDD:DD:DD:DD SDDDD";
    if (Form == 'b')
        return Fits(Pos, "[" + Clf + "]") ? Clf.size() + 2 : 0;
    if (Form == 'c')
        return Fits(Pos, Clf) ? Clf.size() : 0;
    const std::string Iso = "DDDD-DD-DDTDD:DD:DD";
    if (Form != 'i' || !Fits(Pos, Iso))
        return 0;
    for (const std::string Zone : {"SDD:DD", "SDDDD", "Z"})
        if (Fits(Pos + Iso.size(), Zone))
            return Iso.size() + Zone.size();
    return 0;
}

// Where item I of F, a stamp with a Form, ends when it begins at Pos: right
// behind the stamp, where the text after it (or, for the last item, the
// line's end) must follow. npos when it does not.
std::size_t StampEnd(const TFormat& F, const std::string& L, std::size_t I, std::size_t Pos)
{
    const std::size_t N = StampAt(L, Pos, F.Items[I].Form);
    if (N == 0)
        return std::string::npos;
    const std::string& Next = F.Texts[I + 1];
    const bool Last = I + 1 == F.Items.size();
    if (Last ? Pos + N != L.size() : L.compare(Pos + N, Next.size(), Next) != 0)
        return std::string::npos;
    return Pos + N;
}

// Walks L along F from item First, which begins at Pos, through item Last:
// Begin[I] and End[I] bound item I. Returns the first item not found, or
// Last + 1.
std::size_t Walk(const TFormat& F, const std::string& L, std::size_t First, std::size_t Pos, std::size_t Last,
                 std::vector<std::size_t>& Begin, std::vector<std::size_t>& End)
{
    Begin.assign(F.Items.size(), 0);
    End.assign(F.Items.size(), 0);
    for (std::size_t I = First; I <= Last; ++I) {
        const TItem& It = F.Items[I];
        const std::string& Next = F.Texts[I + 1];
        std::size_t E = I + 1 == F.Items.size() ? L.size() : Pos;
        const bool StampNext = I + 1 < F.Items.size() && F.Items[I + 1].Form != 0;
        if (It.Form != 0) {
            E = StampEnd(F, L, I, Pos);
            if (E == std::string::npos)
                return I;
        } else if (!Next.empty()) {
            std::size_t S = Pos;
            for (int Run = 0; Run < It.Spaces; ++Run) {
                S = L.find(' ', S);
                if (S == std::string::npos)
                    return I;
                while (S < L.size() && L[S] == ' ')
                    ++S;
            }
            for (E = L.find(Next, S); E != std::string::npos; E = L.find(Next, E + 1)) {
                std::size_t Backslashes = 0;
                while (Next[0] == '"' && E - Backslashes > Pos && L[E - Backslashes - 1] == '\\')
                    ++Backslashes;
                const bool Joint = It.Shape == 'l' && Next[0] != '"' &&
                                   ((L[E] == ' ' && E > Pos && L[E - 1] == ',') ||
                                    (L[E] == ',' && E + 1 < L.size() && L[E + 1] == ' '));
                const bool Stamped = !StampNext || StampEnd(F, L, I + 1, E + Next.size()) != std::string::npos;
                if (Backslashes % 2 == 0 && !Joint && Stamped)
                    break;
            }
            if (E == std::string::npos)
                return I;
        }
        Begin[I] = Pos;
        End[I] = E;
        Pos = E + Next.size();
    }
    return Last + 1;
}

char CloserOf(char C)
{
    const std::string_view Open = "\"'[({<", Close = "\"'])}>";
    const std::size_t At = Open.find(C);
    return At == std::string_view::npos ? 0 : Close[At];
}

// The host column and the request item of L by the format.
THostColumn ByFormat(const TFormat& F, const std::string& L)
{
    const std::size_t H = F.Host;
    const std::size_t Last = F.Request == std::string::npos ? H : std::max(H, F.Request);
    std::vector<std::size_t> Begin, End;
    std::size_t Found = 0;
    THostColumn C;
    if (F.HostFirst) {
        // vhost: the request is walked to from behind the host field.
        C = HostFirst(L);
        if (C.Count > 0 && Last > 0)
            Found = Walk(F, L, 1, C.Count, Last, Begin, End);
    } else if (L.compare(0, F.Texts[0].size(), F.Texts[0]) == 0) {
        Found = Walk(F, L, 0, F.Texts[0].size(), Last, Begin, End);
    }
    if (F.HostFirst) {
        C = HostFirst(L);
    } else if (Found > H) {
        C.Domain = HostDomain(L.substr(Begin[H], End[H] - Begin[H]));
        C.Found = !C.Domain.empty() && C.Domain != "-";
        // The quotes or brackets around the host, and the text between it
        // and the next item, or with none the text before it.
        std::vector<bool> Enclosed(F.Items.size(), false);
        for (std::size_t I = 0; I < F.Items.size(); ++I) {
            const std::string& Before = F.Texts[I];
            const std::string& After = F.Texts[I + 1];
            const std::size_t Used = I > 0 && Enclosed[I - 1] ? 1 : 0;
            Enclosed[I] = Before.size() > Used && CloserOf(Before.back()) != 0 && !After.empty() &&
                          After[0] == CloserOf(Before.back());
        }
        const std::size_t Quote = Enclosed[H] ? 1 : 0;
        std::size_t After = 0, Before = 0;
        if (H + 1 < F.Items.size())
            After = F.Texts[H + 1].size() - Quote - (Enclosed[H + 1] ? 1 : 0);
        if (After == 0 && H > 0)
            Before = F.Texts[H].size() - Quote - (Enclosed[H - 1] ? 1 : 0);
        C.From = Begin[H] - Quote - Before;
        C.Count = End[H] + Quote + After - C.From;
    }
    if (F.Request != std::string::npos && Found > F.Request) {
        C.HasRequest = true;
        C.RequestFrom = Begin[F.Request];
        C.RequestCount = End[F.Request] - Begin[F.Request];
    }
    return C;
}

struct TJob {
    bool HasFormat = false; // the layout is a format (vhost's is vhost_combined)
    TFormat Format;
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

    // The providers' position rules.
    std::string Filter(std::string L) const
    {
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

    // The providers' request target: after the method behind "] \"".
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

    // A format's request item: its target after the method, nothing
    // removed outside the item.
    std::string StripItem(std::string L, const THostColumn& C)
    {
        if (!C.HasRequest)
            return L;
        const std::size_t Space = L.substr(C.RequestFrom, C.RequestCount).find(' ');
        if (Space == std::string::npos)
            return L;
        const std::size_t T = C.RequestFrom + Space + 1;
        std::size_t Room = C.RequestFrom + C.RequestCount - T;
        if (Room >= 7 && Matches(L.substr(T, 7), "http://")) {
            L.erase(T, 7);
            Room -= 7;
        }
        if (Room >= 4 && Matches(L.substr(T, 4), "www.")) {
            L.erase(T, 4);
            Room -= 4;
        }
        const std::size_t N = std::min(RequestDomain.size(), Room);
        if (Matches(L.substr(T, N), RequestDomain)) {
            L.erase(T, N);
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
            THostColumn C;
            if (HasFormat)
                C = ByFormat(Format, L);
            if (FilterDomain && HasFormat) {
                const std::string Field = C.Domain.substr(0, std::min<std::size_t>(C.Domain.size(), 255));
                if (!C.Found || (!Matches(Field, Domain) && !Matches(Field, AltDomain)))
                    continue;
                if (RemoveDomain) {
                    L.erase(C.From, C.Count);
                    if (C.RequestFrom > C.From)
                        C.RequestFrom -= C.Count;
                }
            } else if (FilterDomain) {
                L = Filter(L);
            }
            if (L.empty())
                continue;
            if (RemoveDomainInRequest)
                L = HasFormat ? StripItem(L, C) : Strip(L);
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
    Job.FRequestDomains = {RequestDomain};

    Model::TJob Expected;
    Expected.Provider = Job.FProvider;
    std::string FormatError;
    if (Options & 0x80) {
        const std::size_t Break = Rest.find('\n');
        Job.FLogFormat = std::string(Rest.substr(0, Break));
        Rest.remove_prefix(Break == std::string_view::npos ? Rest.size() : Break + 1);
    }
    if (!Job.FLogFormat.empty() || Job.FProvider == "vhost") {
        Expected.HasFormat = true;
        Expected.Format = Model::ReadFormat(Job.FLogFormat.empty() ? "vhost_combined" : Job.FLogFormat, FormatError);
    }
    Expected.RequestDomain = RequestDomain;
    Expected.FilterDomain = Job.FFilterDomain;
    Expected.MixDomains = Job.FMixDomains;
    Expected.RemoveDomain = Job.FRemoveDomain;
    Expected.RemoveDomainInRequest = Job.FRemoveDomainInRequest;
    const bool Runnable = Expected.Prepare(Domain);
    // The one failure the run must end with, if any: a bad format, a format
    // without a request item that -r can take, a request domain that is
    // empty once normalised.
    std::string Failure = FormatError;
    if (Failure.empty() && Expected.HasFormat && Job.FRemoveDomainInRequest)
        Failure = Expected.Format.Request == std::string::npos
                      ? "The log format holds no request item (%r or $request) to remove the domain from."
                      : Model::Unreadable(Expected.Format, Expected.Format.Request, "request item");
    if (Failure.empty() && !Runnable)
        Failure = "Range check error";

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
        if (!Failure.empty() && E.Message() == Failure)
            return 0;
        Fail("unexpected failure:", E.Message() + " (expected: " + Failure + ")");
    }
    if (!Failure.empty())
        Fail("the run went on, expected to fail:", Failure);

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
