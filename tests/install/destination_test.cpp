// An update none of whose files land in Korvane's folder is refused before anything changes:
// the rule as a table, and whole updates of archives laid out from the wrong folder.
#include "atterrissage.h"
#include "editeur.h"
#include "ini.h"
#include "installation_fixture.h"
#include "korvane.h"
#include "telecharger_maj.h"

#include <QFileInfo>

using fixtures::readFile;
using fixtures::snapshot;

namespace {

// Three layers are checked in turn: finding Korvane's folder, deciding whether one path lands in
// it, then counting over a whole update. Folders are written relative to the drive's root, with
// forward slashes and no drive letter.
TEST(Atterrissage, KorvanesFolderAndWhatLandsInIt) {
    // For "C:\..\..\ORBA\bin\..\orba.exe", the two leading ".." have nothing above the root to
    // climb to and are dropped, "bin" is cancelled by the ".." after it, and "ORBA" remains. In
    // key mode the path is ignored and the folder is ORBA.
    const struct {
        const char* cas;
        bool modeCle;
        const char* CheminKRV;
        const char* dossier;
    } dossiers[] = {
        {"the usual installation", false, "C:\\Program Files\\ORBA\\orba.exe",
         "Program Files/ORBA"},
        {"at the drive's root", false, "C:\\orba.exe", ""},
        {"slashes", false, "D:/Korvane/orba.exe", "Korvane"},
        {"dots and blanks as Windows drops them", false, "C:\\Program Files\\.\\ORBA. \\orba.exe",
         "Program Files/ORBA"},
        {"a parent that stops at the root", false, "C:\\..\\..\\ORBA\\bin\\..\\orba.exe", "ORBA"},
        {"a USB key, whatever CheminKRV says", true, "C:\\Program Files\\ORBA\\orba.exe", "ORBA"},
    };
    for (const auto& d : dossiers) {
        SCOPED_TRACE(d.cas);
        EXPECT_EQ(DossierDeKorvane(d.modeCle, QString::fromUtf8(d.CheminKRV)),
                  QString::fromUtf8(d.dossier));
    }

    // Paths are compared without regard to case and by whole folder names, so "ORBA2" does not
    // match "ORBA" although it starts the same way. The folder must also be a prefix from the
    // root: "Program Files/ORBA/orba.exe" is not in "ORBA".
    const struct {
        const char* chemin;
        const char* dossier;
        bool arrive;
    } chemins[] = {
        {"Program Files/ORBA/orba.exe", "Program Files/ORBA", true},
        {"Program Files/ORBA/Aide/aide.chm", "Program Files/ORBA", true},
        {"program files/orba/ORBA.EXE", "Program Files/ORBA", true},
        {"orba.exe", "Program Files/ORBA", false},
        {"Program Files/ORBA", "Program Files/ORBA", false}, // a file of the folder's name
        {"Program Files/ORBA2/orba.exe", "Program Files/ORBA", false},
        {"Program Files/orba.exe", "Program Files/ORBA", false},
        {"ORBA/orba.exe", "Program Files/ORBA", false},
        {"Program Files/ORBA/orba.exe", "ORBA", false},
        {"ORBA/VersionClé.txt", "ORBA", true},
        {"anything.txt", "", true},
    };
    for (const auto& c : chemins) {
        SCOPED_TRACE(c.chemin);
        EXPECT_EQ(ArriveDans(QString::fromUtf8(c.chemin), QString::fromUtf8(c.dossier)), c.arrive);
    }

    // Eight files outside come first and Korvane's own comes ninth, so a single late match must
    // still make the update acceptable. The counts cover all nine files, while the list kept by
    // premiers() stops at kPremiers.
    Atterrissage a(QStringLiteral("Program Files/ORBA"));
    for (int i = 0; i < 8; ++i)
        a.fichier(QStringLiteral("Aide/page%1.htm").arg(i));
    a.fichier(QStringLiteral("Program Files/ORBA/orba.exe"));
    EXPECT_EQ(a.fichiers(), 9u);
    EXPECT_EQ(a.chezKorvane(), 1u);
    EXPECT_TRUE(a.atteintKorvane());
    EXPECT_EQ(a.premiers().size(), Atterrissage::kPremiers);
    EXPECT_EQ(a.premiersAilleurs().first(), QStringLiteral("Aide/page0.htm"));
    EXPECT_FALSE(Atterrissage(QStringLiteral("ORBA")).atteintKorvane()) << "no file at all";
}

const QString kNonEffectuee = QStringLiteral("Attention ! Mise à jour non effectuée");

class Destination : public Installation {
protected:
    // What is installed before the update, on C: and on the key.
    std::map<QString, QByteArray> avant;

    // Korvane's own folder published as it is: its files would land at the drive's root.
    QString dossierDeKorvanePublie(const std::optional<QByteArray>& motDePasse) {
        // None of the three paths starts with "Program Files/ORBA/", so for a copy installed there
        // the count in Korvane's folder is 0 out of 3, the figure quoted in the message.
        return archive({{QStringLiteral("orba.exe"), "nouvel exe"},
                        {QStringLiteral("lisez-moi.txt"), "nouveau texte"},
                        {QStringLiteral("Aide/aide.chm"), "aide"}},
                       motDePasse, dateNouvelle);
    }
    // To be called after TelechargerMAJ has returned. A failed ASSERT in here only leaves this
    // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void refusee(const QString& texte) {
        // Exactly one box means that the user was asked nothing before the refusal; it also
        // guarantees that last() has a box to return.
        ASSERT_EQ(robot.count(), 1) << lignes().join(u'|').toStdString();
        EXPECT_EQ(robot.last().title, kNonEffectuee);
        EXPECT_EQ(robot.last().text, texte);
        EXPECT_TRUE(lignes().contains(QStringLiteral("Aucun fichier pour le dossier de Korvane !")))
            << lignes().join(u'|').toStdString();
        EXPECT_EQ(run.EchecMaj, -1);
        EXPECT_TRUE(restesTemporaires().isEmpty()) << "the download is deleted";
        EXPECT_EQ(recorded().endReasons.size(), 1);
    }
};

// The example named is not the first file given to archive() but the first by character order:
// "Aide" comes before "lisez-moi.txt" and "orba.exe". Changing the archive's files can therefore
// change this text.
const QString kAuMauvaisEndroit = QStringLiteral(
    "Cette mise à jour ne contient aucun fichier pour le dossier de Korvane (C:\\Program "
    "Files\\ORBA\\) : ses 3 fichiers iraient ailleurs, comme C:\\Aide\\aide.chm.\r\n"
    "Votre version n'a pas été modifiée.\r\n\r\n"
    "Signalez-le à l'éditeur de Korvane : cette mise à jour est mal publiée.");

TEST_F(Destination, KorvanesFolderPublishedAsItIsChangesNothing) {
    installerKorvane();
    publier(dossierDeKorvanePublie(kMotNormal));
    normal(adresse());
    // Taken once the installation and settings are in place, so that any difference found later
    // comes from the update itself.
    const auto avant = snapshot(lecteur.root());
    std::optional<GardeKorvane> garde(std::in_place, QStringLiteral("Korvane"), CheminKRV);

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), &*garde);

    ASSERT_NO_FATAL_FAILURE(refusee(kAuMauvaisEndroit));
    EXPECT_EQ(snapshot(lecteur.root()), avant) << "nothing written at the root, no backup made";
    EXPECT_FALSE(QFileInfo::exists(surC(QStringLiteral("orba.exe"))));
    EXPECT_FALSE(lignes().contains(QStringLiteral("Sauvegarde de l'ancienne version")));
    // An ASSERT, because the next line reads the first entry and must not run on an empty list.
    ASSERT_EQ(recorded().started.size(), 1) << "Korvane started again as it was";
    EXPECT_EQ(recorded().started[0].style, platform::WindowStyle::MinimizedFocus);
}

// Signed, its files staged while the gate checks it: refused all the same before the commit.
TEST_F(Destination, ASignedUpdateIsRefusedBeforeItsStagedFilesMove) {
    installerKorvane();
    Editeur cles;
    // The public key has to be in the settings before the update runs, since the signature served
    // below is made with the same pair.
    writeCp1252File(programme.file(QStringLiteral("MajKRV.ini")),
                    QStringLiteral("[Authenticite]\nClePublique=") +
                        QString::fromLatin1(cles.publique) + u'\n');
    const QString zip = dossierDeKorvanePublie(kMotNormal);
    publier(zip);
    // The signature covers both the archive's bytes and the version text, so that text must be the
    // one given to TelechargerMAJ. It is served at the update's address with ".sig" added, which
    // is why the address is spelled out below.
    serveur.serve(QStringLiteral("/maj.php.sig"),
                  cles.signer(readFile(zip), QStringLiteral("2 du 01/02/2006")));
    normal(adresse(QStringLiteral("/maj.php")));
    const auto avant = snapshot(lecteur.root());

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);

    ASSERT_NO_FATAL_FAILURE(refusee(kAuMauvaisEndroit));
    // Shows that the signature was accepted, so the refusal comes from where the files would land
    // and not from a failed check.
    EXPECT_TRUE(lignes().contains(QStringLiteral("Mise à jour authentique")))
        << lignes().join(u'|').toStdString();
    EXPECT_EQ(snapshot(lecteur.root()), avant);
    EXPECT_EQ(fixtures::stagingFolders(lecteur.root()), QStringList{});
    EXPECT_EQ(platform::ini::readString(programme.file(QStringLiteral("vz.ini")),
                                        QStringLiteral("Authenticite"),
                                        QStringLiteral("DerniereVersionSignee")),
              QString())
        << "a refused update is not noted as installed";
}

// A tree laid out for the installed copy, published for a key's mode: it would land in
// E:\Program Files\ORBA while the key's version file claimed the new version.
TEST_F(Destination, AnInstalledCopysTreeOnAUsbKeyLeavesTheKeyAsItWas) {
    // On a key the folder is "ORBA" at the root, so paths under "Program Files/ORBA" count as
    // outside. The escape \xE9 ends by itself because the "U" after it is not a hexadecimal digit.
    publier(archive({{QStringLiteral("Program Files/ORBA/orba.exe"), "nouvel exe"},
                     {QString::fromUtf8("Program Files/ORBA/VersionClé.txt"),
                      "[Version]\r\nCl\xE9USB=4 du 01/01/2010\r\n"}},
                    kMotDTE, dateNouvelle));
    usb(QStringLiteral("DTE"), adresse());
    // The snapshot is of the key, not of the drive, because the key is what this update would
    // write to.
    const auto avant = snapshot(cle);

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("4 du 01/01/2010"), nullptr);

    // The wording follows the mode: the key and its folder are named instead of the installed
    // path. "VersionClé.txt" is the example because "V" sorts before the "o" of "orba.exe".
    ASSERT_NO_FATAL_FAILURE(refusee(QStringLiteral(
        "Cette mise à jour ne contient aucun fichier pour le dossier ORBA de votre clé "
        "(E:\\ORBA\\) : ses 2 fichiers iraient ailleurs, comme E:\\Program "
        "Files\\ORBA\\VersionClé.txt.\r\nVotre clé n'a pas été modifiée.\r\n\r\n"
        "Signalez-le à l'éditeur de Korvane : cette mise à jour est mal publiée.")));
    EXPECT_EQ(snapshot(cle), avant) << "no file written and the key's version as it was";
    EXPECT_TRUE(recorded().started.isEmpty());
}

// One file in Korvane's folder is enough: the others go where the maker put them.
TEST_F(Destination, OneFileInKorvanesFolderIsAnUpdate) {
    installerKorvane();
    // One file of two lands in Korvane's folder, which passes the rule; the other is a neighbour
    // under "Program Files" and must still be written.
    publier(archive({{QStringLiteral("Program Files/ORBA/orba.exe"), "nouvel exe"},
                     {QStringLiteral("Program Files/Commun/partage.dll"), "commun"}},
                    kMotNormal, dateNouvelle));
    normal(adresse());
    // The answer is prepared before the call, because the closing box is shown and answered while
    // TelechargerMAJ runs.
    robot.click(0);

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);

    EXPECT_EQ(readFile(krv()), "nouvel exe");
    EXPECT_EQ(readFile(surC(QStringLiteral("Program Files/Commun/partage.dll"))), "commun");
    // The only box is the one announcing success, so the file landing elsewhere raises no warning
    // of its own.
    ASSERT_EQ(robot.count(), 1);
    EXPECT_EQ(robot.last().title, QStringLiteral("Mise à jour terminée"));
}

} // namespace
