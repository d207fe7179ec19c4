// What varnbrook-split tells of a run: the counters when it is done, and its
// notices and failures on standard error.
#pragma once

#include "Exceptions.h"
#include "InputCutShort.h"

#include <iostream>
#include <ostream>
#include <string>

inline constexpr const char* ProgramName = "varnbrook-split";

// Writes "varnbrook-split: " before each line of Message (a failure can tell
// of several inputs, one a line) to standard error.
void ReportMessage(const std::string& Message);

// An outcome of exit status 3: for each input cut short, why, and how far
// it was read.
void ReportCutShort(const EInputCutShort& E);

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

// The counters of a finished run, and Extra after them: on standard output,
// or on standard error when the records themselves went to standard output.
// A report that cannot be written fails the run.
template <class TRun>
void ReportCounters(const TRun& Run, bool EachDomain, bool ToStdout, const std::string& Extra = {})
{
    std::ostream& Out = ToStdout ? std::cerr : std::cout;
    PrintCounters(Out, Run, EachDomain);
    Out << Extra;
    Out.flush();
    if (!Out)
        throw EWriteError();
}
