#include "GZipInflater.h"

#include "VekExceptions.h"
#include "ZLibStreams.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint8_t GZipMagic[2] = {0x1F, 0x8B};

[[noreturn]] void Fail(int IsalCode)
{
    switch (IsalCode) {
    case ISAL_INCORRECT_CHECKSUM: throw EGZipError("checksum error");
    case ISAL_UNSUPPORTED_METHOD: throw EGZipError("no deflate compression");
    case ISAL_INVALID_WRAPPER: throw EGZipError("invalid gzip header");
    default: throw EZLibError(ZLibErrorText(Z_DATA_ERROR));
    }
}

} // namespace

TGZipInflater::TGZipInflater() : FState(std::make_unique<inflate_state>())
{
    isal_inflate_init(FState.get());
    FState->avail_in = 0;
}

TGZipInflater::~TGZipInflater() = default;

void TGZipInflater::Feed(const void* Data, std::size_t Size)
{
    FFed = static_cast<const std::uint8_t*>(Data);
    FFedLeft = Size;
}

std::size_t TGZipInflater::Inflate(void* Buffer, std::size_t Count)
{
    if (FDamage)
        std::rethrow_exception(FDamage);
    std::size_t Made = 0;
    try {
        InflateSome(Buffer, Count, Made);
    } catch (...) {
        // What came before the damage is good: it goes out first.
        if (Made == 0)
            throw;
        FDamage = std::current_exception();
    }
    return Made;
}

// Made counts the bytes made as they are made, so that a failure leaves it
// telling how many came before.
void TGZipInflater::InflateSome(void* Buffer, std::size_t Count, std::size_t& Made)
{
    inflate_state& S = *FState;
    while (Made < Count && !FEnded) {
        if (S.avail_in == 0 && FFedLeft > 0) {
            // ISA-L counts its input in 32 bits.
            const std::size_t Piece = std::min<std::size_t>(FFedLeft, std::numeric_limits<std::uint32_t>::max());
            FPiece = FFed;
            S.next_in = const_cast<std::uint8_t*>(FFed);
            S.avail_in = static_cast<std::uint32_t>(Piece);
            FFed += Piece;
            FFedLeft -= Piece;
        }
        if (!FInside) {
            // Between members: the next one begins with the magic bytes, or
            // the series has ended. Its first byte may have come alone.
            if (FHeldMagic) {
                if (S.avail_in == 0)
                    break;
                if (S.next_in[0] != GZipMagic[1]) {
                    FEnded = true;
                    break;
                }
            } else {
                if (S.avail_in == 0)
                    break;
                if (S.next_in[0] != GZipMagic[0] || (S.avail_in >= 2 && S.next_in[1] != GZipMagic[1])) {
                    FEnded = true;
                    break;
                }
                if (S.avail_in == 1) {
                    FHeldMagic = true;
                    ++S.next_in;
                    S.avail_in = 0;
                    break;
                }
            }
            isal_inflate_reset(&S);
            S.crc_flag = ISAL_GZIP;
            FInside = true;
            if (FHeldMagic) {
                // The held first byte goes in alone; ISA-L keeps an
                // unfinished header and goes on with the next input.
                FHeldMagic = false;
                std::uint8_t* const Next = S.next_in;
                const std::uint32_t Left = S.avail_in;
                std::uint8_t First = GZipMagic[0];
                S.next_in = &First;
                S.avail_in = 1;
                S.next_out = static_cast<std::uint8_t*>(Buffer) + Made;
                S.avail_out = 0;
                const int R = isal_inflate(&S);
                if (R < 0 || S.avail_in != 0)
                    Fail(R < 0 ? R : ISAL_INVALID_WRAPPER);
                S.next_in = Next;
                S.avail_in = Left;
            }
        }
        const std::uint32_t Room = static_cast<std::uint32_t>(
            std::min<std::size_t>(Count - Made, std::numeric_limits<std::uint32_t>::max()));
        const std::uint32_t InBefore = S.avail_in;
        S.next_out = static_cast<std::uint8_t*>(Buffer) + Made;
        S.avail_out = Room;
        const int R = isal_inflate(&S);
        Made += Room - S.avail_out;
        if (R < 0 || R == ISAL_NEED_DICT)
            Fail(R);
        if (S.block_state == ISAL_BLOCK_FINISH) {
            // The trailer is checked. Whole bytes ISA-L took into its bit
            // buffer belong to what follows.
            FInside = false;
            const std::uint32_t Back = std::min(static_cast<std::uint32_t>(std::max(S.read_in_length, 0)) / 8,
                                                static_cast<std::uint32_t>(S.next_in - FPiece));
            S.next_in -= Back;
            S.avail_in += Back;
            S.read_in_length = 0;
            continue;
        }
        // Everything fed is used and nothing more waits inside ISA-L.
        if (S.avail_in == 0 && FFedLeft == 0 && S.avail_out > 0)
            break;
        if (S.avail_out == Room && S.avail_in == InBefore)
            Fail(ISAL_INVALID_BLOCK); // no step forward: nothing would ever come of it
    }
}
