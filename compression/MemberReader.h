// One member of a compressed input read from the stream under it: a gzip
// member, a zstd frame (a skippable frame holds no text), an xz stream or a
// bzip2 stream. Each kind has its reader behind this interface, the one
// TCompressedInput chooses and joins them with.
#pragma once

#include "Stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TMemberReader : public TStream {
public:
    // Returns fewer bytes than Count at the end of the member, when its
    // compressed data stops early, and (all but TGZipReader's member) when
    // the compressed bytes that have arrived are used up. A read that yields
    // nothing before the end means the data stopped inside the member;
    // StopReason says so. Damaged data raises an exception, once what was
    // decoded before the damage has been returned.
    std::int32_t Read(void* Buffer, std::int32_t Count) override = 0;
    // A reader cannot write, move, or change its size.
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;

    // Set in the read that reaches the end of the member; the stream
    // underneath then stands right behind its last byte.
    virtual bool EndOfStream() const = 0;
    // Why the member could be read no further: its data stops early
    // ("unexpected end of zstd stream").
    virtual std::string StopReason() const = 0;
    // After the end: goes on with the member of the same kind that follows,
    // keeping this one's memory. False where a new reader is needed.
    virtual bool Restart() { return false; }
    // Ends reading; before the end of the member this gives the compressed
    // bytes taken but not used back to the stream underneath.
    virtual void Close() = 0;
};

// What the readers of zstd, xz and bzip2, and the gzip inflater of a live
// run, share: the stream underneath, a buffer of compressed bytes read from
// it, and the loop that feeds a library's decoder and gives back what it did
// not use. What has been decoded goes out before the stream underneath is
// asked for more, so a pipe that pauses holds nothing back. A failure of the
// decoder raises ECompressionError with its reason, after the bytes decoded
// before it have gone out.
class TBufferedMemberReader : public TMemberReader {
public:
    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    bool EndOfStream() const override { return FEndOfStream; }
    std::string StopReason() const override { return FStopReason; }
    bool Restart() override;
    void Close() override;
    // "zstd": the start of the reason of damage, and in that of a cut.
    const char* KindName() const { return FKindName; }

protected:
    // AKindName names the kind in the reason of a cut ("zstd").
    TBufferedMemberReader(TStream& AStream, const char* AKindName);
    ~TBufferedMemberReader() override;

    enum class TStep { Going, End, Failed };
    // One call of the decoder: takes up to InLength bytes at In and gives
    // up to OutLength at Out, counting both; End once the member is over,
    // Failed with Failure set when the data cannot be decoded (the message,
    // "zstd: Data corruption detected").
    virtual TStep Decode(const unsigned char* In, std::size_t InLength, std::size_t& Taken,
                         unsigned char* Out, std::size_t OutLength, std::size_t& Given,
                         std::string& Failure) = 0;
    // Makes the decoder ready for the next member.
    virtual void ResetDecoder() = 0;

    static constexpr std::int32_t BufferSize = 32768;

private:
    void GiveBack();

    TStream& FStream; // not owned
    const char* FKindName;
    std::unique_ptr<unsigned char[]> FBuffer;
    std::size_t FStart = 0;  // the first byte not taken
    std::size_t FLength = 0; // bytes held
    bool FSourceEnded = false;
    bool FEndOfStream = false;
    std::string FStopReason;
    std::string FFailure; // raised by every read once the bytes before it are out
};
