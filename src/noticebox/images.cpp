/*
 * Turns icon slots into resource paths and builds the hand cursor from pixmap().
 */
#include "images.h"

#include <array>

namespace images {

QString cheminIcone(int slot) {
    static const std::array<const char*, nombreIcones> noms = {
        "01-information", "02-question",   "03-warning", "04-globe", "05-bulb",
        "06-printer",     "07-zip",        "08-usb",     "09-bin",   "10-disk",
        "11-camera",      "12-binoculars", "13-power"};
    if (slot < 1 || slot > nombreIcones)
        return {};
    // Slots count from 1 and the array from 0: slot 3 reads noms[2] and gives
    // ":/icons/03-warning.svg".
    return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(noms[slot - 1]));
}

QCursor curseurMain() {
    // The fingertip of pointeur.svg is at (13, 1).
    return QCursor(pixmap(pointeur, QSize(32, 32)), 13, 1);
}

} // namespace images
