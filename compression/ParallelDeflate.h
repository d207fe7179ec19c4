// Raw deflate data made on every core, the way pigz makes it: the data is
// cut into blocks of 128 KiB, each block is deflated on its own with the
// 32 KiB before it as dictionary and ends on a byte boundary (the last one
// with the final-block bit), so the blocks joined in order form one deflate
// stream. The CRC-32 of each block is taken with it and the CRCs combined.
//
// The worker threads, one per core, are shared by every deflater of the
// process; a deflater owns no deflate state, only its current block and the
// few blocks it has handed to the workers.
#pragma once

#include "Stream.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

struct TDeflateBlock;

class TParallelDeflater {
public:
    // ALevel as zlib's: 0 to 9, or -1 for its default (6); anything else is a
    // stream error.
    TParallelDeflater(TStream& AStream, std::int32_t ALevel);
    // Writes nothing more; blocks not yet deflated are dropped.
    ~TParallelDeflater();
    TParallelDeflater(const TParallelDeflater&) = delete;
    TParallelDeflater& operator=(const TParallelDeflater&) = delete;

    // Takes all of the data. Deflated blocks are written to the stream
    // underneath in order, on this thread; a failure of a worker or of the
    // stream comes out of the Write or Close that writes that block.
    void Write(const void* Buffer, std::size_t Count);
    // Deflates the last block and writes everything left. Only the first call
    // does anything.
    void Close();
    // The CRC-32 of the data, complete after Close.
    std::uint32_t Crc() const { return FCrc; }

    static constexpr std::size_t BlockSize = 128 * 1024;
    static constexpr std::size_t DictionarySize = 32 * 1024;
    // Blocks of one deflater with the workers or waiting to be written; more
    // would only hold memory, as two workers take two at a time.
    static constexpr std::size_t MaxInFlight = 4;

private:
    void StartBlock(const unsigned char* Dictionary, std::size_t Length);
    void Submit(bool Last);
    void WriteOldest();

    TStream& FStream; // not owned
    std::int32_t FLevel;
    std::shared_ptr<TDeflateBlock> FCurrent; // being filled
    std::deque<std::shared_ptr<TDeflateBlock>> FInFlight;
    std::uint32_t FCrc = 0;
    bool FClosed = false;
};
