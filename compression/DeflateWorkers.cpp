#include "DeflateWorkers.h"

#include "VekExceptions.h"
#include "ZLibStreams.h"

#include <isa-l/crc.h>
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

constexpr int RawDeflateWindowBits = -15;
constexpr std::size_t MemberHeaderSize = 10;
constexpr std::size_t MemberTrailerSize = 8;
constexpr unsigned char OSByte = 14;

void PutUInt32(unsigned char* P, std::uint32_t Value)
{
    for (int I = 0; I < 4; ++I)
        P[I] = static_cast<unsigned char>((Value >> (8 * I)) & 0xFF);
}

// What one worker keeps between blocks: a zlib deflate state for raw
// blocks, a libdeflate compressor for gzip members, each made again only
// when the level changes, and a zstd context for zstd frames.
class TWorkerState {
public:
    TWorkerState() = default;
    TWorkerState(const TWorkerState&) = delete;
    TWorkerState& operator=(const TWorkerState&) = delete;
    ~TWorkerState()
    {
        if (FZReady)
            deflateEnd(&FZ);
        if (FCompressor)
            libdeflate_free_compressor(FCompressor);
        ZSTD_freeCCtx(FZstd);
    }

    void Compress(TDeflateBlock& Block)
    {
        switch (Block.Format) {
        case TBlockFormat::RawDeflate: DeflateRaw(Block); break;
        case TBlockFormat::GZipMember: DeflateMember(Block); break;
        case TBlockFormat::ZstdFrame: CompressFrame(Block); break;
        }
    }

private:
    // The block's data with the dictionary before it, ended on a byte
    // boundary by an empty stored block, or by the final block bit.
    void DeflateRaw(TDeflateBlock& Block)
    {
        if (FZReady && FZLevel != Block.Level) {
            deflateEnd(&FZ);
            FZReady = false;
        }
        if (!FZReady) {
            FZ = z_stream{};
            ZLibCheck(deflateInit2(&FZ, Block.Level, Z_DEFLATED, RawDeflateWindowBits, 8, Z_DEFAULT_STRATEGY));
            FZReady = true;
            FZLevel = Block.Level;
        }
        z_stream& Z = FZ;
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

    // A complete gzip member of the data: the header (the level byte as
    // every gzip writer of the program sets it), the deflate data, CRC-32
    // and size.
    void DeflateMember(TDeflateBlock& Block)
    {
        if (FCompressor && FLevel != Block.Level) {
            libdeflate_free_compressor(FCompressor);
            FCompressor = nullptr;
        }
        if (!FCompressor) {
            FCompressor = libdeflate_alloc_compressor(Block.Level);
            if (!FCompressor)
                throw std::bad_alloc();
            FLevel = Block.Level;
        }
        const std::size_t Length = Block.Length;
        const unsigned char* const Data = Block.Input.data() + Block.DictionaryLength;
        const std::size_t Bound = libdeflate_deflate_compress_bound(FCompressor, Length);
        Block.Output.Grow(MemberHeaderSize + Bound + MemberTrailerSize);
        auto* const Out = reinterpret_cast<unsigned char*>(Block.Output.Data());
        const unsigned char Header[MemberHeaderSize] = {
            0x1F, 0x8B, 8, 0, 0, 0, 0, 0,
            static_cast<unsigned char>(Block.Level == 1 ? 4 : Block.Level == 9 ? 2 : 0), OSByte};
        std::copy(Header, Header + MemberHeaderSize, Out);
        std::size_t Deflated;
        if (Length == 0) {
            // The shortest deflate data, as zlib ends an empty stream: one
            // empty final block of fixed codes (libdeflate would store one).
            Out[MemberHeaderSize] = 0x03;
            Out[MemberHeaderSize + 1] = 0x00;
            Deflated = 2;
        } else {
            Deflated = libdeflate_deflate_compress(FCompressor, Data, Length, Out + MemberHeaderSize, Bound);
            if (Deflated == 0) // cannot happen within the bound
                ZLibCheck(Z_BUF_ERROR);
        }
        unsigned char* const Trailer = Out + MemberHeaderSize + Deflated;
        PutUInt32(Trailer, static_cast<std::uint32_t>(libdeflate_crc32(0, Data, Length)));
        PutUInt32(Trailer + 4, static_cast<std::uint32_t>(Length)); // modulo 2^32 like ISIZE
        Block.OutputLength = MemberHeaderSize + Deflated + MemberTrailerSize;
    }

    // A complete zstd frame of the data, with its size and checksum in it,
    // as the zstd program writes them. Knowing the size, zstd sizes its
    // tables and window to the frame.
    void CompressFrame(TDeflateBlock& Block)
    {
        if (!FZstd) {
            FZstd = ZSTD_createCCtx();
            if (!FZstd)
                throw std::bad_alloc();
        }
        ZSTD_CCtx_reset(FZstd, ZSTD_reset_session_and_parameters);
        ZstdCheck(ZSTD_CCtx_setParameter(FZstd, ZSTD_c_compressionLevel, Block.Level));
        ZstdCheck(ZSTD_CCtx_setParameter(FZstd, ZSTD_c_checksumFlag, 1));
        const std::size_t Length = Block.Length;
        const unsigned char* const Data = Block.Input.data() + Block.DictionaryLength;
        const std::size_t Bound = ZSTD_compressBound(Length);
        Block.Output.Grow(Bound);
        Block.OutputLength = ZstdCheck(ZSTD_compress2(FZstd, Block.Output.Data(), Bound, Data, Length));
    }

    static std::size_t ZstdCheck(std::size_t Result)
    {
        if (ZSTD_isError(Result))
            throw ECompressionError(std::string("zstd: ") + ZSTD_getErrorName(Result));
        return Result;
    }

    z_stream FZ{};
    std::int32_t FZLevel = 0;
    bool FZReady = false;
    libdeflate_compressor* FCompressor = nullptr;
    std::int32_t FLevel = 0;
    ZSTD_CCtx* FZstd = nullptr;
};

} // namespace

struct TDeflateWorkers::TState {
    std::mutex Mutex;
    std::condition_variable Work;
    std::condition_variable Done;
    std::deque<std::shared_ptr<TDeflateBlock>> Queue;
    bool Stop = false;
    std::vector<std::thread> Threads;
};

TDeflateWorkers& TDeflateWorkers::Instance()
{
    static TDeflateWorkers Workers(std::max(1u, std::thread::hardware_concurrency()));
    return Workers;
}

TDeflateWorkers::TDeflateWorkers(unsigned Count) : FState(std::make_unique<TState>())
{
    for (unsigned I = 0; I < Count; ++I)
        FState->Threads.emplace_back(&TDeflateWorkers::Work, this);
}

TDeflateWorkers::~TDeflateWorkers()
{
    {
        std::lock_guard Lock(FState->Mutex);
        FState->Stop = true;
    }
    FState->Work.notify_all();
    for (std::thread& T : FState->Threads)
        T.join();
}

void TDeflateWorkers::Queue(std::shared_ptr<TDeflateBlock> Block)
{
    {
        std::lock_guard Lock(FState->Mutex);
        FState->Queue.push_back(std::move(Block));
    }
    FState->Work.notify_one();
}

void TDeflateWorkers::WaitFor(const TDeflateBlock& Block)
{
    std::unique_lock Lock(FState->Mutex);
    FState->Done.wait(Lock, [&] { return Block.Done; });
}

bool TDeflateWorkers::IsDone(const TDeflateBlock& Block)
{
    std::lock_guard Lock(FState->Mutex);
    return Block.Done;
}

void TDeflateWorkers::Drop(TDeflateBlock& Block) noexcept
{
    std::lock_guard Lock(FState->Mutex);
    Block.Dropped = true;
}

void TDeflateWorkers::Work() noexcept
{
    TWorkerState State;
    for (;;) {
        std::shared_ptr<TDeflateBlock> Block;
        {
            std::unique_lock Lock(FState->Mutex);
            FState->Work.wait(Lock, [&] { return FState->Stop || !FState->Queue.empty(); });
            if (FState->Stop)
                break;
            Block = std::move(FState->Queue.front());
            FState->Queue.pop_front();
            if (Block->Dropped)
                continue;
        }
        try {
            State.Compress(*Block);
        } catch (...) {
            Block->Error = std::current_exception();
        }
        std::vector<unsigned char>().swap(Block->Input); // only the output waits to be written
        {
            std::lock_guard Lock(FState->Mutex);
            Block->Done = true;
        }
        FState->Done.notify_all();
    }
}
