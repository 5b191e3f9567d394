/*
 * Goes through an update as an installed copy would, and tells at which step it would stop. check
 * runs the steps in order and leaves at the first refusal: the published version against the
 * installed one, the archive, its signature when the settings hold a public key, a whole
 * extraction into a temporary folder, then the update by ranges. The page, the archive and its
 * signature may be addresses or local paths, and one Transfer serves the downloads. The helpers
 * that fetch put the text of a failure in a string that the caller uses in its refusal.
 */
#include "commandes.h"
#include "commun.h"
#include "destination.h"
#include "plages.h"

#include "archive_zip.h"
#include "atterrissage.h"
#include "extractor.h"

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

// Whatever has neither prefix is read as a local path, another scheme included.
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
        bool pageDErreur = false;
        // The function given to openUrl judges the text of an error answer; its assignment both
        // returns the verdict and notes which of the two readers the text needs afterwards.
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
    // The signature's name is the archive's whole address with ".sig" added. A local one that
    // cannot be read gives empty bytes and leaves `panne` as it was, while a failed download fills
    // it.
    const QString adresse = archive + QStringLiteral(".sig");
    if (!enLigne(adresse))
        return lireFichier(adresse).value_or(QByteArray());
    QByteArray texte;
    if (const auto erreur = platform::capture([&] { texte = inet.openUrlBytes(adresse); }))
        panne = erreur->description;
    return texte;
}

// What a cut or replaced archive is beside what was signed.
QString autresOctets(const platform::files::ReadFile& archive, const VersionSignee& signee) {
    const auto octets = [](uint64_t n) {
        return nombre(n, QStringLiteral("octet"), QStringLiteral("octets"));
    };
    // The size comes first, since it tells a cut file from an altered one: 900 bytes against 1000
    // signed gives this message. The other one holds only because the caller has already found
    // that the content does not match.
    if (archive.size() != signee.taille)
        return QStringLiteral(" L'archive fait %1, sa signature en annonce %2 : elle a été "
                              "coupée, ou remplacée sans être signée de nouveau.")
            .arg(octets(archive.size()), octets(signee.taille));
    return QStringLiteral(" L'archive a la taille signée (%1) mais d'autres octets : elle a été "
                          "modifiée ou remplacée après sa signature.")
        .arg(octets(signee.taille));
}

// The user mode whose password opens the archive, when it is not the one asked: the archive
// of another mode was published in this mode's place.
QString modeProbable(const std::shared_ptr<const platform::files::ReadFile>& archive,
                     const std::optional<QByteArray>& essaye, const QString& reglages) {
    std::optional<archive::Listing> liste;
    // A listing that cannot be read is no new failure: `liste` stays empty and the refusal goes
    // out without a hint.
    platform::capture([&] { liste = archive::readListing(*archive); });
    const auto chiffree = liste
                              ? std::find_if(liste->entries.begin(), liste->entries.end(),
                                             [](const archive::Entry& e) { return e.encrypted(); })
                              : std::vector<archive::Entry>::iterator();
    // Without an encrypted entry there is no password to try. `liste` is tested first because
    // without it `chiffree` belongs to no container and must not be compared.
    if (!liste || chiffree == liste->entries.end())
        return {};
    for (const QString& mode :
         {QString(), QStringLiteral("DTE"), QStringLiteral("Formateur"), QStringLiteral("ORBA")}) {
        const std::optional<QByteArray> mot = reglages::OctetsMotDePasseArchive(mode, reglages);
        // The password that has just failed is not tried again, even when another mode shares it;
        // a mode without one is passed over.
        if (!mot || mot == essaye)
            continue;
        archive::LibzipReader secours(archive, mot);
        archive::Extractor lecteur(*archive, mot, secours);
        // Starts at WrongPassword so that a check that throws counts as a mode that does not open
        // the archive, and the next one is tried.
        int16_t code = zipresult::WrongPassword;
        platform::capture([&] { code = lecteur.checkPassword(*chiffree); });
        if (code == zipresult::Ok)
            return QStringLiteral(" (archive du mode %1 ?)")
                .arg(mode.isEmpty() ? QStringLiteral("normal") : mode);
    }
    return QStringLiteral(" (le mot de passe d'aucun mode de %1 ne l'ouvre : a-t-elle été faite "
                          "avec ces mots de passe ?)")
        .arg(natif(reglages));
}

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

// Returns kOk only at the very end; every other way out returns kEchec, even for a copy already up
// to date, so that success means an update would install.
int check(const Controle& c) {
    if (!QFileInfo(c.reglages).isFile()) {
        erreur(fichierIllisible(QStringLiteral("réglages"), c.reglages) +
               QStringLiteral(" : la clé et les mots de passe y sont lus (--ini pour un autre)"));
        return kEchec;
    }
    if (!korvaneAccepte(c.korvane, !c.mode))
        return kEchec;
    // Giving a mode, even an empty one, is what makes the destination a USB key; the text of the
    // mode serves to choose the password.
    const Destination destination{c.mode.has_value(), c.korvane.value_or(kKorvaneParDefaut)};
    const QByteArray cle = reglages::ClePublique(c.reglages);
    // A USB key's mode chooses the password; one without an entry gives none, as in the updater.
    const QString mode = c.mode.value_or(QString());
    const std::optional<QByteArray> motDePasse =
        reglages::OctetsMotDePasseArchive(mode, c.reglages);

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
    // A missing installed version was passed as an empty text, which has no date, so DateIllisible
    // tells nothing about the site's version: that one is read alone. If it has no date either,
    // the refusal stands.
    if (!c.installee && issue == Issue::DateIllisible && LireDateDeVersion(site))
        issue = Issue::Perimee;
    switch (issue) {
    case Issue::AucuneVersion:
        return refus(QStringLiteral("aucune version n'est publiée (la page est vide)."));
    case Issue::AJour:
        dire(QStringLiteral("Déjà à jour : la version installée est celle du site."));
        return kEchec;
    case Issue::Impossible:
        // For this outcome `site` holds no version but the reason the page gave, so it ends the
        // message.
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
    if (!cle.isEmpty() && c.installee && VersionPlusAncienne(site, *c.installee))
        return refus(QStringLiteral("la version proposée (%1) est plus ancienne que la version "
                                    "installée (%2) : une copie qui vérifie les signatures la "
                                    "refuserait.")
                         .arg(site, locale));

    // Holds the downloaded archive and the extraction, and is deleted with its contents when check
    // returns. It is declared before `archive`, so that the archive is let go first.
    QTemporaryDir atelier;
    QString cheminArchive = c.archive;
    // cheminArchive becomes the file to read, while c.archive stays the address as given, from
    // which the signature's is built.
    if (enLigne(c.archive)) {
        cheminArchive = atelier.filePath(QStringLiteral("majkrv.zip"));
        if (const auto erreur = platform::capture([&] { inet.openUrl(c.archive, cheminArchive); }))
            return refus(QStringLiteral("le téléchargement de l'archive échoue : ") +
                         erreur->description);
    }
    const auto archive = ouvrirArchive(cheminArchive);
    if (!archive)
        return kEchec;

    // Where its files would land, as the extraction places them.
    const std::optional<Atterrissage> atterrissage =
        AtterrissageDe(*archive, destination.dossier());
    // When no landing could be worked out, this list and the later test on Korvane's folder are
    // both skipped; the extraction still judges the archive.
    if (atterrissage) {
        dire(QStringLiteral("Destination : ") + destination.racineEnClair());
        dire(QStringLiteral("Fichiers installés : %1, dont %2 dans %3 :")
                 .arg(nombre(atterrissage->fichiers(), QStringLiteral("fichier"),
                             QStringLiteral("fichiers")))
                 .arg(atterrissage->chezKorvane())
                 .arg(destination.dossierEnClair()));
        for (const QString& ligne :
             lignesDesFichiers(destination, *atterrissage, QStringLiteral("  ")))
            dire(ligne);
    }

    std::optional<VersionSignee> signee;
    if (cle.isEmpty()) {
        // A publication signed for copies that have the key: this one would not check it.
        QString manque;
        // Blank text counts as no signature. One that is found is announced, and the run goes on
        // as for an unsigned update.
        if (!lireSignature(inet, c.archive, manque).trimmed().isEmpty())
            dire(QStringLiteral("Attention : la publication est signée (%1.sig), mais %2 n'a pas "
                                "de clé publique ([Authenticite] ClePublique) : une copie "
                                "installée avec ce MajKRV.ini ne vérifierait pas son origine. "
                                "Donnez --ini avec le MajKRV.ini que vous livrez.")
                     .arg(QFileInfo(c.archive).fileName(), natif(c.reglages)));
        dire(QStringLiteral("Mise à jour non signée : son origine n'est pas vérifiée"));
    } else {
        QString manque;
        // A signature that could not be fetched comes in as empty text, and `manque` keeps the
        // cause for the refusal.
        const SignatureLue lue = LireSignature(lireSignature(inet, c.archive, manque), cle);
        const auto nonAuthentique = [](const QString& pourquoi) {
            return refus(QStringLiteral("mise à jour non authentique. ") + pourquoi);
        };
        // This test must come first: the signed version and size mean something only once the
        // signature is valid for the key.
        if (lue.etat != Authenticite::Valide)
            return nonAuthentique(RaisonNonAuthentique(lue.etat, manque));
        // The signature ties the archive to one version: an archive validly signed for another is
        // refused beside this page. The two texts must be equal, not just their dates.
        if (lue.signee.version != site)
            return nonAuthentique(QStringLiteral("Sa signature est celle de la version ") +
                                  lue.signee.version + QStringLiteral(", et non de la version ") +
                                  site + QStringLiteral(" que le site annonce."));
        // A valid signature for the right version still says nothing of this file until its
        // content is compared with what was signed.
        if (!FichierConforme(*archive, lue.signee))
            return nonAuthentique(
                QStringLiteral("Sa signature ne correspond pas au fichier téléchargé.") +
                autresOctets(*archive, lue.signee));
        dire(QStringLiteral("Mise à jour authentique"));
        signee = lue.signee;
    }

    if (atterrissage && !atterrissage->atteintKorvane())
        return refus(QStringLiteral("cette mise à jour ne contient aucun fichier pour %1%2 : "
                                    "MajKRV la refuserait.")
                         .arg(destination.modeCle ? QStringLiteral("le dossier ORBA de la clé, ")
                                                  : QStringLiteral("le dossier de Korvane, "),
                              destination.dossierEnClair()));

    // The whole extraction, as the update would make it, into a folder of its own.
    const QString extraction = atelier.filePath(QStringLiteral("extraction"));
    QDir().mkpath(extraction);
    int16_t code = zipresult::Damaged;
    if (const auto erreur =
            platform::capture([&] { code = archive::extractAll(archive, extraction, motDePasse); }))
        return refus(QStringLiteral("erreur de décompression : Erreur %1 %2")
                         .arg(erreur->number)
                         .arg(erreur->description));
    // This code alone leads to a search among the other modes' passwords, which may show that
    // another mode's archive was published here.
    if (code == zipresult::WrongPassword)
        return refus(QStringLiteral("erreur de décompression : ") + texteDuCode(code) +
                     modeProbable(archive, motDePasse, c.reglages));
    if (code != zipresult::Ok)
        return refus(QStringLiteral("erreur de décompression : ") + texteDuCode(code));
    dire(QStringLiteral("Mise à jour : la version « %1 » s'installerait (%2).")
             .arg(site, nombre(archive->size(), QStringLiteral("octet téléchargé"),
                               QStringLiteral("octets téléchargés"))));

    // Runs once the extraction has succeeded and while `atelier` still exists, since it is given
    // both folders. `signee` is empty here when the settings have no public key.
    const Plages plages = verifierPlages(inet, {c.archive, enLigne(c.archive), archive, site, cle,
                                                signee, extraction, atelier.path()});
    if (!plages.avertissement.isEmpty())
        dire(plages.avertissement);
    dire(QStringLiteral("Mise à jour par plages : ") + plages.verdict);
    // The update itself would install, but an index at fault still makes the command fail, so that
    // the publication is not taken for complete.
    if (plages.indexEnDefaut) {
        dire(QStringLiteral("Échec : l'index publié n'est pas celui de l'archive, ou il manque ; "
                            "les copies installées téléchargeraient toute l'archive. Publiez de "
                            "nouveau l'archive avec son index (majkrv-signer publish --key)."));
        return kEchec;
    }
    return kOk;
}

} // namespace signataire
