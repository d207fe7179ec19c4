// Gives a window the desktop's font.
#pragma once

class QWidget;

// Replaces the family of Form's font with the desktop's general font family;
// the size stays as designed. Children that take their font from the form
// follow it; children with a family of their own keep theirs.
void AdjustFormFont(QWidget* Form);

// The desktop's family may be wider than the one the window was laid out
// for. Every check box and push button of Form whose caption no longer fits
// its bounds gets a narrower font of its own: the same family and size,
// condensed just enough, or set with slightly tighter letters where
// condensing is not enough. Bounds and all other captions stay as they are.
void FitCaptions(QWidget* Form);
