/*
 * Gives the commands their common ground: messages on the two console streams, wording for paths
 * and counts, file reading, and the check of a version text. A loader or check that fails reports
 * the reason through erreur and returns nullopt, null or false, so its caller only has to stop;
 * lireFichier alone fails silently. A secret key passes from its file into one Secret as Base64
 * text, then into a second as decoded bytes, and each wipes itself.
 */
#include "commun.h"

#include "console.h"
#include "files.h"
#include "runtime_error.h"
#include "signature.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sodium.h>

namespace signataire {

using platform::console::ecrire;
using platform::console::Flux;

void erreur(const QString& message) {
    ecrire(Flux::Erreur, QStringLiteral("majkrv-signer : ") + message + QLatin1Char('\n'));
}

void dire(const QString& ligne) {
    ecrire(Flux::Sortie, ligne + QLatin1Char('\n'));
}

QString natif(const QString& chemin) {
    return QDir::toNativeSeparators(chemin);
}

QString nombre(uint64_t n, const QString& singulier, const QString& pluriel) {
    return QString::number(n) + QLatin1Char(' ') + (n < 2 ? singulier : pluriel);
}

// Existence is looked up after the failed open: a file that is there but would not open is
// "illisible".
QString fichierIllisible(const QString& quoi, const QString& chemin) {
    return QStringLiteral("%1 %2 %3")
        .arg(quoi, natif(chemin),
             QFileInfo::exists(chemin) ? QStringLiteral("illisible")
                                       : QStringLiteral("introuvable"));
}

// The wipe comes before the move, which would otherwise drop the old buffer with the secret still
// in it.
Secret& Secret::operator=(Secret&& autre) noexcept {
    sodium_memzero(octets.data(), size_t(octets.size()));
    octets = std::move(autre.octets);
    return *this;
}

Secret::~Secret() {
    sodium_memzero(octets.data(), size_t(octets.size()));
}

// An empty file gives an empty array, which is not the nullopt of a failed open.
std::optional<QByteArray> lireFichier(const QString& chemin) {
    QFile f(chemin);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

std::optional<Secret> lireCleSecrete(const QString& chemin) {
    // The Base64 text is as secret as the key, so it is held in a Secret and wiped on every
    // return.
    Secret texte;
    {
        QFile f(chemin);
        if (!f.open(QIODevice::ReadOnly)) {
            erreur(fichierIllisible(QStringLiteral("clé secrète"), chemin));
            return std::nullopt;
        }
        texte.octets = f.readAll();
    }
    auto decodee = DecoderBase64(texte.octets, crypto_sign_SECRETKEYBYTES);
    if (!decodee) {
        erreur(QStringLiteral("%1 n'est pas une clé secrète de majkrv-signer").arg(natif(chemin)));
        return std::nullopt;
    }
    return Secret(std::move(*decodee));
}

std::shared_ptr<const platform::files::ReadFile> ouvrirArchive(const QString& archive) {
    try {
        return platform::files::ReadFile::open(archive);
    } catch (const platform::RuntimeError& e) {
        erreur(e.number() == platform::err::FileNotFound
                   ? QStringLiteral("archive %1 introuvable").arg(natif(archive))
                   : QStringLiteral("archive %1 illisible").arg(natif(archive)));
        return nullptr;
    }
}

bool versionAcceptable(const QString& version) {
    const QString exemple = QStringLiteral(" (par exemple « 2 du 01/06/2024 »)");
    // Both texts go into one arg call, so a "%2" typed in the version is not taken for a
    // placeholder.
    auto refus = [&](const QString& raison) {
        erreur(QStringLiteral("la version « %1 » %2").arg(version, raison));
        return false;
    };
    // Must stay first: front() and back() below need a non-empty string.
    if (version.isEmpty())
        return refus(QStringLiteral("est vide : donnez le texte exact de la page de version") +
                     exemple);
    // Tested before the pattern, whose $ would also match just before a final line feed.
    if (version.contains(QLatin1Char('\n')) || version.contains(QLatin1Char('\r')))
        return refus(QStringLiteral("tient sur plusieurs lignes ; la page de version n'en a "
                                    "qu'une"));
    if (version.front().isSpace())
        return refus(QStringLiteral("commence par un blanc, que la page de version n'a pas"));
    if (version.back().isSpace())
        return refus(QStringLiteral("finit par un blanc, que la page de version n'a pas"));
    static const QRegularExpression forme(QStringLiteral("([0-9]{2})/([0-9]{2})/([0-9]{4})$"));
    const QRegularExpressionMatch date = forme.match(version);
    if (!date.hasMatch())
        return refus(QStringLiteral("doit être le texte exact de la page de version, qui finit "
                                    "par sa date au format JJ/MM/AAAA") +
                     exemple);
    // The pattern checks digits only: "30/02/2024" matches, then QDate(2024, 2, 30) is invalid and
    // the version is refused.
    if (!QDate(date.captured(3).toInt(), date.captured(2).toInt(), date.captured(1).toInt())
             .isValid())
        return refus(
            QStringLiteral("finit par une date qui n'existe pas : %1").arg(date.captured(0)));
    return true;
}

} // namespace signataire
