/*
 * Checks an archive against its ".sig" file and a public key. LireSignature() first settles the
 * state of the signature text; only a valid one has its size and fingerprint compared with the
 * archive, then its version if one was given. kOk is returned only when all of these agree.
 */
#include "commandes.h"
#include "commun.h"

#include "files.h"
#include "signature.h"

namespace signataire {

int verify(const QString& archive, const QString& cheminCle,
           const std::optional<QString>& version) {
    const auto cle = lireFichier(cheminCle);
    if (!cle) {
        erreur(fichierIllisible(QStringLiteral("clé publique"), cheminCle));
        return kEchec;
    }
    const auto entree = ouvrirArchive(archive);
    if (!entree)
        return kEchec;
    const QString cheminSig = archive + QStringLiteral(".sig");
    // A signature file that cannot be read is passed on as empty bytes, so the switch below
    // chooses the message for that case too.
    const SignatureLue lue = LireSignature(lireFichier(cheminSig).value_or(QByteArray()), *cle);
    switch (lue.etat) {
    case Authenticite::Valide:
        if (!FichierConforme(*entree, lue.signee)) {
            erreur(QStringLiteral("signature invalide : l'archive n'est pas celle qui a été "
                                  "signée (taille ou empreinte différente)"));
            return kEchec;
        }
        // Without an expected version, whichever one was signed is accepted and shown in the final
        // message.
        if (version && *version != lue.signee.version) {
            erreur(QStringLiteral("signature de la version « %1 », et non de « %2 »")
                       .arg(lue.signee.version, *version));
            return kEchec;
        }
        dire(QStringLiteral("Signature valide : version « %1 », %2 octets")
                 .arg(lue.signee.version)
                 .arg(lue.signee.taille));
        return kOk;
    // From here on the cases only print their reason and share the kEchec after the switch.
    case Authenticite::Absente:
        erreur(QStringLiteral("signature %1 absente").arg(natif(cheminSig)));
        break;
    case Authenticite::Illisible:
        erreur(QStringLiteral("signature %1 illisible (pas au format « MajKRV signature 1 »)")
                   .arg(natif(cheminSig)));
        break;
    case Authenticite::Invalide:
        erreur(QStringLiteral("signature invalide : elle n'a pas été faite avec cette clé, ou "
                              "elle a été modifiée"));
        break;
    case Authenticite::CleIllisible:
        erreur(
            QStringLiteral("%1 n'est pas une clé publique de majkrv-signer").arg(natif(cheminCle)));
        break;
    }
    return kEchec;
}

} // namespace signataire
