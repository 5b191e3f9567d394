/*
 * Paints a window background of 256 vertical bands whose edges and colours are rounded half to
 * even.
 */
#include "degrade.h"

#include <QPainter>
#include <cmath>

namespace degrade {

int arrondiPair(double valeur) {
    const double plancher = std::floor(valeur);
    const double reste = valeur - plancher;
    if (reste > 0.5)
        return static_cast<int>(plancher) + 1;
    // 22.88 has already gone up to 23 above, and 3.07 goes down to 3 here.
    if (reste < 0.5)
        return static_cast<int>(plancher);
    const int bas = static_cast<int>(plancher);
    // On a tie, 2.5 gives 2 and 3.5 gives 4.
    return bas % 2 == 0 ? bas : bas + 1;
}

QColor couleurBande(int i) {
    const double pas = i / 4.0;
    return QColor(arrondiPair(161 + pas), arrondiPair(179 + pas), arrondiPair(181 + pas));
}

void peindre(QPainter& peintre, int outerWidthTwips, int hauteurPixels) {
    const int largeur = arrondiPair(outerWidthTwips / 255.0);  // band width in twips
    for (int i = 0; i <= 255; ++i) {
        const int gauche = arrondiPair(largeur * i / 15.0);
        // Same formula as the next band's left edge, so no gap opens.
        const int droite = arrondiPair(largeur * (i + 1) / 15.0);
        peintre.fillRect(gauche, 0, droite - gauche, hauteurPixels, couleurBande(i));
    }
}

} // namespace degrade
