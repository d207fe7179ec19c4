// varnbrook-split: the split job of Varnbrook from the command line, for
// cron jobs and shells. It runs the same job as the window, with the same
// mapping of options, on files or on standard input and output.
#include "ByteString.h"
#include "CompressionKind.h"
#include "InputCutShort.h"
#include "LogFormatArgument.h"
#include "OutputTemplate.h"
#include "PreprocessLog.h"
#include "ProgressLine.h"
#include "RecordFilters.h"
#include "RecordLayout.h"
#include "StatsTable.h"

#include "Exceptions.h"
#include "FileStream.h"
#include "FileSystem.h"
#include "LiveRun.h"
#include "OutputTemplate.h"
#include "RunAs.h"
#include "RunReport.h"
#include "SignalCleanup.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#ifndef VARNBROOK_VERSION
#define VARNBROOK_VERSION "unknown"
#endif

namespace {

const std::string StandardStream = "-";

// The meaning of each exit status, as the manual page and the README say it.
const char* const ExitStatusText =
    "Exit status:\n"
    "  0  success\n"
    "  1  failure: nothing changed; every output is as it was, an append is cut back\n"
    "  2  usage error\n"
    "  3  completed, but INPUT was cut short after N records: the outputs are in\n"
    "     place with the records up to the cut (with -a appended once)\n";

// The usage lines: OUTPUT is required, though the parser takes every name
// as an INPUT and the last one is set apart afterwards.
class TUsageFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string Name) const override
    {
        return "Usage: " + Name + " [OPTIONS] INPUT... OUTPUT\n       " + Name +
               " --each-domain [OPTIONS] INPUT... TEMPLATE\n       " + Name + " --list [OPTIONS] INPUT...\n";
    }
};

struct TSplitOptions {
    std::vector<std::string> Inputs;
    std::string Output;
    bool EachDomain = false;
    bool Merge = false;
    bool Append = false;
    std::string Provider = "1und1";
    std::string LogFormat;
    std::vector<std::string> Domains;
    bool Mix = false;
    bool KeepDomain = false;
    bool StripRequest = false;
    bool Compress = false;
    bool Zstd = false;
    std::int32_t Level = 0; // 0: the default of the output's kind
    bool Force = false;
    bool Quiet = false;
    bool Live = false;
    std::size_t MaxFiles = 10000;
    bool Syslog = false;
    std::string Link;
    std::string User;
    std::optional<TRunAs> RunAs; // root runs as this user once the inputs are open
    std::string PidFile;
    std::string Stats;      // --stats FILE; "-" is standard output
    bool StatsGiven = false;
    bool List = false;

    // The table goes to standard output: --list without a file, or --stats -.
    bool TableToStdout() const { return StatsGiven ? Stats == "-" : List; }
};

// A count of files (--max-files): at least 1, and not beyond what the
// program can count. Empty when Text is one.
std::string CheckFileCount(const std::string& Text)
{
    std::size_t Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Error == std::errc::result_out_of_range)
        return Text + " is too large";
    if (Error != std::errc() || End != Text.data() + Text.size())
        return Text.starts_with('-') ? "must be at least 1" : "must be a whole number";
    return Value == 0 ? "must be at least 1" : "";
}

// What OUTPUT (or every output of a TEMPLATE) is written as: -z, --zstd,
// or the name.
TCompression OutputKind(const TSplitOptions& Options)
{
    if (Options.Zstd || TPreprocessLog::IsZstdName(Options.Output))
        return TCompression::Zstd;
    if (Options.Compress || TPreprocessLog::IsGZipName(Options.Output))
        return TCompression::GZip;
    return TCompression::None;
}

// A kind of output the options and the name disagree on, or one that is not
// written, as a usage error's message.
std::optional<std::string> CheckOutputKind(const TSplitOptions& Options)
{
    const TCompression Named = CompressionByName(Options.Output);
    if (Options.Compress && Options.Zstd)
        return "--compress and --zstd exclude each other";
    if (Options.Compress && Named == TCompression::Zstd)
        return "--compress writes gzip, but OUTPUT ends in .zst";
    if (Options.Zstd && Named == TCompression::GZip)
        return "--zstd writes zstd, but OUTPUT ends in .gz";
    if (Named == TCompression::Xz || Named == TCompression::BZip2)
        return std::string(CompressionName(Named)) + " is read, not written: OUTPUT may be plain, gzip (.gz) or zstd (.zst)";
    if (Options.Level > 9 && OutputKind(Options) == TCompression::GZip)
        return "the --level of gzip output is 1 to 9";
    return std::nullopt;
}

// Parses the command line. Returns the exit status when the program is done
// (help, version, usage error), nothing when the split should run.
std::optional<int> ParseArguments(int argc, char** argv, TSplitOptions& Options)
{
    CLI::App App{"Copies the records of one domain, or of every domain, out of shared-hosting access logs.",
                 ProgramName};
    App.formatter(std::make_shared<TUsageFormatter>());
    App.set_version_flag("--version", std::string(ProgramName) + " " + VARNBROOK_VERSION);
    CLI::Option* ProviderOption =
        App.add_option("-p,--provider", Options.Provider,
                       "record layout: 1und1 (default), hosteurope, vhost, or none\n"
                       "(vhost: the host first, as in Apache's other_vhosts_access.log;\n"
                       "none: no domain filter, only the request rewriting if asked)")
            ->type_name("NAME")
            ->check(CLI::IsMember({"1und1", "hosteurope", "vhost", "none"}));
    CLI::Option* LogFormatOption =
        App.add_option("--log-format", Options.LogFormat,
                       "record layout given by an Apache LogFormat or nginx log_format string\n"
                       "holding one host item: %v, %V, %{Host}i, $host, $server_name or $http_host;\n"
                       "or a preset: vhost_combined (Apache's, the host first:\n"
                       "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"),\n"
                       "combined_host_last (nginx's combined with \"$host\" last:\n"
                       "$remote_addr - $remote_user [$time_local] \"$request\" $status\n"
                       "$body_bytes_sent \"$http_referer\" \"$http_user_agent\" \"$host\");\n"
                       "in place of --provider")
            ->type_name("FORMAT");
    CLI::Option* DomainOption =
        App.add_option("-d,--domain", Options.Domains,
                       "the domain; * and ? are wildcards; given more than once, a record\n"
                       "is kept when any of the domains matches")
            ->type_name("PATTERN")
            ->allow_extra_args(false);
    App.add_flag("-m,--mix", Options.Mix, "keep the www. twin of the domain as well");
    App.add_flag("-k,--keep-domain", Options.KeepDomain, "keep the domain column in the written records");
    App.add_flag("-r,--strip-request", Options.StripRequest,
                 "remove http://, www. and the domain from request targets");
    App.add_flag("-z,--compress", Options.Compress,
                 "write OUTPUT as gzip; on by default when OUTPUT ends in \".gz\"");
    App.add_flag("--zstd", Options.Zstd, "write OUTPUT as zstd; on by default when OUTPUT ends in \".zst\"");
    App.add_flag("-e,--each-domain", Options.EachDomain,
                 "write every domain to its own file; OUTPUT is then a TEMPLATE holding\n"
                 "{domain} and perhaps {year}, {month}, {day} (from each record's time stamp)");
    App.add_flag("--merge", Options.Merge,
                 "interleave the INPUTs by their records' time stamps instead of reading\n"
                 "them one after another (a stable merge: inputs out of order stay so)");
    App.add_option("--level", Options.Level,
                   "compression level: gzip 1 (fastest) to 9 (smallest), 6 by default;\n"
                   "zstd 1 to 19, 3 by default; -1 to -9 say the same")
        ->type_name("N")
        ->check(CLI::Range(1, 19));
    for (std::int32_t Level = 1; Level <= 9; ++Level) // hidden: --level's help tells of them
        App.add_flag_callback("-" + std::to_string(Level), [&Options, Level] { Options.Level = Level; })
            ->group("");
    App.add_flag("-f,--force", Options.Force, "overwrite an existing OUTPUT");
    App.add_flag("-a,--append", Options.Append,
                 "add to an existing OUTPUT (gzip, zstd: new members after the old)");
    App.add_flag("-q,--quiet", Options.Quiet, "print nothing on success");
    App.add_flag("--live", Options.Live,
                 "split the log as the web server writes it: read one INPUT (-, a FIFO, a file)\n"
                 "to its end, append each record to its output within a second; -a implied");
    CLI::Option* PidFileOption =
        App.add_option("--pid-file", Options.PidFile,
                       "with --live: write the process ID to FILE once the run has started (for\n"
                       "logrotate's postrotate, to send SIGHUP to this run alone); remove it at the end")
            ->type_name("FILE");
    CLI::Option* MaxFilesOption = App.add_option("--max-files", Options.MaxFiles,
                   "with --each-domain: at most N domains get files of their own (10000 by\n"
                   "default); the records of further domains go to {domain} = _unknown;\n"
                   "it bounds the rows of --stats and --list as well")
        ->type_name("N")
        ->check(CheckFileCount);
    App.add_flag("--syslog", Options.Syslog,
                 "each line is a syslog line (RFC 3164, RFC 5424, rsyslog's file formats) whose\n"
                 "message is the record; a TEMPLATE may hold {server}, the header's host");
    CLI::Option* LinkOption =
        App.add_option("--link", Options.Link,
                       "with --each-domain: a symbolic link for each domain, named by this TEMPLATE\n"
                       "(items of the output TEMPLATE), to the file its records went to last")
            ->type_name("TEMPLATE");
    CLI::Option* UserOption =
        App.add_option("--user", Options.User,
                       "once the inputs are open, run as USER with USER's groups (and GROUP as\n"
                       "the group); only root may name another user")
            ->type_name("USER[:GROUP]");
    CLI::Option* StatsOption =
        App.add_option("--stats", Options.Stats,
                       "beside the run, write a table of the domains to FILE: records, bytes,\n"
                       "unreadable byte fields, first and last time stamp, share; CSV, or JSON\n"
                       "for a name ending in \".json\"; - prints it to standard output")
            ->type_name("FILE");
    App.add_flag("--list", Options.List,
                 "print that table of the INPUTs' domains and write no log (no OUTPUT);\n"
                 "with --stats FILE the table goes to FILE");
    App.add_option("INPUT", Options.Inputs,
                   "the access logs, read in order as one log; - reads standard input\n"
                   "(plain or compressed)")
        ->required();
    // Not required for the parser, which gives every name to the greedy INPUT;
    // the last one is taken as OUTPUT below.
    App.add_option("OUTPUT", Options.Output, "the new log (required); - writes standard output");
    App.footer(std::string("An INPUT is read as gzip, zstd, xz or bzip2 when its first bytes say so;\n"
                           "a name ending in \".gz\", \".zst\", \".xz\" or \".bz2\" must hold that kind.\n"
                           "Outputs replace nothing until the run has completed.\n"
                           "--domain is not needed with --each-domain.\n") +
               ExitStatusText);

    const auto UsageError = [&](const std::string& Message) {
        std::cerr << ProgramName << ": " << Message << "\n"
                  << "Usage: " << ProgramName << " [OPTIONS] INPUT... OUTPUT\n"
                  << "       " << ProgramName << " --each-domain [OPTIONS] INPUT... TEMPLATE\n"
                  << "       " << ProgramName << " --list [OPTIONS] INPUT...\n"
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
    Options.StatsGiven = StatsOption->count() > 0;
    if (Options.List) {
        // Every name is an INPUT.
        if (!Options.Output.empty()) {
            Options.Inputs.push_back(Options.Output);
            Options.Output.clear();
        }
        if (Options.EachDomain)
            return UsageError("--list writes no files; it excludes --each-domain");
        if (LinkOption->count() > 0)
            return UsageError("--list writes no files; it excludes --link");
        if (Options.Live)
            return UsageError("--list and --live exclude each other");
    } else {
        if (Options.Output.empty() && Options.Inputs.size() >= 2) {
            Options.Output = Options.Inputs.back();
            Options.Inputs.pop_back();
        }
        if (Options.Output.empty())
            return UsageError("OUTPUT is required");
    }
    if (Options.StatsGiven) {
        if (Options.Stats.empty())
            return UsageError("--stats needs a FILE name, or - for standard output");
        if (Options.Live)
            return UsageError("--stats and --live exclude each other");
        if (Options.Stats == StandardStream && Options.Output == StandardStream)
            return UsageError("--stats - and OUTPUT - cannot both write standard output");
        if (Options.Stats != StandardStream && Options.Stats == Options.Output)
            return UsageError("--stats must name another file than OUTPUT");
        if (Options.Stats != StandardStream && CompressionByName(Options.Stats) != TCompression::None)
            return UsageError("--stats writes a plain table, not " + Options.Stats + "; compress it afterwards");
        if (Options.Append && StatsFormatFor(Options.Stats) == TStatsFormat::Json)
            return UsageError("--append adds rows to a CSV table only, not to " + Options.Stats);
    }
    // The parser lets unknown options that look like numbers (-0) through as
    // names; a file whose name starts with "-" is given as ./-NAME.
    for (const std::string& Name : Options.Inputs)
        if (Name.size() > 1 && Name[0] == '-')
            return UsageError("unknown option " + Name);
    const bool DomainGiven = DomainOption->count() > 0;
    if (Options.Append && Options.Force)
        return UsageError("--append and --force exclude each other");
    for (const std::string& Domain : Options.Domains) {
        if (Trim(Domain).empty())
            return UsageError("the domain is empty");
        if (Options.StripRequest && !Options.EachDomain && !Options.List)
            try {
                NormalizeRequestDomain(Trim(Domain));
            } catch (const ERangeError&) {
                return UsageError("the domain is empty once http:// and www. are taken off");
            }
    }
    if (LogFormatOption->count() > 0) {
        if (ProviderOption->count() > 0)
            return UsageError("--log-format and --provider exclude each other");
        try {
            Options.LogFormat = ReadLogFormatArgument(Options.LogFormat);
            // The format must be readable, and give what the run asks of it.
            const TRecordLayout Layout = TRecordLayout::ForFormat(Options.LogFormat);
            if (Options.StripRequest)
                Layout.RequireRequest();
            const bool Dated = Options.EachDomain && Options.Output.find("{domain}") != std::string::npos &&
                               TOutputTemplate(Options.Output).UsesDate();
            if (Options.Merge || Dated)
                Layout.RequireTime();
        } catch (const Exception& E) {
            return UsageError(E.Message());
        }
    }
    if (Options.Provider == "none" && DomainGiven && !Options.StripRequest)
        return UsageError("--provider none filters no domain; --domain is then only for --strip-request");
    if (MaxFilesOption->count() > 0 && !Options.EachDomain && !Options.List && !Options.StatsGiven)
        return UsageError("--max-files bounds the files of --each-domain and the rows of --stats and --list; "
                          "it needs one of them");
    if (PidFileOption->count() > 0 && !Options.Live)
        return UsageError("--pid-file is for --live");
    if (std::count(Options.Inputs.begin(), Options.Inputs.end(), StandardStream) > 1)
        return UsageError("- may stand only once among the inputs");
    if (const std::optional<std::string> Error = CheckOutputKind(Options))
        return UsageError(*Error);
    if (UserOption->count() > 0) {
        try {
            Options.RunAs = LookUpRunAs(Options.User);
        } catch (const Exception& E) {
            return UsageError("--user: " + E.Message());
        }
        if (Options.RunAs->Uid == 0)
            return UsageError("--user must name a user other than root");
        // Without root's rights there is nothing to give up, and no other
        // user to become.
        if (::geteuid() != 0) {
            if (Options.RunAs->Uid != ::geteuid() || (Options.RunAs->GroupGiven && Options.RunAs->Gid != ::getegid()))
                return UsageError("--user: only root may run as another user or group");
            Options.RunAs.reset();
        }
    }
    if (LinkOption->count() > 0 && !Options.EachDomain)
        return UsageError("--link needs --each-domain");
    if (Options.Live) {
        if (Options.Inputs.size() != 1)
            return UsageError("--live reads exactly one INPUT");
        if (OutputKind(Options) != TCompression::None)
            return UsageError("--live writes plain files; compress them after rotation, not with -z, --zstd, "
                              "or a .gz or .zst name");
    }
    if (Options.EachDomain) {
        if (Options.Provider == "none")
            return UsageError("--each-domain needs the layout of a provider, not --provider none");
        if (Options.Output == StandardStream || Options.Output.find("{domain}") == std::string::npos)
            return UsageError("the TEMPLATE of --each-domain must hold {domain}");
        std::optional<TOutputTemplate> Template;
        try {
            Template.emplace(Options.Output); // an unknown item, a typing error, names no files
        } catch (const Exception& E) {
            return UsageError(E.Message());
        }
        if (Template->UsesServer() && !Options.Syslog)
            return UsageError("{server} in the TEMPLATE needs --syslog");
        if (LinkOption->count() > 0) {
            if (Options.Link.find("{domain}") == std::string::npos)
                return UsageError("the TEMPLATE of --link must hold {domain}");
            try {
                if (!TOutputTemplate(Options.Link).ItemsWithin(*Template))
                    return UsageError("the TEMPLATE of --link may hold only items of the output TEMPLATE");
            } catch (const Exception& E) {
                return UsageError("--link: " + E.Message());
            }
            if (Options.Link == Options.Output)
                return UsageError("the TEMPLATE of --link must differ from the output TEMPLATE");
        }
        return std::nullopt;
    }
    if (Options.List)
        return std::nullopt;
    // A template's item anywhere in OUTPUT, also behind a word in braces
    // that is none ("{site}-{domain}.log"), tells that -e is missing.
    for (std::string_view Rest = Options.Output;;) {
        bool Known = false;
        const std::string Item = FirstTemplateItem(Rest, Known);
        if (Item.empty())
            break;
        if (Known)
            return UsageError("OUTPUT holds " + Item + ": to write every domain to a file of its own, add -e "
                              "(--each-domain) and give a TEMPLATE with {domain}");
        Rest.remove_prefix(Rest.find(Item) + Item.size());
    }
    // Without a domain the filter would keep only records with an empty
    // domain field, which is never what a missing option means.
    if (!DomainGiven && (Options.Provider != "none" || Options.StripRequest))
        return UsageError("--domain is required, except with --each-domain or with --provider none "
                          "without --strip-request");
    return std::nullopt;
}

// The domains as the window trims its domain edit; none given is one empty
// domain, which only a run without the domain filter takes.
std::vector<std::string> TrimmedDomains(const TSplitOptions& Options)
{
    std::vector<std::string> Domains;
    for (const std::string& Domain : Options.Domains)
        Domains.push_back(Trim(Domain));
    if (Domains.empty())
        Domains.emplace_back();
    return Domains;
}

// The job's options, set as the window sets them.
void Configure(TPreprocessLog& Job, const TSplitOptions& Options, const std::vector<std::string>& Domains)
{
    Job.FOutputMode = Options.Append ? TOutputMode::omAppend : TOutputMode::omReplace;
    if (Options.Level > 0) {
        Job.FCompressionLevel = Options.Level;
        Job.FZstdLevel = Options.Level;
    }
    Job.FMergeInputs = Options.Merge;
    Job.FNameInputs = true;
    Job.FRefuseExisting = !Options.Force && !Options.Append;
    Job.FRemoveDomainInRequest = Options.StripRequest;
    Job.FSyslog = Options.Syslog;
    Job.FLinkTemplate = Options.Link;
    if (Options.RunAs)
        Job.FOnInputsOpen = [&Options] { DropPrivileges(*Options.RunAs); };
    // "none" reads no domain: the table of such a log has only _unknown.
    Job.FProvider = Options.Provider;
    if (Options.Provider != "none") {
        Job.FFilterDomain = true;
        Job.FLogFormat = Options.LogFormat;
        Job.FMixDomains = Options.Mix;
        Job.FRemoveDomain = !Options.KeepDomain;
    }
    Job.FMaxFiles = Options.MaxFiles;
    Job.FOnNotice = [](const std::string& Line) { std::cerr << ProgramName << ": " << Line << std::endl; };
    Job.FCountDomains = Options.StatsGiven;
    if (Options.StatsGiven && Options.Stats != StandardStream)
        Job.FStatsFile = Options.Stats;
    if (Options.EachDomain || Options.List) {
        // The domain filter only where a domain is given; routing follows
        // it. Each output is gzip or zstd by its own name unless -z or
        // --zstd says all are.
        Job.FEachDomain = Options.EachDomain;
        Job.FListOnly = Options.List;
        Job.FFilterDomain = Options.Provider != "none" && !Options.Domains.empty();
        Job.FCompressOutput = Options.Compress || Options.Zstd;
        Job.FZstdOutput = Options.Zstd;
        return;
    }
    Job.FCompressOutput = OutputKind(Options) != TCompression::None;
    Job.FZstdOutput = OutputKind(Options) == TCompression::Zstd;
    Job.FRequestDomains = Domains;
}

void Split(TPreprocessLog& Job, const TSplitOptions& Options, const std::vector<std::string>& Domains,
           TProgressLine* Progress)
{
    if (Progress) {
        // Called on the thread that reads; it must not touch the input.
        Job.FOnProgress = [Progress](std::int64_t Position, std::int64_t Size) { Progress->Update(Position, Size); };
    }
    Job.FStandardStreams = true;
    Job.Run(Options.Inputs, Options.Output, Domains);
}

// The table on standard output, in columns; a failure of writing names
// standard output and the reason.
void PrintTable(const TPreprocessLog& Job)
{
    std::cout.flush(); // whatever went before comes first
    THandleStream Out(STDOUT_FILENO, false, "standard output");
    WriteStatsTable(Job.FStatistics, TStatsFormat::Text, true,
                    [&Out](std::string_view Piece) { Out.WriteBuffer(Piece.data(), Piece.size()); });
}

// The domains as a message names them: "a.example" or "a.example, b.example".
std::string DomainList(const TSplitOptions& Options)
{
    std::string List;
    for (const std::string& Domain : Options.Domains)
        List += (List.empty() ? "" : ", ") + Trim(Domain);
    return List;
}

// A run that kept nothing, or in the every-domain mode found no domain
// to name a file by, says why on standard error; its exit status stays.
void ReportEmptyRun(const TPreprocessLog& Job, const TSplitOptions& Options)
{
    const bool Filters = !Options.LogFormat.empty() || Options.Provider != "none";
    if (!Filters || Job.FAnalysedRecords == 0)
        return;
    const bool NothingFound = Job.FFoundRecords == 0;
    if ((NothingFound || Options.EachDomain || Options.List) && !Job.FSawDomainField) {
        const bool Format = !Options.LogFormat.empty();
        ReportMessage("No record held a domain field where " +
                      (Format ? std::string("the log format") : "the " + Options.Provider + " layout") + " puts it (" +
                      std::to_string(Job.FAnalysedRecords) + " records read); is " + (Format ? "--log-format" : "-p") +
                      " right?");
    } else if (NothingFound && !Options.Domains.empty()) {
        ReportMessage(std::string(Options.Domains.size() > 1 ? "No record matched the domains " : "No record matched the domain ") +
                      DomainList(Options));
    }
}

} // namespace

int main(int argc, char** argv)
{
    TSplitOptions Options;
    if (const auto Status = ParseArguments(argc, argv, Options))
        return *Status;
    if (Options.Live) {
        // Files named after host names from requests should not be made
        // with root's rights.
        if (::geteuid() == 0 && Options.User.empty())
            std::cerr << ProgramName << ": warning: running as root; add --user USER (such as www-data) to write"
                      << " the logs with that user's rights only" << std::endl;
        TPreprocessLog Job;
        const std::vector<std::string> Domains = TrimmedDomains(Options);
        Configure(Job, Options, Domains);
        return RunLive(Job, {Options.Inputs.front(), Options.Output, Domains, Options.EachDomain, Options.MaxFiles,
                             Options.Quiet, Options.PidFile, Options.Syslog,
                             Options.RunAs ? &*Options.RunAs : nullptr});
    }
    // Before any other thread exists, so that every thread inherits it.
    const TSignalCleanup Cleanup;

    const bool ToStdout = Options.Output == StandardStream || Options.TableToStdout();
    // The progress line only goes to a terminal, and not while the records
    // themselves are being written to that terminal; a table comes only
    // once the line is cleared.
    std::unique_ptr<TProgressLine> Progress;
    if (!Options.Quiet && ::isatty(STDERR_FILENO) && !(Options.Output == StandardStream && ::isatty(STDOUT_FILENO)))
        Progress = std::make_unique<TProgressLine>(STDERR_FILENO);

    std::string Message;
    try {
        const std::vector<std::string> Domains = TrimmedDomains(Options);
        TPreprocessLog Job;
        Configure(Job, Options, Domains);
        std::optional<EInputCutShort> CutShort;
        try {
            Split(Job, Options, Domains, Progress.get());
        } catch (const EInputCutShort& E) {
            CutShort = E; // the outputs are in place; only records are missing
        }
        if (Progress)
            Progress->Clear();
        // --list prints its table alone; beside a run the counters go to
        // standard error when the table takes standard output.
        if (!Options.Quiet && !(Options.List && Options.TableToStdout()))
            ReportCounters(Job, Job.FEachDomain, ToStdout,
                           Options.Syslog ? "Not Syslog Records: " + std::to_string(Job.FNotSyslogRecords) + "\n" : "");
        if (Options.TableToStdout())
            PrintTable(Job);
        if (CutShort)
            ReportCutShort(*CutShort);
        if (!Options.Quiet)
            ReportEmptyRun(Job, Options);
        return CutShort ? 3 : 0;
    } catch (const std::bad_alloc&) {
        Message = "Out of memory";
    } catch (const std::exception& E) {
        Message = E.what();
    }
    if (Progress)
        Progress->Clear();
    // A message of several lines (inputs cut short) is one report per line.
    ReportMessage(Message);
    return 1;
}
