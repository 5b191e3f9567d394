/*
 * Makes a signing key pair in a folder and prints the lines to put in MajKRV.ini. Both paths are
 * checked before anything is generated, then the secret key is written, then the public one. The
 * secret key, its encoded text and the line written to disk are each held in a Secret, so they are
 * wiped on every way out.
 */
#include "commandes.h"
#include "commun.h"

#include "files.h"
#include "signature.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <sodium.h>

#include <algorithm>
#include <array>

namespace signataire {

int keygen(const QString& dossier) {
    if (!QDir().mkpath(dossier)) {
        erreur(QStringLiteral("impossible de créer le dossier %1").arg(natif(dossier)));
        return kEchec;
    }
    const QString publique = QDir(dossier).filePath(QLatin1String(kNomPublique));
    const QString secrete = QDir(dossier).filePath(QLatin1String(kNomSecrete));
    // An existing key pair is never replaced: losing the secret key would orphan every
    // installed copy that trusts its public half.
    for (const QString& chemin : {publique, secrete}) {
        if (QFile::exists(chemin)) {
            erreur(QStringLiteral("%1 existe déjà ; il n'est pas remplacé").arg(natif(chemin)));
            return kEchec;
        }
    }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
    // Allocated at full size, since crypto_sign_keypair writes the key straight into this buffer.
    Secret sk(QByteArray(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized));
    crypto_sign_keypair(pk.data(), reinterpret_cast<unsigned char*>(sk.octets.data()));
    Secret texteSecret(EncoderBase64(sk.octets));

    // Private from its creation, so the secret is never readable by others, not even briefly.
    {
        // Sized in advance with its final line feed already in place: appending to the text could
        // reallocate it and leave an unwiped copy of the key in memory.
        QByteArray octets(texteSecret.octets.size() + 1, '\n');
        std::copy(texteSecret.octets.cbegin(), texteSecret.octets.cend(), octets.begin());
        Secret ligne(std::move(octets));
        if (!platform::files::createPrivateFile(secrete, ligne.octets)) {
            erreur(QStringLiteral("impossible d'écrire %1").arg(natif(secrete)));
            return kEchec;
        }
    }

    const QByteArray textePublic =
        EncoderBase64(QByteArray(reinterpret_cast<const char*>(pk.data()), qsizetype(pk.size())));
    // QSaveFile puts the file in place only at commit, so a failed write leaves no partial public
    // key.
    QSaveFile f(publique);
    if (!f.open(QIODevice::WriteOnly) || f.write(textePublic + '\n') < 0 || !f.commit()) {
        erreur(QStringLiteral("impossible d'écrire %1").arg(natif(publique)));
        return kEchec;
    }
    dire(QStringLiteral("Clé publique : %1\nClé secrète  : %2 (à garder pour vous seul)\n\n"
                        "Dans MajKRV.ini :\n[Authenticite]\nClePublique=%3")
             .arg(natif(publique), natif(secrete), QString::fromLatin1(textePublic)));
    return kOk;
}

} // namespace signataire
