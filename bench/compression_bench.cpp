// Times inflating a .gz and deflating data at zlib's default level, once with
// zlib called directly and once through TGZipReader / TGZipWriter, and prints
// MB/s and the ratio of the times; then the multi-member writer of the split
// job's outputs (TGZipMemberWriter, libdeflate on the worker threads) against
// zlib at levels 1, 6 and 9: processor time of all threads and output size.
//
//   bench_compression [FILE] [--repeat N]
//
// FILE is taken as the uncompressed data (a .gz is decompressed first); with
// no FILE about 200 MB of access-log-like text are generated.
#include "FileStream.h"
#include "MemberWriter.h"
#include "GZipStreams.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <time.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t IoBuffer = 32768;     // what the streams use underneath
constexpr std::size_t Chunk = 1u << 20;     // what the split job asks for at a time

std::string GenerateLog(std::size_t Size)
{
    std::string Out;
    Out.reserve(Size + 512);
    std::uint64_t X = 88172645463325252ull;
    auto Next = [&X] {
        X ^= X << 13;
        X ^= X >> 7;
        X ^= X << 17;
        return X;
    };
    static const char* const Paths[] = {"/", "/index.html", "/img/logo.png", "/feed.xml",
                                        "/blog/2009/03/entry.php?id=", "/search?q=term"};
    static const char* const Agents[] = {"Mozilla/5.0 (Windows; U; Windows NT 5.1; de)",
                                         "Googlebot/2.1 (+http://www.google.com/bot.html)",
                                         "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0)"};
    char Line[512];
    while (Out.size() < Size) {
        const std::uint64_t R = Next();
        const int N = std::snprintf(
            Line, sizeof Line,
            "%u.%u.%u.%u - - [%02u/Mar/2009:%02u:%02u:%02u +0100] \"GET %s%u HTTP/1.1\" %u %u "
            "www.domain%u.example \"http://www.domain%u.example/\" \"%s\"\r\n",
            unsigned(R % 223 + 1), unsigned(R >> 8 & 255), unsigned(R >> 16 & 255),
            unsigned(R >> 24 & 255), unsigned((R >> 32) % 28 + 1), unsigned(R >> 37 & 15),
            unsigned((R >> 41) % 60), unsigned((R >> 47) % 60), Paths[(R >> 50) % 6],
            unsigned(Next() % 100000), (R >> 53) % 9 ? 200u : 404u, unsigned(Next() % 60000),
            unsigned(R >> 56 & 7), unsigned(R >> 59 & 7), Agents[(R >> 61) % 3]);
        Out.append(Line, static_cast<std::size_t>(N));
    }
    Out.resize(Size);
    return Out;
}

std::string ReadWholeFile(const std::string& Name)
{
    TFileStream File(Name, TFileMode::fmOpenReadDenyWrite);
    std::string Out(static_cast<std::size_t>(File.Size()), '\0');
    File.ReadBuffer(Out.data(), Out.size());
    return Out;
}

void Check(bool Ok, const char* What)
{
    if (!Ok)
        throw std::runtime_error(What);
}

// zlib directly: gzip wrapping by zlib itself (it keeps the CRC-32 too),
// input read in 32 KiB pieces, output taken 1 MiB at a time.
std::uint64_t InflateDirect(const std::string& GzName)
{
    const int Fd = ::open(GzName.c_str(), O_RDONLY);
    Check(Fd >= 0, "open");
    std::vector<unsigned char> In(IoBuffer), Out(Chunk);
    z_stream Z{};
    Check(inflateInit2(&Z, 16 + 15) == Z_OK, "inflateInit2");
    std::uint64_t Total = 0;
    int R = Z_OK;
    while (R != Z_STREAM_END) {
        if (Z.avail_in == 0) {
            const ssize_t N = ::read(Fd, In.data(), In.size());
            Check(N > 0, "read");
            Z.next_in = In.data();
            Z.avail_in = static_cast<uInt>(N);
        }
        Z.next_out = Out.data();
        Z.avail_out = static_cast<uInt>(Out.size());
        R = inflate(&Z, Z_NO_FLUSH);
        Check(R == Z_OK || R == Z_STREAM_END, "inflate");
        Total += Out.size() - Z.avail_out;
    }
    inflateEnd(&Z);
    ::close(Fd);
    return Total;
}

std::uint64_t InflateThroughReader(const std::string& GzName)
{
    TFileStream File(GzName, TFileMode::fmOpenReadDenyWrite);
    TGZipReader Reader(File, static_cast<std::int32_t>(IoBuffer), "\r\n");
    std::vector<char> Out(Chunk);
    std::uint64_t Total = 0;
    while (!Reader.EndOfStream()) {
        const std::int32_t N = Reader.Read(Out.data(), static_cast<std::int32_t>(Out.size()));
        if (N == 0)
            break;
        Total += static_cast<std::uint64_t>(N);
    }
    Reader.Close();
    return Total;
}

void WriteAll(int Fd, const unsigned char* P, std::size_t N)
{
    while (N > 0) {
        const ssize_t W = ::write(Fd, P, N);
        Check(W > 0, "write");
        P += W;
        N -= static_cast<std::size_t>(W);
    }
}

// zlib directly at the default level with gzip wrapping, fed 1 MiB at a time,
// output written in 32 KiB pieces.
std::uint64_t DeflateDirect(const std::string& Data, const std::string& OutName)
{
    const int Fd = ::open(OutName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Check(Fd >= 0, "open");
    std::vector<unsigned char> Out(IoBuffer);
    z_stream Z{};
    Check(deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) == Z_OK,
          "deflateInit2");
    for (std::size_t Pos = 0; Pos <= Data.size(); Pos += Chunk) {
        const std::size_t N = std::min(Chunk, Data.size() - Pos);
        const int Flush = Pos + N == Data.size() ? Z_FINISH : Z_NO_FLUSH;
        Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data() + Pos));
        Z.avail_in = static_cast<uInt>(N);
        int R;
        do {
            Z.next_out = Out.data();
            Z.avail_out = static_cast<uInt>(Out.size());
            R = deflate(&Z, Flush);
            Check(R != Z_STREAM_ERROR, "deflate");
            WriteAll(Fd, Out.data(), Out.size() - Z.avail_out);
        } while (Z.avail_out == 0);
        if (Flush == Z_FINISH)
            break;
    }
    const std::uint64_t Total = Z.total_out;
    deflateEnd(&Z);
    ::close(Fd);
    return Total;
}

std::uint64_t DeflateThroughWriter(const std::string& Data, const std::string& OutName)
{
    TFileStream File(OutName, TFileMode::fmCreate);
    TGZipWriter Writer(File);
    for (std::size_t Pos = 0; Pos < Data.size(); Pos += Chunk) {
        const auto N = static_cast<std::int32_t>(std::min(Chunk, Data.size() - Pos));
        Check(Writer.Write(Data.data() + Pos, N) == N, "write");
    }
    Writer.Close();
    return static_cast<std::uint64_t>(File.Size());
}

// zlib directly at Level with gzip wrapping, all at once, into memory.
std::uint64_t DeflateLevel(const std::string& Data, int Level)
{
    z_stream Z{};
    Check(deflateInit2(&Z, Level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
    std::vector<unsigned char> Out(deflateBound(&Z, Data.size()));
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    Z.avail_in = static_cast<uInt>(Data.size());
    Z.next_out = Out.data();
    Z.avail_out = static_cast<uInt>(Out.size());
    Check(deflate(&Z, Z_FINISH) == Z_STREAM_END, "deflate");
    const std::uint64_t Total = Z.total_out;
    deflateEnd(&Z);
    return Total;
}

// The multi-member writer at Level, fed 1 MiB at a time as the split job
// feeds it, into a file.
std::uint64_t DeflateMembers(const std::string& Data, const std::string& OutName, int Level)
{
    TFileStream File(OutName, TFileMode::fmCreate);
    TGZipMemberWriter Writer(File, Level);
    for (std::size_t Pos = 0; Pos < Data.size(); Pos += Chunk)
        Writer.WriteBuffer(Data.data() + Pos, std::min(Chunk, Data.size() - Pos));
    Writer.Close();
    return static_cast<std::uint64_t>(File.Size());
}

// Processor time of this process: other work on a shared machine disturbs it
// far less than wall time.
double CpuSeconds()
{
    timespec T{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

// Runs the two contenders by turns and keeps the best time of each.
std::pair<double, double> BestSeconds(int Repeat, const std::function<void()>& Direct,
                                      const std::function<void()>& Ours)
{
    double BestDirect = 1e30, BestOurs = 1e30;
    for (int I = 0; I < Repeat; ++I) {
        double T0 = CpuSeconds();
        Direct();
        BestDirect = std::min(BestDirect, CpuSeconds() - T0);
        T0 = CpuSeconds();
        Ours();
        BestOurs = std::min(BestOurs, CpuSeconds() - T0);
    }
    return {BestDirect, BestOurs};
}

void Report(const char* What, std::uint64_t Bytes, double Direct, double Ours)
{
    const double MB = static_cast<double>(Bytes) / 1e6;
    std::printf("%-8s zlib direct %8.1f MB/s   gzip stream %8.1f MB/s   time ratio %.3f (%+.1f%%)\n",
                What, MB / Direct, MB / Ours, Ours / Direct, (Ours / Direct - 1) * 100);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        std::string Input;
        int Repeat = 3;
        for (int I = 1; I < argc; ++I) {
            const std::string A = argv[I];
            if (A == "--repeat" && I + 1 < argc)
                Repeat = std::max(1, std::atoi(argv[++I]));
            else
                Input = A;
        }

        char DirTemplate[] = "/tmp/vbbenchXXXXXX";
        Check(::mkdtemp(DirTemplate) != nullptr, "mkdtemp");
        const std::string Dir = DirTemplate;
        const std::string GzName = Dir + "/data.gz", OutName = Dir + "/out.gz";

        std::string Data;
        if (Input.empty()) {
            Data = GenerateLog(200u << 20);
        } else if (Input.size() > 3 && Input.compare(Input.size() - 3, 3, ".gz") == 0) {
            TFileStream File(Input, TFileMode::fmOpenReadDenyWrite);
            TGZipReader Reader(File, 0, "\r\n");
            std::vector<char> Buf(Chunk);
            for (std::int32_t N; (N = Reader.Read(Buf.data(), static_cast<std::int32_t>(Chunk))) > 0;)
                Data.append(Buf.data(), static_cast<std::size_t>(N));
        } else {
            Data = ReadWholeFile(Input);
        }
        std::printf("data: %.1f MB (%s), best of %d runs, processor time\n", static_cast<double>(Data.size()) / 1e6,
                    Input.empty() ? "generated" : Input.c_str(), Repeat);

        // The .gz to inflate, written at the default level.
        DeflateDirect(Data, GzName);
        std::printf("compressed: %.1f MB\n", static_cast<double>(ReadWholeFile(GzName).size()) / 1e6);

        std::uint64_t A = 0, B = 0;
        const auto [InflateZ, InflateOurs] = BestSeconds(
            Repeat, [&] { A = InflateDirect(GzName); }, [&] { B = InflateThroughReader(GzName); });
        Check(A == Data.size() && B == Data.size(), "inflated size");
        Report("inflate", Data.size(), InflateZ, InflateOurs);

        const auto [DeflateZ, DeflateOurs] = BestSeconds(
            Repeat, [&] { DeflateDirect(Data, OutName); }, [&] { DeflateThroughWriter(Data, OutName); });
        Report("deflate", Data.size(), DeflateZ, DeflateOurs);

        // Data above 4 GiB would not fit zlib's one-call counters.
        const std::string Part = Data.substr(0, std::min<std::size_t>(Data.size(), 1u << 30));
        for (const int Level : {1, 6, 9}) {
            std::uint64_t ZSize = 0, MemberSize = 0;
            const auto [ZTime, MemberTime] = BestSeconds(
                Repeat, [&] { ZSize = DeflateLevel(Part, Level); },
                [&] { MemberSize = DeflateMembers(Part, OutName, Level); });
            const double MB = static_cast<double>(Part.size()) / 1e6;
            std::printf("level %d  zlib %8.1f MB/s %9.2f MB   members %8.1f MB/s %9.2f MB   "
                        "time ratio %.3f   size ratio %.4f\n",
                        Level, MB / ZTime, static_cast<double>(ZSize) / 1e6, MB / MemberTime,
                        static_cast<double>(MemberSize) / 1e6, MemberTime / ZTime,
                        static_cast<double>(MemberSize) / static_cast<double>(ZSize));
        }

        ::unlink(GzName.c_str());
        ::unlink(OutName.c_str());
        ::rmdir(Dir.c_str());
        return 0;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_compression: %s\n", E.what());
        return 1;
    }
}
