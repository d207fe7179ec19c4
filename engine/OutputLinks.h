// The links of an every-domain run (--link): for each domain a symbolic
// link, named by a template of its own, to the output its records went to
// last, so that `tail -F` and a real-time analyser have one name for the
// file being written. A link follows a new day's file at that file's first
// record and never goes back to an earlier day's (a request from 23:59:59
// logged after midnight does not move it); between outputs of the same day
// (one per server) it follows the records. The link is relative when it
// stands in its file's folder, absolute otherwise, and is put in place by
// PlaceLink, which neither follows nor destroys what others put there.
#pragma once

#include "OutputTemplate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class TOutputLinks {
public:
    using TClock = std::chrono::steady_clock;
    using TReport = std::function<void(const std::string&)>;

    // Template names the links from the keys that name the outputs by
    // Outputs; it holds "{domain}", no item that Outputs lacks, and is not
    // Outputs itself (Exception otherwise).
    TOutputLinks(const std::string& Template, const TOutputTemplate& Outputs);

    // Output Index, named Name, was made for Key; outputs come in the order
    // of their indexes, each once.
    void AddOutput(std::size_t Index, const std::string& Name, const TRecordKey& Key);
    // Records of Key went to output Index, in the order of the input.
    void Follow(std::size_t Index, const TRecordKey& Key)
    {
        TLink& L = FLinks[FLinkOf[Index]];
        if (L.Wanted == Index)
            return;
        const std::uint32_t Day = DayOf(Key);
        if (Day < L.WantedDay)
            return; // an earlier day's record
        L.Wanted = Index;
        L.WantedDay = Day;
    }

    // Live: output Index has been written. Its link is put in place when it
    // is to point there; a failure is reported once a minute and tried
    // again after a second.
    void Update(std::size_t Index, TClock::time_point Now);
    // Batch: before the outputs are put in place, fails when a link cannot
    // be put in place (its place holds anything but a link, or is to hold
    // an output, or no link can be made there); afterwards every link is
    // put in place, failing on the first that cannot be.
    void CheckAll() const;
    void PlaceAll();

    // Where Update reports, and how often.
    TReport OnReport;
    std::chrono::milliseconds ReportInterval{60 * 1000};
    std::chrono::milliseconds RetryInterval{1000};

private:
    struct TLink {
        std::string Name;
        std::size_t Wanted = NoOutput;   // the output it is to point at
        std::uint32_t WantedDay = 0;     // that output's day, 0 when unknown
        std::size_t Placed = NoOutput;   // the output it points at
        TClock::time_point NextTry{};
        TClock::time_point NextReport{};
    };
    static constexpr std::size_t NoOutput = static_cast<std::size_t>(-1);

    static std::uint32_t DayOf(const TRecordKey& Key);
    bool Place(TLink& Link, std::string& Reason);

    TOutputTemplate FTemplate;
    std::string FFolder;                    // the working folder, for links to relative names elsewhere
    std::vector<TLink> FLinks;
    std::unordered_map<std::string, std::size_t> FByName;
    std::vector<std::size_t> FLinkOf;       // by output
    std::vector<std::string> FTargetOf;     // by output: what its link holds
    std::vector<std::string> FNameOf;       // by output: its name
};
