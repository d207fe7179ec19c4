// Runs a split job over real files in a temporary folder.
#pragma once

#include "PreprocessLog.h"
#include "TempDir.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>

struct TSplitResult {
    std::string Output;
    std::int64_t Analysed = 0;
    std::int64_t Found = 0;
    std::int64_t Removed = 0;
};

// Options as the window sets them.
struct TSplitOptions {
    bool FilterDomain = false;
    std::string Provider = "1und1";
    bool MixDomains = true;
    bool RemoveDomain = true;
    bool RemoveDomainInRequest = false;
    std::string Domain;
    std::string LogFormat = {}; // when set, the layout in place of Provider's
    bool Merge = false;         // the inputs interleaved by time stamp
};

inline void ApplyOptions(TPreprocessLog& Job, const TSplitOptions& O)
{
    Job.FFilterDomain = O.FilterDomain;
    Job.FProvider = O.Provider;
    Job.FMixDomains = O.MixDomains;
    Job.FRemoveDomain = O.RemoveDomain;
    Job.FRemoveDomainInRequest = O.RemoveDomainInRequest;
    Job.FRequestDomains = {O.Domain};
    Job.FLogFormat = O.LogFormat;
    Job.FMergeInputs = O.Merge;
}

inline TSplitResult Split(const std::string& Input, const TSplitOptions& O = {})
{
    TTempDir Dir;
    WriteFile(Dir / "in.log", Input);
    TPreprocessLog Job;
    ApplyOptions(Job, O);
    Job.Run(Dir / "in.log", Dir / "out.log", O.Domain);
    return {ReadFile(Dir / "out.log"), Job.FAnalysedRecords, Job.FFoundRecords, Job.FRemovedDomains};
}

// A record in the 1und1 layout: the domain follows the byte count.
inline std::string Rec1und1(const std::string& Domain, const std::string& Target = "/index.html",
                            const std::string& Referrer = "http://ref.example.org/")
{
    return "192.0.2.1 - - [16/Dec/2026:10:00:00 +0100] \"GET " + Target + " HTTP/1.1\" 200 512 " + Domain +
           " \"" + Referrer + "\" \"Mozilla/5.0 (X11; Linux)\"";
}

// A record in the hosteurope layout: the domain is the last, quoted field.
inline std::string RecHosteurope(const std::string& Domain, const std::string& Target = "/index.html",
                                 const std::string& Referrer = "http://ref.example.org/")
{
    return "192.0.2.1 - - [16/Dec/2026:10:00:00 +0100] \"GET " + Target + " HTTP/1.1\" 200 512 \"" + Referrer +
           "\" \"Mozilla/5.0 (X11; Linux)\" \"" + Domain + "\"";
}

// What a run with both filters off must give, worked out byte by byte: the
// non-empty lines with CR LF, and the number of lines but an empty last one.
struct TExpected {
    std::string Output;
    std::int64_t Analysed = 0;
    std::int64_t Found = 0;
};

inline TExpected Expect(const std::string& In)
{
    TExpected E;
    std::string Line;
    bool LastWasEmpty = false;
    std::size_t I = 0;
    while (I < In.size()) {
        std::size_t J = I;
        while (J < In.size() && In[J] != '\r' && In[J] != '\n')
            ++J;
        Line = In.substr(I, J - I);
        ++E.Analysed;
        LastWasEmpty = Line.empty();
        if (!Line.empty()) {
            ++E.Found;
            E.Output += Line + "\r\n";
        }
        if (J < In.size() && In[J] == '\r' && J + 1 < In.size() && In[J + 1] == '\n')
            ++J;
        I = J + 1;
    }
    if (LastWasEmpty)
        --E.Analysed;
    return E;
}

// A log of Size bytes: lines of varied length and mixed breaks.
inline std::string MixedLog(std::size_t Size, unsigned Seed)
{
    std::mt19937 Rng(Seed);
    const char* const Breaks[] = {"\n", "\r\n", "\r", "\n\r", "\n\n"};
    std::string S;
    while (S.size() < Size) {
        S += std::string(std::uniform_int_distribution<std::size_t>(0, 300)(Rng), 'a' + static_cast<char>(S.size() % 26));
        S += Breaks[std::uniform_int_distribution<int>(0, 4)(Rng)];
    }
    S.resize(Size);
    return S;
}

