#include "CompressedInput.h"

#include "BZip2Reader.h"
#include "GZipInflater.h"
#include "GZipStreams.h"
#include "VekExceptions.h"
#include "XzReader.h"
#include "ZstdReader.h"

#include <algorithm>

namespace {

constexpr std::int32_t GZipBufferSize = 32768;
const char* const CommentLineBreak = "\r\n";
// Padding is looked through this much at a time; less than a
// TReadAheadStream keeps for seeking back.
constexpr std::int32_t PaddingScan = 32768;

// A gzip member behind the interface the other kinds' readers have.
class TGZipMember final : public TMemberReader {
public:
    explicit TGZipMember(TStream& Source) : FReader(Source, GZipBufferSize, CommentLineBreak) {}

    std::int32_t Read(void* Buffer, std::int32_t Count) override { return FReader.Read(Buffer, Count); }
    bool EndOfStream() const override { return FReader.EndOfStream(); }
    // Damage, and a cut in the header or trailer, fail at once; only a cut
    // in the deflate data stops the member.
    std::string StopReason() const override { return "unexpected end of gzip stream"; }
    void Close() override { FReader.Close(); }

private:
    TGZipReader FReader;
};

std::unique_ptr<TMemberReader> OpenMember(TCompression Kind, TReadPace Pace, TStream& Source)
{
    switch (Kind) {
    case TCompression::GZip:
        if (Pace == TReadPace::AsItArrives)
            return std::make_unique<TGZipInflater>(Source);
        return std::make_unique<TGZipMember>(Source);
    case TCompression::Zstd: return std::make_unique<TZstdReader>(Source);
    case TCompression::Xz: return std::make_unique<TXzReader>(Source);
    case TCompression::BZip2: return std::make_unique<TBZip2Reader>(Source);
    case TCompression::None: break;
    }
    throw ECompressionError("no compressed stream");
}

// Up to Count bytes, from as many reads of a pipe as it takes; fewer only
// at the end of the data.
std::int32_t ReadUpTo(TStream& Source, void* Buffer, std::int32_t Count)
{
    std::int32_t Done = 0;
    while (Done < Count) {
        const std::int32_t N = Source.Read(static_cast<char*>(Buffer) + Done, Count - Done);
        if (N <= 0)
            break;
        Done += N;
    }
    return Done;
}

// The first bytes of Source, as many as a magic number may need, fewer only
// at the end of the data; Source is left where it stood.
std::size_t PeekHead(TStream& Source, unsigned char (&Head)[MagicLength])
{
    const std::int32_t N = ReadUpTo(Source, Head, static_cast<std::int32_t>(MagicLength));
    if (N > 0)
        Source.Seek(-N, TSeekOrigin::soCurrent);
    return static_cast<std::size_t>(N);
}

} // namespace

TCompression SniffCompression(TStream& Source)
{
    unsigned char Head[MagicLength];
    return CompressionOf(Head, PeekHead(Source, Head));
}

TCompressedInput::TCompressedInput(TStream& Source, TCompression First, TReadPace Pace)
    : FSource(Source), FPace(Pace)
{
    StartMember(First);
}

TCompressedInput::~TCompressedInput() = default;

std::unique_ptr<TCompressedInput> TCompressedInput::Open(TStream& Source, const std::string& Name)
{
    const TCompression Claimed = CompressionByName(Name);
    if (Claimed == TCompression::GZip)
        return std::make_unique<TCompressedInput>(Source, Claimed);
    const TCompression Kind = SniffCompression(Source);
    if (Claimed != TCompression::None && Kind != Claimed)
        throw ECompressionError(std::string("no ") + CompressionName(Claimed) + " stream");
    if (Kind == TCompression::None)
        return nullptr;
    return std::make_unique<TCompressedInput>(Source, Kind);
}

void TCompressedInput::StartMember(TCompression Kind)
{
    if (FMember && Kind == FKind && FMember->Restart())
        return;
    FMember.reset(); // one decoder's memory at a time
    FMember = OpenMember(Kind, FPace, FSource);
    FKind = Kind;
}

std::int32_t TCompressedInput::Read(void* Buffer, std::int32_t Count)
{
    std::int32_t Done = 0;
    while (Done < Count) {
        const std::int32_t N = ReadSome(static_cast<char*>(Buffer) + Done, Count - Done);
        if (N == 0)
            break;
        Done += N;
    }
    return Done;
}

std::int32_t TCompressedInput::ReadSome(void* Buffer, std::int32_t Count)
{
    if (FDamage)
        std::rethrow_exception(FDamage);
    try {
        return ReadMembers(Buffer, Count);
    } catch (...) {
        FDamage = std::current_exception();
        throw;
    }
}

std::int32_t TCompressedInput::ReadMembers(void* Buffer, std::int32_t Count)
{
    // Members that hold no text (empty ones, zstd's skippable frames) are
    // passed over until one gives some.
    while (!FEnded && Count > 0) {
        if (FMemberEnded) {
            NextMember();
            continue;
        }
        const std::int32_t N = FMember->Read(Buffer, Count);
        if (FMember->EndOfStream()) {
            // Its text goes out first: looking for the next member may wait
            // for a pipe.
            FMember->Close();
            FMemberEnded = true;
        } else if (N == 0) {
            FStopReason = FMember->StopReason();
            FEnded = true;
        }
        if (N > 0)
            return N;
    }
    return 0;
}

// At the end of a member, the source stands right behind it: the next
// member, of any kind, padding, or the end.
void TCompressedInput::NextMember()
{
    FMemberEnded = false;
    for (;;) {
        unsigned char Head[MagicLength];
        const std::size_t N = PeekHead(FSource, Head);
        TCompression Next = CompressionOf(Head, N);
        // The data ends inside a magic number: a member cut in its header,
        // which its reader tells as it tells any other cut there.
        if (Next == TCompression::None && N > 0 && N < MagicLength)
            Next = CompressionBegunBy(Head, N);
        if (Next != TCompression::None) {
            StartMember(Next);
            return;
        }
        if (!SkipZeros())
            break;
    }
    FEnded = true;
}

// Passes over the zero bytes at the source's position. True when some were
// there and another byte follows them, false at the end of the data; any
// other byte is damage.
bool TCompressedInput::SkipZeros()
{
    std::unique_ptr<char[]> Block(new char[PaddingScan]);
    bool Skipped = false;
    for (;;) {
        const std::int32_t N = FSource.Read(Block.get(), PaddingScan);
        if (N <= 0)
            return false;
        const char* const Start = Block.get();
        const char* const End = Start + N;
        const char* const NonZero = std::find_if(Start, End, [](char C) { return C != 0; });
        if (NonZero == End) {
            Skipped = true;
            continue;
        }
        FSource.Seek(-(End - NonZero), TSeekOrigin::soCurrent);
        if (Skipped || NonZero > Start)
            return true;
        throw ECompressionError("trailing garbage after the compressed data");
    }
}

std::int32_t TCompressedInput::Write(const void*, std::int32_t)
{
    throw ECompressionError("compressed input can't write");
}

std::int64_t TCompressedInput::Seek(std::int64_t, TSeekOrigin)
{
    throw ECompressionError("compressed input can't perform seek");
}

void TCompressedInput::Close()
{
    if (FMember)
        FMember->Close();
}
