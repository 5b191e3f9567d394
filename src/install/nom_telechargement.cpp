#include "nom_telechargement.h"

#include "aides.h"

#include <QUrl>

namespace {

QString nomSimple(QString nom) {
    const qsizetype separateur =
        std::max(nom.lastIndexOf(QLatin1Char('/')), nom.lastIndexOf(QLatin1Char('\\')));
    nom = nom.mid(separateur + 1);
    for (QChar& c : nom) {
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"|?*").contains(c))
            c = QLatin1Char('_');
    }
    // "." and ".." name folders, and a leading dot would hide the file from the listing; blanks
    // go with the dots, so that " .." cannot become ".." once trimmed.
    qsizetype debut = 0;
    while (debut < nom.size() && (nom[debut] == QLatin1Char('.') || nom[debut].isSpace()))
        ++debut;
    return nom.mid(debut).trimmed();
}

} // namespace

QString NomFichierTelechargement(VueMaj& vue, const QString& adresse) {
    QString nom = nomSimple(ApresDernier(vue, adresse, QStringLiteral("=")));
    if (nom.isEmpty())
        nom = nomSimple(QUrl(adresse).path(QUrl::FullyDecoded));
    if (nom.isEmpty())
        nom = QStringLiteral("majkrv.zip");
    return nom;
}
