#pragma once
// The pictures the windows' buttons carry, drawn pixel by pixel as the
// original's bitmaps were, each with its bottom-left colour transparent
// (TransparentBottomLeft). A picture with a greyed half holds the normal
// picture on the left and the greyed one on the right.
#include <QPixmap>

// Two dark-blue arrows chasing each other round a circle, normal and
// greyed, side by side in one 36 x 18 picture: the main window's upload
// button.
QPixmap ChasingArrowsGlyph();
// A ticked check box with a pencil, 18 x 18: the main window's settings
// button.
QPixmap TickAndPencilGlyph();
// A red diamond lettered OK, 18 x 18: the confirmation dialog's register
// button.
QPixmap OkDiamondGlyph();
// A red prohibition sign, normal and greyed, 36 x 18: the confirmation
// dialog's button that passes a score by.
QPixmap ProhibitionSignGlyph();
