/*
 * Draws a one-line status on a descriptor. Update draws the first report at once and later ones
 * only after RedrawInterval, builds the text with Format, and pads it to the widest text drawn so
 * far so that shorter text covers longer. Clear blanks that width and resets the state, and the
 * destructor calls it. Put writes everything, retrying on EINTR and giving up silently on any
 * other failure.
 */
#include "ProgressLine.h"

#include "PreprocessLog.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

// Redraws are at least this far apart.
constexpr std::chrono::milliseconds RedrawInterval{250};

std::string FormatDuration(double Seconds)
{
    // Rounds to the nearest second: 59.6 gives 60, shown as "1:00"; 3725 gives "1:02:05".
    const auto Total = static_cast<long long>(Seconds + 0.5);
    char Text[32];
    if (Total >= 3600)
        std::snprintf(Text, sizeof Text, "%lld:%02lld:%02lld", Total / 3600, Total / 60 % 60, Total % 60);
    else
        std::snprintf(Text, sizeof Text, "%lld:%02lld", Total / 60, Total % 60);
    return Text;
}

} // namespace

TProgressLine::TProgressLine(int Handle)
    : FHandle(Handle), FStart(std::chrono::steady_clock::now())
{
}

TProgressLine::~TProgressLine()
{
    Clear();
}

std::string TProgressLine::Format(std::int64_t Position, std::int64_t Size, double Seconds)
{
    // A negative Position counts as zero bytes, and the rate is zero before any time has passed.
    const double Bytes = Position > 0 ? static_cast<double>(Position) : 0.0;
    const double Rate = Seconds > 0 ? Bytes / Seconds : 0.0; // bytes per second
    char Text[96];
    // A negative share from ReadShare selects the form without a share or time left.
    if (const double Share = TPreprocessLog::ReadShare(Position, Size); Share >= 0) {
        std::string Left = "--:--";
        if (Rate > 0 && Bytes > 0)
            Left = FormatDuration(static_cast<double>(Size - Position > 0 ? Size - Position : 0) / Rate);
        std::snprintf(Text, sizeof Text, "%5.1f%%  %.1f MB/s  %s left", Share, Rate / 1e6,
                      Left.c_str());
    } else {
        std::snprintf(Text, sizeof Text, "%.1f MB read  %.1f MB/s", Bytes / 1e6, Rate / 1e6);
    }
    return Text;
}

void TProgressLine::Update(std::int64_t Position, std::int64_t Size)
{
    const auto Now = std::chrono::steady_clock::now();
    // FDrawn is false on the first call and after Clear, so those reports are drawn at once.
    if (FDrawn && Now - FLastDraw < RedrawInterval)
        return;
    const double Seconds = std::chrono::duration<double>(Now - FStart).count();
    std::string Text = Format(Position, Size, Seconds);
    const std::size_t Width = Text.size();
    // Example: after a 30-character text, a 27-character one gets 3 spaces, and FWidth stays 30.
    if (Width < FWidth)
        Text.append(FWidth - Width, ' '); // cover what the longer text left
    Put("\r" + Text);
    FWidth = Width > FWidth ? Width : FWidth;
    FDrawn = true;
    FLastDraw = Now;
}

void TProgressLine::Clear() noexcept
{
    if (!FDrawn)
        return;
    try {
        Put("\r" + std::string(FWidth, ' ') + "\r");
    } catch (...) {
        // Nothing to do about a line that cannot be blanked.
    }
    // With FDrawn false, the next Update redraws at once and the padding starts from zero.
    FDrawn = false;
    FWidth = 0;
}

void TProgressLine::Put(const std::string& Text) noexcept
{
    std::size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t N = ::write(FHandle, Text.data() + Done, Text.size() - Done);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            return; // a progress line that cannot be shown is not worth failing for
        Done += static_cast<std::size_t>(N);
    }
}
