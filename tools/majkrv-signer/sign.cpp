/*
 * Signs an existing archive: the version, the size and the fingerprint, the last two taken from
 * one open file, go into a signature text written beside the archive under its name plus ".sig".
 */
#include "commandes.h"
#include "commun.h"

#include "files.h"
#include "signature.h"

#include <QSaveFile>

namespace signataire {

int sign(const QString& archive, const QString& version, const QString& cheminCle) {
    if (!versionAcceptable(version))
        return kEchec;
    const std::optional<Secret> sk = lireCleSecrete(cheminCle);
    if (!sk)
        return kEchec;

    const auto entree = ouvrirArchive(archive);
    if (!entree)
        return kEchec;
    const std::optional<QByteArray> empreinte = EmpreinteFichier(*entree);
    if (!empreinte) {
        erreur(QStringLiteral("lecture de %1 impossible").arg(natif(archive)));
        return kEchec;
    }
    const QByteArray texteSig = EcrireSignature({version, entree->size(), *empreinte}, sk->octets);

    const QString sortie = archive + QStringLiteral(".sig");
    QSaveFile f(sortie);
    // QSaveFile replaces an earlier signature only at commit(), so a failure leaves the old one
    // whole. An empty text is a failure too.
    if (texteSig.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(texteSig) < 0 ||
        !f.commit()) {
        erreur(QStringLiteral("impossible d'écrire %1").arg(natif(sortie)));
        return kEchec;
    }
    dire(natif(sortie));
    return kOk;
}

} // namespace signataire
