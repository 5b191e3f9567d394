/*
 * Gives the rest of the program short French-named helpers over the platform layer, for paths,
 * files, the connection and windows. Most pass the call on and adapt the result: a missing long
 * path becomes a raised error, and folders get a final separator. ApresDernier also speaks to the
 * user, through the view it is given.
 */
#include "aides.h"

#include "paths.h"
#include "runlog.h"
#include "runtime_error.h"
#include "system.h"
#include "vue_maj.h"

#include <QDir>

using namespace platform;

QString CheminApp() {
    return paths::programFolder();
}

bool FichierExiste(const QString& chemin) {
    return paths::listOrdinaryFiles(chemin) != paths::Listing::NotFound;
}

QString CouperNul(const QString& texte) {
    const qsizetype nul = texte.indexOf(QChar(u'\0'));
    return nul < 0 ? texte : texte.left(nul);
}

QString CheminLong(const QString& chemin) {
    const auto longue = paths::longPath(chemin);
    // The dereference below relies on raise not returning.
    if (!longue)
        platform::raise(err::FileNotFound);
    return CouperNul(*longue);
}

namespace {

// A folder path ends with the system's separator, so that a file name can follow it.
QString avecSeparateur(QString dossier) {
    if (!dossier.endsWith(u'/') && !dossier.endsWith(u'\\'))
        dossier += QDir::separator();
    return dossier;
}

} // namespace

QString DossierTemp() {
    // The outer call adds the separator again only if the long form came back without one.
    return avecSeparateur(CheminLong(avecSeparateur(paths::tempFolder())));
}

QString ApresDernier(VueMaj& vue, const QString& texte, const QString& separateur) {
    if (!FichierExiste(texte)) {
        vue.avis(QStringLiteral("Le fichier ") + texte + QStringLiteral(" est inexistant."),
                 QStringLiteral("Attention ! Fichier introuvable"));
        return {};
    }
    // The position is counted in a signed 16-bit number.
    if (texte.size() >= 32767)
        platform::raise(err::Overflow);
    if (separateur.size() != 1)
        return {};
    // For C:\a\b.txt and a backslash, the last one is at index 4, so the text from index 5 is
    // returned: b.txt. A text that ends with the separator gives an empty result, as does one
    // without it.
    const qsizetype dernier = texte.lastIndexOf(separateur[0]);
    return dernier < 0 ? QString() : texte.mid(dernier + 1);
}

bool InternetConnecte() {
    return internetConnected();
}

void FermerFenetre(const QString& titre) {
    // Logged whether or not a window with this title exists.
    runlog::write(QStringLiteral("fermer-fenetre"), {{"titre", titre}});
    closeTopLevelWindow(titre);
}
