// The arenas of routed chunks that the outputs still write from
// (TOutputSet::WriteHeld). A chunk hands its arena over once it is written
// and gets back one the outputs are done with, so the outputs gather the
// records of several chunks into one write without copying them; past the
// bound the oldest arena is written out and reused.
#pragma once

#include "ByteBuffer.h"
#include "OutputSet.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

class THeldArenas {
public:
    // An output that gets a few kilobytes a chunk still gets writes of some
    // tens of them.
    static constexpr std::size_t DefaultBound = 8;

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
        if (FHeld.size() <= FBound)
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
