// Times the split job and the zlib work it cannot avoid.
//
//   bench_split split INPUT OUTPUT [--provider P] [--domain D] [--no-mix]
//                                  [--keep-domain] [--strip] [--compress]
//                                  [--threads N]
//   bench_split inflate FILE.gz    inflate with zlib alone, output discarded
//   bench_split deflate FILE       deflate with zlib alone at the default level
//   bench_split copy FILE DIR N    FILE read through memory and written in N
//                                  equal slices of each 1 MiB to N new files
//                                  in DIR: the reads and writes of a split
//                                  into N outputs, without the split
//
// Each prints one line: what ran, wall and processor seconds with the MB/s
// of its input for each, and peak memory.
#include "PreprocessLog.h"

#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point Start)
{
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

// Processor time of this process so far (user and system), which other
// work on a busy machine does not inflate the way it inflates wall time.
double CpuSeconds()
{
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    return static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
           static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

long PeakKiB()
{
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    return U.ru_maxrss;
}

void Report(const char* What, double Secs, double Cpu, double Bytes, const std::string& Extra = "")
{
    std::printf("%-8s wall %7.3f s %8.1f MB/s  cpu %7.3f s %8.1f MB/s  peak %4ld MiB%s\n", What, Secs,
                Bytes / Secs / 1e6, Cpu, Bytes / Cpu / 1e6, PeakKiB() / 1024, Extra.c_str());
}

int Split(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    TPreprocessLog Job;
    std::string Domain = "example.com";
    Job.FFilterDomain = true;
    for (int I = 4; I < argc; ++I) {
        const std::string A = argv[I];
        if (A == "--provider" && I + 1 < argc)
            Job.FProvider = argv[++I];
        else if (A == "--domain" && I + 1 < argc)
            Domain = argv[++I];
        else if (A == "--no-mix")
            Job.FMixDomains = false;
        else if (A == "--keep-domain")
            Job.FRemoveDomain = false;
        else if (A == "--strip")
            Job.FRemoveDomainInRequest = true;
        else if (A == "--compress")
            Job.FCompressOutput = true;
        else if (A == "--no-filter")
            Job.FFilterDomain = false;
        else if (A == "--threads" && I + 1 < argc)
            Job.FSplitThreads = std::atoi(argv[++I]);
        else
            return 2;
    }
    Job.FRequestDomains = {Domain};
    const auto Start = Clock::now();
    const double Cpu0 = CpuSeconds();
    Job.Run(argv[2], argv[3], Domain);
    const double Secs = Seconds(Start);
    Report("split", Secs, CpuSeconds() - Cpu0, static_cast<double>(std::filesystem::file_size(argv[2])),
           "  analysed " + std::to_string(Job.FAnalysedRecords) + ", found " + std::to_string(Job.FFoundRecords) +
               ", removed " + std::to_string(Job.FRemovedDomains));
    return 0;
}

int Inflate(const char* Name)
{
    FILE* F = std::fopen(Name, "rb");
    if (!F)
        return 1;
    z_stream Z{};
    if (inflateInit2(&Z, 15 + 16) != Z_OK) // gzip wrapper
        return 1;
    std::vector<unsigned char> In(32768), Out(1 << 20);
    double Total = 0;
    const auto Start = Clock::now();
    const double Cpu0 = CpuSeconds();
    int R = Z_OK;
    while (R != Z_STREAM_END) {
        Z.avail_in = static_cast<uInt>(std::fread(In.data(), 1, In.size(), F));
        if (Z.avail_in == 0)
            break;
        Z.next_in = In.data();
        do {
            Z.next_out = Out.data();
            Z.avail_out = static_cast<uInt>(Out.size());
            R = inflate(&Z, Z_NO_FLUSH);
            if (R != Z_OK && R != Z_STREAM_END && R != Z_BUF_ERROR)
                return 1;
            Total += static_cast<double>(Out.size() - Z.avail_out);
        } while (Z.avail_out == 0 && R != Z_STREAM_END);
    }
    inflateEnd(&Z);
    std::fclose(F);
    Report("inflate", Seconds(Start), CpuSeconds() - Cpu0, Total);
    return 0;
}

int Deflate(const char* Name)
{
    FILE* F = std::fopen(Name, "rb");
    if (!F)
        return 1;
    z_stream Z{};
    if (deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 1;
    std::vector<unsigned char> In(1 << 20), Out(32768);
    double Total = 0;
    const auto Start = Clock::now();
    const double Cpu0 = CpuSeconds();
    int Flush = Z_NO_FLUSH;
    do {
        Z.avail_in = static_cast<uInt>(std::fread(In.data(), 1, In.size(), F));
        Total += Z.avail_in;
        Z.next_in = In.data();
        Flush = std::feof(F) ? Z_FINISH : Z_NO_FLUSH;
        do {
            Z.next_out = Out.data();
            Z.avail_out = static_cast<uInt>(Out.size());
            deflate(&Z, Flush);
        } while (Z.avail_out == 0);
    } while (Flush != Z_FINISH);
    deflateEnd(&Z);
    std::fclose(F);
    Report("deflate", Seconds(Start), CpuSeconds() - Cpu0, Total);
    return 0;
}

[[noreturn]] void Fail(const std::string& What)
{
    throw std::runtime_error(What + ": " + std::strerror(errno));
}

// All of Count bytes, however many calls it takes.
void WriteAll(int Handle, const char* Data, std::size_t Count, const std::string& Name)
{
    while (Count > 0) {
        const ssize_t Done = ::write(Handle, Data, Count);
        if (Done < 0) {
            if (errno == EINTR)
                continue;
            Fail(Name);
        }
        Data += Done;
        Count -= static_cast<std::size_t>(Done);
    }
}

// The floor of any split that reads its input into memory and writes its
// outputs with write(2), as the job does: the same bytes in and out, in
// chunks of the job's size, spread over as many files, on one thread.
int Copy(const char* Name, const std::string& Folder, int Count)
{
    constexpr std::size_t Chunk = 1 << 20;
    const int In = ::open(Name, O_RDONLY | O_CLOEXEC);
    if (In < 0)
        Fail(Name);
    std::vector<int> Outs;
    for (int I = 0; I < Count; ++I) {
        const std::string Out = Folder + "/slice-" + std::to_string(I) + ".log";
        const int H = ::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (H < 0)
            Fail(Out);
        Outs.push_back(H);
    }
    std::vector<char> Buffer(Chunk);
    double Total = 0;
    const auto Start = Clock::now();
    const double Cpu0 = CpuSeconds();
    for (;;) {
        const ssize_t Got = ::read(In, Buffer.data(), Chunk);
        if (Got < 0) {
            if (errno == EINTR)
                continue;
            Fail(Name);
        }
        if (Got == 0)
            break;
        Total += static_cast<double>(Got);
        const std::size_t Slice = static_cast<std::size_t>(Got) / Outs.size();
        for (std::size_t I = 0; I < Outs.size(); ++I) {
            const std::size_t From = I * Slice;
            const std::size_t Length = I + 1 == Outs.size() ? static_cast<std::size_t>(Got) - From : Slice;
            WriteAll(Outs[I], Buffer.data() + From, Length, Folder);
        }
    }
    for (const int H : Outs)
        if (::close(H) != 0)
            Fail(Folder);
    ::close(In);
    Report("copy", Seconds(Start), CpuSeconds() - Cpu0, Total);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string Mode = argc > 1 ? argv[1] : "";
    int R = 2;
    try {
        if (Mode == "split")
            R = Split(argc, argv);
        else if (Mode == "inflate" && argc == 3)
            R = Inflate(argv[2]);
        else if (Mode == "deflate" && argc == 3)
            R = Deflate(argv[2]);
        else if (Mode == "copy" && argc == 5 && std::atoi(argv[4]) > 0)
            R = Copy(argv[2], argv[3], std::atoi(argv[4]));
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_split: %s\n", E.what());
        return 1;
    }
    if (R == 2)
        std::fprintf(stderr, "usage: bench_split split IN OUT [options] | inflate FILE.gz | deflate FILE | copy FILE DIR N\n");
    return R;
}
