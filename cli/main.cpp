// varnbrook-split: the split job of Varnbrook from the command line, for
// cron jobs and shells. It runs the same job as the window, with the same
// mapping of options, on files or on standard input and output.
#include "ByteString.h"
#include "PreprocessLog.h"
#include "ProgressLine.h"

#include "Exceptions.h"
#include "FileStream.h"
#include "FileSystem.h"
#include "ReadAheadStream.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VARNBROOK_VERSION
#define VARNBROOK_VERSION "unknown"
#endif

namespace {

const char* const ProgramName = "varnbrook-split";
const std::string StandardStream = "-";

struct TSplitOptions {
    std::string Input;
    std::string Output;
    std::string Provider = "1und1";
    std::string Domain;
    bool DomainGiven = false;
    bool Mix = false;
    bool KeepDomain = false;
    bool StripRequest = false;
    bool Compress = false;
    std::int32_t Level = 6;
    bool Force = false;
    bool Quiet = false;
};

// The identity of the file behind an open descriptor, when it is a regular
// file. Pipes and terminals are left out: two ends of a terminal share an
// identity without being one file in the sense that matters here.
std::optional<TFileIdentity> RegularFileIdentity(int Handle)
{
    struct stat St {};
    if (::fstat(Handle, &St) != 0 || !S_ISREG(St.st_mode))
        return std::nullopt;
    return TFileIdentity{St.st_dev, St.st_ino};
}

std::optional<TFileIdentity> RegularFileIdentity(const std::string& FileName)
{
    struct stat St {};
    if (::stat(FileName.c_str(), &St) != 0 || !S_ISREG(St.st_mode))
        return std::nullopt;
    return TFileIdentity{St.st_dev, St.st_ino};
}

void CheckDistinct(const std::optional<TFileIdentity>& In, const std::optional<TFileIdentity>& Out)
{
    if (In && Out && *In == *Out)
        throw Exception("Input and output are the same file.");
}

// Parses the command line. Returns the exit status when the program is done
// (help, version, usage error), nothing when the split should run.
std::optional<int> ParseArguments(int argc, char** argv, TSplitOptions& Options)
{
    CLI::App App{"Copies the records of one domain out of a shared-hosting access log.", ProgramName};
    App.set_version_flag("--version", std::string(ProgramName) + " " + VARNBROOK_VERSION);
    App.add_option("-p,--provider", Options.Provider,
                   "record layout: 1und1 (default), hosteurope, or none\n"
                   "(none: no domain filter, only the request rewriting if asked)")
        ->type_name("NAME")
        ->check(CLI::IsMember({"1und1", "hosteurope", "none"}));
    CLI::Option* DomainOption =
        App.add_option("-d,--domain", Options.Domain, "the domain; * and ? are wildcards")
            ->type_name("PATTERN");
    App.add_flag("-m,--mix", Options.Mix, "keep the www. twin of the domain as well");
    App.add_flag("-k,--keep-domain", Options.KeepDomain, "keep the domain column in the written records");
    App.add_flag("-r,--strip-request", Options.StripRequest,
                 "remove http://, www. and the domain from request targets");
    App.add_flag("-z,--compress", Options.Compress,
                 "write OUTPUT as gzip; on by default when OUTPUT ends in \".gz\"");
    App.add_option("--level", Options.Level,
                   "deflate level of gzip output: 1 (fastest) to 9 (smallest), 6 by default;\n"
                   "-1 to -9 say the same")
        ->type_name("N")
        ->check(CLI::Range(1, 9));
    for (std::int32_t Level = 1; Level <= 9; ++Level) // hidden: --level's help tells of them
        App.add_flag_callback("-" + std::to_string(Level), [&Options, Level] { Options.Level = Level; })
            ->group("");
    App.add_flag("-f,--force", Options.Force, "overwrite an existing OUTPUT");
    App.add_flag("-q,--quiet", Options.Quiet, "print nothing on success");
    App.add_option("INPUT", Options.Input, "the access log; - reads standard input (gzip or plain)")
        ->required();
    App.add_option("OUTPUT", Options.Output, "the new log; - writes standard output")->required();
    App.footer("INPUT is read as gzip when its name ends in \".gz\".\n"
               "Exit status: 0 on success, 1 on failure, 2 on a usage error.");

    const auto UsageError = [&](const std::string& Message) {
        std::cerr << ProgramName << ": " << Message << "\n"
                  << "Usage: " << ProgramName << " [OPTIONS] INPUT OUTPUT\n"
                  << "Run '" << ProgramName << " --help' for more information.\n";
        return 2;
    };
    try {
        App.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << App.help();
        return 0;
    } catch (const CLI::CallForVersion& E) {
        std::cout << E.what() << '\n';
        return 0;
    } catch (const CLI::ParseError& E) {
        return UsageError(E.what());
    }
    Options.DomainGiven = DomainOption->count() > 0;
    // Without a domain the filter would keep only records with an empty
    // domain field, which is never what a missing option means.
    if (!Options.DomainGiven && (Options.Provider != "none" || Options.StripRequest))
        return UsageError("--domain is required unless --provider none is used without --strip-request");
    return std::nullopt;
}

// The job's options, set as the window sets them.
void Configure(TPreprocessLog& Job, const TSplitOptions& Options, const std::string& Domain)
{
    if (Options.Provider != "none") {
        Job.FFilterDomain = true;
        Job.FProvider = Options.Provider;
        Job.FMixDomains = Options.Mix;
        Job.FRemoveDomain = !Options.KeepDomain;
    }
    Job.FCompressOutput = Options.Compress || TPreprocessLog::IsGZipName(Options.Output);
    Job.FCompressionLevel = Options.Level;
    Job.FRemoveDomainInRequest = Options.StripRequest;
    Job.FRequestDomain = Domain;
}

void Split(TPreprocessLog& Job, const TSplitOptions& Options, const std::string& Domain,
           TProgressLine* Progress)
{
    const bool FromStdin = Options.Input == StandardStream;
    const bool ToStdout = Options.Output == StandardStream;

    if (!ToStdout && !Options.Force && RegularFileIdentity(Options.Output))
        throw Exception("File " + Options.Output + " already exists. Use --force to overwrite it.");

    if (!FromStdin && !ToStdout) {
        if (Progress)
            Job.FOnProgress = [Progress](std::int64_t Position, std::int64_t Size) {
                Progress->Update(Position, Size);
            };
        Job.Run(Options.Input, Options.Output, Domain);
        return;
    }

    // At least one end is a standard stream: the job gets streams.
    std::unique_ptr<TFileStream> InFile;
    THandleStream StdIn(STDIN_FILENO);
    std::unique_ptr<TReadAheadStream> InPipe;
    TStream* Input = nullptr;
    bool InputGZipped = false;
    std::int64_t InputSize = -1;
    std::optional<TFileIdentity> InputIdentity;
    if (FromStdin) {
        InputIdentity = RegularFileIdentity(STDIN_FILENO);
        InPipe = std::make_unique<TReadAheadStream>(StdIn);
        unsigned char Magic[2] = {0, 0};
        InputGZipped = InPipe->Peek(Magic, 2) == 2 && Magic[0] == 0x1F && Magic[1] == 0x8B;
        Input = InPipe.get();
    } else {
        InFile = std::make_unique<TFileStream>(Options.Input, TFileMode::fmOpenReadDenyWrite);
        InputIdentity = RegularFileIdentity(InFile->Handle());
        InputGZipped = TPreprocessLog::IsGZipName(Options.Input);
        InputSize = InFile->Size();
        Input = InFile.get();
    }

    THandleStream StdOut(STDOUT_FILENO);
    std::unique_ptr<TFileStream> OutFile;
    TStream* Output = nullptr;
    if (ToStdout) {
        CheckDistinct(InputIdentity, RegularFileIdentity(STDOUT_FILENO));
        Output = &StdOut;
    } else {
        // Checked before the output is created, which would empty it.
        CheckDistinct(InputIdentity, RegularFileIdentity(Options.Output));
        OutFile = std::make_unique<TFileStream>(Options.Output, TFileMode::fmCreate);
        Output = OutFile.get();
    }

    if (Progress) {
        // A pipe has no size; a redirected file has one. The job reports how
        // far it has read (the read-ahead stream counts for a pipe), from the
        // thread that reads, so nothing here may touch the input itself.
        const std::int64_t KnownSize =
            FromStdin && InputIdentity ? THandleStream(STDIN_FILENO).Size() : -1;
        Job.FOnProgress = [Progress, KnownSize](std::int64_t Position, std::int64_t Size) {
            Progress->Update(Position, Size < 0 ? KnownSize : Size);
        };
    }
    Job.Run(*Input, InputGZipped, InputSize, *Output, Domain);
}

void PrintResults(std::ostream& Out, const TPreprocessLog& Job)
{
    Out << "Analysed Records: " << Job.FAnalysedRecords << '\n'
        << "Found Records: " << Job.FFoundRecords << '\n'
        << "Removed Domains: " << Job.FRemovedDomains << '\n'
        << "Time: " << Job.FElapsedMs << " ms\n";
    Out.flush();
}

} // namespace

int main(int argc, char** argv)
{
    TSplitOptions Options;
    if (const auto Status = ParseArguments(argc, argv, Options))
        return *Status;

    const bool ToStdout = Options.Output == StandardStream;
    // The progress line only goes to a terminal, and not while the records
    // themselves are being written to that terminal.
    std::unique_ptr<TProgressLine> Progress;
    if (!Options.Quiet && ::isatty(STDERR_FILENO) && !(ToStdout && ::isatty(STDOUT_FILENO)))
        Progress = std::make_unique<TProgressLine>(STDERR_FILENO);

    std::string Message;
    try {
        const std::string Domain = Trim(Options.Domain); // as the window trims its domain edit
        TPreprocessLog Job;
        Configure(Job, Options, Domain);
        Split(Job, Options, Domain, Progress.get());
        if (Progress)
            Progress->Clear();
        if (!Options.Quiet) {
            std::ostream& Out = ToStdout ? std::cerr : std::cout;
            PrintResults(Out, Job);
            if (!Out)
                throw EWriteError();
        }
        return 0;
    } catch (const std::bad_alloc&) {
        Message = "Out of memory";
    } catch (const std::exception& E) {
        Message = E.what();
    }
    if (Progress)
        Progress->Clear();
    std::cerr << ProgramName << ": " << Message << std::endl;
    return 1;
}
