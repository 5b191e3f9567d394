/*
 * Rehearses an update without installing it. The steps run in order and the first that fails ends
 * the command: settings, published version, comparison with the installed one, archive, signature,
 * full extraction. The page and the archive may each be a web address or a local path. Downloads
 * and extracted files go to a temporary folder deleted on return. Only an update that would be
 * installed gives kOk.
 */
#include "commandes.h"
#include "commun.h"

#include "anciennete.h"
#include "authenticite.h"
#include "codepage.h"
#include "extraction.h"
#include "files.h"
#include "issue.h"
#include "reglages.h"
#include "reglages_signature.h"
#include "result_codes.h"
#include "runtime_error.h"
#include "signature.h"
#include "transfer.h"
#include "version_publiee.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace signataire {

namespace {

// Whatever does not start with one of these schemes, in upper or lower case, is taken as a local
// path.
bool enLigne(const QString& adresse) {
    return adresse.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           adresse.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// What an installed copy would not do, and why, as it would tell it.
int refus(const QString& raison) {
    dire(QStringLiteral("Refus : ") + raison);
    return kEchec;
}

// The published version, read from the page as the check reads it: an error answer that says
// the check cannot go through is read too.
std::optional<QString> lirePage(platform::Transfer& inet, const QString& page, QString& panne) {
    if (!enLigne(page)) {
        const auto octets = lireFichier(page);
        if (!octets) {
            panne = fichierIllisible(QStringLiteral("page"), page);
            return std::nullopt;
        }
        return LireVersionPubliee(platform::decodeWebText(*octets));
    }
    std::optional<QString> version;
    const auto erreur = platform::capture([&] {
        // Set by the callback while openUrl runs, then used to choose which reader gets the text.
        // If openUrl fails, `version` stays empty and `panne` tells why.
        bool pageDErreur = false;
        const QString texte = inet.openUrl(
            page, [&](const QString& corps) { return pageDErreur = PageDErreurLisible(corps); });
        version = pageDErreur ? LirePageDErreur(texte) : LireVersionPubliee(texte);
    });
    if (erreur)
        panne = erreur->description;
    return version;
}

// The signature published beside the archive, and why it could not be fetched if it could not.
QByteArray lireSignature(platform::Transfer& inet, const QString& archive, QString& panne) {
    // For majkrv.zip this is majkrv.zip.sig. A local signature that cannot be read counts as an
    // empty text and leaves `panne` as it was; the verdict is left to LireSignature in check.
    const QString adresse = archive + QStringLiteral(".sig");
    if (!enLigne(adresse))
        return lireFichier(adresse).value_or(QByteArray());
    QByteArray texte;
    if (const auto erreur = platform::capture([&] { texte = inet.openUrlBytes(adresse); }))
        panne = erreur->description;
    return texte;
}

// A code without a sentence of its own is shown by its number, so that no failure goes unnamed.
QString texteDuCode(int16_t code) {
    switch (code) {
    case zipresult::WrongPassword:
        return QStringLiteral("Le mot de passe du fichier zip est erroné.");
    case zipresult::Damaged:
        return QStringLiteral("Le fichier zip est corrompu.");
    case zipresult::FileAccess:
        return QStringLiteral("Accès interdit à un fichier");
    default:
        return QStringLiteral("Erreur ") + QString::number(code);
    }
}

} // namespace

int check(const Controle& c) {
    if (!QFileInfo(c.reglages).isFile()) {
        erreur(fichierIllisible(QStringLiteral("réglages"), c.reglages) +
               QStringLiteral(" : la clé et les mots de passe y sont lus (--ini pour un autre)"));
        return kEchec;
    }
    // An empty key means that this copy does not verify signatures: it turns off both the age test
    // of plusAncienne and the signature test further down.
    const QByteArray cle = reglages::ClePublique(c.reglages);
    // A USB key's mode chooses the password; one without an entry gives none, as in the updater.
    const std::optional<QByteArray> motDePasse =
        reglages::OctetsMotDePasseArchive(c.mode.value_or(QString()), c.reglages);

    platform::Transfer inet;
    inet.setAccessType(platform::Transfer::Default);

    QString panne;
    const auto publiee = lirePage(inet, c.page, panne);
    if (!publiee)
        return refus(QStringLiteral("la page de version ne s'obtient pas : ") + panne);
    const QString site = *publiee;
    dire(QStringLiteral("Version publiée : « %1 »").arg(site));

    // Without an installed version, any dated version is an update.
    const QString locale = c.installee.value_or(QString());
    Issue issue = DeciderIssue(site, locale);
    // With no version installed and "2 du 01/06/2024" on the site, an unreadable date can only be
    // the missing local one, so the update goes on. A site text without a date is still refused,
    // and so is an installed version that was given but has no date.
    if (!c.installee && issue == Issue::DateIllisible && LireDateDeVersion(site))
        issue = Issue::Perimee;
    switch (issue) {
    case Issue::AucuneVersion:
        return refus(QStringLiteral("aucune version n'est publiée (la page est vide)."));
    // Not a refusal, yet kEchec: the exit status says whether an update would be installed, and
    // here none would.
    case Issue::AJour:
        dire(QStringLiteral("Déjà à jour : la version installée est celle du site."));
        return kEchec;
    case Issue::Impossible:
        // In this case `site` holds the reason the check cannot go through, not a version.
        return refus(QStringLiteral("vérification impossible : ") + site);
    case Issue::PlusRecente:
        return refus(QStringLiteral("la version installée (%1) est plus récente que celle du "
                                    "site.")
                         .arg(locale));
    case Issue::DateIllisible:
        return refus(QStringLiteral("la version du site ou la version installée ne finit pas par "
                                    "une date."));
    case Issue::Perimee:
        break;
    }
    // The newest signed version installed cannot be taken back; the installed one stands for it.
    const auto plusAncienne = [&](const QString& version) {
        // The installed version must be present before it is dereferenced; without one, nothing
        // counts as older.
        return !cle.isEmpty() && c.installee && VersionPlusAncienne(version, *c.installee);
    };
    if (plusAncienne(site))
        return refus(QStringLiteral("mise à jour refusée : la version proposée (%1) est plus "
                                    "ancienne que la version installée (%2).")
                         .arg(site, locale));

    // Deleted with its content when check returns, whichever return is taken.
    QTemporaryDir atelier;
    QString cheminArchive = c.archive;
    if (enLigne(c.archive)) {
        cheminArchive = atelier.filePath(QStringLiteral("majkrv.zip"));
        if (const auto erreur = platform::capture([&] { inet.openUrl(c.archive, cheminArchive); }))
            return refus(QStringLiteral("le téléchargement de l'archive échoue : ") +
                         erreur->description);
    }
    // The same open file serves the signature test and the extraction, so the bytes that are
    // checked are the bytes that are extracted. ouvrirArchive has already said why it failed,
    // hence no refus below.
    const auto archive = ouvrirArchive(cheminArchive);
    if (!archive)
        return kEchec;

    if (cle.isEmpty()) {
        dire(QStringLiteral("Mise à jour non signée : son origine n'est pas vérifiée"));
    } else {
        QString manque;
        // The signature is looked for beside the archive as it was given, not beside the
        // downloaded copy. `manque` keeps the reason of a failed fetch for the refusal message.
        const SignatureLue lue = LireSignature(lireSignature(inet, c.archive, manque), cle);
        const auto nonAuthentique = [](const QString& pourquoi) {
            return refus(QStringLiteral("mise à jour non authentique. ") + pourquoi);
        };
        // The order matters: the signed version and file facts are used only once the signature is
        // found valid.
        if (lue.etat != Authenticite::Valide)
            return nonAuthentique(RaisonNonAuthentique(lue.etat, manque));
        // The texts must be identical. A valid signature for "1 du 01/01/2024" is refused when the
        // page announces "2 du 01/06/2024".
        if (lue.signee.version != site)
            return nonAuthentique(QStringLiteral("Sa signature est celle de la version ") +
                                  lue.signee.version + QStringLiteral(", et non de la version ") +
                                  site + QStringLiteral(" que le site annonce."));
        if (!FichierConforme(*archive, lue.signee))
            return nonAuthentique(
                QStringLiteral("Sa signature ne correspond pas au fichier téléchargé."));
        dire(QStringLiteral("Mise à jour authentique"));
    }

    // The whole extraction, as the update would make it, into a folder of its own.
    const QString destination = atelier.filePath(QStringLiteral("extraction"));
    QDir().mkpath(destination);
    // Starts as a failure, so that only a result returned by extractAll can make it Ok. Errors it
    // throws are reported apart, with their number and description.
    int16_t code = zipresult::Damaged;
    if (const auto erreur = platform::capture(
            [&] { code = archive::extractAll(archive, destination, motDePasse); }))
        return refus(QStringLiteral("erreur de décompression : Erreur %1 %2")
                         .arg(erreur->number)
                         .arg(erreur->description));
    if (code != zipresult::Ok)
        return refus(QStringLiteral("erreur de décompression : ") + texteDuCode(code));
    dire(QStringLiteral("Mise à jour : la version « %1 » s'installerait (%2 octets téléchargés).")
             .arg(site)
             .arg(archive->size()));
    return kOk;
}

} // namespace signataire
