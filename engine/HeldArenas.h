// The arenas of routed chunks that the outputs still write from
// (TOutputSet::WriteHeld). A chunk hands its arena over once it is written
// and gets back one the outputs are done with, so the outputs gather the
// records of several chunks into one write without copying them; past the
// bound the oldest arena is written out and reused.
#pragma once

#include "ByteBuffer.h"
#include "OutputSet.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

class THeldArenas {
public:
    // Every arena released writes out each output that holds records in it,
    // so few outputs are best written from few arenas, while the data is
    // still in the processor's caches (on the bench's log of 39 domains, 2
    // arenas make the run 10% faster than 8, and its time steadier), and
    // many outputs from more, so that an output that gets a few kilobytes a
    // chunk still gets writes of some tens of them: one arena more for each
    // OutputsPerArena outputs, from MinBound up to the bound given.
    static constexpr std::size_t DefaultBound = 8;
    static constexpr std::size_t MinBound = 2;
    static constexpr std::size_t OutputsPerArena = 16;

    // Outputs write from at most Bound arenas besides the chunks' own.
    THeldArenas(TOutputSet& Outputs, std::size_t Bound) : FOutputs(Outputs), FBound(Bound) {}
    // Forgets what the outputs hold unwritten unless Release came first: a
    // failed run lets go of its arenas, and nothing may write from them.
    ~THeldArenas() { FOutputs.DropHeld(); }
    THeldArenas(const THeldArenas&) = delete;
    THeldArenas& operator=(const THeldArenas&) = delete;

    // Takes Arena, which the outputs hold records of Generation in, and
    // gives back an arena to fill that nothing refers to.
    void HandOver(TByteBuffer& Arena, std::uint64_t Generation)
    {
        FHeld.emplace_back(Generation, std::move(Arena));
        const std::size_t Bound = std::clamp(FOutputs.Count() / OutputsPerArena, std::min(MinBound, FBound), FBound);
        if (FHeld.size() <= Bound)
            return; // a new one grows as the chunk needs
        FOutputs.ReleaseHeld(FHeld.front().first);
        Arena = std::move(FHeld.front().second);
        FHeld.pop_front();
    }
    // Writes everything the outputs hold.
    void Release()
    {
        if (!FHeld.empty())
            FOutputs.ReleaseHeld(FHeld.back().first);
    }

private:
    TOutputSet& FOutputs;
    std::size_t FBound;
    std::deque<std::pair<std::uint64_t, TByteBuffer>> FHeld; // oldest first
};
