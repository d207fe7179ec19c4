// The live mode of varnbrook-split: the program sits behind the web server
// (a piped log, a FIFO) and splits the log as it is written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class TPreprocessLog;
struct TRunAs;

struct TLiveRunOptions {
    std::string Input;             // "-" is standard input
    std::string Output;            // a TEMPLATE with EachDomain; "-" is standard output
    std::vector<std::string> Domains; // a record is kept when any matches
    bool EachDomain = false;
    std::size_t MaxFiles = 10000;
    bool Quiet = false;
    std::string PidFile;           // written once the run has started, removed at its end; "" for none
    bool Syslog = false;           // the counters tell of lines that are not syslog
    const TRunAs* RunAs = nullptr; // root runs as this user once the input is open
};

// Runs until the input ends or SIGTERM or SIGINT comes; SIGHUP closes every
// output and goes on. Job holds the filter options. Returns the exit
// status. Must be called before any other thread starts.
int RunLive(TPreprocessLog& Job, const TLiveRunOptions& Options);
