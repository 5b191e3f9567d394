#pragma once

#include <QColor>

class QPainter;

// The background of the program's windows: 256 vertical bands from RGB(161, 179, 181) to
// RGB(225, 243, 245), each a fraction of the window's outer width, painted from the left edge.
namespace degrade {

// Rounds to the nearest whole number, ties to the even one.
int arrondiPair(double valeur);
QColor couleurBande(int i);
// outerWidthTwips: the window's outer width (client plus frame) in twips.
void peindre(QPainter& peintre, int outerWidthTwips, int hauteurPixels);

} // namespace degrade
