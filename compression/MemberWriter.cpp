/*
 * Cuts the written data into members of MemberSize bytes, has the shared workers compress them,
 * and writes each finished member to its writer's stream in order. Write fills the current block,
 * whose reserve doubles up to MemberSize, and hands it over when it is full. EndMember hands over
 * a partial member, and Close hands over the last one, or an empty one, then writes all of that
 * writer's members still queued. Writers of one thread may share a TMemberQueue, which writes the
 * oldest entry when the queue is full or that entry is done. A failure in Write or EndMember is
 * kept and raised again by Close.
 */
#include "MemberWriter.h"

#include "DeflateWorkers.h"
#include "VekExceptions.h"
#include "ZLibStreams.h"

#include <zlib.h>

#include <algorithm>

namespace {

// The first room of a member being filled; it doubles as data comes, so an
// output that gets little holds little.
constexpr std::size_t FirstRoom = 64 * 1024;

// The constructor accepts zstd levels from 1 to 19 inclusive and refuses any other with
// ECompressionError.
constexpr std::int32_t LowestZstdLevel = 1;
constexpr std::int32_t HighestZstdLevel = 19;

} // namespace

// ---------------------------------------------------------------------------
// TMemberQueue

void TMemberQueue::Submit(TMemberWriter& Writer, std::shared_ptr<TDeflateBlock> Block)
{
    // With four entries in flight, one is waited for and written before the new block is queued,
    // so there are again four after the push_back.
    TDeflateWorkers& Workers = TDeflateWorkers::Instance();
    // Members already compressed are written on the way, so little waits.
    while (!FInFlight.empty() && (FInFlight.size() >= MaxInFlight || Workers.IsDone(*FInFlight.front().Block)))
        WriteOldest();
    Workers.Queue(Block);
    FInFlight.push_back({std::move(Block), &Writer});
}

void TMemberQueue::WriteEntry(const TEntry& Entry)
{
    // This blocks until a worker has finished the block. Its error is rethrown from whichever
    // Submit or Close caused the write, which may belong to another writer on the same queue.
    TDeflateWorkers::Instance().WaitFor(*Entry.Block);
    if (Entry.Block->Error)
        std::rethrow_exception(Entry.Block->Error);
    Entry.Writer->FStream.WriteBuffer(Entry.Block->Output.Data(), Entry.Block->OutputLength);
}

void TMemberQueue::WriteOldest()
{
    // The entry is taken off the queue before it is written, so a write that throws does not leave
    // it to be written a second time.
    const TEntry Entry = std::move(FInFlight.front());
    FInFlight.pop_front();
    WriteEntry(Entry);
}

void TMemberQueue::WriteAll(const TMemberWriter& Writer)
{
    for (;;) {
        // find_if returns the first match, which is the oldest, so this writer's members go out in
        // order while entries of other writers keep their places.
        const auto Found = std::find_if(FInFlight.begin(), FInFlight.end(),
                                        [&](const TEntry& E) { return E.Writer == &Writer; });
        if (Found == FInFlight.end())
            return;
        const TEntry Entry = std::move(*Found);
        FInFlight.erase(Found);
        WriteEntry(Entry);
    }
}

void TMemberQueue::Drop(const TMemberWriter& Writer) noexcept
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
// TMemberWriter

TMemberWriter::TMemberWriter(TStream& AStream, TCompression AFormat, std::int32_t ALevel, TMemberQueue* AQueue)
    : FStream(AStream),
      FFormat(AFormat),
      FLevel(AFormat == TCompression::GZip && ALevel == Z_DEFAULT_COMPRESSION ? 6 : ALevel),
      FOwnQueue(AQueue ? nullptr : std::make_unique<TMemberQueue>()),
      FQueue(AQueue ? *AQueue : *FOwnQueue)
{
    // FQueue can bind to *FOwnQueue because FOwnQueue is declared, and therefore constructed,
    // first. For gzip, -1 was already turned into 6 for FLevel, and anything outside -1 to 9
    // raises EZLibError.
    if (AFormat == TCompression::GZip) {
        if (ALevel < Z_DEFAULT_COMPRESSION || ALevel > Z_BEST_COMPRESSION)
            ZLibCheck(Z_STREAM_ERROR);
    } else if (AFormat == TCompression::Zstd) {
        if (ALevel < LowestZstdLevel || ALevel > HighestZstdLevel)
            throw ECompressionError("zstd level out of range (1 to 19)");
    } else {
        throw ECompressionError(std::string("no ") + CompressionName(AFormat) + " output");
    }
}

TMemberWriter::~TMemberWriter()
{
    // Without this, the queue would keep entries that point at a destroyed writer.
    FQueue.Drop(*this);
}

std::int32_t TMemberWriter::Read(void*, std::int32_t)
{
    throw ECompressionError(std::string(CompressionName(FFormat)) + " writer can't read");
}

std::int64_t TMemberWriter::Seek(std::int64_t, TSeekOrigin)
{
    throw ECompressionError(std::string(CompressionName(FFormat)) + " stream can't perform seek");
}

void TMemberWriter::SetSize(std::int64_t)
{
    throw ECompressionError(std::string(CompressionName(FFormat)) + " stream can't perform set size");
}

std::size_t TMemberWriter::Pending() const
{
    return FCurrent ? FCurrent->Input.size() : 0;
}

std::size_t TMemberWriter::Held() const
{
    return FCurrent ? FCurrent->Input.capacity() : 0;
}

std::int32_t TMemberWriter::Write(const void* Buffer, std::int32_t Count)
{
    const auto* P = static_cast<const unsigned char*>(Buffer);
    std::size_t Left = Count > 0 ? static_cast<std::size_t>(Count) : 0;
    try {
        while (Left > 0) {
            if (!FCurrent)
                StartMember();
            std::vector<unsigned char>& Input = FCurrent->Input;
            // With 1,000,000 bytes held and 100,000 to write, N is 48,576 (1,048,576 minus
            // 1,000,000). That fills the member, which is then submitted, and the other 51,424
            // bytes start a new member.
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
        // The failure is kept so that Close raises it again instead of finishing a stream that has
        // lost data.
        FFailure = std::current_exception();
        throw;
    }
    return Count > 0 ? Count : 0;
}

void TMemberWriter::StartMember()
{
    FCurrent = std::make_shared<TDeflateBlock>();
    // Only GZip and Zstd reach this point, because the constructor refuses every other format.
    FCurrent->Format = FFormat == TCompression::Zstd ? TBlockFormat::ZstdFrame : TBlockFormat::GZipMember;
    FCurrent->Level = FLevel;
    // An output that filled its last member is busy: it gets the whole room
    // at once rather than growing into it again.
    FCurrent->Input.reserve(FLastMemberLength == MemberSize ? MemberSize : FirstRoom);
}

void TMemberWriter::Submit()
{
    std::shared_ptr<TDeflateBlock> Block = std::move(FCurrent);
    Block->Length = Block->Input.size();
    // StartMember reads this value: after a full member, the next member reserves all of
    // MemberSize at once.
    FLastMemberLength = Block->Length;
    FMemberHandedOver = true;
    FQueue.Submit(*this, std::move(Block));
}

void TMemberWriter::EndMember()
{
    try {
        if (Pending() > 0)
            Submit();
    } catch (...) {
        FFailure = std::current_exception();
        throw;
    }
}

void TMemberWriter::Close()
{
    if (FClosed)
        return;
    // Not tried again after a failure: part of the data may be written.
    FClosed = true;
    if (FFailure)
        std::rethrow_exception(FFailure);
    // A writer that never handed anything over submits one member of length 0. After an EndMember
    // that took all the data, nothing is pending, so nothing more is submitted here.
    if (Pending() > 0 || !FMemberHandedOver) {
        if (!FCurrent)
            StartMember();
        Submit();
    }
    // Only this writer's members are written here; members of other writers sharing the queue stay
    // in flight.
    FQueue.WriteAll(*this);
}
