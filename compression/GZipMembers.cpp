/*
 * Writes gzip output as a series of members deflated on the shared workers. A writer fills a
 * block's Input up to MemberSize and hands it to its queue. The queue passes the block to
 * TDeflateWorkers and later writes the block's Output to the stream of the writer that handed it
 * over, oldest first, so each writer's members reach its stream in order. A failure is kept in
 * FFailure for Close to raise again, and the destructor drops whatever is still in flight.
 */
#include "GZipMembers.h"

#include "DeflateWorkers.h"

#include <zlib.h>

#include <algorithm>

namespace {

// The first room of a member being filled; it doubles as data comes, so an
// output that gets little holds little.
constexpr std::size_t FirstRoom = 64 * 1024;

} // namespace

// ---------------------------------------------------------------------------
// TGZipMemberQueue

void TGZipMemberQueue::Submit(TGZipMemberWriter& Writer, std::shared_ptr<TDeflateBlock> Block)
{
    // Entries are written before a new one is added, either while the queue is full or while its
    // oldest entry is already deflated. With four in flight and the front still busy, the call
    // waits on the front before adding a fifth.
    TDeflateWorkers& Workers = TDeflateWorkers::Instance();
    // Members already deflated are written on the way, so little waits.
    while (!FInFlight.empty() && (FInFlight.size() >= MaxInFlight || Workers.IsDone(*FInFlight.front().Block)))
        WriteOldest();
    Workers.Queue(Block);
    FInFlight.push_back({std::move(Block), &Writer});
}

void TGZipMemberQueue::WriteEntry(const TEntry& Entry)
{
    // This blocks until the member is done. A worker's failure is raised here, so it comes out of
    // the Write, EndMember or Close that reaches this member, and nothing of that member is
    // written.
    TDeflateWorkers::Instance().WaitFor(*Entry.Block);
    if (Entry.Block->Error)
        std::rethrow_exception(Entry.Block->Error);
    Entry.Writer->FStream.WriteBuffer(Entry.Block->Output.Data(), Entry.Block->OutputLength);
}

void TGZipMemberQueue::WriteOldest()
{
    // The entry leaves the queue before it is written, so a write that throws does not leave it
    // behind to be written again.
    const TEntry Entry = std::move(FInFlight.front());
    FInFlight.pop_front();
    WriteEntry(Entry);
}

void TGZipMemberQueue::WriteAll(const TGZipMemberWriter& Writer)
{
    for (;;) {
        const auto Found = std::find_if(FInFlight.begin(), FInFlight.end(),
                                        [&](const TEntry& E) { return E.Writer == &Writer; });
        if (Found == FInFlight.end())
            return;
        const TEntry Entry = std::move(*Found);
        FInFlight.erase(Found);
        WriteEntry(Entry);
    }
}

void TGZipMemberQueue::Drop(const TGZipMemberWriter& Writer) noexcept
{
    // The workers exist once a member has been handed over.
    std::erase_if(FInFlight, [&](const TEntry& E) {
        if (E.Writer != &Writer)
            return false;
        TDeflateWorkers::Instance().Drop(*E.Block);
        return true;
    });
}

// ---------------------------------------------------------------------------
// TGZipMemberWriter

TGZipMemberWriter::TGZipMemberWriter(TStream& AStream, std::int32_t ALevel, TGZipMemberQueue* AQueue)
    : TGZipStream(AStream),
      FLevel(ALevel == Z_DEFAULT_COMPRESSION ? 6 : ALevel),
      FOwnQueue(AQueue ? nullptr : std::make_unique<TGZipMemberQueue>()),
      FQueue(AQueue ? *AQueue : *FOwnQueue)
{
    if (ALevel < Z_DEFAULT_COMPRESSION || ALevel > Z_BEST_COMPRESSION)
        ZLibCheck(Z_STREAM_ERROR);
}

TGZipMemberWriter::~TGZipMemberWriter()
{
    FQueue.Drop(*this);
}

std::int32_t TGZipMemberWriter::Read(void*, std::int32_t)
{
    throw EGZipError("gzip writer can't read");
}

std::size_t TGZipMemberWriter::Pending() const
{
    return FCurrent ? FCurrent->Input.size() : 0;
}

std::size_t TGZipMemberWriter::Held() const
{
    return FCurrent ? FCurrent->Input.capacity() : 0;
}

std::int32_t TGZipMemberWriter::Write(const void* Buffer, std::int32_t Count)
{
    const auto* P = static_cast<const unsigned char*>(Buffer);
    std::size_t Left = Count > 0 ? static_cast<std::size_t>(Count) : 0;
    try {
        while (Left > 0) {
            if (!FCurrent)
                StartMember();
            std::vector<unsigned char>& Input = FCurrent->Input;
            // N is capped at the room left in the member. With 1,048,000 bytes pending and 5,000
            // to write, N is 576 and the member is handed over; the next turn starts a new member
            // with the other 4,424.
            const std::size_t N = std::min(MemberSize - Input.size(), Left);
            if (Input.size() + N > Input.capacity())
                Input.reserve(std::min(MemberSize, std::max(Input.capacity() * 2, Input.size() + N)));
            Input.insert(Input.end(), P, P + N);
            P += N;
            Left -= N;
            if (Input.size() == MemberSize)
                Submit();
        }
    } catch (...) {
        FFailure = std::current_exception();
        throw;
    }
    return Count > 0 ? Count : 0;
}

void TGZipMemberWriter::StartMember()
{
    FCurrent = std::make_shared<TDeflateBlock>();
    FCurrent->Member = true;
    FCurrent->Level = FLevel;
    // An output that filled its last member is busy: it gets the whole room
    // at once rather than growing into it again.
    FCurrent->Input.reserve(FLastMemberLength == MemberSize ? MemberSize : FirstRoom);
}

void TGZipMemberWriter::Submit()
{
    std::shared_ptr<TDeflateBlock> Block = std::move(FCurrent);
    Block->Length = Block->Input.size();
    FLastMemberLength = Block->Length;
    FMemberHandedOver = true;
    FQueue.Submit(*this, std::move(Block));
}

void TGZipMemberWriter::EndMember()
{
    try {
        if (Pending() > 0)
            Submit();
    } catch (...) {
        FFailure = std::current_exception();
        throw;
    }
}

void TGZipMemberWriter::Close()
{
    if (FClosed)
        return;
    // Not tried again after a failure: part of the data may be written.
    FClosed = true;
    if (FFailure)
        std::rethrow_exception(FFailure);
    // A writer that got no data still hands over one empty member. FMemberHandedOver tells that
    // case apart from data that ended exactly on a member boundary.
    if (Pending() > 0 || !FMemberHandedOver) {
        if (!FCurrent)
            StartMember();
        Submit();
    }
    // Only this writer's members are written; other writers' entries on a shared queue stay in
    // flight.
    FQueue.WriteAll(*this);
}
