#include "authenticite.h"

#include "lignes_journal.h"

#include "aides.h"
#include "anciennete.h"
#include "files.h"
#include "index_archive.h"
#include "ini.h"
#include "korvane.h"
#include "paths.h"
#include "reglages_signature.h"
#include "runlog.h"
#include "runtime_error.h"
#include "signature.h"
#include "system.h"
#include "transfer.h"
#include "valeurs_run.h"
#include "vue_maj.h"

#include <QDate>
#include <QFile>
#include <QScopeGuard>
#include <QSignalBlocker>

using namespace platform;
namespace files = platform::files;

namespace {

const QString kSection = QStringLiteral("Authenticite");
const QString kCleVersion = QStringLiteral("DerniereVersionSignee");
const QString kRienChange = QStringLiteral("Elle n'a pas été installée : rien n'a été modifié.");

// The release date in the last ten characters of a version text.
QDate dateDe(const QString& version) {
    return QDate::fromString(version.right(10), QStringLiteral("dd/MM/yyyy"));
}

void ligne(VueMaj& vue, const QString& texte) {
    vue.ajouterLigne(texte);
    processEvents();
}

// Nothing has been changed yet: the download goes, Korvane comes back as it was.
void refuser(VueMaj& vue, ValeursRun& run, const files::ReadFile& telecharge, GardeKorvane* garde,
             const QString& journal, const QString& texte, const QString& titre) {
    run.EchecMaj = -1;
    QFile::remove(telecharge.path());
    ligne(vue, journal);
    setPointer(Pointer::Arrow);
    vue.avis(texte, titre);
    if (garde)
        garde->signalerIntact(vue);
    endProgram(QStringLiteral("mise à jour refusée"));
}

struct SignaturePubliee {
    QByteArray texte;
    QString erreur; // why it could not be fetched
};

// The signature published beside the archive, through the transfer and its connection settings.
// Its states are kept from the window: a missing signature is no connection fault to report, the
// notice of the refusal says what went wrong.
SignaturePubliee signaturePubliee(Transfer& inet, const QString& adresseArchive,
                                  const QString& extension = QStringLiteral(".sig"),
                                  qint64 tailleMax = 0) {
    const QSignalBlocker silence(&inet);
    // An index lists every entry of the archive: far more than a page of text.
    const Transfer::Limits limites = inet.limits();
    const auto retablir = qScopeGuard([&] { inet.setLimits(limites); });
    if (tailleMax > 0) {
        Transfer::Limits plus = limites;
        plus.maxTextBytes = tailleMax;
        inet.setLimits(plus);
    }
    try {
        // Its very bytes: what is read of them is what was signed, or nothing.
        return {inet.openUrlBytes(adresseArchive + extension), {}};
    } catch (const RuntimeError& e) {
        runlog::write(QStringLiteral("signature"),
                      {{"numero", e.number()}, {"description", e.description()}});
        return {{}, e.description()};
    }
}

QString raison(Authenticite a, const QString& erreur) {
    switch (a) {
    case Authenticite::Absente:
        if (!erreur.isEmpty())
            return QStringLiteral("Sa signature n'a pas pu être téléchargée : ") + erreur +
                   QStringLiteral(".");
        return QStringLiteral("Sa signature est absente du site de mise à jour.");
    case Authenticite::Illisible:
        return QStringLiteral("Sa signature est illisible.");
    case Authenticite::Invalide:
        // No signature of this key covers what the file states.
        return QStringLiteral("Elle n'a pas été signée avec la clé de ce programme.");
    case Authenticite::CleIllisible:
        return QStringLiteral("La clé de vérification de MajKRV.ini est illisible.");
    case Authenticite::Valide:
        break;
    }
    return {};
}

// A version older than the newest one installed with a good signature must not take the
// installation back. True when the update was refused.
bool refuserSiPlusAncienne(VueMaj& vue, ValeursRun& run, const files::ReadFile& telecharge,
                           GardeKorvane* garde, const QString& version) {
    const QString derniere = ini::readString(paths::optionsFile(), kSection, kCleVersion);
    if (!VersionPlusAncienne(version, derniere))
        return false;
    refuser(vue, run, telecharge, garde, QStringLiteral("Version plus ancienne refusée !"),
            QStringLiteral("La version proposée (") + version +
                QStringLiteral(") est plus ancienne que la dernière version authentique "
                               "installée (") +
                derniere + QStringLiteral(").") + kCRLF + kRienChange,
            QStringLiteral("Attention ! Mise à jour refusée"));
    return true;
}

} // namespace

QString RaisonNonAuthentique(Authenticite etat, const QString& erreur) {
    return raison(etat, erreur);
}

bool ControlerAuthenticite(VueMaj& vue, ValeursRun& run, Transfer& inet,
                           const files::ReadFile& telecharge, const QString& VersionSite,
                           GardeKorvane* garde,
                           const std::function<std::optional<EmpreinteTelechargee>()>& ecrite) {
    run.VersionAuthentique.clear();
    const QByteArray cle = reglages::ClePublique();
    if (cle.isEmpty()) {
        AjouterLignes(vue, kLignesNonSignee);
        processEvents();
        return true;
    }
    // An old release replayed with its old version page is refused before anything is fetched.
    if (refuserSiPlusAncienne(vue, run, telecharge, garde, VersionSite))
        return false;

    ligne(vue, QStringLiteral("Vérification de l'authenticité"));
    // Fetched once a run: an update by ranges that gave way already read it.
    const SignaturePubliee signature =
        run.SignatureDejaLue.isEmpty()
            ? signaturePubliee(inet, run.ParamLancement.FichierDeMiseAJour)
            : SignaturePubliee{run.SignatureDejaLue, {}};
    run.SignatureDejaLue.clear();
    if (programEnded()) // the window was closed during the transfer
        return false;
    const auto nonAuthentique = [&](const QString& pourquoi) {
        refuser(vue, run, telecharge, garde, QStringLiteral("Mise à jour non authentique !"),
                QStringLiteral("La mise à jour téléchargée n'est pas authentique.") + kCRLF +
                    pourquoi + kCRLF + kRienChange,
                QStringLiteral("Attention ! Mise à jour non authentique"));
        return false;
    };
    const SignatureLue lue = LireSignature(signature.texte, cle);
    if (lue.etat != Authenticite::Valide)
        return nonAuthentique(raison(lue.etat, signature.erreur));
    // An old signed release behind a page that announces another version: the signature says
    // which version it is.
    if (lue.signee.version != VersionSite)
        return nonAuthentique(QStringLiteral("Sa signature est celle de la version ") +
                              lue.signee.version + QStringLiteral(", et non de la version ") +
                              VersionSite + QStringLiteral(" que le site annonce."));
    if (refuserSiPlusAncienne(vue, run, telecharge, garde, lue.signee.version))
        return false;
    const std::optional<EmpreinteTelechargee> empreinte = ecrite ? ecrite() : std::nullopt;
    if (programEnded()) // the window was closed while the last bytes were hashed
        return false;
    // Signed with this key, but not these bytes.
    if (!TelechargementConforme(telecharge, lue.signee, empreinte))
        return nonAuthentique(
            QStringLiteral("Sa signature ne correspond pas au fichier téléchargé."));
    ligne(vue, QStringLiteral("Mise à jour authentique"));
    run.VersionAuthentique = lue.signee.version;
    return true;
}

void NoterVersionAuthentique(ValeursRun& run, const QString& VersionSite) {
    const bool authentique =
        !run.VersionAuthentique.isEmpty() && run.VersionAuthentique == VersionSite;
    run.VersionAuthentique.clear();
    if (!authentique || run.EchecMaj == -1)
        return;
    const QString derniere = ini::readString(paths::optionsFile(), kSection, kCleVersion);
    if (dateDe(VersionSite).isValid() &&
        (!dateDe(derniere).isValid() || VersionPlusAncienne(derniere, VersionSite)))
        ini::writeString(paths::optionsFile(), kSection, kCleVersion, VersionSite);
}

std::optional<IndexArchive> IndexAuthentique(ValeursRun& run, Transfer& inet,
                                             const QString& VersionSite) {
    const QByteArray cle = reglages::ClePublique();
    const QString derniere = ini::readString(paths::optionsFile(), kSection, kCleVersion);
    if (cle.isEmpty() || VersionPlusAncienne(VersionSite, derniere))
        return std::nullopt;
    // The index first: a server that publishes none costs one request, and the signature is
    // fetched once, by the gate of the whole download.
    const QString adresse = run.ParamLancement.FichierDeMiseAJour;
    const SignaturePubliee texteIndex =
        signaturePubliee(inet, adresse, QStringLiteral(".index"), kTailleIndexMax);
    if (programEnded() || !texteIndex.erreur.isEmpty())
        return std::nullopt;
    IndexLu index = LireIndex(texteIndex.texte, cle);
    if (index.etat != Authenticite::Valide || index.index.version != VersionSite)
        return std::nullopt;
    const SignaturePubliee signature = signaturePubliee(inet, adresse);
    if (programEnded() || !signature.erreur.isEmpty())
        return std::nullopt;
    run.SignatureDejaLue = signature.texte;
    const SignatureLue lue = LireSignature(signature.texte, cle);
    // Both signed for the same archive: its version, its size and its hash.
    const VersionSignee dansIndex = index.index.signee();
    if (lue.etat != Authenticite::Valide || dansIndex.version != lue.signee.version ||
        dansIndex.taille != lue.signee.taille || dansIndex.empreinte != lue.signee.empreinte)
        return std::nullopt;
    return std::move(index.index);
}

void NoterIndexAuthentique(ValeursRun& run, const IndexArchive& index) {
    run.VersionAuthentique = index.version;
}
