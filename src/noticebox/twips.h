#pragma once

#include <QRect>
#include <cmath>

// Form geometry is given in twips; the screen works in pixels (15 twips a pixel at 96 dpi).
namespace twips {

constexpr int parPixel = 15;

// Nearest pixel; a twips value never falls exactly half-way since 15 is odd.
inline int enPixels(int valeur) {
    return static_cast<int>(std::lround(valeur / double(parPixel)));
}
inline int enTwips(int pixels) {
    return pixels * parPixel;
}

inline QRect rect(int gauche, int haut, int largeur, int hauteur) {
    return QRect(enPixels(gauche), enPixels(haut), enPixels(largeur), enPixels(hauteur));
}

} // namespace twips
