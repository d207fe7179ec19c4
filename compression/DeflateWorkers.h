// The compressing worker threads of the process, one per core, shared by
// every writer that hands them work: the blocks of TParallelDeflater (raw
// deflate, zlib) and the members of TMemberWriter (whole gzip members,
// libdeflate; whole zstd frames, libzstd). Work is taken in the order
// queued; only its owner's thread writes what comes out.
#pragma once

#include "ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

// What a block becomes: a raw deflate block that continues the dictionary
// before it, a whole gzip member of the data (header, deflate data,
// trailer), or a whole zstd frame of it (with its checksum).
enum class TBlockFormat { RawDeflate, GZipMember, ZstdFrame };

// One piece of work on its way: filled by its owner, compressed by a worker,
// written by its owner. The flags are guarded by the workers' mutex; the
// worker alone touches Output, Crc and Error until Done is set.
struct TDeflateBlock {
    TBlockFormat Format = TBlockFormat::RawDeflate;
    std::vector<unsigned char> Input; // the dictionary, then the data; freed once compressed
    std::size_t DictionaryLength = 0;
    std::size_t Length = 0;           // of the data, set when handed over
    std::int32_t Level = 6;
    bool Last = false;                // a raw block: the final one of its stream

    TByteBuffer Output;               // not cleared: the compressor fills it
    std::size_t OutputLength = 0;
    std::uint32_t Crc = 0;            // a raw block: of its data
    std::exception_ptr Error;

    bool Done = false;
    bool Dropped = false; // its owner is gone: skip it
};

class TDeflateWorkers {
public:
    // Started with the first call, stopped at exit.
    static TDeflateWorkers& Instance();

    void Queue(std::shared_ptr<TDeflateBlock> Block);
    void WaitFor(const TDeflateBlock& Block);
    bool IsDone(const TDeflateBlock& Block);
    void Drop(TDeflateBlock& Block) noexcept;

private:
    explicit TDeflateWorkers(unsigned Count);
    ~TDeflateWorkers();
    void Work() noexcept;

    struct TState;
    std::unique_ptr<TState> FState;
};
