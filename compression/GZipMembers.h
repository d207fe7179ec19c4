// Gzip output as a series of complete gzip members (RFC 1952 allows any
// number, and every gzip reader joins them): each member holds about
// MemberSize bytes of the data, deflated with libdeflate on the shared
// deflate workers (DeflateWorkers.h). A member is deflated on its own, with
// no dictionary, so members are deflated side by side and each costs only
// the header and trailer and a fresh start of the dictionary.
#pragma once

#include "GZipStreams.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>

struct TDeflateBlock;
class TGZipMemberWriter;

// The members that the writers of one thread have handed to the workers,
// oldest first. Once MaxInFlight wait, handing over one more first writes
// the oldest to its own writer's stream; each writer's members thus reach
// its stream in order, and all writers together hold at most MaxInFlight
// members besides the ones they are filling. A queue must outlive its
// writers.
class TGZipMemberQueue {
public:
    TGZipMemberQueue() = default;
    TGZipMemberQueue(const TGZipMemberQueue&) = delete;
    TGZipMemberQueue& operator=(const TGZipMemberQueue&) = delete;

    // Two workers deflate two members while two more wait to be written.
    static constexpr std::size_t MaxInFlight = 4;

private:
    friend class TGZipMemberWriter;
    struct TEntry {
        std::shared_ptr<TDeflateBlock> Block;
        TGZipMemberWriter* Writer;
    };

    void Submit(TGZipMemberWriter& Writer, std::shared_ptr<TDeflateBlock> Block);
    // Writes the oldest member, waiting for it if need be.
    void WriteOldest();
    // Writes every member of Writer, in order.
    void WriteAll(const TGZipMemberWriter& Writer);
    // Forgets the members of Writer not yet written.
    void Drop(const TGZipMemberWriter& Writer) noexcept;
    void WriteEntry(const TEntry& Entry);

    std::deque<TEntry> FInFlight;
};

class TGZipMemberWriter : public TGZipStream {
public:
    // ALevel 0 to 9, -1 for the default (6); anything else is a stream
    // error. Without AQueue the writer has a queue of its own.
    TGZipMemberWriter(TStream& AStream, std::int32_t ALevel, TGZipMemberQueue* AQueue = nullptr);
    // Writes nothing more; members not yet written are dropped.
    ~TGZipMemberWriter() override;

    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    // Takes all of the data. A failure of a worker or of the stream comes out
    // of the Write or Close that writes that member.
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;

    // Bytes taken but not yet handed over as a member.
    std::size_t Pending() const;
    // Memory held for the member being filled (at least Pending()).
    std::size_t Held() const;
    // Hands the pending bytes over as a member now, however few; nothing
    // when none are pending.
    void EndMember();
    // Ends the last member and writes every member still on its way. A writer
    // that got no data writes one empty member: an empty gzip file. After a
    // failed Write or EndMember it raises that failure again: data is lost.
    // Only the first call does anything.
    void Close();

    // On access logs at level 6, members of 512 KiB come out 0.6% larger
    // than members of 1 MiB, and members of 2 MiB 0.4% smaller; with the
    // members in flight, 2 MiB would take a one-domain run past 16 MiB.
    static constexpr std::size_t MemberSize = 1024 * 1024;

private:
    friend class TGZipMemberQueue;
    void StartMember();
    void Submit();

    std::int32_t FLevel;
    std::unique_ptr<TGZipMemberQueue> FOwnQueue;
    TGZipMemberQueue& FQueue;
    std::shared_ptr<TDeflateBlock> FCurrent; // being filled
    std::size_t FLastMemberLength = 0;       // how much room the next one takes at once
    std::exception_ptr FFailure;             // what a Write or EndMember ended with
    bool FMemberHandedOver = false;
    bool FClosed = false;
};
