// The English month abbreviations of access-log time stamps.
#pragma once

namespace MonthName {

constexpr int Packed(const char* M)
{
    return static_cast<unsigned char>(M[0]) << 16 | static_cast<unsigned char>(M[1]) << 8 |
           static_cast<unsigned char>(M[2]);
}

// 1 for "Jan" ... 12 for "Dec", exactly as written; 0 for anything else.
// Reads three bytes.
constexpr int Number(const char* M)
{
    switch (Packed(M)) {
    case Packed("Jan"): return 1;
    case Packed("Feb"): return 2;
    case Packed("Mar"): return 3;
    case Packed("Apr"): return 4;
    case Packed("May"): return 5;
    case Packed("Jun"): return 6;
    case Packed("Jul"): return 7;
    case Packed("Aug"): return 8;
    case Packed("Sep"): return 9;
    case Packed("Oct"): return 10;
    case Packed("Nov"): return 11;
    case Packed("Dec"): return 12;
    default: return 0;
    }
}

} // namespace MonthName
