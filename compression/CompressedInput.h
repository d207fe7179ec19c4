// The text of a compressed input: its members, of whatever kind each one's
// first bytes show (gzip, zstd, xz, bzip2), joined one after another. This
// is the one place where an input's kind is chosen, at its start and after
// each member.
//
// Between and after members zero bytes are padding (xz's stream padding,
// the blocks of a tape). An input whose compressed data stops inside a
// member (a copy cut short), even inside the magic number of its first
// bytes, gives what could be read, and StopReason says why it stopped. Everything else that is wrong is damage and raises an
// exception: a decoder's error, a wrong checksum, and other bytes after the
// last member ("trailing garbage after the compressed data"). A gzip member
// read by TGZipReader also fails when it stops inside its header or
// trailer, as gzip input always has.
#pragma once

#include "CompressionKind.h"
#include "MemberReader.h"
#include "Stream.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

// The kind the first bytes of Source show. Source is left where it stood;
// it must be able to seek back over the few bytes just read (a file, a
// memory stream, a TReadAheadStream).
TCompression SniffCompression(TStream& Source);

// How the members are read. Fill: gzip by TGZipReader, which reads until it
// has filled what it was asked for (a batch run). AsItArrives: gzip by
// TGZipInflater, which, as the other kinds' readers always do, gives what it
// has decoded before it asks the source for more (a live run behind a pipe
// that pauses).
enum class TReadPace { Fill, AsItArrives };

class TCompressedInput : public TStream {
public:
    // Source stands at the first byte of a member of kind First (not None)
    // and must be able to seek back over the bytes it has just delivered,
    // 64 KiB at most.
    TCompressedInput(TStream& Source, TCompression First, TReadPace Pace = TReadPace::Fill);
    ~TCompressedInput() override;

    // The text of Source as its first bytes and Name say: nullptr when it
    // is plain. A name ending in ".gz" is read as gzip whatever its bytes
    // (the gzip reader checks its header); one ending in ".zst", ".xz" or
    // ".bz2" must begin as that kind, or it fails ("no zstd stream").
    static std::unique_ptr<TCompressedInput> Open(TStream& Source, const std::string& Name);

    // Fills Buffer unless the text ends first: a short read is the end.
    // Damage raises its exception at once (a batch run that meets it fails
    // and changes nothing).
    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    // Up to Count bytes, fewer at the end of a member and where the
    // compressed bytes that have arrived are used up (pipes); nothing only
    // at the end of the text. A member's last bytes go out before the next
    // member is looked for. Damage raises its exception once the text
    // decoded before it has been given, and again at every later read.
    std::int32_t ReadSome(void* Buffer, std::int32_t Count);
    // Takes nothing; cannot move.
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    // Set once the text has ended, whole or not.
    bool Ended() const { return FEnded; }
    // Why the text ended inside a member ("unexpected end of zstd stream");
    // empty while it has not, and after a whole input.
    const std::string& StopReason() const { return FStopReason; }
    // Ends reading; gives compressed bytes taken but not used back to Source.
    void Close();

private:
    std::int32_t ReadMembers(void* Buffer, std::int32_t Count);
    void StartMember(TCompression Kind);
    void NextMember();
    bool SkipZeros();

    TStream& FSource; // not owned
    TReadPace FPace;
    std::unique_ptr<TMemberReader> FMember;
    TCompression FKind = TCompression::None;
    bool FMemberEnded = false; // the next member is looked for in the next read
    bool FEnded = false;
    std::string FStopReason;
    std::exception_ptr FDamage; // raised again by every read after it
};
