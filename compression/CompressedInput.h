// The text of a compressed input: its members, of whatever kind each one's
// first bytes show (gzip, zstd, xz, bzip2), joined one after another. This
// is the one place where an input's kind is chosen, at its start and after
// each member.
//
// Between and after members zero bytes are padding (xz's stream padding,
// the blocks of a tape). Other bytes after the last member end the text: it
// is then incomplete, as it is when a member is cut short or damaged. Such
// an input gives what could be read, and StopReason says why it stopped.
// Only a gzip member with a broken header, damaged deflate data or a wrong
// trailer fails at once (EGZipError, EZLibError), as gzip input always has.
#pragma once

#include "CompressionKind.h"
#include "MemberReader.h"
#include "Stream.h"

#include <cstdint>
#include <memory>
#include <string>

// The kind the first bytes of Source show. Source is left where it stood;
// it must be able to seek back over the few bytes just read (a file, a
// memory stream, a TReadAheadStream).
TCompression SniffCompression(TStream& Source);

class TCompressedInput : public TStream {
public:
    // Source stands at the first byte of a member of kind First (not None)
    // and must be able to seek back over the bytes it has just delivered,
    // 64 KiB at most.
    TCompressedInput(TStream& Source, TCompression First);
    ~TCompressedInput() override;

    // The text of Source as its first bytes and Name say: nullptr when it
    // is plain. A name ending in ".gz" is read as gzip whatever its bytes
    // (the gzip reader checks its header); one ending in ".zst", ".xz" or
    // ".bz2" must begin as that kind, or it fails ("no zstd stream").
    static std::unique_ptr<TCompressedInput> Open(TStream& Source, const std::string& Name);

    // Fills Buffer unless the text ends first.
    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    // Up to Count bytes, fewer where the compressed bytes that have arrived
    // are used up (pipes); nothing only at the end of the text.
    std::int32_t ReadSome(void* Buffer, std::int32_t Count);
    // Takes nothing; cannot move.
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    // Set once the text has ended, whole or not.
    bool Ended() const { return FEnded; }
    // Why the text ended before the end of the compressed data; empty while
    // it has not, and after a whole input.
    const std::string& StopReason() const { return FStopReason; }
    // Ends reading; gives compressed bytes taken but not used back to Source.
    void Close();

private:
    void StartMember(TCompression Kind);
    void NextMember();
    bool SkipZeros();

    TStream& FSource; // not owned
    std::unique_ptr<TMemberReader> FMember;
    TCompression FKind = TCompression::None;
    bool FEnded = false;
    std::string FStopReason;
};
