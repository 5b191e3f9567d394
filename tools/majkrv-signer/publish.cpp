#include "arbre.h"
#include "archive_publiee.h"
#include "commandes.h"
#include "commun.h"
#include "destination.h"
#include "relecture.h"

#include "anciennete.h"
#include "codepage.h"
#include "files.h"
#include "index_archive.h"
#include "memory.h"
#include "reglages.h"
#include "runtime_error.h"
#include "signature.h"
#include "version_publiee.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <vector>

namespace signataire {

namespace {

// The signature and index names are this name plus ".sig" and ".index"; mettreEnPlace() recognises
// them by that prefix.
const QString kArchive = QStringLiteral("majkrv.zip");
const QString kVersion = QStringLiteral("version.txt");

// One archive and its files, for one user mode, in its own folder of the output.
struct Edition {
    QString mode; // empty: the normal mode
    // publish() refuses a mode that has none, so the later steps find a value here.
    std::optional<QByteArray> motDePasse;
    QString dossier;     // where it is published
    // Stays empty until publish() has created the temporary folder.
    QString preparation; // where its files are made, in the output's temporary folder
};

// Serves for messages and also as the folder name under the temporary folder, where an empty name
// would point at that folder itself.
QString nomDuMode(const QString& mode) {
    return mode.isEmpty() ? QStringLiteral("normal") : mode;
}

// The version an earlier publication announces, read as an installed copy reads it.
std::optional<QString> versionPubliee(const QString& dossier) {
    // No page, as before a first publication, gives nullopt, and publish() then has no earlier
    // version to compare.
    const auto octets = lireFichier(QDir(dossier).filePath(kVersion));
    if (!octets)
        return std::nullopt;
    return LireVersionPubliee(platform::decodeWebText(*octets));
}

// Where the tree's files would land for this mode; false after saying, with the tree found and
// the tree expected, that none of them would reach Korvane's folder.
bool atteintKorvane(const Edition& e, const Arbre& arbre, const QString& korvane) {
    const Destination d{!e.mode.isEmpty(), korvane};
    Atterrissage a(d.dossier());
    for (const EntreeArbre& entree : arbre.entrees)
        if (!entree.dossier)
            a.fichier(QString::fromUtf8(arbre.nom(entree)));
    if (a.atteintKorvane())
        return true;
    // What the tree should hold: the same files below Korvane's folder, from its last name on
    // when the tree has it.
    const QString dossier = a.dossier();
    const QString dernier = dossier.section(QLatin1Char('/'), -1);
    QStringList attendus;
    for (const QString& chemin : a.premiers().mid(0, 3)) {
        const QStringList noms = chemin.split(QLatin1Char('/'));
        qsizetype k = noms.size() - 1;
        while (k-- > 0)
            if (noms[k].compare(dernier, Qt::CaseInsensitive) == 0)
                break;
        const QString reste = k >= 0 ? noms.mid(k + 1).join(QLatin1Char('/')) : chemin;
        attendus << QStringLiteral("    ") +
                        natif(arbre.racine + QLatin1Char('/') +
                              (dossier.isEmpty() ? reste : dossier + QLatin1Char('/') + reste));
    }
    const QString quoi = d.modeCle ? QStringLiteral("le dossier ORBA de la clé USB")
                                   : QStringLiteral("le dossier de Korvane, ") + d.dossierEnClair();
    erreur(QStringLiteral("aucun fichier de l'arbre %1 n'irait dans %2 (mode %3) : MajKRV "
                          "extrait l'archive à %4, et refuserait cette mise à jour.\n"
                          "  Arbre trouvé, où iraient ses fichiers :\n%5\n"
                          "  Arbre attendu :\n%6\n  %7")
               .arg(natif(arbre.racine), quoi, nomDuMode(e.mode), d.racineEnClair(),
                    lignesDesFichiers(d, a, QStringLiteral("    ")).join(QLatin1Char('\n')),
                    attendus.join(QLatin1Char('\n')),
                    d.modeCle ? QStringLiteral("Pour une clé USB, l'arbre est disposé depuis la "
                                               "racine de la clé, ses fichiers sous ORBA : "
                                               "publiez-le à part, avec ses --mode.")
                              : QStringLiteral("Disposez l'arbre depuis la racine du disque (le "
                                               "dossier qui contient « Program Files »), ou "
                                               "donnez --korvane avec le chemin de Korvane tel que "
                                               "CheminKRV le donne (pour une clé USB de ModeUtil "
                                               "vide : --korvane E:\\ORBA\\orba.exe).")));
    return false;
}

// The index of the archive as it was written and read back: its entries are made one by one
// as the text is written, from the tree and what the writer made of it.
QByteArray texteIndex(const Arbre& arbre, const ArchiveEcrite& ecrite, const Relue& relue,
                      const QString& version, const Secret& cle) {
    IndexArchive index;
    index.version = version;
    index.tailleArchive = ecrite.taille;
    index.empreinteArchive = relue.empreinteArchive;
    index.positionRepertoire = ecrite.positionRepertoire;
    index.longueurRepertoire = ecrite.taille - ecrite.positionRepertoire;
    index.empreinteRepertoire = relue.empreinteRepertoire;
    return EcrireIndex(
        index, arbre.entrees.size(),
        [&](size_t n) {
            const EntreeEcrite& w = ecrite.entrees[n];
            return EntreeIndex{arbre.nom(arbre.entrees[n]).toByteArray(), w.position, w.longueur,
                               arbre.entrees[n].taille,
                               QByteArray(reinterpret_cast<const char*>(w.empreinte.data()),
                                          qsizetype(w.empreinte.size()))};
        },
        cle.octets);
}

// flush() hands Qt's buffer to the system, so that an error such as a full disk shows up here and
// not unnoticed at closing. A short write is a failure too.
bool ecrire(const QString& chemin, const QByteArray& octets) {
    QFile f(chemin);
    return f.open(QIODevice::WriteOnly) && f.write(octets) == octets.size() && f.flush();
}

// The archive of one mode, read back, with its signature and index when there is a key, and
// the version page, all in its preparation folder.
bool preparer(const Edition& e, const Arbre& arbre, const QString& version,
              const std::optional<Secret>& cle) {
    QDir().mkpath(e.preparation);
    const QString archive = QDir(e.preparation).filePath(kArchive);
    const QByteArray motDePasse = e.motDePasse.value_or(QByteArray());
    ArchiveEcrite ecrite;
    if (const auto probleme = ecrireArchive(archive, arbre, motDePasse, ecrite)) {
        erreur(*probleme);
        return false;
    }
    // What the workers freed goes back to the system before the reading takes its own.
    platform::releaseFreedMemory();
    const std::optional<Relue> relue =
        relire(archive, arbre, ecrite, motDePasse,
               QStringLiteral("l'archive du mode %1").arg(nomDuMode(e.mode)));
    if (!relue)
        return false;
    platform::releaseFreedMemory();
    if (cle) {
        const QByteArray sig =
            EcrireSignature({version, ecrite.taille, relue->empreinteArchive}, cle->octets);
        const QByteArray index = texteIndex(arbre, ecrite, *relue, version, *cle);
        if (sig.isEmpty() || index.isEmpty()) {
            erreur(QStringLiteral("l'archive du mode %1 ne se signe pas").arg(nomDuMode(e.mode)));
            return false;
        }
        if (!ecrire(archive + QStringLiteral(".sig"), sig) ||
            !ecrire(archive + QStringLiteral(".index"), index)) {
            erreur(QStringLiteral("impossible d'écrire dans %1").arg(natif(e.preparation)));
            return false;
        }
    }
    if (!ecrire(QDir(e.preparation).filePath(kVersion), version.toUtf8())) {
        erreur(QStringLiteral("impossible d'écrire dans %1").arg(natif(e.preparation)));
        return false;
    }
    return true;
}

// Into place by renames, the version page last: a copy that reads the new page finds the new
// archive. A signature and an index of an earlier publication that this one has not are removed,
// since they no longer describe its archive.
bool mettreEnPlace(const Edition& e, bool signee) {
    QDir().mkpath(e.dossier);
    // The order matters: the loop moves the files in this sequence, and the version page has to
    // stay last.
    QStringList noms{kArchive, kArchive + QStringLiteral(".sig"),
                     kArchive + QStringLiteral(".index"), kVersion};
    for (const QString& nom : noms) {
        const QString depuis = QDir(e.preparation).filePath(nom);
        const QString vers = QDir(e.dossier).filePath(nom);
        // The added dot makes "majkrv.zip.sig" and "majkrv.zip.index" match, but not "majkrv.zip"
        // itself.
        if (!signee && nom.startsWith(kArchive + QLatin1Char('.'))) {
            QFile::remove(vers);
            continue;
        }
        bool fait = false;
        // The content is flushed before the rename, so that the final name does not come to stand
        // for data not yet written. If either call throws, fait stays false.
        platform::capture([&] {
            platform::files::flushFile(depuis);
            fait = platform::files::rename(depuis, vers);
        });
        if (!fait) {
            erreur(QStringLiteral("impossible de mettre %1 en place").arg(natif(vers)));
            return false;
        }
    }
    // The files are already in place, so a failure here is ignored.
    platform::capture([&] { platform::files::syncFolder(e.dossier); });
    return true;
}

} // namespace

int publish(const Publication& p) {
    if (!versionAcceptable(p.version))
        return kEchec;
    // What an installed copy will read of the page must be the version itself.
    if (LireVersionPubliee(platform::decodeWebText(p.version.toUtf8())) != p.version) {
        erreur(QStringLiteral("la version « %1 » ne se lit pas telle quelle sur une page de "
                              "version")
                   .arg(p.version));
        return kEchec;
    }
    if (!QFileInfo(p.reglages).isFile()) {
        erreur(
            fichierIllisible(QStringLiteral("réglages"), p.reglages) +
            QStringLiteral(" : les mots de passe des archives y sont lus (--ini pour un autre)"));
        return kEchec;
    }
    std::vector<Edition> editions;
    QStringList modes = p.modes.isEmpty() ? QStringList{QString()} : p.modes;
    modes.removeDuplicates();
    for (const QString& mode : modes) {
        Edition e;
        e.mode = mode;
        // A mode's name is one of the program's user modes, as Korvane writes it.
        e.motDePasse = reglages::OctetsMotDePasseArchive(mode, p.reglages);
        if (!e.motDePasse) {
            erreur(QStringLiteral("mode « %1 » inconnu : les modes sont DTE, Formateur et ORBA")
                       .arg(mode));
            return kEchec;
        }
        e.dossier = mode.isEmpty() ? p.sortie : QDir(p.sortie).filePath(mode);
        editions.push_back(e);
    }
    const bool normal = std::any_of(editions.begin(), editions.end(),
                                    [](const Edition& e) { return e.mode.isEmpty(); });
    if (!korvaneAccepte(p.korvane, normal))
        return kEchec;
    const QString korvane = p.korvane.value_or(kKorvaneParDefaut);
    std::optional<Secret> cle;
    if (p.cle && !(cle = lireCleSecrete(*p.cle)))
        return kEchec;

    const auto arbre = lireArbre(p.arbre, {p.sortie});
    if (!arbre)
        return kEchec;
    for (const Edition& e : editions)
        if (!atteintKorvane(e, *arbre, korvane))
            return kEchec;
    for (const Edition& e : editions) {
        const auto precedente = versionPubliee(e.dossier);
        if (precedente && VersionPlusAncienne(p.version, *precedente)) {
            erreur(QStringLiteral("%1 publie déjà la version « %2 », plus récente que « %3 » : "
                                  "les copies à jour refuseraient celle-ci")
                       .arg(natif(e.dossier), *precedente, p.version));
            return kEchec;
        }
    }

    if (!QDir().mkpath(p.sortie)) {
        erreur(QStringLiteral("impossible de créer le dossier %1").arg(natif(p.sortie)));
        return kEchec;
    }
    // Made beside the output, so that every file reaches its place by a rename.
    QTemporaryDir preparation(QDir(p.sortie).filePath(QStringLiteral(".publication-XXXXXX")));
    if (!preparation.isValid()) {
        erreur(QStringLiteral("impossible d'écrire dans %1").arg(natif(p.sortie)));
        return kEchec;
    }
    for (Edition& e : editions) {
        e.preparation = preparation.filePath(nomDuMode(e.mode));
        if (!preparer(e, *arbre, p.version, cle))
            return kEchec;
    }
    for (const Edition& e : editions) {
        if (!mettreEnPlace(e, cle.has_value()))
            return kEchec;
        const qint64 taille = QFileInfo(QDir(e.dossier).filePath(kArchive)).size();
        dire(QStringLiteral("Mode %1 : %2 (%3)%4, %5")
                 .arg(nomDuMode(e.mode), natif(QDir(e.dossier).filePath(kArchive)),
                      nombre(uint64_t(taille), QStringLiteral("octet"), QStringLiteral("octets")),
                      cle ? QStringLiteral(", sa signature .sig et son index .index") : QString(),
                      natif(QDir(e.dossier).filePath(kVersion))));
    }
    dire(QStringLiteral("Version « %1 » : %2 et %3 publiés.")
             .arg(p.version,
                  nombre(arbre->fichiers, QStringLiteral("fichier"), QStringLiteral("fichiers")),
                  nombre(arbre->dossiers, QStringLiteral("dossier"), QStringLiteral("dossiers"))));
    if (!cle)
        dire(QStringLiteral("Sans clé secrète (--key) : ni signature (.sig) ni index (.index). "
                            "Les copies dont MajKRV.ini a une clé publique refuseront cette "
                            "mise à jour."));
    return kOk;
}

} // namespace signataire
