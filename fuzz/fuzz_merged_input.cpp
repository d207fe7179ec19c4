// The reader that merges several logs by their records' time stamps, over
// arbitrary bytes cut into 2 to 5 inputs.
//
// Input layout: three option bytes, then the text of the inputs:
//   [0] bits 0-1 inputs less two; bits 2-4 which input is stored as gzip
//       (0: none, else its number); bits 5-7 how much is read of an input
//       at a time (0: as a run reads, else 2 to the power of the number
//       less one, so that records cross many seams)
//   [1] read size: 1 + 37 * the byte
//   [2] where the text is cut: the inputs take shares of it in turn, each a
//       bit pattern of this byte apart
//
// Checked: the merged text equals a plain reference merge (records cut by
// the line rules, each ended by LF, an empty last line of an input left
// out, the time of a record without a readable stamp that of the record
// before it, the earliest record first and the earlier input on equal
// times), and every read is full but the last.
#include "Exceptions.h"
#include "CompressionKind.h"
#include "FuzzGZip.h"
#include "MergedInput.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* What)
{
    std::fprintf(stderr, "fuzz_merged_input: %s\n", What);
    std::abort();
}

// The folder the inputs are written to, removed when the process ends
// (each run removes its files).
const std::string& Folder()
{
    struct TFolder {
        std::string Name;
        TFolder()
        {
            char Template[] = "/tmp/fuzz-merged-XXXXXX";
            if (!::mkdtemp(Template))
                Fail("no temporary folder");
            Name = Template;
        }
        ~TFolder() { ::rmdir(Name.c_str()); }
    };
    static const TFolder Made;
    return Made.Name;
}

void WriteFile(const std::string& Name, std::string_view Data)
{
    std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
    Out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

std::string GZip(std::string_view Data)
{
    std::string Out;
    if (const char* Failed = GZipMember(Data, 6, false, Out))
        Fail(Failed);
    return Out;
}

struct TRecord {
    std::string_view Body;
    std::int64_t Time;
};

// Lines end at CR, LF or CR LF; a break at the very end opens no further
// line, and an empty last line is no record.
std::vector<TRecord> Records(std::string_view Text)
{
    std::vector<TRecord> Result;
    std::int64_t Time = LLONG_MIN;
    std::size_t Start = 0;
    const auto Add = [&](std::string_view Body) {
        std::int64_t Read = 0;
        if (ReadRecordTime(Body, Read))
            Time = Read;
        Result.push_back({Body, Time});
    };
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '\r' && Text[I] != '\n')
            continue;
        Add(Text.substr(Start, I - Start));
        if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n')
            ++I;
        Start = I + 1;
    }
    if (Start < Text.size())
        Add(Text.substr(Start));
    else if (!Result.empty() && Result.back().Body.empty())
        Result.pop_back();
    return Result;
}

std::string ReferenceMerge(const std::vector<std::string_view>& Texts)
{
    std::vector<std::vector<TRecord>> Inputs;
    for (std::string_view T : Texts)
        Inputs.push_back(Records(T));
    std::vector<std::size_t> Next(Inputs.size(), 0);
    std::string Out;
    bool LastEmpty = false;
    for (;;) {
        std::size_t Best = Inputs.size();
        for (std::size_t I = 0; I < Inputs.size(); ++I)
            if (Next[I] < Inputs[I].size() &&
                (Best == Inputs.size() || Inputs[I][Next[I]].Time < Inputs[Best][Next[Best]].Time))
                Best = I;
        if (Best == Inputs.size())
            break;
        const std::string_view Body = Inputs[Best][Next[Best]++].Body;
        Out.append(Body).push_back('\n');
        LastEmpty = Body.empty();
    }
    if (LastEmpty)
        Out.push_back('\n'); // keeps the last empty record one
    return Out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 3)
        return 0;
    const std::size_t Count = 2 + (Data[0] & 3u);
    const std::size_t Zipped = (Data[0] >> 2) & 7u; // 1-based
    const std::size_t Chunk = (Data[0] >> 5) == 0 ? 0 : std::size_t{1} << ((Data[0] >> 5) - 1);
    const auto ReadSize = static_cast<std::int32_t>(1 + 37 * Data[1]);
    const std::string_view Text(reinterpret_cast<const char*>(Data) + 3, Size - 3);

    // Cut the text into Count pieces of varying length.
    std::vector<std::string_view> Texts;
    std::size_t At = 0;
    for (std::size_t I = 0; I < Count; ++I) {
        const std::size_t Share = I + 1 == Count ? Text.size() - At
                                                  : std::min(Text.size() - At, static_cast<std::size_t>(
                                                        ((Data[2] >> I) & 0x1Fu) * (Text.size() / 16 + 1)));
        Texts.push_back(Text.substr(At, Share));
        At += Share;
    }

    // A plain input is compressed too when its first bytes say so: the
    // reference merge knows nothing of that.
    for (std::size_t I = 0; I < Count; ++I)
        if (Zipped != I + 1 && CompressionOf(Texts[I].data(), Texts[I].size()) != TCompression::None)
            return 0;

    std::vector<std::string> Names;
    for (std::size_t I = 0; I < Count; ++I) {
        const bool GZipped = Zipped == I + 1;
        const std::string Name = Folder() + "/in" + std::to_string(I) + (GZipped ? ".log.gz" : ".log");
        WriteFile(Name, GZipped ? std::string_view(GZip(Texts[I])) : Texts[I]);
        Names.push_back(Name);
    }

    std::string Merged;
    try {
        TMergedInput In(Names, false, Chunk);
        std::string Piece(static_cast<std::size_t>(ReadSize), '\0');
        for (;;) {
            const std::int32_t N = In.Read(Piece.data(), ReadSize);
            Merged.append(Piece.data(), static_cast<std::size_t>(N));
            if (N < ReadSize) {
                if (In.Read(Piece.data(), ReadSize) != 0)
                    Fail("a short read before the end");
                break;
            }
        }
        if (!In.CutShort().empty())
            Fail("a whole gzip input reported cut short");
    } catch (const Exception&) {
        Fail("a sound input failed");
    }
    if (Merged != ReferenceMerge(Texts))
        Fail("the merge differs from the reference merge");
    for (const std::string& Name : Names)
        ::unlink(Name.c_str());
    return 0;
}
