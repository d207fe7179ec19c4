// One gzip member (RFC 1952) read from or written to another byte stream.
#pragma once

#include "ParallelDeflate.h"
#include "Stream.h"
#include "VekExceptions.h"
#include "ZLibStreams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What reader and writer share: the stream underneath and the CRC-32 and
// byte count of the uncompressed data.
class TGZipStream : public TStream {
public:
    explicit TGZipStream(TStream& AStream);
    ~TGZipStream() override;

    void SetSize(std::int64_t NewSize) override;
    // A gzip stream cannot move, nor report its position.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

protected:
    TStream& FStream;            // not owned
    std::uint32_t FCrc = 0;      // CRC-32 of the uncompressed data so far
    std::uint32_t FSize = 0;     // uncompressed bytes so far, modulo 2^32
};

// Reads one gzip member: checks the header at construction, delivers the
// inflated data and checks the trailer in the read that reaches it.
class TGZipReader : public TGZipStream {
public:
    // An LF in the stored comment is replaced by ACommentLineBreak.
    TGZipReader(TStream& AStream, std::int32_t ABufferSize, const std::string& ACommentLineBreak);
    ~TGZipReader() override;

    // Returns fewer bytes than Count only at the end of the member or when the
    // compressed data runs out; the owner stops on a read that yields nothing.
    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;

    // Set in the read that reaches the end of the member's deflate data.
    bool EndOfStream() const { return FEndOfStream; }
    // Ends reading; before the end of the member this gives unread
    // compressed bytes back to the stream underneath.
    void Close();

    bool TextFlag() const { return FTextFlag; }
    const std::string& FileName() const { return FFileName; }
    const std::string& Comment() const { return FComment; }
    std::uint32_t ModTime() const { return FModTime; }
    // 9 or 1 when the header names that level, -1 otherwise.
    std::int32_t Level() const { return FLevel; }
    std::uint8_t OS() const { return FOS; }
    std::uint16_t Part() const { return FPart; }
    // The extra field, or nullptr when the header has none.
    const std::uint8_t* Extra() const { return FExtra.empty() ? nullptr : FExtra.data(); }
    std::uint32_t ExtraLen() const { return FExtraLen; }

private:
    void ReadHeader(const std::string& ACommentLineBreak);
    std::uint8_t ReadByte();
    std::uint32_t ReadUInt32();

    std::unique_ptr<TZLibReader> FZReader;
    bool FTextFlag = false;
    std::string FFileName;
    std::string FComment;
    std::uint32_t FModTime = 0;
    std::int32_t FLevel = -1;
    std::uint8_t FOS = 0;
    std::uint16_t FPart = 0;
    std::vector<std::uint8_t> FExtra;
    std::uint32_t FExtraLen = 0;
    bool FEndOfStream = false;
};

// Where a gzip writer deflates: on the caller's thread, or in blocks on the
// worker threads every writer shares (TParallelDeflater), for large outputs.
enum class TGZipDeflate { CallerThread, Workers };

// Writes one gzip member: the header at construction, the deflated data as it
// comes, the trailer in Close().
class TGZipWriter : public TGZipStream {
public:
    // 32 768-byte buffer, zlib's default level and strategy, no name, no
    // comment, time 0, no text mode, no extra field.
    explicit TGZipWriter(TStream& AStream);
    // AFileName is stored without its directory; AComment with its line
    // breaks normalised. ATextMode normalises the line breaks of the data.
    TGZipWriter(TStream& AStream, std::int32_t ABufferSize, std::int32_t ALevel,
                std::int32_t AStrategy, const std::string& AFileName, std::uint32_t AModTime,
                const std::string& AComment, bool ATextMode, const void* AExtra,
                std::uint16_t AExtraLen);
    // As the first, at ALevel (0 to 9, -1 for zlib's default), deflating where
    // ADeflate says.
    TGZipWriter(TStream& AStream, std::int32_t ALevel, TGZipDeflate ADeflate);
    // Releases the deflate state only; a member not closed stays unfinished.
    ~TGZipWriter() override;

    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    // Returns the number of bytes compressed; in text mode that counts the
    // normalised text and can be less than Count.
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;

    // Finishes the deflate data and writes the 8-byte trailer. Only the first
    // call does anything.
    void Close();

private:
    void WriteHeader(std::int32_t ALevel, const std::string& AFileName, std::uint32_t AModTime,
                     const std::string& AComment, bool ATextMode, const void* AExtra,
                     std::uint16_t AExtraLen);

    bool FTextMode;
    std::unique_ptr<TZLibWriter> FZWriter;         // one of the two deflates
    std::unique_ptr<TParallelDeflater> FDeflater;  // and keeps its own CRC
    bool FClosed = false;
};
