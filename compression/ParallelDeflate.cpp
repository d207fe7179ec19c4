#include "ParallelDeflate.h"

#include "ByteBuffer.h"
#include "VekExceptions.h"
#include "ZLibStreams.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// One block on its way: filled by its deflater, deflated by a worker,
// written by its deflater. The flags are guarded by the workers' mutex; the
// worker alone touches Output, Crc and Error until Done is set.
struct TDeflateBlock {
    std::vector<unsigned char> Input; // the dictionary, then the data; freed once deflated
    std::size_t DictionaryLength = 0;
    std::size_t Length = 0;           // of the data, set when handed over
    std::int32_t Level = Z_DEFAULT_COMPRESSION;
    bool Last = false;

    TByteBuffer Output;               // not cleared: deflate fills it
    std::size_t OutputLength = 0;
    std::uint32_t Crc = 0;
    std::exception_ptr Error;

    bool Done = false;
    bool Dropped = false; // its deflater is gone: skip it
};

namespace {

constexpr int RawDeflateWindowBits = -15;

// The worker threads of the process, one per core, started with the first
// deflater and stopped at exit. Blocks are taken in the order queued.
class TDeflateWorkers {
public:
    static TDeflateWorkers& Instance()
    {
        static TDeflateWorkers Workers(std::max(1u, std::thread::hardware_concurrency()));
        return Workers;
    }

    void Queue(std::shared_ptr<TDeflateBlock> Block)
    {
        {
            std::lock_guard Lock(FMutex);
            FQueue.push_back(std::move(Block));
        }
        FWork.notify_one();
    }

    void WaitFor(const TDeflateBlock& Block)
    {
        std::unique_lock Lock(FMutex);
        FDone.wait(Lock, [&] { return Block.Done; });
    }

    bool IsDone(const TDeflateBlock& Block)
    {
        std::lock_guard Lock(FMutex);
        return Block.Done;
    }

    void Drop(const std::deque<std::shared_ptr<TDeflateBlock>>& Blocks) noexcept
    {
        std::lock_guard Lock(FMutex);
        for (const auto& Block : Blocks)
            Block->Dropped = true;
    }

private:
    explicit TDeflateWorkers(unsigned Count)
    {
        for (unsigned I = 0; I < Count; ++I)
            FThreads.emplace_back(&TDeflateWorkers::Work, this);
    }

    ~TDeflateWorkers()
    {
        {
            std::lock_guard Lock(FMutex);
            FStop = true;
        }
        FWork.notify_all();
        for (std::thread& T : FThreads)
            T.join();
    }

    // Each worker keeps one deflate state for all the blocks it takes.
    void Work() noexcept
    {
        z_stream Z{};
        std::int32_t Level = 0;
        bool Ready = false;
        for (;;) {
            std::shared_ptr<TDeflateBlock> Block;
            {
                std::unique_lock Lock(FMutex);
                FWork.wait(Lock, [&] { return FStop || !FQueue.empty(); });
                if (FStop)
                    break;
                Block = std::move(FQueue.front());
                FQueue.pop_front();
                if (Block->Dropped)
                    continue;
            }
            try {
                if (Ready && Level != Block->Level) {
                    deflateEnd(&Z);
                    Ready = false;
                }
                if (!Ready) {
                    Z = z_stream{};
                    ZLibCheck(deflateInit2(&Z, Block->Level, Z_DEFLATED, RawDeflateWindowBits, 8,
                                           Z_DEFAULT_STRATEGY));
                    Ready = true;
                    Level = Block->Level;
                }
                Deflate(Z, *Block);
            } catch (...) {
                Block->Error = std::current_exception();
            }
            std::vector<unsigned char>().swap(Block->Input); // only the output waits to be written
            {
                std::lock_guard Lock(FMutex);
                Block->Done = true;
            }
            FDone.notify_all();
        }
        if (Ready)
            deflateEnd(&Z);
    }

    // The block's data with the dictionary before it, ended on a byte
    // boundary by an empty stored block, or by the final block bit.
    static void Deflate(z_stream& Z, TDeflateBlock& Block)
    {
        ZLibCheck(deflateReset(&Z));
        if (Block.DictionaryLength > 0)
            ZLibCheck(deflateSetDictionary(&Z, Block.Input.data(), static_cast<uInt>(Block.DictionaryLength)));
        const std::size_t Length = Block.Length;
        unsigned char* const Data = Block.Input.data() + Block.DictionaryLength;
        Block.Crc = crc32_gzip_refl(0, Data, Length);
        Z.next_in = Data;
        Z.avail_in = static_cast<uInt>(Length);
        // Room for the data as stored blocks and the closing marker; grown
        // if ever too small.
        Block.Output.Grow(deflateBound(&Z, Length) + 16);
        std::size_t Used = 0;
        const int Flush = Block.Last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            Z.next_out = reinterpret_cast<unsigned char*>(Block.Output.Data()) + Used;
            Z.avail_out = static_cast<uInt>(Block.Output.Size() - Used);
            const int R = deflate(&Z, Flush);
            ZLibCheck(R);
            Used = Block.Output.Size() - Z.avail_out;
            if (Block.Last ? R == Z_STREAM_END : Z.avail_out != 0)
                break;
            Block.Output.Grow(Block.Output.Size() * 2);
        }
        Block.OutputLength = Used;
        Z.next_in = nullptr;
        Z.next_out = nullptr;
    }

    std::mutex FMutex;
    std::condition_variable FWork;
    std::condition_variable FDone;
    std::deque<std::shared_ptr<TDeflateBlock>> FQueue;
    bool FStop = false;
    std::vector<std::thread> FThreads; // last: started once the rest exists
};

} // namespace

TParallelDeflater::TParallelDeflater(TStream& AStream, std::int32_t ALevel)
    : FStream(AStream), FLevel(ALevel)
{
    if (ALevel < Z_DEFAULT_COMPRESSION || ALevel > Z_BEST_COMPRESSION)
        ZLibCheck(Z_STREAM_ERROR);
}

TParallelDeflater::~TParallelDeflater()
{
    if (!FInFlight.empty())
        TDeflateWorkers::Instance().Drop(FInFlight);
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
