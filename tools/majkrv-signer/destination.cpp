/*
 * Turns paths relative to an archive's root into the paths shown to the maker, and checks the
 * --korvane value they are built from. In normal mode the root is the first three characters of
 * Korvane's path, which is why korvaneInvalide insists on a drive letter followed by a separator.
 * On a USB key the root is a lone backslash, as the drive letter is not known.
 */
#include "destination.h"

#include "commun.h"

#include "paths.h"

namespace signataire {

QString Destination::chemin(QStringView relatif) const {
    return CheminSousDestination(modeCle ? QStringLiteral("\\") : korvane.left(3), relatif);
}

QString Destination::dossierEnClair() const {
    const QString d = dossier();
    // An empty folder adds no backslash, since the root given to chemin already ends with one.
    const QString texte = chemin(d) + (d.isEmpty() ? QString() : QStringLiteral("\\"));
    return modeCle ? texte + QStringLiteral(" sur la clé USB") : texte;
}

QString Destination::racineEnClair() const {
    if (modeCle)
        return QStringLiteral("la racine de la clé USB");
    return QStringLiteral("%1, la racine du disque de Korvane (%2)").arg(korvane.left(3), korvane);
}

QString korvaneInvalide(const QString& chemin) {
    const QString exemple =
        QStringLiteral(" (par exemple ") + kKorvaneParDefaut + QStringLiteral(")");
    // The size test comes before chemin[2] is read and also refuses a bare "C:\", three characters
    // long. Only the text is judged; the disk is not consulted.
    if (!platform::paths::hasDriveLetter(chemin) || chemin.size() < 4 ||
        (chemin[2] != QLatin1Char('\\') && chemin[2] != QLatin1Char('/')) ||
        !platform::paths::isValidWindowsPath(chemin))
        return QStringLiteral("--korvane %1 n'est pas le chemin complet d'un exécutable sur un "
                              "disque, comme CheminKRV des paramètres de lancement le donne")
                   .arg(chemin) +
               exemple;
    if (chemin.endsWith(QLatin1Char('\\')) || chemin.endsWith(QLatin1Char('/')))
        return QStringLiteral("--korvane %1 est un dossier : donnez le chemin de l'exécutable de "
                              "Korvane lui-même")
                   .arg(chemin) +
               exemple;
    return {};
}

bool korvaneAccepte(const std::optional<QString>& korvane, bool modeNormal) {
    if (!korvane)
        return true;
    // The mode is tested before the path, so on a key even a well-formed --korvane is refused.
    if (!modeNormal) {
        erreur(QStringLiteral("--korvane ne sert qu'au mode normal : sur une clé USB, Korvane est "
                              "dans son dossier ORBA"));
        return false;
    }
    if (const QString pourquoi = korvaneInvalide(*korvane); !pourquoi.isEmpty()) {
        erreur(pourquoi);
        return false;
    }
    return true;
}

QStringList lignesDesFichiers(const Destination& d, const Atterrissage& a, const QString& retrait) {
    QStringList lignes;
    for (const QString& c : a.premiers())
        lignes << retrait + d.chemin(c);
    // With 12 files of which 5 are listed, the last line reads "… et 7 autres". The comparison
    // also keeps the unsigned subtraction from wrapping.
    if (a.fichiers() > uint64_t(a.premiers().size()))
        lignes << retrait + QStringLiteral("… et %1").arg(
                                nombre(a.fichiers() - uint64_t(a.premiers().size()),
                                       QStringLiteral("autre"), QStringLiteral("autres")));
    return lignes;
}

} // namespace signataire
