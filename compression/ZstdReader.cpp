#include "ZstdReader.h"

#include "VekExceptions.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <new>

TZstdReader::TZstdReader(TStream& AStream) : TBufferedMemberReader(AStream, "zstd"), FContext(ZSTD_createDCtx())
{
    if (!FContext)
        throw std::bad_alloc();
    const std::size_t R = ZSTD_DCtx_setParameter(FContext, ZSTD_d_windowLogMax, MaxWindowLog);
    if (ZSTD_isError(R)) {
        ZSTD_freeDCtx(FContext);
        throw ECompressionError(std::string("zstd: ") + ZSTD_getErrorName(R));
    }
}

TZstdReader::~TZstdReader()
{
    ZSTD_freeDCtx(FContext);
}

TZstdReader::TStep TZstdReader::Decode(const unsigned char* In, std::size_t InLength, std::size_t& Taken,
                                       unsigned char* Out, std::size_t OutLength, std::size_t& Given,
                                       std::string& Failure)
{
    ZSTD_inBuffer Input{In, InLength, 0};
    ZSTD_outBuffer Output{Out, OutLength, 0};
    // Stops at the end of the frame: the bytes after it stay untaken.
    const std::size_t R = ZSTD_decompressStream(FContext, &Output, &Input);
    Taken = Input.pos;
    Given = Output.pos;
    const std::size_t Kept = std::min(Taken, HeaderLength - FHeaderHeld);
    std::copy(In, In + Kept, FHeader + FHeaderHeld);
    FHeaderHeld += Kept;
    FFrameText += Given;
    if (ZSTD_isError(R)) {
        Failure = std::string("zstd: ") + ZSTD_getErrorName(R);
        if (ZSTD_getErrorCode(R) == ZSTD_error_frameParameter_windowTooLarge)
            Failure += " (the frame's window is larger than 128 MiB)";
        return TStep::Failed;
    }
    if (R != 0)
        return TStep::Going;
    // The frame is decoded and all of it given. libzstd checks the size its
    // header states only where the whole text fits into the output at once;
    // checked here, whatever the room, a frame reads the same in any reads.
    const unsigned long long Stated = ZSTD_getFrameContentSize(FHeader, FHeaderHeld);
    if (Stated != ZSTD_CONTENTSIZE_UNKNOWN && Stated != ZSTD_CONTENTSIZE_ERROR && Stated != FFrameText) {
        Failure = std::string("zstd: ") + ZSTD_getErrorString(ZSTD_error_corruption_detected);
        return TStep::Failed;
    }
    return TStep::End;
}

void TZstdReader::ResetDecoder()
{
    ZSTD_DCtx_reset(FContext, ZSTD_reset_session_only);
    FHeaderHeld = 0;
    FFrameText = 0;
}
