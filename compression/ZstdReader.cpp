#include "ZstdReader.h"

#include "VekExceptions.h"

#include <zstd.h>
#include <zstd_errors.h>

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
    if (ZSTD_isError(R)) {
        Failure = ZSTD_getErrorName(R);
        if (ZSTD_getErrorCode(R) == ZSTD_error_frameParameter_windowTooLarge)
            Failure += " (the frame's window is larger than 128 MiB)";
        return TStep::Failed;
    }
    return R == 0 ? TStep::End : TStep::Going; // 0: the frame is decoded and all of it given
}

void TZstdReader::ResetDecoder()
{
    ZSTD_DCtx_reset(FContext, ZSTD_reset_session_only);
}
