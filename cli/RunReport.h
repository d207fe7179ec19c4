// What varnbrook-split tells of a run: the counters when it is done, and its
// notices and failures on standard error.
#pragma once

#include <ostream>
#include <string>

inline constexpr const char* ProgramName = "varnbrook-split";

// Writes "varnbrook-split: " before each line of Message (a failure can tell
// of several inputs, one a line) to standard error.
void ReportMessage(const std::string& Message);

// The counters of a finished run (the job, or the live split), one a line;
// "Written Files" only for an every-domain run. Does not flush.
template <class TRun>
void PrintCounters(std::ostream& Out, const TRun& Run, bool EachDomain)
{
    Out << "Analysed Records: " << Run.FAnalysedRecords << '\n'
        << "Found Records: " << Run.FFoundRecords << '\n'
        << "Removed Domains: " << Run.FRemovedDomains << '\n'
        << "Time: " << Run.FElapsedMs << " ms\n";
    if (EachDomain)
        Out << "Written Files: " << Run.FWrittenFiles << '\n';
}
