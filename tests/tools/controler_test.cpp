// majkrv-signer check: what an installed copy would do with a publication, each refusal with the
// reason the updater gives, from local files and through the program's transfer.
#include "outil.h"

#include "http_server.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace outil;

namespace {

// Publishes small trees with the tool itself, spoils one thing in the result, then runs the check
// command on it and compares the exit code and a fragment of the text. The fixture Controler holds
// the publication and the installed copy's settings; a table of Cas supplies the alteration, the
// extra options and the outcome expected, and verifier plays one row. Since the rows share one
// fixture, publication() must run before each of them to undo what the previous one did. The last
// test repeats the check over HTTP, with page and archive turned from file paths into addresses.
const QString kVersion = QStringLiteral("2 du 01/06/2024");

// Atelier supplies the folders, trees, keys and commands used here. The members page and archive
// are what controler() hands to the tool, so a case redirects the check simply by assigning them,
// to a path or to an address.
class Controler : public Atelier {
public:
    QString copie = chemin(QStringLiteral("copie/MajKRV.ini")); // the installed copy's settings
    // These initialisers may use sortie and chemin() because the base class is constructed before
    // the members of this one.
    QString page = sortie + QStringLiteral("/version.txt");
    QString archive = sortie + QStringLiteral("/majkrv.zip");

    // The order counts: the base prepares the workshop, then both trees are written, and only then
    // can they be published.
    void SetUp() override {
        Atelier::SetUp();
        arbreHabituel();
        arbreCleHabituel();
        // A fatal assertion inside a helper only leaves that helper. This wrapper is what stops
        // the caller as well, here and wherever a helper's failure would make the rest
        // meaningless.
        ASSERT_NO_FATAL_FAILURE(publication());
    }
    // A fresh publication, normal and DTE, and the installed copy's settings.
    void publication() {
        // Emptying the folder also removes the signatures and indexes a previous case altered. The
        // source trees are not rebuilt, however: a case that changes them must put them back
        // itself.
        QDir(sortie).removeRecursively();
        // Cases point these two at the DTE folder or at another publication, so they are set again
        // each time.
        page = sortie + QStringLiteral("/version.txt");
        archive = sortie + QStringLiteral("/majkrv.zip");
        const Resultat r = publier(kVersion, {QStringLiteral("--key"), cleSecrete});
        ASSERT_EQ(r.code, 0) << r.erreurs.toStdString();
        const Resultat rCle = publierCle(kVersion, {QStringLiteral("--key"), cleSecrete});
        ASSERT_EQ(rCle.code, 0) << rCle.erreurs.toStdString();
        // Comes back to the matching password and key, whatever settings the previous case wrote.
        // A case that wants other settings must therefore write them after its last call to
        // publication().
        copieAvec(kMotNormal, clePublique);
    }
    // The installed copy's MajKRV.ini: its normal password and its public key (none: empty).
    void copieAvec(const QByteArray& motNormal, const QByteArray& cle) {
        QByteArray texte = "[MotsDePasse]\r\nNormal=" + motNormal + "\r\nDTE=" + kMotDte + "\r\n";
        // Without a key the whole section is left out, rather than written with an empty value:
        // this is a copy that does not verify signatures.
        if (!cle.isEmpty())
            texte += "[Authenticite]\r\nClePublique=" + cle + "\r\n";
        ASSERT_TRUE(writeBytesFile(copie, texte));
    }
    Resultat controler(const QStringList& plus = {}) {
        // The settings given are the installed copy's, not the ones used to publish, so the two
        // can be made to disagree. The case's options come last, after the two positional
        // arguments.
        return lancer(
            QStringList{QStringLiteral("check"), page, archive, QStringLiteral("--ini"), copie} +
                plus,
            dossier.path());
    }
    // Numbers of the case's message (%1, %2...), when it is not the archive's size alone.
    QList<qint64> valeurs;

    // Korvane's folder published as it is, for a Korvane at the drive's root: its files land at
    // the root, beside the usual Korvane.
    void publierALaRacine() {
        const QString racine = chemin(QStringLiteral("racine"));
        // The target must be gone before the rename, which does not replace an existing folder.
        QDir(racine).removeRecursively();
        ASSERT_TRUE(QDir().rename(arbre + QStringLiteral("/Program Files/ORBA"), racine));
        QDir(sortie).removeRecursively();
        // The tool is told that Korvane is C:\orba.exe so that it agrees to publish a tree whose
        // orba.exe is at the top. The check is later run without that option, and so expects the
        // files in C:\Program Files\ORBA\.
        const Resultat r =
            lancer({QStringLiteral("publish"), racine, kVersion, sortie, QStringLiteral("--ini"),
                    reglages, QStringLiteral("--key"), cleSecrete, QStringLiteral("--korvane"),
                    QStringLiteral("C:\\orba.exe")},
                   dossier.path());
        ASSERT_EQ(r.code, 0) << r.erreurs.toStdString();
        // The folder goes back to its place because the next case publishes the usual tree again.
        ASSERT_TRUE(QDir().rename(racine, arbre + QStringLiteral("/Program Files/ORBA")));
    }
    // The key's tree published for the normal mode (as if for a Korvane in C:\ORBA), where the
    // test reads it: its files land on a key, its password is the normal mode's.
    void normaleCommeUneCle() {
        // A separate folder keeps the usual publication intact; page and archive follow it until
        // publication() resets them.
        const QString ailleurs = chemin(QStringLiteral("www-normale"));
        const Resultat r =
            lancer({QStringLiteral("publish"), arbreCle, kVersion, ailleurs,
                    QStringLiteral("--ini"), reglages, QStringLiteral("--key"), cleSecrete,
                    QStringLiteral("--korvane"), QStringLiteral("C:\\ORBA\\orba.exe")},
                   dossier.path());
        ASSERT_EQ(r.code, 0) << r.erreurs.toStdString();
        page = ailleurs + QStringLiteral("/version.txt");
        archive = ailleurs + QStringLiteral("/majkrv.zip");
    }
    // The index of an earlier publication (the same tree with another file, of that version)
    // left beside the new archive.
    void indexPerime(const QString& version = kVersion) {
        // Giving vide.ini some content makes this archive differ from the usual one, so that its
        // index cannot describe the archive published afterwards.
        fichier(QStringLiteral("Program Files/ORBA/vide.ini"), "[Korvane]\r\n");
        QDir(sortie).removeRecursively();
        const Resultat r = publier(version, {QStringLiteral("--key"), cleSecrete});
        ASSERT_EQ(r.code, 0) << r.erreurs.toStdString();
        // The index is kept outside the publication's folder, which publication() deletes.
        const QString ancien = chemin(QStringLiteral("ancien.index"));
        QFile::remove(ancien);
        ASSERT_TRUE(QFile::copy(archive + QStringLiteral(".index"), ancien));
        // Empties the file again before the second publication, so that the tree is back to its
        // usual state for this case and the following ones.
        fichier(QStringLiteral("Program Files/ORBA/vide.ini"), {});
        ASSERT_NO_FATAL_FAILURE(publication());
        // QFile::copy refuses to overwrite, so the fresh index has to be removed before the old
        // one takes its place.
        QFile::remove(archive + QStringLiteral(".index"));
        ASSERT_TRUE(QFile::copy(ancien, archive + QStringLiteral(".index")));
    }
    // Signs the archive as it now stands. A case that damages the archive calls it to get past the
    // signature check and reach the errors that come after it.
    void resigner(const QString& version = kVersion) {
        const Resultat r =
            lancer({QStringLiteral("sign"), archive, version, cleSecrete}, dossier.path());
        ASSERT_EQ(r.code, 0) << r.erreurs.toStdString();
    }
};

struct Cas {
    const char* cas;
    // Runs after the fresh publication and before the check. It receives the fixture because the
    // lambdas are written outside any test and have no access to its members otherwise.
    std::function<void(Controler&)> preparer;
    QStringList options;
    int code;
    // May hold %1 and %2, filled in by verifier() once the case is prepared, because the archive's
    // size is not known when the table is written.
    QString message; // in the output
};

void verifier(Controler& t, const Cas& k) {
    SCOPED_TRACE(k.cas);
    // publication() does not reset these, so the numbers of the previous case would otherwise end
    // up in this one's message.
    t.valeurs.clear();
    k.preparer(t);
    QString message = k.message;
    // Read after preparer, which may have changed the archive or pointed the fixture at another
    // one. A case whose message needs more than the size, or another number, fills valeurs itself.
    if (t.valeurs.isEmpty() && message.contains(QLatin1String("%1")))
        t.valeurs = {QFileInfo(t.archive).size()};
    // Each arg() replaces the lowest marker left, so the order of valeurs is that of %1, %2. With
    // {4000, 5000}, "fait %1 octets, sa signature en annonce %2" becomes "fait 4000 octets, sa
    // signature en annonce 5000".
    for (const qint64 v : t.valeurs)
        message = message.arg(v);
    const Resultat r = t.controler(k.options);
    EXPECT_EQ(r.code, k.code) << r.sortie.toStdString() << r.erreurs.toStdString();
    // Both streams are searched, so a row does not say which of them carries its message. A
    // failure prints the two.
    EXPECT_TRUE((r.sortie + r.erreurs).contains(message))
        << r.sortie.toStdString() << r.erreurs.toStdString();
}

// For the rows that check the publication just as it was made, where only the options differ.
const auto rien = [](Controler&) {};
// These two beginnings tell at which stage the check stopped, at the signature or at the
// decompression. Joined to the reason in one fragment, they make a right reason given at the wrong
// stage fail.
const QString kNonAuthentique = QStringLiteral("Refus : mise à jour non authentique. ");
const QString kDecompression = QStringLiteral("Refus : erreur de décompression : ");

// Status 0 means the update would be installed, with or without a warning; 1 covers the refusals,
// a copy already up to date, and a signed publication whose index is absent, stale or illegible.
// Several rows go in pairs, the same alteration with and without a key in the copy, because the
// key turns a warning into a failure. Messages that run over several lines also fix the order of
// those lines.
std::vector<Cas> lesCas() {
    const QString installe = QStringLiteral("--installed");
    return {
        {"an update, none installed",
         rien,
         {},
         0,
         QStringLiteral("Mise à jour authentique\nMise à jour : la version « 2 du 01/06/2024 » "
                        "s'installerait (")},
        {"an update over an older version",
         rien,
         {installe, QStringLiteral("1 du 01/03/2024")},
         0,
         QStringLiteral("s'installerait")},
        {"a USB key's mode",
         [](Controler& t) {
             // The key's publication lies in a DTE folder below the normal one, with its own page
             // and archive. Both must be redirected together, and the mode option chooses the
             // password that opens the archive.
             t.page = t.sortie + QStringLiteral("/DTE/version.txt");
             t.archive = t.sortie + QStringLiteral("/DTE/majkrv.zip");
         },
         {QStringLiteral("--mode"), QStringLiteral("DTE")},
         0,
         QStringLiteral("s'installerait")},
        {"unsigned, and no key",
         [](Controler& t) {
             // Both halves are needed: with the key still in the settings, a missing signature is
             // a refusal, as the row "no signature" shows.
             QFile::remove(t.archive + QStringLiteral(".sig"));
             t.copieAvec(kMotNormal, {});
         },
         {},
         0,
         QStringLiteral("Mise à jour non signée : son origine n'est pas vérifiée\nMise à jour : ")},
        {"up to date",
         rien,
         {installe, kVersion},
         1,
         QStringLiteral("Déjà à jour : la version installée est celle du site.")},
        {"the installed version is newer",
         rien,
         {installe, QStringLiteral("3 du 05/03/2025")},
         1,
         QStringLiteral("Refus : la version installée (3 du 05/03/2025) est plus récente")},
        {"a later release of the same day installed",
         rien,
         {installe, QStringLiteral("3 du 01/06/2024")},
         1,
         QStringLiteral("Refus : la version proposée (2 du 01/06/2024) est plus ancienne que la "
                        "version installée (3 du 01/06/2024) : une copie qui vérifie les "
                        "signatures la refuserait.")},
        {"no signature",
         [](Controler& t) { QFile::remove(t.archive + QStringLiteral(".sig")); },
         {},
         1,
         kNonAuthentique + QStringLiteral("Sa signature est absente du site de mise à jour.")},
        {"an illegible signature",
         [](Controler& t) {
             // What a server may send with its error page in place of the file: something is
             // there, but it is not a signature, which gives another reason than an absent one.
             ASSERT_TRUE(writeBytesFile(t.archive + QStringLiteral(".sig"), "<html>404</html>"));
         },
         {},
         1,
         kNonAuthentique + QStringLiteral("Sa signature est illisible.")},
        {"another maker's key",
         [](Controler& t) {
             // A second pair of keys is made, but the publication stays signed with the first.
             // Only the public key in the copy's settings changes.
             const Resultat r = lancer(
                 {QStringLiteral("keygen"), t.chemin(QStringLiteral("autre"))}, t.dossier.path());
             ASSERT_EQ(r.code, 0);
             // The key is read from a file, and trimmed() removes the line ending that would
             // otherwise add a blank line to the settings.
             t.copieAvec(kMotNormal,
                         readFileBytes(t.chemin(QStringLiteral("autre/majkrv.pub"))).trimmed());
         },
         {},
         1,
         kNonAuthentique + QStringLiteral("Elle n'a pas été signée avec la clé de ce programme.")},
        {"an illegible key",
         [](Controler& t) { t.copieAvec(kMotNormal, "pas une clé"); },
         {},
         1,
         kNonAuthentique + QStringLiteral("La clé de vérification de MajKRV.ini est illisible.")},
        {"a page that announces another version",
         [](Controler& t) { ASSERT_TRUE(writeBytesFile(t.page, "3 du 02/06/2024")); },
         {},
         1,
         kNonAuthentique + QStringLiteral("Sa signature est celle de la version 2 du 01/06/2024, "
                                          "et non de la version 3 du 02/06/2024 que le site "
                                          "annonce.")},
        {"other bytes than those signed",
         [](Controler& t) {
             // One byte added at the end is enough. The file is closed when the lambda returns, so
             // the byte is written before the check reads the archive.
             QFile f(t.archive);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("x");
         },
         {},
         1,
         kNonAuthentique + QStringLiteral("Sa signature ne correspond pas au fichier téléchargé.")},
        {"an archive cut on its way to the server",
         [](Controler& t) {
             QFile f(t.archive);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // The size is taken before the cut, since the message compares it with what remains.
             // For an archive of 5000 bytes, valeurs is {4000, 5000}.
             const qint64 taille = f.size();
             ASSERT_TRUE(f.resize(taille - 1000));
             t.valeurs = {taille - 1000, taille};
         },
         {},
         1,
         QStringLiteral("Sa signature ne correspond pas au fichier téléchargé. L'archive fait %1 "
                        "octets, sa signature en annonce %2 octets : elle a été coupée, ou "
                        "remplacée sans être signée de nouveau.")},
        {"an archive replaced by another of the same size",
         [](Controler& t) {
             QFile f(t.archive);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.seek(100));
             // peek() leaves the position at 100, so the write lands on the byte just read.
             // Flipping its lowest bit guarantees a different value, 0x50 becoming 0x51 for
             // instance, while the size stays the one signed.
             const char c = f.peek(1).at(0);
             f.write(QByteArray(1, char(c ^ 1)));
         },
         {},
         1,
         QStringLiteral("L'archive a la taille signée (")},
        {"another password",
         [](Controler& t) { t.copieAvec("autre", t.clePublique); },
         {},
         1,
         kDecompression + QStringLiteral("Le mot de passe du fichier zip est erroné. (le mot de "
                                         "passe d'aucun mode de ")},
        {"the normal archive for a USB key's mode",
         [](Controler& t) { t.normaleCommeUneCle(); },
         {QStringLiteral("--mode"), QStringLiteral("DTE")},
         1,
         kDecompression + QStringLiteral("Le mot de passe du fichier zip est erroné. (archive du "
                                         "mode normal ?)")},
        {"a USB key's archive for the installed copy",
         [](Controler& t) {
             // The check stays in normal mode. The --korvane option below places Korvane in
             // C:\ORBA, where the key's files would land, so that the password is what remains to
             // be refused.
             t.page = t.sortie + QStringLiteral("/DTE/version.txt");
             t.archive = t.sortie + QStringLiteral("/DTE/majkrv.zip");
         },
         {QStringLiteral("--korvane"), QStringLiteral("C:\\ORBA\\orba.exe")},
         1,
         kDecompression + QStringLiteral("Le mot de passe du fichier zip est erroné. (archive du "
                                         "mode DTE ?)")},
        {"a mode without a password",
         [](Controler& t) { t.normaleCommeUneCle(); },
         {QStringLiteral("--mode"), QStringLiteral("dte")},
         1,
         kDecompression + QStringLiteral("Le mot de passe du fichier zip est erroné. (archive du "
                                         "mode normal ?)")},
        {"where the files land",
         rien,
         {},
         0,
         QStringLiteral("Destination : C:\\, la racine du disque de Korvane (C:\\Program "
                        "Files\\ORBA\\orba.exe)\nFichiers installés : 4 fichiers, dont 4 dans "
                        "C:\\Program Files\\ORBA\\ :\n"
                        "  C:\\Program Files\\ORBA\\Aide\\résumé été.txt\n"
                        "  C:\\Program Files\\ORBA\\Données\\journal.dat\n"
                        "  C:\\Program Files\\ORBA\\orba.exe\n"
                        "  C:\\Program Files\\ORBA\\vide.ini\n")},
        {"where a key's files land",
         [](Controler& t) {
             // The same redirection as for the key's mode above, this time to read the list of
             // files, whose paths start at the key's root and carry no drive letter.
             t.page = t.sortie + QStringLiteral("/DTE/version.txt");
             t.archive = t.sortie + QStringLiteral("/DTE/majkrv.zip");
         },
         {QStringLiteral("--mode"), QStringLiteral("DTE")},
         0,
         QStringLiteral("Destination : la racine de la clé USB\nFichiers installés : 3 fichiers, "
                        "dont 3 dans \\ORBA\\ sur la clé USB :\n  \\ORBA\\Aide\\aide.txt\n")},
        {"Korvane installed elsewhere",
         rien,
         {QStringLiteral("--korvane"), QStringLiteral("D:\\Korvane\\orba.exe")},
         1,
         QStringLiteral("Fichiers installés : 4 fichiers, dont 0 dans D:\\Korvane\\ :\n"
                        "  D:\\Program Files\\ORBA\\Aide\\résumé été.txt\n")},
        {"Korvane installed elsewhere, refused",
         rien,
         {QStringLiteral("--korvane"), QStringLiteral("D:\\Korvane\\orba.exe")},
         1,
         QStringLiteral("Mise à jour authentique\nRefus : cette mise à jour ne contient aucun "
                        "fichier pour le dossier de Korvane, D:\\Korvane\\ : MajKRV la "
                        "refuserait.")},
        {"an installed copy's archive checked for a key",
         rien,
         {QStringLiteral("--mode"), QString()},
         1,
         QStringLiteral("Refus : cette mise à jour ne contient aucun fichier pour le dossier ORBA "
                        "de la clé, \\ORBA\\ sur la clé USB : MajKRV la refuserait.")},
        {"Korvane's own folder published as it is",
         [](Controler& t) { t.publierALaRacine(); },
         {},
         1,
         QStringLiteral("  C:\\vide.ini\nMise à jour authentique\nRefus : cette mise à jour ne "
                        "contient aucun fichier pour le dossier de Korvane, C:\\Program "
                        "Files\\ORBA\\ : MajKRV la refuserait.")},
        {"the ranges, from the files",
         rien,
         {},
         0,
         QStringLiteral("s'installerait (%1 octets téléchargés).\nMise à jour par plages : "
                        "possible (le serveur se vérifie avec les adresses de la publication)\n")},
        {"no index, with a key",
         [](Controler& t) { QFile::remove(t.archive + QStringLiteral(".index")); },
         {},
         1,
         QStringLiteral("s'installerait (%1 octets téléchargés).\nMise à jour par plages : "
                        "l'index majkrv.zip.index n'est pas publié\nÉchec : l'index publié")},
        {"the index of an earlier publication",
         [](Controler& t) { t.indexPerime(); },
         {},
         1,
         QStringLiteral("Mise à jour par plages : l'index ne correspond pas à l'archive : il "
                        "décrit une archive de ")},
        {"the index of an earlier version",
         [](Controler& t) { t.indexPerime(QStringLiteral("1 du 01/05/2024")); },
         {},
         1,
         QStringLiteral("Mise à jour par plages : l'index ne correspond pas à l'archive : il est "
                        "celui de la version « 1 du 01/05/2024 »\nÉchec")},
        {"an illegible index",
         [](Controler& t) {
             QByteArray texte = readFileBytes(t.archive + QStringLiteral(".index"));
             // One more space after the colon is enough to make the index illegible: its format is
             // read strictly, not leniently.
             texte.replace("entrees: ", "entrees:  ");
             ASSERT_TRUE(writeBytesFile(t.archive + QStringLiteral(".index"), texte));
         },
         {},
         1,
         QStringLiteral("Mise à jour par plages : l'index majkrv.zip.index est illisible\n")},
        {"no index, no key",
         [](Controler& t) {
             // Without a key in the copy, the missing index only earns a warning and the status
             // stays 0. The row "no index, with a key" has the same index removed and gets 1.
             QFile::remove(t.archive + QStringLiteral(".index"));
             t.copieAvec(kMotNormal, {});
         },
         {},
         0,
         QStringLiteral("Attention : aucun index (.index) n'est publié : les copies dont "
                        "MajKRV.ini a une clé téléchargeraient toute l'archive")},
        {"the index of an earlier publication, no key",
         [](Controler& t) {
             // This order is required: indexPerime() calls publication(), which writes the
             // settings with the key again. The other way round, the copy would have its key back
             // and the check would fail.
             t.indexPerime();
             t.copieAvec(kMotNormal, {});
         },
         {},
         0,
         QStringLiteral("Attention : l'index publié ne correspond pas à l'archive : ")},
        {"a signed publication and no key in the copy",
         [](Controler& t) { t.copieAvec(kMotNormal, {}); },
         {},
         0,
         QStringLiteral("Attention : la publication est signée (majkrv.zip.sig), mais ")},
        {"a damaged archive, signed as it is",
         [](Controler& t) {
             QFile f(t.archive);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // A zip ends with the record that locates its directory, so cutting the tail leaves
             // an archive that cannot be opened.
             ASSERT_TRUE(f.resize(f.size() - 30));
             // Closed first, so that the signature is computed on the shortened file.
             f.close();
             // Without a new signature the check would stop at the signature, as in the row of the
             // cut archive, and never report the corruption.
             t.resigner();
         },
         {},
         1,
         kDecompression + QStringLiteral("Le fichier zip est corrompu.")},
        {"an empty page",
         [](Controler& t) { ASSERT_TRUE(writeBytesFile(t.page, "\r\n")); },
         {},
         1,
         QStringLiteral("Refus : aucune version n'est publiée")},
        {"no page",
         [](Controler& t) { QFile::remove(t.page); },
         {},
         1,
         QStringLiteral("Refus : la page de version ne s'obtient pas : page ")},
        {"a page without a date",
         [](Controler& t) { ASSERT_TRUE(writeBytesFile(t.page, "Korvane 2")); },
         {installe, QStringLiteral("1 du 01/03/2024")},
         1,
         QStringLiteral("ne finit pas par une date")},
        {"a check that cannot go through",
         [](Controler& t) {
             // The page holds a sentence about a failed connection instead of a version. The check
             // must report it as a verification that could not be made, and not compare it as a
             // version.
             ASSERT_TRUE(writeBytesFile(t.page, "En essayant de joindre le site"));
         },
         {},
         1,
         QStringLiteral("Refus : vérification impossible : En essayant de joindre")},
        {"no archive",
         [](Controler& t) { QFile::remove(t.archive); },
         {},
         1,
         QStringLiteral("majkrv-signer : archive ")},
        {"no settings file",
         [](Controler& t) { QFile::remove(t.copie); },
         {},
         1,
         QStringLiteral("introuvable : la clé et les mots de passe y sont lus")},
    };
}

TEST_F(Controler, EachOutcomeWithTheUpdatersReason) {
    // A non-fatal failure in one row does not stop the loop, so one run shows all the rows that
    // fail this way.
    for (const Cas& k : lesCas()) {
        ASSERT_NO_FATAL_FAILURE(publication()); // each case on a publication of its own
        verifier(*this, k);
    }
}

TEST_F(Controler, TheBytesDownloadedAreTheArchives) {
    // No option and no --installed: the usual publication, which must be accepted before its byte
    // count means anything.
    const Resultat r = controler();
    ASSERT_EQ(r.code, 0) << r.sortie.toStdString() << r.erreurs.toStdString();
    EXPECT_TRUE(
        r.sortie.contains(QStringLiteral("(%1 octets téléchargés)").arg(QFileInfo(archive).size())))
        << r.sortie.toStdString();
}

// Through the program's transfer: the page, the archive and its signature fetched as an
// installed copy fetches them.
TEST_F(Controler, OverHttpAsAnInstalledCopyFetchesThem) {
    // The files are registered while page and archive are still local paths. They become addresses
    // further down, so these calls have to come first.
    testpeer::HttpServer serveur;
    serveur.serveFile(QStringLiteral("/krv/maj/version.txt"), page, "text/plain");
    serveur.serveFile(QStringLiteral("/krv/maj/fichiers/majkrv.zip"), archive);
    serveur.serveFile(QStringLiteral("/krv/maj/fichiers/majkrv.zip.sig"),
                      archive + QStringLiteral(".sig"), "text/plain");
    serveur.serveFile(QStringLiteral("/krv/maj/fichiers/majkrv.zip.index"),
                      archive + QStringLiteral(".index"), "text/plain");
    // The same archive under a path where neither signature nor index is registered, for the
    // second check.
    serveur.serveFile(QStringLiteral("/autre/majkrv.zip"), archive);
    // The requests must reach the local server directly, not a proxy set in the environment. Both
    // spellings are covered because names are case-sensitive on some platforms.
    const ScopedEnv sansProxy("http_proxy", std::nullopt);
    const ScopedEnv sansProxyMaj("HTTP_PROXY", std::nullopt);
    page = serveur.url(QStringLiteral("/krv/maj/version.txt"));
    archive = serveur.url(QStringLiteral("/krv/maj/fichiers/majkrv.zip"));
    const Resultat bonne = controler();
    EXPECT_EQ(bonne.code, 0) << bonne.sortie.toStdString() << bonne.erreurs.toStdString();
    // A successful status alone would not show where the signature came from; the server's record
    // of requests does.
    EXPECT_TRUE(serveur.requests().contains(QStringLiteral("/krv/maj/fichiers/majkrv.zip.sig")));

    // The archive elsewhere, without its signature beside it.
    archive = serveur.url(QStringLiteral("/autre/majkrv.zip"));
    // The page is still the good one and the archive arrives, so the signature is what fails. Over
    // HTTP the reason is a failed download, worded differently from the signature missing beside a
    // local archive.
    const Resultat sansSig = controler();
    EXPECT_EQ(sansSig.code, 1);
    EXPECT_TRUE(sansSig.sortie.contains(
        kNonAuthentique + QStringLiteral("Sa signature n'a pas pu être téléchargée : ")))
        << sansSig.sortie.toStdString();

    // Nothing is registered under this path, so the archive itself cannot be fetched, while the
    // page still can.
    archive = serveur.url(QStringLiteral("/absente/majkrv.zip"));
    const Resultat absente = controler();
    EXPECT_EQ(absente.code, 1);
    EXPECT_TRUE(absente.sortie.contains(QStringLiteral("Refus : le téléchargement de l'archive "
                                                       "échoue : ")))
        << absente.sortie.toStdString();

    // The archive's address is still the missing one from the previous step. The refusal names the
    // page all the same, which shows that the page is fetched first.
    page = serveur.url(QStringLiteral("/absente/version.txt"));
    const Resultat sansPage = controler();
    EXPECT_EQ(sansPage.code, 1);
    EXPECT_TRUE(sansPage.sortie.contains(QStringLiteral("Refus : la page de version ne s'obtient "
                                                        "pas : ")))
        << sansPage.sortie.toStdString();
}

} // namespace
