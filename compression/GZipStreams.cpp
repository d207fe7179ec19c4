/*
 * Reads and writes single gzip members around the zlib stream classes. The reader parses the
 * header in its constructor, then inflates the raw deflate data through TZLibReader while keeping
 * a CRC-32 and size, and checks the 8-byte trailer in the read that reaches the end. The writer
 * emits the header first and deflates either through TZLibWriter on the caller's thread or through
 * TParallelDeflater. Its Close then writes the CRC-32 and the size modulo 2^32. Seeking and
 * resizing always raise EGZipError.
 */
#include "GZipStreams.h"

#include "LineBreaks.h"

#include <isa-l/crc.h>

#include <cctype>

namespace {

constexpr std::int32_t DefaultBufferSize = 32768;
// Negative window bits make zlib read and write raw deflate, with no zlib header or trailer,
// because this file writes and checks the gzip ones itself.
constexpr int RawDeflateWindowBits = -15;

constexpr std::uint8_t FlagText = 0x01;
constexpr std::uint8_t FlagMultipart = 0x02;
constexpr std::uint8_t FlagExtra = 0x04;
constexpr std::uint8_t FlagName = 0x08;
constexpr std::uint8_t FlagComment = 0x10;
constexpr std::uint8_t FlagEncrypted = 0x20;
constexpr std::uint8_t FlagReserved = 0xC0;

constexpr std::uint8_t OSByte = 14;

// ISA-L's CRC-32 gives zlib's values, several times faster.
std::uint32_t UpdateCrc(std::uint32_t Crc, const void* Data, std::int32_t Count)
{
    // A zero or negative count leaves the CRC unchanged, so an empty read changes nothing.
    if (Count <= 0)
        return Crc;
    return crc32_gzip_refl(Crc, static_cast<const unsigned char*>(Data), static_cast<std::uint64_t>(Count));
}

void AppendUInt32(std::string& Out, std::uint32_t Value)
{
    // The least significant byte comes first, as in every gzip multi-byte field: 0x12345678 is
    // appended as 78 56 34 12.
    for (int I = 0; I < 4; ++I)
        Out.push_back(static_cast<char>((Value >> (8 * I)) & 0xFF));
}

// The name without its directory, cut at a NUL (a NUL inside would end the
// field early and spill the rest of the name into the compressed data),
// lower-cased.
std::string StoredFileName(const std::string& AFileName)
{
    std::string Name = AFileName.substr(0, AFileName.find('\0'));
    // Backslash, colon and slash all count as separators, so C:\logs\Access.LOG is stored as
    // access.log.
    const std::size_t Sep = Name.find_last_of("\\:/");
    if (Sep != std::string::npos)
        Name.erase(0, Sep + 1);
    for (char& C : Name)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Name;
}

} // namespace

// ---------------------------------------------------------------------------
// TGZipStream

TGZipStream::TGZipStream(TStream& AStream) : FStream(AStream) {}

TGZipStream::~TGZipStream() = default;

void TGZipStream::SetSize(std::int64_t)
{
    throw EGZipError("gzip stream can't perform set size");
}

std::int64_t TGZipStream::Seek(std::int64_t, TSeekOrigin)
{
    throw EGZipError("gzip stream can't perform seek");
}

// ---------------------------------------------------------------------------
// TGZipReader

TGZipReader::TGZipReader(TStream& AStream, std::int32_t ABufferSize,
                         const std::string& ACommentLineBreak)
    : TGZipStream(AStream)
{
    ReadHeader(ACommentLineBreak);
    // The header is consumed first so the zlib reader starts on the first deflate byte.
    FZReader = std::make_unique<TZLibReader>(FStream, ABufferSize, RawDeflateWindowBits);
}

TGZipReader::~TGZipReader() = default;

std::uint8_t TGZipReader::ReadByte()
{
    std::uint8_t B;
    FStream.ReadBuffer(&B, 1);
    return B;
}

std::uint32_t TGZipReader::ReadUInt32()
{
    std::uint8_t B[4];
    FStream.ReadBuffer(B, 4);
    return static_cast<std::uint32_t>(B[0]) | static_cast<std::uint32_t>(B[1]) << 8 |
           static_cast<std::uint32_t>(B[2]) << 16 | static_cast<std::uint32_t>(B[3]) << 24;
}

void TGZipReader::ReadHeader(const std::string& ACommentLineBreak)
{
    std::uint8_t Id[2];
    FStream.ReadBuffer(Id, 2);
    if (Id[0] != 0x1F || Id[1] != 0x8B)
        throw EGZipError("no gzip stream");
    if (ReadByte() != 8)
        throw EGZipError("no deflate compression");
    const std::uint8_t Flags = ReadByte();
    if (Flags & FlagMultipart)
        throw EGZipError("multipart gzip files are not supported");
    if (Flags & FlagEncrypted)
        throw EGZipError("encrypted gzip files are not supported");
    if (Flags & FlagReserved)
        throw EGZipError("unknown flags");
    FTextFlag = (Flags & FlagText) != 0;

    FModTime = ReadUInt32();
    const std::uint8_t Xfl = ReadByte();
    // XFL 2 marks maximum compression and 4 the fastest, so the reader reports 9 or 1; any other
    // value leaves -1.
    FLevel = Xfl == 2 ? 9 : Xfl == 4 ? 1 : -1;
    FOS = ReadByte();

    if (Flags & FlagExtra) {
        std::uint8_t XLen[2];
        FStream.ReadBuffer(XLen, 2);
        // XLEN is two bytes, least significant first, so the extra field holds at most 65,535
        // bytes.
        FExtraLen = static_cast<std::uint32_t>(XLen[0]) | static_cast<std::uint32_t>(XLen[1]) << 8;
        FExtra.resize(FExtraLen);
        FStream.ReadBuffer(FExtra.data(), FExtraLen);
    }
    if (Flags & FlagName) {
        // The name and the comment are read byte by byte up to their terminating zero byte, which
        // is not stored.
        for (std::uint8_t B = ReadByte(); B != 0; B = ReadByte())
            FFileName.push_back(static_cast<char>(B));
    }
    if (Flags & FlagComment) {
        for (std::uint8_t B = ReadByte(); B != 0; B = ReadByte()) {
            // Only LF is replaced, so a CR is kept. With a break of CRLF, a stored CRLF becomes CR
            // CR LF.
            if (B == '\n')
                FComment += ACommentLineBreak;
            else
                FComment.push_back(static_cast<char>(B));
        }
    }
}

std::int32_t TGZipReader::Read(void* Buffer, std::int32_t Count)
{
    if (FEndOfStream)
        return 0;
    const std::int32_t N = FZReader->Read(Buffer, Count);
    // The CRC and the size cover exactly the N bytes delivered, so by the end they describe the
    // whole member.
    FCrc = UpdateCrc(FCrc, Buffer, N);
    FSize += static_cast<std::uint32_t>(N); // wraps at 2^32 like ISIZE
    FEndOfStream = FZReader->EndOfStream();
    if (FEndOfStream) {
        // The deflate reader has left the stream on the first trailer byte.
        const std::uint32_t StoredCrc = ReadUInt32();
        const std::uint32_t StoredSize = ReadUInt32();
        // On a mismatch this read throws, so the count of its last N bytes, already in Buffer, is
        // never returned.
        if (StoredCrc != FCrc)
            throw EGZipError("checksum error");
        if (StoredSize != FSize)
            throw EGZipError("uncompressed size error");
    }
    return N;
}

std::int32_t TGZipReader::Write(const void*, std::int32_t)
{
    throw EGZipError("gzip reader can't write");
}

void TGZipReader::Close()
{
    FZReader->Close();
}

// ---------------------------------------------------------------------------
// TGZipWriter

TGZipWriter::TGZipWriter(TStream& AStream)
    : TGZipWriter(AStream, DefaultBufferSize, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY, "", 0,
                  "", false, nullptr, 0)
{
}

TGZipWriter::TGZipWriter(TStream& AStream, std::int32_t ABufferSize, std::int32_t ALevel,
                         std::int32_t AStrategy, const std::string& AFileName,
                         std::uint32_t AModTime, const std::string& AComment, bool ATextMode,
                         const void* AExtra, std::uint16_t AExtraLen)
    : TGZipStream(AStream), FTextMode(ATextMode)
{
    // The header goes to FStream before the zlib writer is created, so the deflate data follows
    // it.
    WriteHeader(ALevel, AFileName, AModTime, AComment, ATextMode, AExtra, AExtraLen);
    FZWriter = std::make_unique<TZLibWriter>(FStream, ABufferSize, ALevel, AStrategy,
                                             RawDeflateWindowBits);
}

TGZipWriter::TGZipWriter(TStream& AStream, std::int32_t ALevel, TGZipDeflate ADeflate)
    : TGZipStream(AStream), FTextMode(false)
{
    // Creating the deflater before WriteHeader means a bad level fails while the stream is still
    // untouched.
    if (ADeflate == TGZipDeflate::Workers)
        FDeflater = std::make_unique<TParallelDeflater>(FStream, ALevel); // checks the level first
    WriteHeader(ALevel, "", 0, "", false, nullptr, 0);
    if (ADeflate == TGZipDeflate::CallerThread)
        FZWriter = std::make_unique<TZLibWriter>(FStream, DefaultBufferSize, ALevel, Z_DEFAULT_STRATEGY,
                                                 RawDeflateWindowBits);
}

void TGZipWriter::WriteHeader(std::int32_t ALevel, const std::string& AFileName, std::uint32_t AModTime,
                              const std::string& AComment, bool ATextMode, const void* AExtra,
                              std::uint16_t AExtraLen)
{
    std::uint8_t Flags = 0;
    if (ATextMode)
        Flags |= FlagText;
    // An extra field is written only when both a pointer and a nonzero length are given.
    if (AExtra != nullptr && AExtraLen > 0)
        Flags |= FlagExtra;
    if (!AFileName.empty())
        Flags |= FlagName;
    if (!AComment.empty())
        Flags |= FlagComment;

    std::string Header = {'\x1F', '\x8B', '\x08', static_cast<char>(Flags)};
    AppendUInt32(Header, AModTime);
    // XFL mirrors the reader: level 1 writes 4, level 9 writes 2 and every other level writes 0.
    Header.push_back(ALevel == 1 ? '\x04' : ALevel == 9 ? '\x02' : '\x00');
    Header.push_back(static_cast<char>(OSByte));
    if (Flags & FlagExtra) {
        Header.push_back(static_cast<char>(AExtraLen & 0xFF));
        Header.push_back(static_cast<char>(AExtraLen >> 8));
        Header.append(static_cast<const char*>(AExtra), AExtraLen);
    }
    if (Flags & FlagName) {
        Header += StoredFileName(AFileName);
        Header.push_back('\0');
    }
    if (Flags & FlagComment) {
        // NormalizeLineBreaks also cuts the comment at a NUL, so the zero written next is its only
        // terminator.
        Header += NormalizeLineBreaks(AComment);
        Header.push_back('\0');
    }
    FStream.WriteBuffer(Header.data(), Header.size());
}

TGZipWriter::~TGZipWriter() = default;

std::int32_t TGZipWriter::Read(void*, std::int32_t)
{
    throw EGZipError("gzip writer can't read");
}

std::int32_t TGZipWriter::Write(const void* Buffer, std::int32_t Count)
{
    if (Count <= 0)
        return 0;
    std::int32_t N;
    // FTextMode is true only through the long constructor, which always creates FZWriter. The CRC
    // and the size cover the normalised text, so writing a CR LF gives 2 for "a\r\n".
    if (FTextMode) {
        const std::string Text =
            NormalizeLineBreaks({static_cast<const char*>(Buffer), static_cast<std::size_t>(Count)});
        N = FZWriter->Write(Text.data(), static_cast<std::int32_t>(Text.size()));
        FCrc = UpdateCrc(FCrc, Text.data(), N);
    } else if (FDeflater) {
        // The parallel deflater keeps its own CRC, so only the size is counted here; FCrc is taken
        // from it in Close.
        FDeflater->Write(Buffer, static_cast<std::size_t>(Count));
        N = Count;
    } else {
        N = FZWriter->Write(Buffer, Count);
        FCrc = UpdateCrc(FCrc, Buffer, N);
    }
    FSize += static_cast<std::uint32_t>(N); // wraps at 2^32 like ISIZE
    return N;
}

void TGZipWriter::Close()
{
    if (FClosed)
        return;
    // Not tried again after a failure: part of the member may be written.
    FClosed = true;
    if (FDeflater) {
        FDeflater->Close();
        FCrc = FDeflater->Crc();
    } else {
        FZWriter->Close();
    }
    // The trailer is the CRC-32 and then the size, four bytes each, least significant first.
    std::string Trailer;
    AppendUInt32(Trailer, FCrc);
    AppendUInt32(Trailer, FSize);
    FStream.WriteBuffer(Trailer.data(), Trailer.size());
}
