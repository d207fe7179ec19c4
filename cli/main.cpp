// varnbrook-split: the split job of Varnbrook from the command line, for
// cron jobs and shells. It runs the same job as the window, with the same
// mapping of options, on files or on standard input and output.
#include "ByteString.h"
#include "PreprocessLog.h"
#include "ProgressLine.h"

#include "Exceptions.h"
#include "FileSystem.h"
#include "SignalCleanup.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef VARNBROOK_VERSION
#define VARNBROOK_VERSION "unknown"
#endif

namespace {

const char* const ProgramName = "varnbrook-split";
const std::string StandardStream = "-";

struct TSplitOptions {
    std::vector<std::string> Inputs;
    std::string Output;
    bool EachDomain = false;
    bool Append = false;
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

// Parses the command line. Returns the exit status when the program is done
// (help, version, usage error), nothing when the split should run.
std::optional<int> ParseArguments(int argc, char** argv, TSplitOptions& Options)
{
    CLI::App App{"Copies the records of one domain, or of every domain, out of shared-hosting access logs.",
                 ProgramName};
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
    App.add_flag("-e,--each-domain", Options.EachDomain,
                 "write every domain to its own file; OUTPUT is then a TEMPLATE holding\n"
                 "{domain} and perhaps {year}, {month}, {day} (from each record's time stamp)");
    App.add_option("--level", Options.Level,
                   "deflate level of gzip output: 1 (fastest) to 9 (smallest), 6 by default;\n"
                   "-1 to -9 say the same")
        ->type_name("N")
        ->check(CLI::Range(1, 9));
    for (std::int32_t Level = 1; Level <= 9; ++Level) // hidden: --level's help tells of them
        App.add_flag_callback("-" + std::to_string(Level), [&Options, Level] { Options.Level = Level; })
            ->group("");
    App.add_flag("-f,--force", Options.Force, "overwrite an existing OUTPUT");
    App.add_flag("-a,--append", Options.Append, "add to an existing OUTPUT (gzip: new members after the old)");
    App.add_flag("-q,--quiet", Options.Quiet, "print nothing on success");
    App.add_option("INPUT", Options.Inputs,
                   "the access logs, read in order as one log; - reads standard input (gzip or plain)")
        ->required();
    // Not required for the parser, which gives every name to the greedy INPUT;
    // the last one is taken as OUTPUT below.
    App.add_option("OUTPUT", Options.Output, "the new log; - writes standard output");
    App.footer("An INPUT is read as gzip when its name ends in \".gz\".\n"
               "Outputs replace nothing until the run has succeeded.\n"
               "Exit status: 0 on success, 1 on failure, 2 on a usage error.");

    const auto UsageError = [&](const std::string& Message) {
        std::cerr << ProgramName << ": " << Message << "\n"
                  << "Usage: " << ProgramName << " [OPTIONS] INPUT... OUTPUT\n"
                  << "       " << ProgramName << " --each-domain [OPTIONS] INPUT... TEMPLATE\n"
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
    if (Options.Output.empty() && Options.Inputs.size() >= 2) {
        Options.Output = Options.Inputs.back();
        Options.Inputs.pop_back();
    }
    if (Options.Output.empty())
        return UsageError("OUTPUT is required");
    // The parser lets unknown options that look like numbers (-0) through as
    // names; a file whose name starts with "-" is given as ./-NAME.
    for (const std::string& Name : Options.Inputs)
        if (Name.size() > 1 && Name[0] == '-')
            return UsageError("unknown option " + Name);
    Options.DomainGiven = DomainOption->count() > 0;
    if (Options.Append && Options.Force)
        return UsageError("--append and --force exclude each other");
    if (std::count(Options.Inputs.begin(), Options.Inputs.end(), StandardStream) > 1)
        return UsageError("- may stand only once among the inputs");
    if (Options.EachDomain) {
        if (Options.Provider == "none")
            return UsageError("--each-domain needs the layout of a provider, not --provider none");
        if (Options.Output == StandardStream || Options.Output.find("{domain}") == std::string::npos)
            return UsageError("the TEMPLATE of --each-domain must hold {domain}");
        return std::nullopt;
    }
    // Without a domain the filter would keep only records with an empty
    // domain field, which is never what a missing option means.
    if (!Options.DomainGiven && (Options.Provider != "none" || Options.StripRequest))
        return UsageError("--domain is required unless --provider none is used without --strip-request");
    return std::nullopt;
}

// The job's options, set as the window sets them.
void Configure(TPreprocessLog& Job, const TSplitOptions& Options, const std::string& Domain)
{
    Job.FOutputMode = Options.Append ? TOutputMode::omAppend : TOutputMode::omReplace;
    Job.FCompressionLevel = Options.Level;
    Job.FRemoveDomainInRequest = Options.StripRequest;
    if (Options.Provider != "none") {
        Job.FFilterDomain = true;
        Job.FProvider = Options.Provider;
        Job.FMixDomains = Options.Mix;
        Job.FRemoveDomain = !Options.KeepDomain;
    }
    if (Options.EachDomain) {
        // The domain filter only where a domain is given; routing follows
        // it. Each output is gzip by its own name unless -z says all are.
        Job.FEachDomain = true;
        Job.FFilterDomain = Options.DomainGiven;
        Job.FCompressOutput = Options.Compress;
        Job.FRefuseExisting = !Options.Force && !Options.Append;
        return;
    }
    Job.FCompressOutput = Options.Compress || TPreprocessLog::IsGZipName(Options.Output);
    Job.FRequestDomain = Domain;
}

void Split(TPreprocessLog& Job, const TSplitOptions& Options, const std::string& Domain,
           TProgressLine* Progress)
{
    if (!Options.EachDomain && Options.Output != StandardStream && !Options.Force && !Options.Append &&
        IsRegularFile(Options.Output))
        throw Exception("File " + Options.Output + " already exists. Use --force to overwrite it.");
    if (Progress) {
        // Called on the thread that reads; it must not touch the input.
        Job.FOnProgress = [Progress](std::int64_t Position, std::int64_t Size) { Progress->Update(Position, Size); };
    }
    Job.FStandardStreams = true;
    Job.Run(Options.Inputs, Options.Output, Domain);
}

void PrintResults(std::ostream& Out, const TPreprocessLog& Job)
{
    Out << "Analysed Records: " << Job.FAnalysedRecords << '\n'
        << "Found Records: " << Job.FFoundRecords << '\n'
        << "Removed Domains: " << Job.FRemovedDomains << '\n'
        << "Time: " << Job.FElapsedMs << " ms\n";
    if (Job.FEachDomain)
        Out << "Written Files: " << Job.FWrittenFiles << '\n';
    Out.flush();
}

} // namespace

int main(int argc, char** argv)
{
    // Before any other thread exists, so that every thread inherits it.
    const TSignalCleanup Cleanup;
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
    // A message of several lines (inputs cut short) is one report per line.
    std::size_t From = 0;
    for (std::size_t To; (To = Message.find('\n', From)) != std::string::npos; From = To + 1)
        std::cerr << ProgramName << ": " << Message.substr(From, To - From) << '\n';
    std::cerr << ProgramName << ": " << Message.substr(From) << std::endl;
    return 1;
}
