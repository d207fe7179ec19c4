// The progress line of varnbrook-split: share of the input read, speed and
// time left, redrawn in place on a terminal at most a few times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class TProgressLine {
public:
    // Draws on the descriptor Handle, which the caller knows to be a terminal.
    explicit TProgressLine(int Handle);
    ~TProgressLine();
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    // Position and Size are bytes of the input as stored; Size is -1 when
    // unknown. The first report is drawn at once, later ones only when
    // enough time has passed since the last drawing.
    void Update(std::int64_t Position, std::int64_t Size);
    // Blanks the line and returns the cursor to its start.
    void Clear() noexcept;

    // The text of one drawing, for Position bytes of Size read in Seconds.
    static std::string Format(std::int64_t Position, std::int64_t Size, double Seconds);

private:
    void Put(const std::string& Text) noexcept;

    int FHandle;
    std::chrono::steady_clock::time_point FStart;
    std::chrono::steady_clock::time_point FLastDraw;
    bool FDrawn = false;
    std::size_t FWidth = 0; // length of the text on screen
};
