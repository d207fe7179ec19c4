// Our gzip members against the real gzip program, both ways.
#include "CompressionTestSupport.h"
#include "GZipStreams.h"

#include <sys/wait.h>

using namespace CompressionTest;

namespace {

// The path comes from a build-time macro and is put as is at the head of every shell command
// below, so it must name a runnable gzip.
const std::string Gzip = VARNBROOK_GZIP_PROGRAM;

// std::system runs the command through the shell; the exit code is returned only when the process
// ended normally, and -1 otherwise (for instance when killed by a signal), so a crash never
// compares equal to 0.
int Shell(const std::string& Command)
{
    const int Status = std::system(Command.c_str());
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Single quotes make the shell treat a temporary path as one word even if it holds spaces or other
// shell characters.
std::string Quoted(const std::string& S)
{
    return "'" + S + "'";
}

// What names the instantiated test; an empty Extra is passed to the writer as no extra field at
// all (nullptr and 0).
struct TWriterCase {
    const char* What;
    std::size_t Size;
    std::int32_t Level;
    std::string FileName;
    std::string Comment;
    std::string Extra;
};
// Parameters are named by the suite's name generator; print nothing more.
void PrintTo(const TWriterCase&, std::ostream*) {}


class GZipProgramReadsOurMembers : public ::testing::TestWithParam<TWriterCase> {};

TEST_P(GZipProgramReadsOurMembers, PassesTestAndDecompresses)
{
    const auto& C = GetParam();
    TTempDir Dir;
    const std::string Data = MakeLogData(C.Size, 5);
    const std::string Name = Dir.File("ours.gz");
    {
        TFileStream File(Name, TFileMode::fmCreate);
        TGZipWriter Writer(File, 0, C.Level, Z_DEFAULT_STRATEGY, C.FileName, 1234567890, C.Comment,
                           false, C.Extra.empty() ? nullptr : C.Extra.data(),
                           static_cast<std::uint16_t>(C.Extra.size()));
        // Data goes in pieces of at most 100000 bytes: the 2 << 20 (2097152) byte case makes 21
        // writes, the last one of 97152 bytes.
        for (std::size_t Pos = 0; Pos < Data.size(); Pos += 100000) {
            const auto N = static_cast<std::int32_t>(std::min<std::size_t>(100000, Data.size() - Pos));
            Writer.Write(Data.data() + Pos, N);
        }
        // The member is finished here, and the file stream is closed at the end of the block,
        // before gzip opens the file.
        Writer.Close();
    }
    EXPECT_EQ(Shell(Gzip + " -t " + Quoted(Name)), 0);
    ASSERT_EQ(Shell(Gzip + " -dc " + Quoted(Name) + " > " + Quoted(Dir.File("back"))), 0);
    EXPECT_EQ(ReadFile(Dir.File("back")), Data);
}

// The all_fields extra is built with an explicit length of 6 so the string keeps the NUL byte
// inside it.
INSTANTIATE_TEST_SUITE_P(
    Settings, GZipProgramReadsOurMembers,
    ::testing::Values(TWriterCase{"empty", 0, -1, "", "", ""},
                      TWriterCase{"one_byte", 1, -1, "", "", ""},
                      TWriterCase{"default", 2 << 20, -1, "", "", ""},
                      TWriterCase{"fastest", 300000, 1, "", "", ""},
                      TWriterCase{"stored", 300000, 0, "", "", ""},
                      TWriterCase{"all_fields", 100000, 9, "D:\\Logs\\Access.log", "made\r\nby test",
                                  std::string("ab\x02\x00xy", 6)}),
    [](const auto& Info) { return std::string(Info.param.What); });

// Text mode: what gzip gives back has LF line ends only.
TEST(GZipProgramReadsOurTextMode, LineEndsBecomeLF)
{
    TTempDir Dir;
    std::string Text, Expected;
    // Each round adds 40 bytes holding a CRLF, a lone CR and a lone LF, so 5000 rounds give 200000
    // bytes of text.
    for (int I = 0; I < 5000; ++I) {
        Text += "GET /a HTTP/1.1\r\nold mac line\runix line\n";
        Expected += "GET /a HTTP/1.1\nold mac line\nunix line\n";
    }
    {
        TFileStream File(Dir.File("text.gz"), TFileMode::fmCreate);
        // The true argument asks for text mode; the modification time here is 0.
        TGZipWriter Writer(File, 0, -1, 0, "text.txt", 0, "", true, nullptr, 0);
        Writer.Write(Text.data(), static_cast<std::int32_t>(Text.size()));
        Writer.Close();
    }
    EXPECT_EQ(Shell(Gzip + " -t " + Quoted(Dir.File("text.gz"))), 0);
    ASSERT_EQ(Shell(Gzip + " -dc " + Quoted(Dir.File("text.gz")) + " > " + Quoted(Dir.File("back"))), 0);
    EXPECT_EQ(ReadFile(Dir.File("back")), Expected);
}

struct TProgramCase {
    const char* Options;
    std::size_t Size;
    bool NameStored;
    std::int32_t Level;
};
// Parameters are named by the suite's name generator; print nothing more.
void PrintTo(const TProgramCase&, std::ostream*) {}


class OurReaderReadsGzipProgramMembers : public ::testing::TestWithParam<TProgramCase> {};

TEST_P(OurReaderReadsGzipProgramMembers, DataAndHeaderFields)
{
    const auto& C = GetParam();
    TTempDir Dir;
    const std::string Data = MakeLogData(C.Size, 9);
    WriteFile(Dir.File("Sample.Log"), Data);
    // gzip stores the file's modification time and name unless -n is given, so the expected
    // ModTime and FileName hang on NameStored.
    ASSERT_EQ(Shell("touch -d @1234567890 " + Quoted(Dir.File("Sample.Log"))), 0);
    ASSERT_EQ(Shell(Gzip + " -c " + C.Options + " " + Quoted(Dir.File("Sample.Log")) + " > " +
                  Quoted(Dir.File("theirs.gz"))),
              0);

    TFileStream File(Dir.File("theirs.gz"), TFileMode::fmOpenReadDenyWrite);
    TGZipReader Reader(File, 0, "\r\n");
    EXPECT_EQ(Reader.FileName(), C.NameStored ? "Sample.Log" : "");
    EXPECT_EQ(Reader.ModTime(), C.NameStored ? 1234567890u : 0u);
    // The test expects -1 for gzip's default level, and 1 or 9 for -1 or -9.
    EXPECT_EQ(Reader.Level(), C.Level);
    EXPECT_EQ(Reader.OS(), 3); // Unix
    EXPECT_EQ(ReadAll(Reader, 65536), Data);
    EXPECT_TRUE(Reader.EndOfStream());
}

INSTANTIATE_TEST_SUITE_P(Options, OurReaderReadsGzipProgramMembers,
                         ::testing::Values(TProgramCase{"", 1 << 20, true, -1},
                                           TProgramCase{"-n", 1 << 20, false, -1},
                                           TProgramCase{"-1", 100000, true, 1},
                                           TProgramCase{"-9 -n", 100000, false, 9},
                                           TProgramCase{"", 0, true, -1}),
                         [](const auto& Info) {
                             // Each option letter is appended after an underscore, skipping spaces
                             // and dashes: "-9 -n" with 100000 bytes gives "100000_bytes_9_n", and
                             // "" with 0 bytes gives "0_bytes".
                             std::string Name = std::to_string(Info.param.Size) + "_bytes";
                             for (const char* O = Info.param.Options; *O; ++O)
                                 if (*O != ' ' && *O != '-')
                                     Name += std::string("_") + *O;
                             return Name;
                         });

} // namespace
