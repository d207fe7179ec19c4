// Compressed output as a series of complete members: gzip members (RFC 1952
// allows any number, and every gzip reader joins them) or zstd frames (the
// same for zstd). Each member holds about MemberSize bytes of the data,
// compressed on the shared workers (DeflateWorkers.h): gzip by libdeflate,
// zstd by libzstd. A member is compressed on its own, with no dictionary,
// so members are compressed side by side and each costs only its header and
// trailer and a fresh start of the dictionary.
#pragma once

#include "CompressionKind.h"
#include "Stream.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>

struct TDeflateBlock;
class TMemberWriter;

// The members that the writers of one thread have handed to the workers,
// oldest first. Once MaxInFlight wait, handing over one more first writes
// the oldest to its own writer's stream; each writer's members thus reach
// its stream in order, and all writers together hold at most MaxInFlight
// members besides the ones they are filling. A queue must outlive its
// writers.
class TMemberQueue {
public:
    TMemberQueue() = default;
    TMemberQueue(const TMemberQueue&) = delete;
    TMemberQueue& operator=(const TMemberQueue&) = delete;

    // Two workers compress two members while two more wait to be written.
    static constexpr std::size_t MaxInFlight = 4;

private:
    friend class TMemberWriter;
    struct TEntry {
        std::shared_ptr<TDeflateBlock> Block;
        TMemberWriter* Writer;
    };

    void Submit(TMemberWriter& Writer, std::shared_ptr<TDeflateBlock> Block);
    // Writes the oldest member, waiting for it if need be.
    void WriteOldest();
    // Writes every member of Writer, in order.
    void WriteAll(const TMemberWriter& Writer);
    // Forgets the members of Writer not yet written.
    void Drop(const TMemberWriter& Writer) noexcept;
    void WriteEntry(const TEntry& Entry);

    std::deque<TEntry> FInFlight;
};

class TMemberWriter : public TStream {
public:
    // AFormat GZip or Zstd. ALevel for gzip 0 to 9, -1 for the default (6),
    // anything else a stream error; for zstd 1 to 19. Without AQueue the
    // writer has a queue of its own.
    TMemberWriter(TStream& AStream, TCompression AFormat, std::int32_t ALevel, TMemberQueue* AQueue = nullptr);
    // Writes nothing more; members not yet written are dropped.
    ~TMemberWriter() override;

    // A writer cannot read, move, or change its size.
    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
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
    // that got no data writes one empty member: an empty gzip or zstd file.
    // After a failed Write or EndMember it raises that failure again: data
    // is lost. Only the first call does anything.
    void Close();

    // On access logs at gzip level 6, members of 512 KiB come out 0.6%
    // larger than members of 1 MiB, and members of 2 MiB 0.4% smaller; with
    // the members in flight, 2 MiB would take a one-domain run past 16 MiB.
    static constexpr std::size_t MemberSize = 1024 * 1024;

private:
    friend class TMemberQueue;
    void StartMember();
    void Submit();

    TStream& FStream; // not owned
    TCompression FFormat;
    std::int32_t FLevel;
    std::unique_ptr<TMemberQueue> FOwnQueue;
    TMemberQueue& FQueue;
    std::shared_ptr<TDeflateBlock> FCurrent; // being filled
    std::size_t FLastMemberLength = 0;       // how much room the next one takes at once
    std::exception_ptr FFailure;             // what a Write or EndMember ended with
    bool FMemberHandedOver = false;
    bool FClosed = false;
};

// Gzip members, as the split job writes them.
class TGZipMemberWriter : public TMemberWriter {
public:
    TGZipMemberWriter(TStream& AStream, std::int32_t ALevel, TMemberQueue* AQueue = nullptr)
        : TMemberWriter(AStream, TCompression::GZip, ALevel, AQueue)
    {
    }
};
