// majkrv-signer publish: what it writes is read back by other archivers and by the program's own
// code, the same tree twice gives the same bytes, and what cannot be published is refused before
// anything is written.
#include "outil.h"

#include "archive_zip.h"
#include "files.h"
#include "fixtures.h"
#include "index_archive.h"
#include "signature.h"
#include "test_env.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace outil;

namespace {

const QString kVersion = QStringLiteral("2 du 01/06/2024");
// $pw comes from avecMotDePasse(), $1 is the archive and $2 the folder to extract into; the quotes
// keep spaces and the password's raw bytes in one argument.
const QString kUnzip = QStringLiteral("unzip -q -P \"$pw\" \"$1\" -d \"$2\"");
// 7zz takes the values of -p and -o joined to the letter, and -y answers its questions so that it
// does not wait for input.
const QString k7zz = QStringLiteral("7zz x -y \"-p$pw\" \"-o$2\" \"$1\"");
// The same instant as Atelier::fichier() gives its files; the two must stay equal, as the entries'
// dates are compared with this one. Its seconds are even, which lets a DOS time, counted in steps
// of two seconds, hold it exactly.
const QDateTime kDate(QDate(2024, 5, 30), QTime(14, 15, 16), Qt::UTC);

// Every file and folder under a folder, by relative path: its bytes, or "/" for a folder.
std::map<QString, QByteArray> contenu(const QString& racine) {
    // A map is sorted by path, so two folders compare equal whatever order the disk lists them in.
    // A folder that does not exist gives an empty map.
    std::map<QString, QByteArray> r;
    // Without QDir::System, named pipes and dangling links are passed over; reading a pipe here
    // would block the test. A link to a folder is listed as a folder but not entered, as
    // FollowSymlinks is not asked for. Hidden names are included, so a leftover whose name starts
    // with a dot is seen.
    QDirIterator it(racine, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString chemin = it.next();
        r[QDir(racine).relativeFilePath(chemin)] =
            QFileInfo(chemin).isDir() ? QByteArray("/") : readFileBytes(chemin);
    }
    return r;
}

QStringList noms(const QString& dossier) {
    return QDir(dossier).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                   QDir::Name);
}

class Publier : public Atelier {
protected:
    // Every folder of the tree gets the fixed date too, once its files are in.
    void dater() { dater(arbre); }
    // Adding a file to a folder changes the folder's date, so this has to come after the last
    // fichier(). The root itself is not visited: it is not an entry of the archive.
    void dater(const QString& racine) {
        QDirIterator it(racine, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString d = it.next();
            // A set mode instead of whatever the umask left, since folder entries are later
            // compared with 040755.
            platform::files::setMode(d, 0755);
            // The first is the access time, the second the modification time. Dating a subfolder
            // does not touch its parent's date, so the order of the visit does not matter.
            const struct timespec t[2] = {{time_t(kDate.toSecsSinceEpoch()), 0},
                                          {time_t(kDate.toSecsSinceEpoch()), 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(d).constData(), t, 0), 0);
        }
    }
};

// Two publications share one output folder: the normal mode at its top, from arbre, and the DTE
// mode in its DTE subfolder, from arbreCle. Both are made before the archives are checked, so the
// second must also leave the first intact. Each is then read in three ways: extracted by unzip and
// 7zz, verified through its signature and index, and listed entry by entry.
TEST_F(Publier, EachModesArchiveOpensWithOtherArchiversAndTheProgram) {
    arbreHabituel();
    dater();
    arbreCleHabituel();
    dater(arbreCle);
    const QStringList avecCle{QStringLiteral("--key"), cleSecrete};
    const Resultat r = publier(kVersion, avecCle);
    ASSERT_EQ(r.code, 0) << r.erreurs.toStdString();
    const Resultat rCle = publierCle(kVersion, avecCle);
    ASSERT_EQ(rCle.code, 0) << rCle.erreurs.toStdString();
    EXPECT_EQ(noms(sortie),
              (QStringList{QStringLiteral("DTE"), QStringLiteral("majkrv.zip"),
                           QStringLiteral("majkrv.zip.index"), QStringLiteral("majkrv.zip.sig"),
                           QStringLiteral("version.txt")}))
        << "the temporary folder of the publication was left";

    // The expected names are UTF-8 bytes. A hexadecimal escape goes on as long as hexadecimal
    // digits follow, so the literal is cut after \xa9 when the next letter is an e, as in Données;
    // before a t or an l no cut is needed.
    const struct {
        const char* mode;
        QString dossier;
        QString arbre;
        QByteArray motDePasse;
        QByteArray autreMotDePasse;
        QList<QByteArray> ordre; // of the entries in the archive
    } cas[] = {
        {"normal",
         sortie,
         arbre,
         kMotNormal,
         kMotDte,
         {"Program Files/", "Program Files/ORBA/", "Program Files/ORBA/Aide/",
          "Program Files/ORBA/Aide/r\xc3\xa9sum\xc3\xa9 \xc3\xa9t\xc3\xa9.txt",
          "Program Files/ORBA/Donn\xc3\xa9"
          "es/",
          "Program Files/ORBA/Donn\xc3\xa9"
          "es/journal.dat",
          "Program Files/ORBA/Mod\xc3\xa8les/", "Program Files/ORBA/orba.exe",
          "Program Files/ORBA/vide.ini"}},
        {"DTE",
         sortie + QStringLiteral("/DTE"),
         arbreCle,
         kMotDte,
         kMotNormal,
         {"ORBA/", "ORBA/Aide/", "ORBA/Aide/aide.txt", "ORBA/VersionCl\xc3\xa9.txt",
          "ORBA/orba.exe"}},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.mode);
        // Folders are in the map too, so the empty folder Modèles has to come out of the archive
        // as well as the files.
        const std::map<QString, QByteArray> attendu = contenu(k.arbre);
        const QString archive = k.dossier + QStringLiteral("/majkrv.zip");
        EXPECT_EQ(readFileBytes(k.dossier + QStringLiteral("/version.txt")), kVersion.toUtf8());
        for (const auto& [outil, script] : {std::pair{"unzip", kUnzip}, std::pair{"7zz", k7zz}}) {
            const QString vers = chemin(QStringLiteral("%1-%2").arg(outil, k.mode));
            const Lance l = avecMotDePasse(script, k.motDePasse, dossier.path(), {archive, vers});
            EXPECT_EQ(l.code, 0) << outil << ": " << l.sortie.constData();
            EXPECT_EQ(contenu(vers), attendu) << outil;
        }
        // Another mode's password does not open it.
        EXPECT_NE(avecMotDePasse(kUnzip, k.autreMotDePasse, dossier.path(),
                                 {archive, chemin(QStringLiteral("refus-%1").arg(k.mode))})
                      .code,
                  0);

        // The signature and the index, as an installed copy reads them.
        const auto fichier = platform::files::ReadFile::open(archive);
        // LireSignature() is given the signature file and the key, not the archive: a valid state
        // vouches for what was signed, and FichierConforme() then compares the archive itself with
        // it. The state is asserted first, as the signed fields are read just after.
        const SignatureLue sig =
            LireSignature(readFileBytes(archive + QStringLiteral(".sig")), clePublique);
        ASSERT_EQ(sig.etat, Authenticite::Valide);
        EXPECT_EQ(sig.signee.version, kVersion);
        EXPECT_TRUE(FichierConforme(*fichier, sig.signee));
        const IndexLu index =
            LireIndex(readFileBytes(archive + QStringLiteral(".index")), clePublique);
        ASSERT_EQ(index.etat, Authenticite::Valide);
        // The index is computed again from the archive and must equal the published one.
        EXPECT_EQ(index.index, IndexerArchive(*fichier, kVersion, k.motDePasse));

        // In the byte order of the names, folders included, with the tree's dates and modes.
        const archive::Directory repertoire = archive::readDirectory(*fichier);
        ASSERT_EQ(repertoire.result, 0);
        QList<QByteArray> ordre;
        for (size_t n = 0; n < repertoire.entries.size(); ++n) {
            const archive::DirectoryEntry& e = repertoire.entries[n];
            const QByteArray stored = repertoire.storedName(n).toByteArray();
            const std::string name = repertoire.name(n).toString().toStdString();
            ordre << stored;
            EXPECT_EQ(e.modified, kDate.toSecsSinceEpoch()) << name;
            // 3 is Unix as the system that made the entry, which tells a reader that the high 16
            // bits of the attributes are a Unix mode: 040755 for a folder, 0100644 for a plain
            // file.
            EXPECT_EQ(e.system, 3) << name;
            EXPECT_EQ(e.externalAttributes >> 16, stored.endsWith('/') ? 040755u : 0100644u)
                << name;
        }
        // Bytes, not letters, decide: the capitals of Aide and VersionClé sort before orba.exe,
        // since V is 0x56 and o is 0x6f.
        EXPECT_EQ(ordre, k.ordre);
    }
}

// The whole output is compared, signature and index included, so nothing written may depend on the
// time of the run or on chance.
TEST_F(Publier, TheSameTreeTwiceGivesTheSameBytes) {
    arbreHabituel();
    dater();
    const QStringList avecCle{QStringLiteral("--key"), cleSecrete};
    ASSERT_EQ(publier(kVersion, avecCle).code, 0);
    const std::map<QString, QByteArray> premiere = contenu(sortie);
    QDir(sortie).removeRecursively();
    ASSERT_EQ(publier(kVersion, avecCle).code, 0);
    EXPECT_EQ(contenu(sortie), premiere);

    // Other bytes in one file: another archive, and another encryption header for that entry
    // alone (the same content keeps its own).
    fichier(QStringLiteral("Program Files/ORBA/vide.ini"), "[Korvane]\r\n");
    // Dated again, so that a folder's new date cannot be the reason why the archive changes.
    dater();
    ASSERT_EQ(publier(kVersion, avecCle).code, 0);
    const QByteArray avant = premiere.at(QStringLiteral("majkrv.zip"));
    const QByteArray apres = readFileBytes(sortie + QStringLiteral("/majkrv.zip"));
    EXPECT_NE(apres, avant);
    const auto index =
        LireIndex(readFileBytes(sortie + QStringLiteral("/majkrv.zip.index")), clePublique);
    ASSERT_EQ(index.etat, Authenticite::Valide);
    // The index of the new archive tells where orba.exe lies in it; those bytes must occur
    // somewhere in the old archive, at whatever offset. This needs the same encryption header both
    // times, as another one would change the encrypted bytes.
    for (const EntreeIndex& e : index.index.entrees) {
        if (e.nom == "Program Files/ORBA/orba.exe") {
            EXPECT_TRUE(avant.contains(apres.mid(qsizetype(e.position), qsizetype(e.longueur))))
                << "an unchanged file's bytes changed";
        }
    }
}

TEST_F(Publier, WithoutAKeyThereIsNoSignatureNorIndexAndItSaysSo) {
    arbreHabituel();
    ASSERT_EQ(publier(kVersion, {QStringLiteral("--key"), cleSecrete}).code, 0);
    ASSERT_TRUE(QFile::exists(sortie + QStringLiteral("/majkrv.zip.sig")));
    // The same day with a higher number counts as later, so the run is not refused for its
    // version.
    const Resultat r = publier(QStringLiteral("3 du 01/06/2024"));
    ASSERT_EQ(r.code, 0) << r.erreurs.toStdString();
    EXPECT_TRUE(r.sortie.contains(QStringLiteral("ni signature (.sig) ni index (.index)")))
        << r.sortie.toStdString();
    // The earlier signature and index describe another archive: they are gone.
    EXPECT_EQ(noms(sortie),
              (QStringList{QStringLiteral("majkrv.zip"), QStringLiteral("version.txt")}));
    EXPECT_EQ(readFileBytes(sortie + QStringLiteral("/version.txt")), "3 du 01/06/2024");
    EXPECT_EQ(avecMotDePasse(kUnzip, kMotNormal, dossier.path(),
                             {sortie + QStringLiteral("/majkrv.zip"), chemin(QStringLiteral("x"))})
                  .code,
              0);
}

// Each refusal: exit status 1, a French message on stderr, and the output as it was.
TEST_F(Publier, WhatCannotBePublishedIsRefusedBeforeAnythingIsWritten) {
    // A row is what to spoil and the message to expect. The loop below builds a valid tree and
    // publication, calls preparer, and then tries to publish with the row's version, options and
    // output, so a row has to break one thing alone for its message to be the right one.
    struct Cas {
        const char* cas;
        std::function<void(Publier&)> preparer; // after the usual tree and publication
        const char* version;                    // nullptr: a later version
        QStringList options;
        QString message;
        QString sortie = {}; // below the test's folder; empty: the usual output
    };
    // The tree replaced by these files.
    const auto arbreDe = [](const QStringList& noms) {
        // The list is captured by value: the parameter is gone when the loop runs the function.
        return [noms](Publier& t) {
            QDir(t.arbre).removeRecursively();
            for (const QString& nom : noms)
                t.fichier(nom, "x");
        };
    };
    const auto fichierEnPlus = [](const QString& nom) {
        return [nom](Publier& t) { t.fichier(QStringLiteral("Program Files/ORBA/") + nom, "x"); };
    };
    const auto rien = [](Publier&) {};
    const std::vector<Cas> cas = {
        {"a date that does not exist",
         rien,
         "3 du 31/02/2025",
         {},
         QStringLiteral("finit par une date qui n'existe pas : 31/02/2025")},
        {"no date", rien, "3", {}, QStringLiteral("JJ/MM/AAAA")},
        {"empty version", rien, "", {}, QStringLiteral("est vide")},
        {"a blank after", rien, "3 du 01/07/2025 ", {}, QStringLiteral("finit par un blanc")},
        {"read otherwise on a page",
         rien,
         "<title>3</title> du 01/07/2025",
         {},
         QStringLiteral("ne se lit pas telle quelle")},
        {"trailing dot",
         fichierEnPlus(QStringLiteral("lisez-moi.")),
         nullptr,
         {},
         QStringLiteral("finit par un point ou un blanc")},
        {"trailing blank",
         fichierEnPlus(QStringLiteral("lisez-moi ")),
         nullptr,
         {},
         QStringLiteral("finit par un point ou un blanc")},
        {"a device",
         fichierEnPlus(QStringLiteral("CON")),
         nullptr,
         {},
         QStringLiteral("nom réservé d'un périphérique de Windows (CON)")},
        {"a device with an extension",
         fichierEnPlus(QStringLiteral("nul.txt")),
         nullptr,
         {},
         QStringLiteral("(NUL)")},
        {"a port",
         fichierEnPlus(QStringLiteral("com1.log")),
         nullptr,
         {},
         QStringLiteral("(COM1)")},
        {"a printer port",
         fichierEnPlus(QStringLiteral("Lpt9")),
         nullptr,
         {},
         QStringLiteral("(LPT9)")},
        {"a folder of a device's name",
         [](Publier& t) { t.fichier(QStringLiteral("Program Files/ORBA/aux/x.txt"), "x"); },
         nullptr,
         {},
         QStringLiteral("(AUX)")},
        {"a colon", fichierEnPlus(QStringLiteral("a:b")), nullptr, {}, QStringLiteral("« : »")},
        {"a star", fichierEnPlus(QStringLiteral("a*b")), nullptr, {}, QStringLiteral("« * »")},
        {"a question mark",
         fichierEnPlus(QStringLiteral("a?")),
         nullptr,
         {},
         QStringLiteral("« ? »")},
        {"a quote", fichierEnPlus(QStringLiteral("a\"b")), nullptr, {}, QStringLiteral("« \" »")},
        {"less than", fichierEnPlus(QStringLiteral("a<b")), nullptr, {}, QStringLiteral("« < »")},
        {"greater than",
         fichierEnPlus(QStringLiteral("a>b")),
         nullptr,
         {},
         QStringLiteral("« > »")},
        {"a bar", fichierEnPlus(QStringLiteral("a|b")), nullptr, {}, QStringLiteral("« | »")},
        {"a backslash",
         fichierEnPlus(QStringLiteral("a\\b")),
         nullptr,
         {},
         QStringLiteral("« \\ »")},
        {"a control character",
         fichierEnPlus(QStringLiteral("a\tb")),
         nullptr,
         {},
         QStringLiteral("caractère de contrôle")},
        {"two names for Windows",
         [](Publier& t) {
             // Two files on the test's disk, but one name on Windows, where letter case does not
             // count: one of them would overwrite the other when extracted.
             t.fichier(QStringLiteral("Program Files/ORBA/Lisez.txt"), "1");
             t.fichier(QStringLiteral("Program Files/ORBA/lisez.TXT"), "2");
         },
         nullptr,
         {},
         QStringLiteral("sont un seul nom pour Windows")},
        {"a link to a file",
         [](Publier& t) {
             // The target is relative to the link's own folder, so this link leads to the real
             // orba.exe: even a link that works is refused.
             ASSERT_TRUE(QFile::link(QStringLiteral("orba.exe"),
                                     t.arbre + QStringLiteral("/Program Files/ORBA/lien.exe")));
         },
         nullptr,
         {},
         QStringLiteral("est un lien")},
        {"a link to a folder",
         [](Publier& t) {
             ASSERT_TRUE(QFile::link(QStringLiteral("/etc"),
                                     t.arbre + QStringLiteral("/Program Files/etc")));
         },
         nullptr,
         {},
         QStringLiteral("est un lien")},
        {"a dangling link",
         [](Publier& t) {
             ASSERT_TRUE(QFile::link(QStringLiteral("absent"),
                                     t.arbre + QStringLiteral("/Program Files/ORBA/absent")));
         },
         nullptr,
         {},
         QStringLiteral("est un lien")},
        {"a named pipe",
         [](Publier& t) {
             // Reading a pipe that has no writer blocks, and lancer() waits without limit, so a
             // program that opened this one would hang the test rather than fail it.
             ASSERT_EQ(
                 ::mkfifo(QFile::encodeName(t.arbre + QStringLiteral("/Program Files/f")), 0644),
                 0);
         },
         nullptr,
         {},
         QStringLiteral("n'est ni un fichier ni un dossier")},
        {"a tree of folders only",
         [](Publier& t) {
             QDir(t.arbre).removeRecursively();
             // The folders are the expected ones, so the lack of files is the one thing wrong.
             QDir().mkpath(t.arbre + QStringLiteral("/Program Files/ORBA"));
         },
         nullptr,
         {},
         QStringLiteral("ne contient aucun fichier")},
        {"no tree",
         [](Publier& t) { QDir(t.arbre).removeRecursively(); },
         nullptr,
         {},
         QStringLiteral("n'est pas un dossier")},
        {"an older date than the publication",
         rien,
         "9 du 31/05/2024",
         {},
         QStringLiteral("publie déjà la version « 2 du 01/06/2024 », plus récente que « 9 du "
                        "31/05/2024 »")},
        {"an older release of the same day",
         rien,
         "1 du 01/06/2024",
         {},
         QStringLiteral("plus récente que « 1 du 01/06/2024 »")},
        {"an older version than a mode's publication",
         [](Publier& t) {
             // The attempt, 3 du 01/07/2024, is later than the normal publication, 2 du
             // 01/06/2024, but earlier than this planted 5 du 01/01/2025: the refusal can come
             // from the DTE folder's version alone.
             ASSERT_TRUE(
                 writeBytesFile(t.sortie + QStringLiteral("/DTE/version.txt"), "5 du 01/01/2025"));
             // The tree takes a USB key's shape, otherwise the misplaced files could be what is
             // refused.
             QDir(t.arbre).removeRecursively();
             t.fichier(QStringLiteral("ORBA/orba.exe"), "x");
         },
         "3 du 01/07/2024",
         {QStringLiteral("--mode"), QStringLiteral("DTE")},
         QStringLiteral("DTE publie déjà la version « 5 du 01/01/2025 »")},
        {"a mode in other letters",
         rien,
         nullptr,
         {QStringLiteral("--mode"), QStringLiteral("dte")},
         QStringLiteral("mode « dte » inconnu")},
        {"no settings file",
         [](Publier& t) { QFile::remove(t.reglages); },
         nullptr,
         {},
         QStringLiteral("introuvable : les mots de passe des archives y sont lus")},
        {"a public key for a secret one",
         rien,
         nullptr,
         {QStringLiteral("--key"), QStringLiteral("cles/majkrv.pub")},
         QStringLiteral("n'est pas une clé secrète de majkrv-signer")},
        {"no secret key",
         rien,
         nullptr,
         {QStringLiteral("--key"), QStringLiteral("cles/absente.key")},
         QStringLiteral("introuvable")},
        {"Korvane's own folder published as it is",
         arbreDe({QStringLiteral("orba.exe"), QStringLiteral("Aide/aide.chm")}),
         nullptr,
         {},
         QStringLiteral("n'irait dans le dossier de Korvane, C:\\Program Files\\ORBA\\ (mode "
                        "normal) : MajKRV extrait l'archive à C:\\, la racine du disque de Korvane "
                        "(C:\\Program Files\\ORBA\\orba.exe), et refuserait cette mise à jour.\n"
                        "  Arbre trouvé, où iraient ses fichiers :\n"
                        "    C:\\Aide\\aide.chm\n    C:\\orba.exe\n"
                        "  Arbre attendu :\n")},
        {"what the tree should hold",
         arbreDe({QStringLiteral("orba.exe")}),
         nullptr,
         {},
         QStringLiteral("/arbre/Program Files/ORBA/orba.exe\n")},
        {"an installed copy's tree for a USB key's mode",
         rien,
         nullptr,
         {QStringLiteral("--mode"), QStringLiteral("DTE")},
         QStringLiteral("n'irait dans le dossier ORBA de la clé USB (mode DTE) : MajKRV extrait "
                        "l'archive à la racine de la clé USB, et refuserait cette mise à jour.\n"
                        "  Arbre trouvé, où iraient ses fichiers :\n"
                        "    \\Program Files\\ORBA\\Aide\\résumé été.txt\n")},
        {"what a key's tree should hold",
         rien,
         nullptr,
         {QStringLiteral("--mode"), QStringLiteral("DTE")},
         QStringLiteral("  Arbre attendu :\n    %1/ORBA/Aide/résumé été.txt\n")},
        {"a key's tree for the installed copy",
         arbreDe({QStringLiteral("ORBA/orba.exe")}),
         nullptr,
         {},
         QStringLiteral("    C:\\ORBA\\orba.exe\n  Arbre attendu :\n    %1/Program "
                        "Files/ORBA/orba.exe\n")},
        {"Korvane installed elsewhere",
         rien,
         nullptr,
         {QStringLiteral("--korvane"), QStringLiteral("D:\\Korvane\\orba.exe")},
         QStringLiteral("dans le dossier de Korvane, D:\\Korvane\\ (mode normal)")},
        {"--korvane that is no full path",
         rien,
         nullptr,
         {QStringLiteral("--korvane"), QStringLiteral("orba.exe")},
         QStringLiteral("--korvane orba.exe n'est pas le chemin complet d'un exécutable")},
        {"--korvane of a folder",
         rien,
         nullptr,
         {QStringLiteral("--korvane"), QStringLiteral("C:\\Program Files\\ORBA\\")},
         QStringLiteral("est un dossier")},
        {"--korvane for a USB key's mode alone",
         rien,
         nullptr,
         {QStringLiteral("--korvane"), QStringLiteral("E:\\ORBA\\orba.exe"),
          QStringLiteral("--mode"), QStringLiteral("DTE")},
         QStringLiteral("--korvane ne sert qu'au mode normal")},
        {"a name that is not UTF-8",
         [](Publier& t) {
             // 0xe9 is é in Windows-1252 but not a whole character in UTF-8. The name is put
             // together as bytes and created with open(), as a QString would not carry that byte
             // through unchanged.
             const QByteArray nom =
                 QFile::encodeName(t.arbre + QStringLiteral("/Program Files/ORBA/")) +
                 "r\xe9sum\xe9.txt";
             const int fd = ::open(nom.constData(), O_CREAT | O_WRONLY, 0644);
             ASSERT_GE(fd, 0);
             ::close(fd);
         },
         nullptr,
         {},
         QStringLiteral("le nom r\\xE9sum\\xE9.txt de ") +
             QStringLiteral("%1/Program Files/ORBA n'est pas de l'UTF-8")},
        {"the output inside the tree",
         rien,
         nullptr,
         {},
         QStringLiteral("/arbre/Program Files/ORBA/publication est dans l'arbre "),
         QStringLiteral("arbre/Program Files/ORBA/publication")},
        {"the tree as the output",
         rien,
         nullptr,
         {},
         QStringLiteral("(c'est l'arbre lui-même)"),
         QStringLiteral("arbre")},
        {"the output inside the tree through another path",
         rien,
         nullptr,
         {},
         QStringLiteral("est dans l'arbre"),
         QStringLiteral("arbre/Program Files/../Program Files/ORBA/./www")},
    };
    // Each turn starts again from nothing, as a row may have removed the tree or the settings or
    // planted a version.
    for (const Cas& k : cas) {
        SCOPED_TRACE(k.cas);
        Publier& t = *this;
        // Every name, those that are not UTF-8 included.
        std::filesystem::remove_all(QFile::encodeName(arbre).toStdString());
        QDir(sortie).removeRecursively();
        ASSERT_TRUE(writeCp1252File(reglages, QStringLiteral("[MotsDePasse]\nNormal=Pub€lié\n")));
        arbreHabituel();
        // This publication, 2 du 01/06/2024, is what older versions are measured against, and what
        // has to survive the refusal.
        ASSERT_EQ(publier(kVersion).code, 0);
        k.preparer(t);
        // Both pictures are taken after preparer, so its own changes do not count as the
        // program's.
        const std::map<QString, QByteArray> avant = contenu(sortie);
        const std::map<QString, QByteArray> arbreAvant = contenu(arbre);
        // A month later than the usual publication, so the version is not what is refused in rows
        // that name none.
        const QString version = QString::fromUtf8(k.version ? k.version : "3 du 01/07/2024");
        const Resultat r =
            k.sortie.isEmpty()
                ? publier(version, k.options)
                : lancer(QStringList{QStringLiteral("publish"), arbre, version, chemin(k.sortie),
                                     QStringLiteral("--ini"), reglages} +
                             k.options,
                         dossier.path());
        EXPECT_EQ(r.code, 1);
        // arg() is called only where there is a %1 to fill, as Qt prints a warning otherwise.
        const QString message = k.message.contains(QLatin1String("%1"))
                                    ? k.message.arg(QDir::toNativeSeparators(arbre))
                                    : k.message;
        EXPECT_TRUE(r.erreurs.startsWith(QStringLiteral("majkrv-signer : ")) &&
                    r.erreurs.contains(message))
            << r.erreurs.toStdString();
        EXPECT_EQ(r.sortie, QString());
        EXPECT_EQ(contenu(sortie), avant) << "the output changed";
        // For the rows whose output lies in the tree, the check of the usual output would show
        // nothing; this one does.
        EXPECT_EQ(contenu(arbre), arbreAvant) << "something was written into the tree";
    }
}

// Counts said as French says them: one file, one folder.
TEST_F(Publier, OneFileIsSaidInTheSingular) {
    // The program lies one folder higher than usual, so --korvane has to name that place or the
    // tree would be refused as misplaced. The root does not count as a folder, which leaves
    // Program Files as the one.
    fichier(QStringLiteral("Program Files/orba.exe"), "Korvane");
    const Resultat r = publier(kVersion, {QStringLiteral("--korvane"),
                                          QStringLiteral("C:\\Program Files\\orba.exe")});
    ASSERT_EQ(r.code, 0) << r.erreurs.toStdString();
    EXPECT_TRUE(r.sortie.contains(QStringLiteral("Version « 2 du 01/06/2024 » : 1 fichier et 1 "
                                                 "dossier publiés.")))
        << r.sortie.toStdString();
}

// The same version again, or a later one, replaces the publication (an older one is refused
// above).
TEST_F(Publier, TheSameOrALaterVersionReplacesThePublication) {
    arbreHabituel();
    // Each version is published over the one before. The last step shows that the date is compared
    // before the number: 1 du 02/06/2024 replaces 3 du 01/06/2024.
    for (const QString& version : {kVersion, kVersion, QStringLiteral("3 du 01/06/2024"),
                                   QStringLiteral("1 du 02/06/2024")}) {
        const Resultat r = publier(version);
        EXPECT_EQ(r.code, 0) << version.toStdString() << ": " << r.erreurs.toStdString();
        EXPECT_EQ(readFileBytes(sortie + QStringLiteral("/version.txt")), version.toUtf8());
    }
}

// More entries than the end record counts: the ZIP64 end records, read alike by Info-ZIP and by
// the program, and the index of every entry.
TEST_F(Publier, MoreEntriesThanTheEndRecordHoldsAreCountedByZip64Records) {
    // 66 folders of 1000 files are 66,000 files, more than the 65,535 that a 16-bit count can
    // hold.
    constexpr int kDossiers = 66;
    constexpr int kParDossier = 1000;
    for (int d = 0; d < kDossiers; ++d) {
        const QString dossierHote = arbre + QStringLiteral("/Program Files/ORBA/d%1").arg(d);
        ASSERT_TRUE(QDir().mkpath(dossierHote));
        for (int f = 0; f < kParDossier; ++f) {
            // Written directly, without the fixed date, which nothing here compares; contents
            // differ from file to file, such as fichier 2005 for d = 2 and f = 5.
            QFile fichier(dossierHote + QStringLiteral("/f%1.txt").arg(f));
            ASSERT_TRUE(fichier.open(QIODevice::WriteOnly));
            fichier.write("fichier " + QByteArray::number(d * kParDossier + f));
        }
    }
    const Resultat r = publier(kVersion, {QStringLiteral("--key"), cleSecrete});
    ASSERT_EQ(r.code, 0) << r.erreurs.toStdString();
    // 68 folders: the 66 made here, Program Files and ORBA.
    EXPECT_TRUE(r.sortie.contains(QStringLiteral("66000 fichiers et 68 dossiers publiés.")))
        << r.sortie.toStdString();

    const QString archive = sortie + QStringLiteral("/majkrv.zip");
    // The archive ends with the ZIP64 end record of 56 bytes, its locator of 20 and the plain end
    // record of 22 without a comment, 98 bytes in all, so they start at 0, 56 and 76 in this
    // slice.
    const QByteArray fin = readFileBytes(archive).right(22 + 20 + 56);
    EXPECT_EQ(fin.left(4), QByteArray("PK\x06\x06")) << "the ZIP64 end record";
    EXPECT_EQ(fin.mid(56, 4), QByteArray("PK\x06\x07")) << "its locator";
    EXPECT_EQ(fin.mid(76, 4), QByteArray("PK\x05\x06"));
    // Two 16-bit counts stand at offset 8 of the end record, the entries on this disk and the
    // entries in total; 0xffff in both sends the reader to the ZIP64 record.
    EXPECT_EQ(fin.mid(76 + 8, 4), QByteArray("\xff\xff\xff\xff", 4)) << "the count, too large";

    // -t decrypts and checks the entries without writing 66,000 files.
    const Lance l = avecMotDePasse(QStringLiteral("unzip -tq -P \"$pw\" \"$1\""), kMotNormal,
                                   dossier.path(), {archive});
    EXPECT_EQ(l.code, 0) << l.sortie.constData();
    const auto fichier = platform::files::ReadFile::open(archive);
    const archive::Listing liste = archive::readListing(*fichier);
    EXPECT_EQ(liste.result, 0);
    // 66,000 + 66 + 2 = 68,068, as folders are entries too.
    EXPECT_EQ(liste.entries.size(), size_t(kDossiers * kParDossier + kDossiers + 2));
    const IndexLu index = LireIndex(readFileBytes(archive + QStringLiteral(".index")), clePublique);
    ASSERT_EQ(index.etat, Authenticite::Valide);
    EXPECT_EQ(index.index.entrees.size(), liste.entries.size());
    // The index and the archive's own listing must agree on where the central directory starts.
    EXPECT_EQ(index.index.positionRepertoire, liste.directoryOffset);
}

} // namespace
