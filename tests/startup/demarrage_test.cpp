/*
 * Checks how a run starts: settings files written for the purpose go through Demarrer, and the
 * tests compare what it leaves in the run's values, or the notices and end reasons of a start it
 * refuses. Smaller tests cover the helpers around it: building and unquoting the command line,
 * passwords and addresses from the program's settings file, the notice for a missing file. Most of
 * them rest on a fixture that redirects the program folder to a temporary one. The hooks and the
 * record of ends are shared by the whole process, so two fixtures must not be alive at once.
 */
#include "aides.h"
#include "demarrage.h"
#include "reglages.h"
#include "reglages_signature.h"
#include "test_env.h"
#include "test_hooks.h"
#include "valeurs_run.h"
#include "vue_enregistreuse.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// What one start needs, made anew for each test or each turn of a loop, so that no value, drive or
// notice passes from one case to the next.
struct Lancement {
    TestProgramFolder programme;
    WineDrive lecteur;
    ValeursRun run;
    VueEnregistreuse vue; // what the window would show: the refusals' notices
    Lancement() {
        resetRecorded();
        // The hook keeps a pointer to this object, which must therefore not be copied or moved. It
        // is set after resetRecorded, and before any call that looks for the settings file or
        // writes the run log.
        platform::hooks().programFolder = [this] { return programme.path(); };
    }
    ~Lancement() { resetRecorded(); }
    // Each call overwrites the same lancement.ini, and the section header is added here, so the
    // callers give only the key lines. The text is stored in Windows-1252, accented key names
    // included.
    QString fichier(const QString& lignes) {
        const QString chemin = programme.file(QStringLiteral("lancement.ini"));
        writeCp1252File(chemin, QStringLiteral("[MajKRV]\n") + lignes);
        return chemin;
    }
};

TEST(LectureLancement, NormalModeReadsEveryKeyAndIgnoresTheKeyValues) {
    Lancement t;
    // The USB values are never read in normal mode, whatever the file says.
    ASSERT_TRUE(
        Demarrer(t.vue, t.run,
                 t.fichier(QStringLiteral(
                     "cléusb = Non\nModeUtil=DTE\nCheminCléUSB=E:\\\nTitre= Mon Korvane \n"
                     "FenêtreAFermer=Korvane 2\nFichierDeMiseAJour=http://h/x?f=majkrv.zip\n"
                     "Version=2 du "
                     "01/02/2008\nCheminKRV=C:\\ORBA\\orba.exe\nPageHTMLVersion=http://h/v\n"))));
    const ValeursRun& r = t.run;
    const ParametresLancement& p = r.ParamLancement;
    // Without a CléUSB line the run would be in key mode, as the next test shows. False here thus
    // proves that "cléusb = Non" was matched despite its case and the blanks around the sign.
    EXPECT_FALSE(r.ModeCle);
    EXPECT_EQ(p.CleUSB, QStringLiteral("Non"));
    // The file does say DTE and E:\, yet both stay empty in normal mode.
    EXPECT_EQ(p.ModeUtil, QString());
    EXPECT_EQ(p.CheminCleUSB, QString());
    EXPECT_EQ(r.VersionCle, QString());
    // The blanks around the value are dropped, the one inside it stays.
    EXPECT_EQ(p.Titre, QStringLiteral("Mon Korvane"));
    EXPECT_EQ(p.FenetreAFermer, QStringLiteral("Korvane 2"));
    // Only the first equals sign of the line separates key and value; the one inside the address
    // belongs to the value.
    EXPECT_EQ(p.FichierDeMiseAJour, QStringLiteral("http://h/x?f=majkrv.zip"));
    EXPECT_EQ(p.Version, QStringLiteral("2 du 01/02/2008"));
    EXPECT_EQ(r.VersionLocale, p.Version);
    EXPECT_EQ(p.CheminKRV, QStringLiteral("C:\\ORBA\\orba.exe"));
    EXPECT_EQ(p.PageHTMLVersion, QStringLiteral("http://h/v"));
    EXPECT_TRUE(recorded().endReasons.isEmpty());
}

TEST(LectureLancement, KeyModeAndItsVersionFile) {
    // An absent or empty CléUSB means key mode, just as "oui" in either case does. The expected
    // version tells two situations apart: no file to read gives the default "1 du 01/01/2006", a
    // file without the key gives an empty text.
    const struct {
        const char* nom;
        QString cleUSB;         // line for "CléUSB", empty: no line
        QString fichierVersion; // contents of ORBA\VersionClé.txt on E:, empty: no file
        QString versionCle;
        // The rows that leave this field out use E:, the drive mapped at each turn.
        QString racine = QStringLiteral("E:\\"); // CheminCléUSB
    } cas[] = {
        {"absent key, no file", {}, {}, QStringLiteral("1 du 01/01/2006")},
        {"lower-case oui", QStringLiteral("CléUSB=oui\n"),
         QStringLiteral("[Version]\nCléUSB=4 du 02/03/2009\n"), QStringLiteral("4 du 02/03/2009")},
        {"file without the key", QStringLiteral("CléUSB=Oui\n"),
         QStringLiteral("[Version]\nAutre=1\n"), QString()},
        {"empty value", QStringLiteral("CléUSB=\n"), {}, QStringLiteral("1 du 01/01/2006")},
        // The key is not plugged in: F: is mapped to nothing, G: to a folder that is gone.
        {"drive not mapped",
         QStringLiteral("CléUSB=Oui\n"),
         {},
         QStringLiteral("1 du 01/01/2006"),
         QStringLiteral("F:\\")},
        {"drive not ready",
         QStringLiteral("CléUSB=Oui\n"),
         {},
         QStringLiteral("1 du 01/01/2006"),
         QStringLiteral("G:\\")},
    };
    for (const auto& c : cas) {
        Lancement t;
        // The drive is mapped for every row, so that "no file" means a present drive without the
        // file, not a missing drive.
        const QString cle = t.lecteur.mapDrive(u'e');
        if (!c.fichierVersion.isEmpty())
            writeCp1252File(cle + QStringLiteral("/ORBA/VersionClé.txt"), c.fichierVersion);
        // The letter stays mapped while its folder is removed, which makes a drive that is known
        // but cannot be read. F: is never mapped at all.
        const QString absente = t.lecteur.mapDrive(u'g');
        QDir(absente).removeRecursively();
        // cleUSB is either empty or ends with its own line break, so CheminCléUSB always begins a
        // line.
        ASSERT_TRUE(Demarrer(t.vue, t.run,
                             t.fichier(c.cleUSB + QStringLiteral("CheminCléUSB=") + c.racine +
                                       QStringLiteral("\nModeUtil=Formateur\n"))))
            << c.nom;
        EXPECT_TRUE(t.run.ModeCle) << c.nom;
        EXPECT_EQ(t.run.ParamLancement.ModeUtil, QStringLiteral("Formateur")) << c.nom;
        EXPECT_EQ(t.run.VersionCle, c.versionCle) << c.nom;
    }
}

TEST(LectureLancement, DefaultsEmptyValuesAndLongValues) {
    Lancement t;
    const QString long300 = QString(300, u'x');
    ASSERT_TRUE(
        Demarrer(t.vue, t.run,
                 t.fichier(QStringLiteral("CléUSB=Non\nTitre=\nFichierDeMiseAJour=\nVersion=") +
                           long300 + u'\n')));
    const ParametresLancement& p = t.run.ParamLancement;
    EXPECT_EQ(p.Titre, QString()); // present and empty: not the default
    // The file has no line for this key, so the default applies.
    EXPECT_EQ(p.FenetreAFermer, QStringLiteral("Korvane"));
    // Unlike the title, an update address that is present but empty is replaced by the default.
    EXPECT_EQ(p.FichierDeMiseAJour, reglages::AdresseMiseAJourParDefaut());
    // Only the end is compared, since the server in front of it can be changed in the settings
    // file.
    EXPECT_TRUE(p.FichierDeMiseAJour.endsWith(QStringLiteral("/krv/maj/fichiers/majkrv.zip")));
    // A longer value is cut without an error: of the 300 characters, the first 254 remain.
    EXPECT_EQ(p.Version, QString(254, u'x'));
}

TEST(LectureLancement, VersionNetIsReadAgainAtEachCall) {
    Lancement t;
    const QString chemin = t.fichier(QStringLiteral("CléUSB=Non\nVersionNet=3 du 01/01/2009\n"));
    ASSERT_TRUE(Demarrer(t.vue, t.run, chemin));
    EXPECT_EQ(LireVersionNet(t.run), QStringLiteral("3 du 01/01/2009"));
    // The same path is rewritten without the key after the start. A value kept from the first
    // reading would still give the 2009 version; the empty text shows that the file was read
    // again.
    writeCp1252File(chemin, QStringLiteral("[MajKRV]\nCléUSB=Non\n"));
    EXPECT_EQ(LireVersionNet(t.run), QString());
}

TEST(LigneDeCommande, JoinsTheArgumentsWithSingleSpaces) {
    // No argument gives an empty line, which Demarrer refuses.
    EXPECT_EQ(LigneDeCommande({}), QString());
    // A path given without quotes arrives cut at its blank; joining the pieces makes it whole
    // again.
    EXPECT_EQ(LigneDeCommande({QStringLiteral("C:\\Program"), QStringLiteral("Files\\l.ini")}),
              QStringLiteral("C:\\Program Files\\l.ini"));
}

// One pair of double quotes around the whole text goes, as Windows programs quote a path with
// blanks; anything else is the path as it is.
TEST(CheminDeLaLigne, OnePairOfSurroundingQuotesGoes) {
    // A pair takes two separate characters: a lone quote stays, while two quotes with nothing
    // between them give an empty path. With doubled quotes only the outer pair goes, and a quote
    // at one end alone is left in place.
    const struct {
        const char* ligne;
        const char* chemin;
    } cas[] = {
        {R"("C:\Program Files\ORBA\Lancement.ini")", R"(C:\Program Files\ORBA\Lancement.ini)"},
        {R"(C:\Program Files\ORBA\Lancement.ini)", R"(C:\Program Files\ORBA\Lancement.ini)"},
        {R"(""C:\a b.ini"")", R"("C:\a b.ini")"},
        {R"("C:\a.ini)", R"("C:\a.ini)"},
        {R"(C:\a.ini")", R"(C:\a.ini")"},
        {R"("")", ""},
        {R"(")", R"(")"},
        {"", ""},
    };
    for (const auto& c : cas)
        EXPECT_EQ(CheminDeLaLigne(QString::fromUtf8(c.ligne)), QString::fromUtf8(c.chemin))
            << c.ligne;
}

TEST(Reglages, ArchivePasswordsByExactMode) {
    Lancement t;
    // This test has put no settings file in the program folder yet, so these are the program's own
    // values. The empty mode is that of a normal run, where ModeUtil is not read.
    EXPECT_EQ(reglages::MotDePasseArchive(QString()), QStringLiteral("qW7rTz4Lp9!€"));
    EXPECT_EQ(reglages::MotDePasseArchive(QStringLiteral("DTE")), QStringLiteral("KM€xRtu284Qvw"));
    EXPECT_EQ(reglages::MotDePasseArchive(QStringLiteral("ORBA")),
              QStringLiteral("Zu€4nPèy72sMdV"));
    // The mode must match to the letter, case included. An unknown one gives no password at all,
    // not that of the empty mode.
    EXPECT_EQ(reglages::MotDePasseArchive(QStringLiteral("dte")), std::nullopt);
    EXPECT_EQ(reglages::MotDePasseArchive(QStringLiteral("Inconnu")), std::nullopt);
    // The shipped settings file gives the same values, and a changed one wins.
    QFile::copy(QStringLiteral(MAJKRV_SOURCE_DIR "/resources/MajKRV.ini"),
                t.programme.file(QStringLiteral("MajKRV.ini")));
    EXPECT_EQ(reglages::MotDePasseArchive(QStringLiteral("Formateur")),
              QStringLiteral("Hq7€wLm3zR5Kp"));
    // The file is replaced whole while the test runs, and the next calls see the new values:
    // nothing from the shipped file is kept.
    writeCp1252File(
        t.programme.file(QStringLiteral("MajKRV.ini")),
        QStringLiteral("[MotsDePasse]\nDTE=autre€\n[MiseAJour]\nServeur=https://exemple.test/\n"));
    EXPECT_EQ(reglages::MotDePasseArchive(QStringLiteral("DTE")), QStringLiteral("autre€"));
    // The server is written with a final slash, yet the address has a single one before its path.
    EXPECT_EQ(reglages::AdresseMiseAJourParDefaut(),
              QStringLiteral("https://exemple.test/krv/maj/fichiers/majkrv.zip"));

    // Another copy's settings file, read where it is; the passwords as the archives' bytes.
    const QString autre = t.programme.file(QStringLiteral("autre/MajKRV.ini"));
    // This file has a line for ORBA only, so what it gives for the other modes shows where the
    // defaults come in.
    writeCp1252File(autre, QStringLiteral("[MotsDePasse]\nORBA=Zè€\n[Authenticite]\n"
                                          "ClePublique= cle \n"));
    EXPECT_EQ(reglages::MotDePasseArchive(QStringLiteral("ORBA"), autre), QStringLiteral("Zè€"));
    // One byte for each character, as in Windows-1252: the euro sign is 0x80 here, where UTF-8
    // would take three bytes.
    EXPECT_EQ(reglages::OctetsMotDePasseArchive(QStringLiteral("ORBA"), autre),
              QByteArray("Z\xe8\x80"));
    // The other file has no line for this mode, so the program's own value is used.
    EXPECT_EQ(reglages::OctetsMotDePasseArchive(QString(), autre), QByteArray("qW7rTz4Lp9!\x80"));
    EXPECT_EQ(reglages::OctetsMotDePasseArchive(QStringLiteral("dte"), autre), std::nullopt);
    // Without a path, the file of the program folder is read, not the one named just before.
    EXPECT_EQ(reglages::OctetsMotDePasseArchive(QStringLiteral("DTE")), QByteArray("autre\x80"));
    // The blanks around the key are dropped. The program folder's file has no such line, which
    // gives an empty key and not an error.
    EXPECT_EQ(reglages::ClePublique(autre), QByteArray("cle"));
    EXPECT_EQ(reglages::ClePublique(), QByteArray());
}

} // namespace

namespace {

TEST(DemarrageRefuse, WithoutCommandLineTellsWhereToPutTheProgram) {
    // The same refusal with two texts: the notice depends on whether orba.exe is in the program
    // folder. A file of two bytes is enough to count as present.
    for (const bool orbaPresent : {true, false}) {
        Lancement t;
        if (orbaPresent)
            writeBytesFile(t.programme.file(QStringLiteral("orba.exe")), "MZ");
        EXPECT_FALSE(Demarrer(t.vue, t.run, QString()));
        // The number comes first: it shows that a refusal gives one notice, and stops the test
        // before the last one is read from an empty list.
        ASSERT_EQ(t.vue.avis.size(), 1);
        EXPECT_EQ(t.vue.dernierAvis().titre, QStringLiteral("Attention !"));
        EXPECT_EQ(t.vue.dernierAvis().boutons, QStringList{QStringLiteral("Terminer")});
        const QString debut =
            QStringLiteral("MajKRV ne peut être lancé que depuis Korvane.\r\n\r\n");
        if (orbaPresent) {
            // The whole path is put in capitals, the file name included, and not just the folder.
            EXPECT_EQ(t.vue.dernierAvis().texte,
                      debut +
                          QStringLiteral("Dans votre cas il faut copier le fichier MajKRV.exe "
                                         "dans le dossier suivant :\r\n") +
                          (t.programme.path() + QStringLiteral("/orba.exe")).toUpper());
        } else {
            EXPECT_EQ(t.vue.dernierAvis().texte,
                      debut + QStringLiteral("Vous ne disposez pas de Korvane, ou il n'est pas "
                                             "installé dans le dossier par défaut (C:\\Program "
                                             "Files\\ORBA\\), ce fichier ne vous sera donc pas "
                                             "utile.\r\n\r\nDétruisez-le ! Ou placez-le dans le "
                                             "dossier de Korvane..."));
        }
        // One end for each refusal. The fixture clears the record at each turn, so the second turn
        // counts 1 again, not 2.
        EXPECT_EQ(recorded().endReasons.size(), 1);
    }
}

TEST(DemarrageRefuse, MissingSettingsFile) {
    Lancement t;
    // A path was given here, so the refusal differs from that of an empty command line: another
    // text and an OK button.
    EXPECT_FALSE(Demarrer(t.vue, t.run, t.programme.file(QStringLiteral("absent.ini"))));
    ASSERT_EQ(t.vue.avis.size(), 1);
    EXPECT_EQ(t.vue.dernierAvis().titre, QStringLiteral("Attention !"));
    EXPECT_EQ(t.vue.dernierAvis().texte,
              QStringLiteral("Le fichier de paramétrage spécifié est introuvable."));
    EXPECT_EQ(t.vue.dernierAvis().boutons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(recorded().endReasons.size(), 1);
    // The run log holds the end.
    const QByteArray log = readFileBytes(t.programme.file(QStringLiteral("MajKRV.log")));
    EXPECT_TRUE(log.contains("\"kind\":\"fin\""));
}

TEST(Aides, ApresDernierReportsAMissingFile) {
    Lancement t;
    // An absent file gives an empty result along with the notice, which repeats the path as it was
    // passed.
    EXPECT_EQ(ApresDernier(t.vue, QStringLiteral("C:\\absent\\orba.exe"), QStringLiteral("\\")),
              QString());
    ASSERT_EQ(t.vue.avis.size(), 1);
    EXPECT_EQ(t.vue.dernierAvis().titre, QStringLiteral("Attention ! Fichier introuvable"));
    EXPECT_EQ(t.vue.dernierAvis().texte,
              QStringLiteral("Le fichier C:\\absent\\orba.exe est inexistant."));
}

} // namespace
