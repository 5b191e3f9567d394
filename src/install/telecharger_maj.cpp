#include "telecharger_maj.h"

#include "aides.h"
#include "archive_zip.h"
#include "authenticite.h"
#include "compresseur.h"
#include "demarrage.h"
#include "destination_korvane.h"
#include "empreinte_du_corps.h"
#include "extraction.h"
#include "fichiers.h"
#include "fichiers_libres.h"
#include "files.h"
#include "ini.h"
#include "korvane.h"
#include "lignes_journal.h"
#include "maj_partielle.h"
#include "nom_telechargement.h"
#include "paths.h"
#include "pause.h"
#include "progression.h"
#include "reglages_signature.h"
#include "runlog.h"
#include "runtime_error.h"
#include "system.h"
#include "transfer.h"
#include "valeurs_run.h"
#include "vue_maj.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalBlocker>

#include <optional>

using namespace platform;
namespace files = platform::files;

namespace {

const QString kImpossible = QStringLiteral("Attention ! Mise à jour impossible");
const QString kNonEffectuee = QStringLiteral("Attention ! Mise à jour non effectuée");
const QString kTerminee = QStringLiteral("Mise à jour terminée");

void fichierManquant(VueMaj& vue, ValeursRun& run, const QString& chemin) {
    run.EchecMaj = -1;
    vue.ajouterLigne(QStringLiteral("Fichier manquant !"));
    vue.avis(QStringLiteral("Le fichier ") + chemin + QStringLiteral(" n'existe pas !"),
             kImpossible);
}

void patienter(VueMaj& vue) {
    vue.ajouterLigne(QStringLiteral("Selon la taille de la mise à jour et la vitesse"));
    vue.ajouterLigne(QStringLiteral("de votre connexion, le téléchargement peut"));
    vue.ajouterLigne(QStringLiteral("durer quelques minutes..."));
    vue.ajouterLigne(QStringLiteral("Veuillez patienter..."));
    processEvents();
}

// An update by ranges, when the published files and the server allow it: the changed entries
// only, in the sparse archive at `fichier`. nullopt when the whole archive is to be downloaded,
// the four lines of the wait written either way.
std::optional<MajPartielle> preparerPartielle(VueMaj& vue, ValeursRun& run, Transfer& inet,
                                              const QString& destination, const QString& fichier,
                                              const QString& VersionSite) {
    // Until the plan is known its requests are kept from the window: an update by ranges that
    // gives way shows the lines of the whole download alone.
    std::optional<QSignalBlocker> silence(inet);
    bool annoncee = false;
    const auto deconnecter = qScopeGuard([&] {
        silence.reset();
        if (!annoncee && !programEnded())
            patienter(vue);
    });
    // A switch for the tests and the benchmarks: the whole archive, as before ranges.
    if (qgetenv("MAJKRV_PARTIELLE") == "non")
        return std::nullopt;
    std::optional<IndexArchive> index;
    if (!reglages::ClePublique().isEmpty()) {
        index = IndexAuthentique(run, inet, VersionSite);
        if (!index || programEnded())
            return std::nullopt;
    }
    QElapsedTimer depuis;
    depuis.start();
    Debit debit;
    debit.commencer(0);
    bool vu = false;
    PreparationPartielle preparation;
    // A transfer that fails gives way too: the whole download then meets the failure, and
    // reports it as it always has.
    const std::optional<CaughtError> erreur = capture([&] {
        preparation = PreparerMajPartielle(
            ArchiveParTransfer(inet, run.ParamLancement.FichierDeMiseAJour), index, destination,
            fichier,
            [&](const MajPartielle& maj) {
                AjouterLignes(vue, LignesMajPartielle(qint64(maj.fichiersChanges),
                                                      qint64(maj.fichiers), qint64(maj.octetsPris),
                                                      qint64(maj.tailleArchive)));
                annoncee = true;
                silence.reset();
                patienter(vue);
            },
            [&](uint64_t pris, uint64_t total) {
                debit.noter(depuis.elapsed(), qint64(pris));
                vue.avancer(Etape::Telechargement, qint64(pris), qint64(total));
                vue.ligneDeProgression(
                    TexteTelechargement(qint64(pris), qint64(total), debit.octetsParSeconde()));
                if (!vu) {
                    vu = true;
                    // A test switch: stops the program once part of the entries is on disk.
                    pauseAt("telechargement");
                }
            });
    });
    if (programEnded())
        return std::nullopt;
    if (erreur)
        preparation.repli =
            QStringLiteral("erreur %1 : %2").arg(erreur->number).arg(erreur->description);
    if (!preparation.maj) {
        runlog::write(QStringLiteral("partielle"), {{"repli", preparation.repli}});
        if (annoncee)
            AjouterLignes(vue, kLignesPartielleAbandonnee);
        return std::nullopt;
    }
    runlog::write(QStringLiteral("partielle"),
                  {{"fichiers", qint64(preparation.maj->fichiersChanges)},
                   {"sur", qint64(preparation.maj->fichiers)},
                   {"octets", qint64(preparation.maj->octetsPris)},
                   {"archive", qint64(preparation.maj->tailleArchive)}});
    if (preparation.maj->octetsPris > 0)
        vue.ligneDeProgression(TexteTelechargement(qint64(preparation.maj->octetsPris),
                                                   qint64(preparation.maj->octetsPris),
                                                   debit.moyenne()));
    if (index)
        NoterIndexAuthentique(run, *index);
    return preparation.maj;
}

void telecharger(VueMaj& vue, Transfer& inet, const QString& adresse, const QString& fichier,
                 BodyObserver* observateur) {
    setPointer(Pointer::Hourglass);

    // While the bytes come: the bar climbs toward "Chargement" and one journal line tells the
    // amount, the speed and the time left.
    QElapsedTimer depuis;
    depuis.start();
    Debit debit;
    debit.commencer(0);
    qint64 derniers[2] = {0, -1}; // received, whole
    const QMetaObject::Connection progression =
        QObject::connect(&inet, &Transfer::progress, [&](qint64 recus, qint64 total) {
            derniers[0] = recus;
            derniers[1] = total;
            debit.noter(depuis.elapsed(), recus);
            vue.avancer(Etape::Telechargement, recus, total);
            vue.ligneDeProgression(TexteTelechargement(recus, total, debit.octetsParSeconde()));
        });
    // A test switch: stops the program once part of the archive is on disk.
    const QMetaObject::Connection pause =
        QObject::connect(&inet, &Transfer::progress, [&, vu = false](qint64 recus, qint64) mutable {
            if (recus > 0 && !vu) {
                vu = true;
                pauseAt("telechargement");
            }
        });
    const QMetaObject::Connection resume =
        QObject::connect(&inet, &Transfer::resuming, [&](int essai, qint64) {
            AjouterLignes(vue, LignesReprise(essai, inet.limits().downloadAttempts));
        });
    const auto deconnecter = qScopeGuard([&] {
        QObject::disconnect(progression);
        QObject::disconnect(pause);
        QObject::disconnect(resume);
        setPointer(Pointer::Arrow);
    });
    // Streamed to disk under a temporary name: nothing is left of a failed download.
    inet.openUrl(adresse, paths::toHost(fichier), observateur);
    // The line that stays tells the speed of the whole download, not that of its last burst.
    if (derniers[0] > 0)
        vue.ligneDeProgression(TexteTelechargement(derniers[0], derniers[1], debit.moyenne()));
}

// Normal mode: the backup holds the executable the update replaces. When the executable in
// place is already the one the archive brings (an update done again, or completed at the start
// after its run was cut), the backup is the only copy of the genuine previous one: it is kept.
// True when the update brings other bytes for the executable than those in place.
bool sauvegarder(VueMaj& vue, const std::shared_ptr<const files::ReadFile>& archive,
                 const QString& CheminKRV, const QString& sauvegarde) {
    vue.ajouterLigne(QStringLiteral("Sauvegarde de l'ancienne version"));
    processEvents();
    const bool inchange =
        archive::alreadyInstalled(archive, CheminKRV.mid(3), paths::toHost(CheminKRV));
    if (inchange && FichierExiste(sauvegarde)) {
        AjouterLignes(vue, kLignesSauvegardeConservee);
        return false;
    }
    // In one step: a run cut short leaves the old backup or the new one, never none.
    RemplacerParCopie(CheminKRV, sauvegarde);
    return !inchange;
}

// Normal mode: the executable the update brought must not be older than the one it replaced.
// When the update left the executable as it was, there is nothing to compare: a backup kept from
// an earlier update is no executable this one replaced.
void verifierDates(VueMaj& vue, const QString& CheminKRV, const QString& sauvegarde,
                   bool remplace) {
    vue.ajouterLigne(QStringLiteral("Vérification des données"));
    processEvents();
    if (!remplace)
        return;
    const QDateTime nouvelle = DateFichier(CheminKRV);
    const QDateTime ancienne = DateFichier(sauvegarde);
    if (nouvelle.secsTo(ancienne) <= 0)
        return;
    const QString texte = QStringLiteral("Attention ! Le fichier de la mise à jour est plus ancien "
                                         "que celui en votre possession.") +
                          kCRLF + QStringLiteral("- Nouvelle version ") + TexteDateHeure(nouvelle) +
                          kCRLF + QStringLiteral("- Votre version      ") +
                          TexteDateHeure(ancienne) + kCRLF + kCRLF +
                          QStringLiteral("Voulez-vous quand même le remplacer ?");
    if (vue.question(texte, QStringLiteral("Attention !"), QStringLiteral("Oui"),
                     QStringLiteral("Non")) == 1)
        // In one step: a cut run leaves the update's executable or the backup's, never none.
        RemplacerParCopie(sauvegarde, CheminKRV);
}

} // namespace

void TelechargerMAJ(VueMaj& vue, ValeursRun& run, Transfer& inet, const QString& CheminKRV,
                    const QString& VersionSite, GardeKorvane* garde) {
    const bool modeCle = run.ModeCle;
    const ParametresLancement& p = run.ParamLancement;

    // The download goes into a folder of this run in the temporary folder, that only this user
    // can reach and that is locked while the run lives; it goes, with the download, however the
    // run ends (a later start removes it when the process was killed).
    std::unique_ptr<files::LockedFolder> dossier =
        files::LockedFolder::create(paths::toHost(DossierTemp()), QStringLiteral("majkrv-"));
    const AtEnd oublier([&dossier] { dossier.reset(); });
    const QString fichier = dossier->file(NomFichierTelechargement(vue, p.FichierDeMiseAJour));

    // The destination, and the backup of the executable in normal mode.
    const QString destination = modeCle ? p.CheminCleUSB : CheminKRV.left(3);
    const QString sauvegarde = CheminKRV.left(CheminKRV.size() - 3) + QStringLiteral("bak");

    setPointer(Pointer::Hourglass);
    vue.ajouterLigne(QStringLiteral("Téléchargement de la mise à jour en cours..."));
    std::optional<MajPartielle> partielle =
        preparerPartielle(vue, run, inet, destination, fichier, VersionSite);
    setPointer(Pointer::Arrow);
    if (programEnded())
        return;

    // Whether the update brings another executable than the one in place.
    bool executableRemplace = false;
    // The whole archive when the update by ranges is not possible, or when what it fetched is
    // not what the archive holds.
    for (;;) {
        // Signed whole downloads only: without a key nothing is compared.
        std::optional<EmpreinteDuCorps> empreinte;
        if (!partielle) {
            run.MhZip1.entrees.reset();
            run.MhZip1.accepter = {};
            if (!reglages::ClePublique().isEmpty())
                empreinte.emplace();
            telecharger(vue, inet, p.FichierDeMiseAJour, fichier,
                        empreinte ? &*empreinte : nullptr);
            if (programEnded())
                return;
        }

        // Nothing to install over, or nothing to install.
        if (!modeCle && !FichierExiste(CheminKRV)) {
            fichierManquant(vue, run, CheminKRV);
            endProgram(QStringLiteral("exécutable de Korvane manquant"));
            return;
        }
        if (!FichierExiste(fichier)) {
            fichierManquant(vue, run, fichier);
            if (garde)
                garde->signalerIntact(vue);
            endProgram(QStringLiteral("fichier de mise à jour manquant"));
            return;
        }

        // Opened once: what is checked is what is extracted, whatever happens to the path.
        const std::shared_ptr<const files::ReadFile> archive = files::ReadFile::open(fichier);
        // Nothing is changed on disk before the archive is known to come from the maker: by
        // ranges, its signed index agrees with its signature, its central directory with the
        // index, and each entry's content is checked before the commit. False once refused.
        const auto avantInstallation = [&] {
            if (!partielle) {
                const auto ecrite = [&]() -> std::optional<EmpreinteTelechargee> {
                    if (!empreinte)
                        return std::nullopt;
                    return empreinte->attendreResultat();
                };
                if (!ControlerAuthenticite(vue, run, inet, *archive, VersionSite, garde, ecrite))
                    return false;
            } else if (run.VersionAuthentique.isEmpty()) {
                AjouterLignes(vue, kLignesNonSignee);
                processEvents();
            } else {
                vue.ajouterLigne(QStringLiteral("Vérification de l'authenticité"));
                vue.ajouterLigne(QStringLiteral("Mise à jour authentique"));
                processEvents();
            }
            if (!ControlerDestination(vue, run, *archive, CheminKRV, garde))
                return false;
            pauseAt("authentique");

            // By ranges, each entry's content is checked only as it is staged: the backup waits
            // until nothing is left to check, just before the first move.
            if (!modeCle && !partielle)
                executableRemplace = sauvegarder(vue, archive, CheminKRV, sauvegarde);

            vue.ajouterLigne(QStringLiteral("Décompression des données"));
            processEvents();
            return true;
        };
        if (partielle) {
            run.MhZip1.entrees = partielle->chemins;
            run.MhZip1.accepter = [maj = *partielle](const archive::Entry& e, const QString& f) {
                return ContenuAttendu(maj, e, f);
            };
        }
        // A signed whole download: its files are staged while the last of its bytes are hashed
        // and its signature is checked, and put in place only once it is found the maker's.
        if (empreinte)
            run.MhZip1.avantInstallation = avantInstallation;
        else if (!avantInstallation())
            return;
        // Nothing moves while Korvane closes, or while another program holds a file it replaces.
        run.MhZip1.fichiersLibres = [&](const QString& tenuHote) {
            if (!AttendreFichiersLibres(
                    vue, garde, tenuHote,
                    CheminAffiche(destination, paths::toHost(destination), tenuHote)))
                return false;
            if (tenuHote.isEmpty() && partielle && !modeCle)
                executableRemplace = sauvegarder(vue, archive, CheminKRV, sauvegarde);
            return true;
        };
        Decompresser(vue, run, destination, fichier, archive);
        run.MhZip1.avantInstallation = {};
        run.MhZip1.fichiersLibres = {};
        if (programEnded())
            return;
        if (!partielle || !run.MhZip1.partielRefuse)
            break;
        runlog::write(QStringLiteral("partielle"), {{"repli", QStringLiteral("contenu refusé")}});
        AjouterLignes(vue, kLignesPartielleAbandonnee);
        partielle.reset();
        run.MhZip1.partielRefuse = false;
        run.VersionAuthentique.clear();
    }
    run.MhZip1.entrees.reset();
    run.MhZip1.accepter = {};
    run.InstallationModifiee = run.EchecMaj != -1;
    NoterVersionAuthentique(run, VersionSite);

    // Whatever the extraction gave, the executable now in place is checked.
    if (!modeCle)
        verifierDates(vue, CheminKRV, sauvegarde, executableRemplace && run.InstallationModifiee);

    vue.ajouterLigne(QStringLiteral("Nettoyage"));
    processEvents();
    if (FichierExiste(fichier))
        SupprimerFichier(fichier);
    vue.avancer(Etape::Terminee);

    // The report, by mode and outcome.
    const bool echec = run.EchecMaj == -1;
    if (modeCle || echec) {
        vue.cacher();
        processEvents();
    }
    if (modeCle && !echec) {
        vue.avis(QStringLiteral("Vous disposez maintenant d'une clé USB à jour !"), kTerminee);
        ini::writeString(CheminFichierVersionCle(run), QStringLiteral("Version"),
                         QStringLiteral("CléUSB"), VersionSite);
        endProgram(QStringLiteral("clé USB mise à jour"));
    } else if (modeCle) {
        vue.avis(
            QStringLiteral("Une erreur est survenue pendant la mise à jour de votre clé USB.") +
                kCRLF + QStringLiteral("Votre clé n'a pas été mise à jour."),
            kNonEffectuee);
        endProgram(QStringLiteral("échec de la mise à jour de la clé USB"));
    } else if (!echec) {
        // The notice comes once Korvane's window is up, so that it opens above it with the focus;
        // the main window stays meanwhile, so that the screen is never empty.
        if (garde)
            garde->desarmer();
        const std::optional<CaughtError> demarrage =
            capture([&] { startProgram(CheminKRV, WindowStyle::NormalFocus); });
        if (!demarrage)
            waitForWindow(p.FenetreAFermer, 5000);
        vue.cacher();
        processEvents();
        vue.avis(QStringLiteral("Vous disposez maintenant de Korvane dans sa dernière version !"),
                 kTerminee);
        // Korvane that cannot be started is the caller's error to report; the program ends then.
        if (demarrage)
            raise(demarrage->number, demarrage->description);
        endProgram(QStringLiteral("Korvane mis à jour"));
    } else {
        vue.avis(QStringLiteral("Une erreur est survenue pendant la mise à jour de Korvane.") +
                     kCRLF + QStringLiteral("Votre version n'a pas été mise à jour."),
                 kNonEffectuee);
        if (garde)
            garde->signalerIntact(vue);
        endProgram(QStringLiteral("échec de la mise à jour de Korvane"));
    }
}
