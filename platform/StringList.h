// The lines of one chunk of text, as spans into the text itself.
//
// A line ends at CR, at LF or at the end of the text; CR LF is one break,
// LF CR two (with an empty line between); a break at the very end of the
// text opens no further line. Lines carry no break bytes. Any other byte,
// NUL included, is an ordinary byte.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// A line that may be shortened in place.
struct TByteSpan {
    char* Data = nullptr;
    std::size_t Length = 0;

    std::string_view View() const { return {Data, Length}; }
    bool Empty() const { return Length == 0; }
};

class TStringList {
public:
    // Cuts Text into lines; the lines point into Text, which must outlive
    // them. The caller may promise that the first ScanFrom bytes hold no
    // line break, so that a long unfinished line is not scanned again.
    void SetText(char* Text, std::size_t Length, std::size_t ScanFrom = 0);
    // Replaces the list with the single line Line.
    void SetSingle(TByteSpan Line);
    // Adds Line, cut by the caller, at the end; it points into text that
    // must outlive it.
    void Add(TByteSpan Line) { FItems.push_back(Line); }

    std::size_t Count() const { return FItems.size(); }
    TByteSpan& operator[](std::size_t Index) { return FItems[Index]; }
    const TByteSpan& operator[](std::size_t Index) const { return FItems[Index]; }
    // Keeps the first NewCount lines.
    void Truncate(std::size_t NewCount) { FItems.resize(NewCount); }
    void Clear() { FItems.clear(); }

    // The size of the text of the list: every line followed by CR LF.
    std::size_t TextLength() const;
    // Writes that text to Out, which must hold TextLength() bytes.
    void WriteText(char* Out) const;

private:
    std::vector<TByteSpan> FItems; // keeps its capacity from chunk to chunk
};
