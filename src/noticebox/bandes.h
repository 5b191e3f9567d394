#pragma once

#include <QColor>

class QPainter;

// The background bands shared by the notice box and the main window: 256 upright bands from
// RGB(161, 179, 181) on the left to RGB(225, 243, 245), each as wide as a 255th of the
// window's outer width. Widths and colours are rounded half to even.
namespace bandes {

// Band width in twips for a window whose outer width (frame included) is given in twips.
int largeur(int largeurExterieureTwips);

// The colour of band i (0 to 255).
QColor couleur(int i);

// Paints the bands over the client area, from y = 0 down to hauteurPx. Beyond the 256th band
// the client keeps whatever was there (the window colour).
void peindre(QPainter& painter, int largeurExterieurePx, int hauteurPx);

} // namespace bandes
