// The outputs of an every-domain run, each made when its first records come.
// Every output is a TStagedFileStream, so nothing replaces an existing file
// before the whole run has succeeded. Only a limited number of outputs are
// open at a time; the one used least recently is let go (a gzip output's
// last member is finished) and taken up again, appending, when it is needed.
// Gzip and zstd outputs are written in members (TMemberWriter) through one
// queue of the set, and the members they are filling share a memory
// budget: past it, the output with the most pending ends its member early.
#pragma once

#include "ByteBuffer.h"
#include "FileSystem.h"
#include "MemberWriter.h"
#include "StagedFileStream.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>
#include <sys/uio.h>

// Whether a file name has the extension ".gz" (exactly: "log.GZ" has not):
// such an input must be gzip, such an output is written as gzip.
bool IsGZipName(const std::string& FileName);
// The same for ".zst" and zstd.
bool IsZstdName(const std::string& FileName);

// The refusal of an output that exists, neither appended to nor replaced.
std::string ExistingFileText(const std::string& Name);
// The refusal of an output that would replace the run's table of domains.
std::string TableIsOutputText(const std::string& Name);

struct TOutputSetOptions {
    TOutputMode Mode = TOutputMode::omReplace;
    bool Compress = false;            // every output compressed; else by its ".gz" or ".zst" name
    bool Zstd = false;                // compressed as zstd, not gzip
    std::int32_t Level = 6;           // deflate level of gzip outputs
    std::int32_t ZstdLevel = 3;       // level of zstd outputs
    bool RefuseExisting = false;      // an existing output is an error, at the end of the run
    std::vector<TFileIdentity> Inputs; // no output may be one of these
    std::string Table;                // the table written beside the outputs, if any: no output may be it
    std::size_t MaxOpen = 0;          // 0: as the descriptor limit allows
    // What the gzip and zstd members being filled may hold together; past
    // it the output with the most pending ends its member early.
    std::size_t MemberBudget = 8 * 1024 * 1024;
};

class TOutputSet {
public:
    explicit TOutputSet(TOutputSetOptions Options);
    // Undoes every output not committed.
    ~TOutputSet();
    TOutputSet(const TOutputSet&) = delete;
    TOutputSet& operator=(const TOutputSet&) = delete;

    // The index of the output named Name, made now if it is new: it is
    // refused if it exists (when asked to; the run then writes nothing more
    // and CommitAll fails, counting such outputs) or is one of the inputs
    // or the table.
    // Its folders are created when it is first written.
    std::size_t Get(const std::string& Name);
    // Appends Size bytes to output Index.
    void Write(std::size_t Index, const char* Data, std::size_t Size);
    // The same without a copy for a plain output: the bytes are written
    // from where they lie, gathered with others into one write, so they
    // must stay untouched until ReleaseHeld has been called with Generation
    // or a later one. Generations grow with each call site's buffers.
    void WriteHeld(std::size_t Index, const char* Data, std::size_t Size, std::uint64_t Generation);
    // Writes whatever the outputs hold of Generation or an earlier one.
    void ReleaseHeld(std::uint64_t Generation);
    // Forgets what the outputs hold, unwritten: for a run that has failed
    // and lets go of the buffers.
    void DropHeld() noexcept;
    // Finishes every output, then puts them all in place; fails when an
    // existing output was refused.
    void CommitAll();

    std::size_t Count() const { return FOutputs.size(); }
    // The outputs that have been written to.
    std::size_t WrittenCount() const;
    std::size_t OpenCount() const { return FOpen.size(); }

    // How many outputs may be open at once under the descriptor limit.
    static std::size_t DefaultMaxOpen(bool Compress);

private:
    struct TOutput {
        std::string Name;
        TCompression Format = TCompression::None; // None, GZip or Zstd
        std::unique_ptr<TStagedFileStream> File;
        std::unique_ptr<TMemberWriter> Members;   // of a compressed output
        std::list<std::size_t>::iterator InOpen;
        bool IsOpen = false;
        TByteBuffer Pending;      // plain outputs: bytes not yet written
        std::size_t PendingSize = 0;
        std::vector<iovec> Held;  // or bytes not yet written, where they lie
        std::size_t HeldSize = 0;
        std::uint64_t HeldFrom = 0; // the generation of the first
        bool Holding = false;     // listed in FHolding
    };

    void Open(TOutput& Output, std::size_t Index);
    std::size_t PendingLimit() const;
    void Close(TOutput& Output);
    void Flush(TOutput& Output);
    void FlushHeld(TOutput& Output);
    void WriteMembers(TOutput& Output, const char* Data, std::size_t Size);

    TOutputSetOptions FOptions;
    TMemberQueue FMembers; // outlives the writers below
    std::vector<std::unique_ptr<TOutput>> FOutputs;
    std::unordered_map<std::string, std::size_t> FByName;
    std::list<std::size_t> FOpen; // most recently used first
    std::size_t FMembersHeld = 0;  // by the members the open compressed outputs fill
    std::vector<std::size_t> FHolding; // the outputs that hold bytes where they lie
    std::size_t FExisting = 0;         // existing outputs refused
    std::string FFirstExisting;        // the first of them
};
