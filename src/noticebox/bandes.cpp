/*
 * Computes and paints the background bands, working in twips and converting each edge to pixels.
 */
#include "bandes.h"

#include "twips.h"

#include <QPainter>
#include <cmath>

namespace bandes {

namespace {
// std::nearbyint follows the current rounding mode, which is to-nearest-even by default.
int arrondiPair(double valeur) {
    return static_cast<int>(std::nearbyint(valeur));
}
} // namespace

int largeur(int largeurExterieureTwips) {
    // An outer width of 5835 twips gives 22.88, so 23.
    return arrondiPair(largeurExterieureTwips / 255.0);
}

QColor couleur(int i) {
    const double pas = i / 4.0;
    return QColor(arrondiPair(161 + pas), arrondiPair(179 + pas), arrondiPair(181 + pas));
}

void peindre(QPainter& painter, int largeurExterieurePx, int hauteurPx) {
    const int a = largeur(twips::enTwips(largeurExterieurePx));
    for (int i = 0; i <= 255; ++i) {
        const int x0 = twips::enPixels(a * i);
        // Equals the next band's left edge, so neighbours meet exactly.
        const int x1 = twips::enPixels(a * i + a);
        // In a narrow window a band can round to no pixels.
        if (x1 > x0)
            painter.fillRect(x0, 0, x1 - x0, hauteurPx, couleur(i));
    }
}

} // namespace bandes
