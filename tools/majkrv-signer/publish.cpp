/*
 * Publishes one archive per user mode, all built from a single source tree. publish() first checks
 * the version text, the settings, the key, the tree and the versions already in place. It then
 * builds the files of all the modes in a temporary folder inside the output, and starts renaming
 * them into place only once every mode is built. An Edition carries one mode's password and paths
 * through these steps. An archive is extracted again and compared with the tree before it is
 * signed or indexed.
 */
#include "arbre.h"
#include "archive_publiee.h"
#include "commandes.h"
#include "commun.h"

#include "anciennete.h"
#include "codepage.h"
#include "extraction.h"
#include "files.h"
#include "index_archive.h"
#include "reglages.h"
#include "result_codes.h"
#include "runtime_error.h"
#include "signature.h"
#include "version_publiee.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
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

// Sizes are compared first, then the content in blocks of 1 MiB (1 << 20 bytes), so large files
// are never held whole in memory. A file that cannot be opened counts as different.
bool memesOctets(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        const QByteArray x = fa.read(1 << 20);
        // An empty block before the end means a failed read. Without this test the other side
        // would be asked for 0 bytes, the two would compare equal and the loop would never end.
        if (x.isEmpty() || x != fb.read(x.size()))
            return false;
    }
    return fb.atEnd();
}

// The archive extracted by the updater's own engine gives back the tree: the same names, the
// same bytes and dates. False after saying what differs.
bool relire(const Edition& e, const QString& archive, const std::vector<EntreeArbre>& arbre) {
    const QString dossier = e.preparation + QStringLiteral("/relecture");
    QDir().mkpath(dossier);
    // Starts as a failure, so only the result of extractAll() can turn it into Ok.
    int16_t code = zipresult::Damaged;
    if (const auto panne = platform::capture(
            [&] { code = archive::extractAll(archive, dossier, e.motDePasse); })) {
        erreur(QStringLiteral("relecture de l'archive du mode %1 impossible : %2")
                   .arg(nomDuMode(e.mode), panne->description));
        return false;
    }
    if (code != zipresult::Ok) {
        erreur(QStringLiteral("l'archive du mode %1 ne s'extrait pas avec son mot de passe "
                              "(code %2)")
                   .arg(nomDuMode(e.mode))
                   .arg(code));
        return false;
    }
    // Everything found on disk goes in here and each tree entry takes its own name out; what is
    // left at the end is surplus.
    QSet<QString> extraits;
    // Hidden and system entries are asked for too, otherwise such files would look missing, or a
    // surplus one would go unseen.
    QDirIterator it(dossier, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        extraits.insert(QDir(dossier).relativeFilePath(it.next()));
    const auto differe = [&](const QString& nom) {
        erreur(QStringLiteral("l'archive du mode %1 ne rend pas %2 tel qu'il est dans l'arbre")
                   .arg(nomDuMode(e.mode), nom));
        return false;
    };
    for (const EntreeArbre& a : arbre) {
        // A folder's name ends with a separator that the paths from the iterator lack: "lang/" is
        // looked up as "lang".
        QString nom = QString::fromUtf8(a.nom);
        if (a.dossier)
            nom.chop(1);
        const QString extrait = QDir(dossier).filePath(nom);
        // remove() is false for a name that was not extracted, and also for one already taken out,
        // so a duplicate in the tree fails here.
        if (!extraits.remove(nom) || QFileInfo(extrait).isDir() != a.dossier)
            return differe(nom);
        // Dates are compared in whole seconds, and for files only; a folder just has to exist as a
        // folder.
        if (!a.dossier && (!memesOctets(a.chemin, extrait) ||
                           QFileInfo(extrait).lastModified().toSecsSinceEpoch() != a.modifie))
            return differe(nom);
    }
    if (!extraits.isEmpty())
        return differe(*extraits.begin());
    // Frees the space before the next mode is made. After a failure, the copy goes with the
    // temporary folder.
    QDir(dossier).removeRecursively();
    return true;
}

// flush() hands Qt's buffer to the system, so that an error such as a full disk shows up here and
// not unnoticed at closing. A short write is a failure too.
bool ecrire(const QString& chemin, const QByteArray& octets) {
    QFile f(chemin);
    return f.open(QIODevice::WriteOnly) && f.write(octets) == octets.size() && f.flush();
}

// The archive of one mode, checked, with its signature and index when there is a key, and the
// version page, all in its preparation folder.
bool preparer(const Edition& e, const std::vector<EntreeArbre>& arbre, const QString& version,
              const std::optional<Secret>& cle) {
    QDir().mkpath(e.preparation);
    const QString archive = QDir(e.preparation).filePath(kArchive);
    if (const auto probleme = ecrireArchive(archive, arbre, e.motDePasse.value_or(QByteArray()))) {
        erreur(*probleme);
        return false;
    }
    // Comes before the signing, so that a key is never applied to an archive that does not give
    // back the tree.
    if (!relire(e, archive, arbre))
        return false;
    if (cle) {
        std::optional<IndexArchive> index;
        const auto panne = platform::capture([&] {
            index =
                IndexerArchive(*platform::files::ReadFile::open(archive), version, e.motDePasse);
        });
        // The signed data comes from the index itself, so both files describe the same reading of
        // the archive. If the indexing failed, both texts stay empty and the test below stops the
        // run.
        const QByteArray sig = index ? EcrireSignature(index->signee(), cle->octets) : QByteArray();
        const QByteArray texteIndex = index ? EcrireIndex(*index, cle->octets) : QByteArray();
        if (panne || sig.isEmpty() || texteIndex.isEmpty()) {
            erreur(QStringLiteral("l'archive du mode %1 ne se relit pas pour son index")
                       .arg(nomDuMode(e.mode)));
            return false;
        }
        if (!ecrire(archive + QStringLiteral(".sig"), sig) ||
            !ecrire(archive + QStringLiteral(".index"), texteIndex)) {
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
    // No mode asked for means a list of one empty name, the normal mode. Once modes are named, the
    // normal one is not added to them.
    QStringList modes = p.modes.isEmpty() ? QStringList{QString()} : p.modes;
    // A mode given twice would be prepared twice in the same folder.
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
        // The normal mode goes into the output folder itself, the others below it: with output
        // "out", ORBA is published in out/ORBA.
        e.dossier = mode.isEmpty() ? p.sortie : QDir(p.sortie).filePath(mode);
        editions.push_back(e);
    }
    std::optional<Secret> cle;
    // Without a key path the run goes on unsigned, but a path whose key cannot be read stops it.
    if (p.cle && !(cle = lireCleSecrete(*p.cle)))
        return kEchec;

    // Listed before the temporary folder exists, which therefore cannot end up in the archives.
    const auto arbre = lireArbre(p.arbre);
    if (!arbre)
        return kEchec;
    // All modes are checked before anything is written: one newer version in place refuses the
    // whole publication.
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
    // The folder and whatever is left in it are deleted when this object goes out of scope, on the
    // failure returns as well.
    if (!preparation.isValid()) {
        erreur(QStringLiteral("impossible d'écrire dans %1").arg(natif(p.sortie)));
        return kEchec;
    }
    // Kept apart from the loop that publishes, so that a failure while preparing any mode leaves
    // the published files untouched.
    for (Edition& e : editions) {
        e.preparation = preparation.filePath(nomDuMode(e.mode));
        if (!preparer(e, *arbre, p.version, cle))
            return kEchec;
    }
    for (const Edition& e : editions) {
        if (!mettreEnPlace(e, cle.has_value()))
            return kEchec;
        // Read at the final place, since the prepared file has been moved away.
        const qint64 taille = QFileInfo(QDir(e.dossier).filePath(kArchive)).size();
        dire(QStringLiteral("Mode %1 : %2 (%3 octets)%4, %5")
                 .arg(nomDuMode(e.mode), natif(QDir(e.dossier).filePath(kArchive)))
                 .arg(taille)
                 .arg(cle ? QStringLiteral(", sa signature .sig et son index .index") : QString(),
                      natif(QDir(e.dossier).filePath(kVersion))));
    }
    dire(QStringLiteral("Version « %1 » : %2 fichiers et dossiers publiés.")
             .arg(p.version)
             .arg(arbre->size()));
    if (!cle)
        dire(QStringLiteral("Sans clé secrète (--key) : ni signature (.sig) ni index (.index). "
                            "Les copies dont MajKRV.ini a une clé publique refuseront cette "
                            "mise à jour."));
    return kOk;
}

} // namespace signataire
