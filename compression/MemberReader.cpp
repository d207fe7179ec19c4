#include "MemberReader.h"

#include "VekExceptions.h"

std::int32_t TMemberReader::Write(const void*, std::int32_t)
{
    throw ECompressionError("compressed input can't write");
}

std::int64_t TMemberReader::Seek(std::int64_t, TSeekOrigin)
{
    throw ECompressionError("compressed input can't perform seek");
}

void TMemberReader::SetSize(std::int64_t)
{
    throw ECompressionError("compressed input can't perform set size");
}

// ---------------------------------------------------------------------------
// TBufferedMemberReader

TBufferedMemberReader::TBufferedMemberReader(TStream& AStream, const char* AKindName)
    : FStream(AStream), FKindName(AKindName), FBuffer(new unsigned char[BufferSize])
{
}

TBufferedMemberReader::~TBufferedMemberReader() = default;

std::int32_t TBufferedMemberReader::Read(void* Buffer, std::int32_t Count)
{
    if (!FFailure.empty())
        throw ECompressionError(FFailure);
    if (FEndOfStream || !FStopReason.empty() || Count <= 0)
        return 0;
    auto* const Out = static_cast<unsigned char*>(Buffer);
    const auto Wanted = static_cast<std::size_t>(Count);
    std::size_t Done = 0;
    while (Done < Wanted) {
        std::size_t Taken = 0, Given = 0;
        std::string Failure;
        TStep Step = Decode(FBuffer.get() + FStart, FLength - FStart, Taken, Out + Done, Wanted - Done, Given, Failure);
        FStart += Taken;
        Done += Given;
        if (Step == TStep::End) {
            FEndOfStream = true;
            GiveBack(); // the next member, or whatever follows, is read from there
            break;
        }
        if (Step == TStep::Going && Taken == 0 && Given == 0 && FStart < FLength) {
            // Cannot happen with the libraries' decoders; never loop on it.
            Step = TStep::Failed;
            Failure = std::string(FKindName) + ": the decoder made no progress";
        }
        if (Step == TStep::Failed) {
            // What came before the damage is sound: it goes out first.
            FFailure = Failure;
            if (Done == 0)
                throw ECompressionError(FFailure);
            break;
        }
        if (Taken > 0 || Given > 0)
            continue;
        // The decoder wants more compressed bytes.
        if (FSourceEnded) {
            FStopReason = std::string("unexpected end of ") + FKindName + " stream";
            break;
        }
        // What has been decoded goes out before the stream underneath is
        // asked for more: a pipe may keep that waiting.
        if (Done > 0)
            break;
        const std::int32_t N = FStream.Read(FBuffer.get(), BufferSize);
        FStart = 0;
        FLength = N > 0 ? static_cast<std::size_t>(N) : 0;
        FSourceEnded = N <= 0;
    }
    return static_cast<std::int32_t>(Done);
}

void TBufferedMemberReader::GiveBack()
{
    const std::size_t Unused = FLength - FStart;
    FStart = FLength = 0;
    if (Unused > 0)
        FStream.Seek(-static_cast<std::int64_t>(Unused), TSeekOrigin::soCurrent);
}

bool TBufferedMemberReader::Restart()
{
    if (!FEndOfStream)
        return false;
    ResetDecoder();
    FEndOfStream = false;
    FSourceEnded = false; // the bytes after the member were given back
    return true;
}

void TBufferedMemberReader::Close()
{
    if (!FEndOfStream)
        GiveBack();
}
