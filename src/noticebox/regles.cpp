/*
 * Decides from its arguments alone how a notice looks and behaves: icon, button places, line
 * limit, waiting, and reading of the remembered value. The functions share no state and do not
 * call one another.
 */
#include "regles.h"

#include <cmath>
#include <utility>

namespace regles {

int ChoisirIcone(const QString& titre, const QString& bouton1) {
    // No keyword here begins another, so their order is free; a longer one such as "aide mémoire"
    // would have to precede "aide" to win.
    static const std::pair<QString, int> motsCles[] = {
        {QStringLiteral("attention"), 3},    {QStringLiteral("internet"), 4},
        {QStringLiteral("web"), 4},          {QStringLiteral("aide"), 5},
        {QStringLiteral("imprimer"), 6},     {QStringLiteral("impression"), 6},
        {QStringLiteral("zip"), 7},          {QStringLiteral("compresser"), 7},
        {QStringLiteral("clé usb"), 8},      {QStringLiteral("usb"), 8},
        {QStringLiteral("suppression"), 9},  {QStringLiteral("supprimer"), 9},
        {QStringLiteral("enregistrer"), 10}, {QStringLiteral("sauvegarde"), 10},
        {QStringLiteral("image"), 11},       {QStringLiteral("photo"), 11},
        {QStringLiteral("recherche"), 12},   {QStringLiteral("cherche"), 12},
        {QStringLiteral("quitter"), 13},     {QStringLiteral("fermer"), 13},
    };
    for (const auto& [motCle, slot] : motsCles) {
        if (titre.left(motCle.size()).toLower() == motCle)
            return slot;
    }
    return bouton1.isEmpty() ? 1 : 2;
}

std::optional<Disposition> DispositionBoutons(bool avecBouton1, bool avecBouton2) {
    // Button 0 is rightmost. The gaps are 3120 - (1080 + 1935) = 105 twips, and the right edge,
    // 5160 + 1935 = 7095, equals the single button's 1080 + 6015.
    if (avecBouton1 && avecBouton2)
        return Disposition{{5160, 3120, 1080}, {1935, 1935, 1935}};
    // TibBox skips a button whose width is 0, leaving its geometry alone.
    if (avecBouton1)
        return Disposition{{4160, 1080, 0}, {2960, 2960, 0}};
    if (!avecBouton2)
        return Disposition{{1080, 0, 0}, {6015, 0, 0}};
    return std::nullopt;
}

int PlafondLignes(int hauteurEcranPixels) {
    // 11520 twips, that is 768 pixels.
    return hauteurEcranPixels > 768 ? 45 : 30;
}

bool SansAttente(const QString& legende) {
    return legende.toLower().startsWith(QStringLiteral("aide"));
}

std::optional<double> ValeurMemoire(const QString& valeur) {
    bool ok = false;
    const double nombre = valeur.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(nombre))
        return std::nullopt;
    return nombre;
}

} // namespace regles
