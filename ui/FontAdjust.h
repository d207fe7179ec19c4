// Gives a window the desktop's font.
#pragma once

class QWidget;

// Replaces the family of Form's font with the desktop's general font family;
// the size stays as designed. Children that take their font from the form
// follow it; children with a family of their own keep theirs.
void AdjustFormFont(QWidget* Form);
