// The merging part of the split job: several inputs read at once, their
// records interleaved by time stamp (TMergedInput), and split as one plain
// log.
#include "PreprocessLog.h"

#include "Exceptions.h"
#include "FillAhead.h"
#include "HeldArenas.h"
#include "MergedInput.h"
#include "SplitQueue.h"

#include <algorithm>
#include <memory>

namespace {

// Descriptors kept for the standard streams, the library and the rest of
// the run besides its inputs and outputs.
constexpr std::size_t OtherHandles = 24;
// Each open output may hold two: its own and the lock on the file it
// replaces. The every-domain mode keeps at least this many open at once.
constexpr std::size_t HandlesPerOutput = 2;
constexpr std::size_t FewestOpenOutputs = 8;
// At least this much is read at a time, as for a file that cannot tell its size.
constexpr std::int32_t SmallestChunk = 32768;
// Chunks routed at once, as in a run over inputs read one after another,
// and those the merging thread may fill ahead besides.
constexpr std::size_t SplitDepth = 4;
constexpr std::size_t MergedAhead = 4;

} // namespace

// Descriptors the run needs besides its inputs.
std::size_t TPreprocessLog::MergedOtherHandles() const
{
    return OtherHandles + HandlesPerOutput * (FEachDomain ? FewestOpenOutputs : 1);
}

// Every input is opened before any output is made; the limit on open files
// is checked first, since all of them stay open to the end.
void TPreprocessLog::OpenMerged(const std::vector<std::string>& InputFiles)
{
    const std::size_t Limit = TMergedInput::OpenFileLimit();
    const std::size_t Others = MergedOtherHandles();
    const std::size_t Fits = Limit > Others ? Limit - Others : 0;
    if (InputFiles.size() > Fits)
        throw Exception("Too many inputs to merge: " + std::to_string(InputFiles.size()) +
                        ". The limit on open files (" + std::to_string(Limit) + ") allows at most " +
                        std::to_string(Fits) + " inputs; these need ulimit -n " +
                        std::to_string(InputFiles.size() + Others) + " or more.");
    FMerged = std::make_unique<TMergedInput>(InputFiles, FStandardStreams, 0, FNameInputs, FFilter.Layout(), FSyslog);
}

// How many outputs the every-domain mode may keep open beside the inputs.
std::size_t TPreprocessLog::MergedMaxOpen(std::size_t MaxOpen) const
{
    const std::size_t Limit = TMergedInput::OpenFileLimit();
    const std::size_t Used = OtherHandles + FInputCount;
    const std::size_t Free = Limit > Used ? (Limit - Used) / HandlesPerOutput : 0;
    return std::clamp(Free, std::size_t{1}, MaxOpen);
}

// The merged records, split as one plain log. Inputs cut short have given
// what they hold; they are named at the end of the run.
void TPreprocessLog::SplitMerged()
{
    FInputEnded = false;
    FInputCutShort.clear();
    FIn = FMerged.get();
    FInputSize = FMerged->Size();
    FChunkSize = std::max(ChunkSizeFor(FInputSize), SmallestChunk);
    if (FSplitThreads > 1)
        MergeAhead();
    else
        ProcessInput();
    for (TCutShortInput& Input : FMerged->CutShort())
        FCutShort.push_back(std::move(Input));
    FMerged.reset();
    FIn = nullptr;
}

// The merged run on two cores: a thread of its own merges the inputs into
// chunks of whole records, cut into lines on the way (TFillAhead), which
// are routed on that thread whenever it is ahead or on this one
// (TSplitQueue), while this thread writes them out in their order. The merge hands whole records, so
// no line is carried from one chunk to the next. Chunks merged before a
// failure of the merge are split and written first, as a run on one thread
// would have done.
void TPreprocessLog::MergeAhead()
{
    constexpr std::size_t SlotCount = SplitDepth + MergedAhead;
    TChunkSlot Slots[SlotCount];
    // After Slots: every thread is done with them before they go. The
    // merging thread routes queued chunks while it waits for a slot to
    // merge into, in place of a helper thread: two threads, one a core.
    TSplitQueue Queue(SlotCount, [this, &Slots](std::size_t Slot) { ProcessChunk(Slots[Slot].Work); }, false);
    // After Queue: its thread helps the queue until it ends.
    TFillAhead Ahead(
        SlotCount,
        [this, &Slots](std::size_t Slot) {
            TChunkSlot& S = Slots[Slot];
            const std::size_t Length = FMerged->ReadRecords(S.Buffer, static_cast<std::size_t>(FChunkSize), S.Work.Lines);
            S.Work.Text = S.Buffer.Data();
            S.Work.Length = Length;
            S.Work.CleanPrefix = 0;
            S.Work.LinesCut = true; // the merge has cut them
            S.Work.Position = FOnProgress ? FMerged->Seek(0, TSeekOrigin::soCurrent) : -1;
            return Length > 0;
        },
        [&Queue] { return Queue.SplitQueued(); });
    // The outputs write the routed records from the chunks' arenas, of
    // several chunks at once (every-domain mode).
    std::unique_ptr<THeldArenas> Held;
    if (FOutputs)
        Held = std::make_unique<THeldArenas>(*FOutputs, THeldArenas::DefaultBound);
    std::uint64_t Generation = 0; // of the chunks, counted
    std::size_t Next = 0;   // the slot taken next
    std::size_t Oldest = 0; // the first of the chunks queued and not written
    std::size_t Queued = 0;
    const auto WriteOldest = [&] {
        Queue.Finish(Oldest);
        WriteChunk(Slots[Oldest].Work, Held.get());
        Ahead.Give(Oldest);
        Oldest = (Oldest + 1) % SlotCount;
        --Queued;
    };
    for (;;) {
        if (FCancelled.load(std::memory_order_relaxed))
            throw EAbort();
        // While the merge is behind, the chunks queued are written (split
        // here first if the merging thread has not come to them).
        while (Queued > 0 && !Ahead.Ready(Next))
            WriteOldest();
        bool Filled = false;
        try {
            Filled = Ahead.Take(Next);
        } catch (...) {
            while (Queued > 0)
                WriteOldest();
            throw;
        }
        if (!Filled)
            break;
        Slots[Next].Work.Generation = ++Generation;
        Queue.Queue(Next);
        ++Queued;
        Next = (Next + 1) % SlotCount;
        if (Queued == SplitDepth)
            WriteOldest();
    }
    while (Queued > 0)
        WriteOldest();
    if (Held)
        Held->Release();
}
