// TReadAheadStream over a real pipe: a source that can be read but not sought.
#include "Exceptions.h"
#include "FileStream.h"
#include "ReadAheadStream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A pipe whose far end a thread fills with Data and then closes.
class TFedPipe {
public:
    explicit TFedPipe(std::string Data)
    {
        int Ends[2];
        if (::pipe(Ends) != 0)
            throw std::runtime_error("pipe");
        FReadEnd = Ends[0];
        // A reader that stops early must not kill the test with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        FWriter = std::thread([Data = std::move(Data), WriteEnd = Ends[1]] {
            THandleStream Out(WriteEnd, true);
            try {
                if (!Data.empty())
                    Out.WriteBuffer(Data.data(), Data.size());
            } catch (const EWriteError&) {
                // the reader closed its end
            }
        });
        FStream = std::make_unique<THandleStream>(FReadEnd, true);
    }
    ~TFedPipe()
    {
        FStream.reset(); // a writer blocked on a full pipe fails and ends
        FWriter.join();
    }
    TStream& Stream() { return *FStream; }

private:
    int FReadEnd = -1;
    std::thread FWriter;
    std::unique_ptr<THandleStream> FStream;
};

std::string Pattern(std::size_t Length)
{
    std::string Data(Length, '\0');
    for (std::size_t I = 0; I < Length; ++I)
        Data[I] = static_cast<char>(I * 7 + I / 251);
    return Data;
}

std::string ReadString(TStream& S, std::int32_t Count)
{
    std::string Out(static_cast<std::size_t>(Count), '\0');
    Out.resize(static_cast<std::size_t>(S.Read(Out.data(), Count)));
    return Out;
}

} // namespace

TEST(ReadAheadStream, PeekDoesNotConsumeAndReadsFillTheirCountAcrossRefills)
{
    const std::string Data = Pattern(1000);
    TFedPipe Pipe(Data);
    TReadAheadStream S(Pipe.Stream(), 64, 16);

    char Head[2] = {};
    ASSERT_EQ(S.Peek(Head, 2), 2);
    EXPECT_EQ(std::string(Head, 2), Data.substr(0, 2));
    EXPECT_EQ(S.Position(), 0);

    // Reads larger than the buffer are whole; only the last one is short.
    EXPECT_EQ(ReadString(S, 300), Data.substr(0, 300));
    EXPECT_EQ(ReadString(S, 600), Data.substr(300, 600));
    EXPECT_EQ(S.Consumed(), 900);
    EXPECT_EQ(ReadString(S, 600), Data.substr(900));
    EXPECT_EQ(ReadString(S, 10), "");
    EXPECT_EQ(S.Position(), 1000);
}

TEST(ReadAheadStream, RandomReadsPeeksAndBackwardSeeksMatchTheData)
{
    const std::string Data = Pattern(20000);
    TFedPipe Pipe(Data);
    constexpr std::size_t Capacity = 100, KeepBack = 30;
    TReadAheadStream S(Pipe.Stream(), Capacity, KeepBack);

    std::mt19937 Random(12345);
    std::int64_t Pos = 0;
    while (Pos < static_cast<std::int64_t>(Data.size())) {
        const auto Want = static_cast<std::int32_t>(Random() % 150 + 1);
        const std::string Got = ReadString(S, Want);
        ASSERT_EQ(Got, Data.substr(static_cast<std::size_t>(Pos), static_cast<std::size_t>(Want)));
        Pos += static_cast<std::int64_t>(Got.size());
        ASSERT_EQ(S.Position(), Pos);

        // Give back up to the keep-back window, as a gzip reader does at
        // the end of a member.
        const auto Back = static_cast<std::int64_t>(Random() % (KeepBack + 1));
        const std::int64_t Limit = std::min<std::int64_t>(Back, static_cast<std::int64_t>(Got.size()));
        ASSERT_EQ(S.Seek(-Limit, TSeekOrigin::soCurrent), Pos - Limit);
        Pos -= Limit;

        const auto PeekCount = static_cast<std::int32_t>(Random() % (Capacity - KeepBack) + 1);
        std::string Peeked(static_cast<std::size_t>(PeekCount), '\0');
        Peeked.resize(static_cast<std::size_t>(S.Peek(Peeked.data(), PeekCount)));
        ASSERT_EQ(Peeked, Data.substr(static_cast<std::size_t>(Pos), static_cast<std::size_t>(PeekCount)));
        ASSERT_EQ(S.Position(), Pos);
    }
}

TEST(ReadAheadStream, RefusesWhatItCannotDo)
{
    TFedPipe Pipe(Pattern(500));
    TReadAheadStream S(Pipe.Stream(), 64, 16);
    ASSERT_EQ(ReadString(S, 200).size(), 200u);

    // Further back than the held bytes: refused, position kept.
    EXPECT_THROW(S.Seek(-100, TSeekOrigin::soCurrent), EStreamError);
    EXPECT_THROW(S.Seek(0, TSeekOrigin::soBeginning), EStreamError);
    EXPECT_THROW(S.Seek(0, TSeekOrigin::soEnd), EStreamError);
    // Beyond what has been read ahead: refused too.
    EXPECT_THROW(S.Seek(1000, TSeekOrigin::soCurrent), EStreamError);
    EXPECT_EQ(S.Position(), 200);

    // Read-only.
    EXPECT_THROW(S.WriteBuffer("x", 1), EWriteError);
    // A peek longer than the buffer can promise.
    char Big[64];
    EXPECT_THROW(S.Peek(Big, 49), ERangeError);
    EXPECT_THROW(TReadAheadStream(Pipe.Stream(), 16, 16), ERangeError);
}

TEST(ReadAheadStream, EmptyAndShortSources)
{
    {
        TFedPipe Pipe("");
        TReadAheadStream S(Pipe.Stream());
        char Head[2];
        EXPECT_EQ(S.Peek(Head, 2), 0);
        EXPECT_EQ(ReadString(S, 100), "");
        EXPECT_EQ(S.Position(), 0);
    }
    {
        TFedPipe Pipe("\x1f");
        TReadAheadStream S(Pipe.Stream());
        char Head[2];
        EXPECT_EQ(S.Peek(Head, 2), 1);
        EXPECT_EQ(ReadString(S, 100), "\x1f");
        EXPECT_EQ(S.Seek(-1, TSeekOrigin::soCurrent), 0);
        EXPECT_EQ(ReadString(S, 100), "\x1f");
    }
}
