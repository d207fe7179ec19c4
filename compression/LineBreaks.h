// Line-break normalisation for the gzip writer's comment and text mode.
#pragma once

#include <string>
#include <string_view>

// Turns every line break of Text into a single LF: CR LF, LF CR, a lone CR and
// a lone LF each become one LF (so LF CR CR LF gives two). All other bytes are
// copied. Text ends at its first NUL byte, if it has one. The result is never
// longer than Text.
std::string NormalizeLineBreaks(std::string_view Text);
