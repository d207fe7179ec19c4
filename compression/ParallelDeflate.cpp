#include "ParallelDeflate.h"

#include "DeflateWorkers.h"
#include "ZLibStreams.h"

#include <zlib.h>

#include <algorithm>

TParallelDeflater::TParallelDeflater(TStream& AStream, std::int32_t ALevel)
    : FStream(AStream), FLevel(ALevel)
{
    if (ALevel < Z_DEFAULT_COMPRESSION || ALevel > Z_BEST_COMPRESSION)
        ZLibCheck(Z_STREAM_ERROR);
}

TParallelDeflater::~TParallelDeflater()
{
    for (const auto& Block : FInFlight)
        TDeflateWorkers::Instance().Drop(*Block);
}

void TParallelDeflater::StartBlock(const unsigned char* Dictionary, std::size_t Length)
{
    FCurrent = std::make_shared<TDeflateBlock>();
    FCurrent->Level = FLevel;
    FCurrent->Input.reserve(Length + BlockSize);
    FCurrent->Input.assign(Dictionary, Dictionary + Length);
    FCurrent->DictionaryLength = Length;
}

void TParallelDeflater::Write(const void* Buffer, std::size_t Count)
{
    const auto* P = static_cast<const unsigned char*>(Buffer);
    while (Count > 0) {
        if (!FCurrent)
            StartBlock(nullptr, 0);
        const std::size_t Room = BlockSize - (FCurrent->Input.size() - FCurrent->DictionaryLength);
        const std::size_t N = std::min(Room, Count);
        FCurrent->Input.insert(FCurrent->Input.end(), P, P + N);
        P += N;
        Count -= N;
        if (N == Room)
            Submit(false);
    }
}

// Hands the current block to the workers and starts the next one with its
// last 32 KiB. Blocks already deflated are written on the way, so an idle
// deflater holds little; at the limit of blocks in flight the oldest is
// waited for.
void TParallelDeflater::Submit(bool Last)
{
    std::shared_ptr<TDeflateBlock> Block = std::move(FCurrent);
    Block->Last = Last;
    Block->Length = Block->Input.size() - Block->DictionaryLength;
    if (!Last) {
        const std::size_t Keep = std::min(DictionarySize, Block->Length);
        StartBlock(Block->Input.data() + Block->Input.size() - Keep, Keep);
    }
    TDeflateWorkers& Workers = TDeflateWorkers::Instance();
    while (!FInFlight.empty() && (FInFlight.size() >= MaxInFlight || Workers.IsDone(*FInFlight.front())))
        WriteOldest();
    Workers.Queue(Block);
    FInFlight.push_back(std::move(Block));
}

void TParallelDeflater::WriteOldest()
{
    std::shared_ptr<TDeflateBlock> Block = FInFlight.front();
    TDeflateWorkers::Instance().WaitFor(*Block);
    FInFlight.pop_front();
    if (Block->Error)
        std::rethrow_exception(Block->Error);
    FStream.WriteBuffer(Block->Output.Data(), Block->OutputLength);
    FCrc = static_cast<std::uint32_t>(
        crc32_combine(FCrc, Block->Crc, static_cast<z_off_t>(Block->Length)));
}

void TParallelDeflater::Close()
{
    if (FClosed)
        return;
    // Not tried again after a failure: part of the data may be written.
    FClosed = true;
    if (!FCurrent)
        StartBlock(nullptr, 0);
    Submit(true);
    while (!FInFlight.empty())
        WriteOldest();
}
