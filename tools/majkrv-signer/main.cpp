// majkrv-signer: makes the maker's key pair, signs an update archive with the version text the
// site publishes for it, checks a signature.
//
//   majkrv-signer keygen [DOSSIER]                    writes majkrv.pub and majkrv.key (0600)
//   majkrv-signer sign ARCHIVE VERSION [CLESECRETE]   writes ARCHIVE.sig (key: ./majkrv.key)
//   majkrv-signer verify ARCHIVE CLEPUBLIQUE [VERSION] checks ARCHIVE.sig; exit 0 when valid
#include "console.h"
#include "files.h"
#include "runtime_error.h"
#include "signature.h"

#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QString>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

constexpr int kOk = 0;
constexpr int kEchec = 1;
constexpr int kUsage = 2;

const char kNomPublique[] = "majkrv.pub";
const char kNomSecrete[] = "majkrv.key";

using platform::console::ecrire;
using platform::console::Flux;

void erreur(const QString& message) {
    ecrire(Flux::Erreur, QStringLiteral("majkrv-signer : ") + message + QLatin1Char('\n'));
}

// A path as the system writes it (backslashes on Windows).
QString natif(const QString& chemin) {
    return QDir::toNativeSeparators(chemin);
}

// "clé secrète X introuvable" or "... illisible": whether the file is there at all.
QString fichierIllisible(const QString& quoi, const QString& chemin) {
    return QStringLiteral("%1 %2 %3")
        .arg(quoi, natif(chemin),
             QFileInfo::exists(chemin) ? QStringLiteral("illisible")
                                       : QStringLiteral("introuvable"));
}

int usage() {
    ecrire(Flux::Erreur,
           QStringLiteral("Utilisation :\n"
                          "  majkrv-signer keygen [DOSSIER]\n"
                          "  majkrv-signer sign ARCHIVE VERSION [CLESECRETE]\n"
                          "  majkrv-signer verify ARCHIVE CLEPUBLIQUE [VERSION]\n"
                          "VERSION est le texte exact de la page de version, par exemple "
                          "\"2 du 01/06/2024\".\n"));
    return kUsage;
}

// Wipes secret bytes once they are no longer needed. Filled by move only, so that no shared
// copy survives the wipe.
struct Secret {
    QByteArray octets;
    Secret() = default;
    explicit Secret(QByteArray&& o) : octets(std::move(o)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { sodium_memzero(octets.data(), size_t(octets.size())); }
};

std::optional<QByteArray> lireFichier(const QString& chemin) {
    QFile f(chemin);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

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
    Secret sk(QByteArray(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized));
    crypto_sign_keypair(pk.data(), reinterpret_cast<unsigned char*>(sk.octets.data()));
    Secret texteSecret(EncoderBase64(sk.octets));

    // Private from its creation, so the secret is never readable by others, not even briefly.
    {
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
    QSaveFile f(publique);
    if (!f.open(QIODevice::WriteOnly) || f.write(textePublic + '\n') < 0 || !f.commit()) {
        erreur(QStringLiteral("impossible d'écrire %1").arg(natif(publique)));
        return kEchec;
    }
    ecrire(Flux::Sortie,
           QStringLiteral("Clé publique : %1\nClé secrète  : %2 (à garder pour vous seul)\n\n"
                          "Dans MajKRV.ini :\n[Authenticite]\nClePublique=%3\n")
               .arg(natif(publique), natif(secrete), QString::fromLatin1(textePublic)));
    return kOk;
}

// The archive, opened once: its size and its hash are those of the same bytes.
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

// The version text as the site publishes it: one line, without blanks around it, that ends
// with a date of the calendar, which the updater compares with the last one installed. The
// message says which of these fails.
bool versionAcceptable(const QString& version) {
    const QString exemple = QStringLiteral(" (par exemple « 2 du 01/06/2024 »)");
    auto refus = [&](const QString& raison) {
        erreur(QStringLiteral("la version « %1 » %2").arg(version, raison));
        return false;
    };
    if (version.isEmpty())
        return refus(QStringLiteral("est vide : donnez le texte exact de la page de version") +
                     exemple);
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
    if (!QDate(date.captured(3).toInt(), date.captured(2).toInt(), date.captured(1).toInt())
             .isValid())
        return refus(
            QStringLiteral("finit par une date qui n'existe pas : %1").arg(date.captured(0)));
    return true;
}

int sign(const QString& archive, const QString& version, const QString& cheminCle) {
    if (!versionAcceptable(version))
        return kEchec;
    Secret texteSecret;
    {
        QFile f(cheminCle);
        if (!f.open(QIODevice::ReadOnly)) {
            erreur(fichierIllisible(QStringLiteral("clé secrète"), cheminCle));
            return kEchec;
        }
        texteSecret.octets = f.readAll();
    }
    auto decodee = DecoderBase64(texteSecret.octets, crypto_sign_SECRETKEYBYTES);
    if (!decodee) {
        erreur(
            QStringLiteral("%1 n'est pas une clé secrète de majkrv-signer").arg(natif(cheminCle)));
        return kEchec;
    }
    Secret sk(std::move(*decodee));

    const auto entree = ouvrirArchive(archive);
    if (!entree)
        return kEchec;
    const std::optional<QByteArray> empreinte = EmpreinteFichier(*entree);
    if (!empreinte) {
        erreur(QStringLiteral("lecture de %1 impossible").arg(natif(archive)));
        return kEchec;
    }
    const QByteArray texteSig = EcrireSignature({version, entree->size(), *empreinte}, sk.octets);

    const QString sortie = archive + QStringLiteral(".sig");
    QSaveFile f(sortie);
    if (texteSig.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(texteSig) < 0 ||
        !f.commit()) {
        erreur(QStringLiteral("impossible d'écrire %1").arg(natif(sortie)));
        return kEchec;
    }
    ecrire(Flux::Sortie, natif(sortie) + QLatin1Char('\n'));
    return kOk;
}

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
    const SignatureLue lue = LireSignature(lireFichier(cheminSig).value_or(QByteArray()), *cle);
    switch (lue.etat) {
    case Authenticite::Valide:
        if (!FichierConforme(*entree, lue.signee)) {
            erreur(QStringLiteral("signature invalide : l'archive n'est pas celle qui a été "
                                  "signée (taille ou empreinte différente)"));
            return kEchec;
        }
        if (version && *version != lue.signee.version) {
            erreur(QStringLiteral("signature de la version « %1 », et non de « %2 »")
                       .arg(lue.signee.version, *version));
            return kEchec;
        }
        ecrire(Flux::Sortie, QStringLiteral("Signature valide : version « %1 », %2 octets\n")
                                 .arg(lue.signee.version)
                                 .arg(lue.signee.taille));
        return kOk;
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

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        erreur(QStringLiteral("libsodium ne peut pas démarrer"));
        return kEchec;
    }
    if (argc < 2)
        return usage();
    const QString commande = QString::fromLocal8Bit(argv[1]);
    auto arg = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    if (commande == QLatin1String("keygen") && argc <= 3)
        return keygen(argc == 3 ? arg(2) : QStringLiteral("."));
    if (commande == QLatin1String("sign") && (argc == 4 || argc == 5))
        return sign(arg(2), arg(3), argc == 5 ? arg(4) : QLatin1String(kNomSecrete));
    if (commande == QLatin1String("verify") && (argc == 4 || argc == 5))
        return verify(arg(2), arg(3), argc == 5 ? std::optional<QString>(arg(4)) : std::nullopt);
    return usage();
}
