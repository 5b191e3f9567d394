// Fault table, settings: launch settings files and option files that are broken, hostile or in
// the way. Each row: the input, what the user sees, and that nothing was written anywhere.
// Elsewhere: no command line and a missing launch file (tests/startup, tests/e2e), an option
// file with odd values (tests/mainwindow), the INI rules themselves (tests/platform, fuzz/ini).

#include "scene.h"

#include "demarrage.h"
#include "valeurs_run.h"

#include <QCheckBox>
#include <QFile>

using namespace faults;

namespace {

const QString kLignes =
    QStringLiteral("[MajKRV]\r\nCléUSB=Non\r\nTitre=Korvane\r\nVersion=1 du 01/01/2006\r\n"
                   "CheminKRV=C:\\Program Files\\ORBA\\orba.exe\r\n");

// Windows-1252 for the letters these rows use (Latin-1 and "€"), written out independently of
// the program's own code page.
QByteArray cp1252(const QString& texte) {
    QByteArray octets;
    for (QChar c : texte)
        octets += c == u'€' ? '\x80' : char(c.unicode());
    return octets;
}

struct LancementCase {
    const char* name;
    friend void PrintTo(const LancementCase& c, std::ostream* os) { *os << c.name; }
    // Makes the launch settings file in the program folder; returns the command line.
    QString (*preparer)(Scene& s);
    // What the user sees: the refusal notice, or the caption of the loaded window.
    const char* refus; // nullptr: the window loads
    const char* legende;
    const char* titre;   // Titre as read
    const char* version; // Version as read
};

class Lancement : public ::testing::TestWithParam<LancementCase> {};

TEST_P(Lancement, ShowsWhatTheFileAllowsAndWritesNothing) {
    const LancementCase& c = GetParam();
    Scene s;
    const QString ligne = c.preparer(s);
    const Scene::Photo avant = s.photo();

    auto fenetre = std::make_unique<fVerifMaj>(s.run);
    const bool charge = fenetre->Charger(ligne);

    if (c.refus) {
        EXPECT_FALSE(charge);
        ASSERT_EQ(s.robot.count(), 1);
        EXPECT_EQ(s.robot.last().title, QStringLiteral("Attention !"));
        EXPECT_EQ(s.robot.last().text, QString::fromUtf8(c.refus).replace(
                                           QStringLiteral("{chemin}"), CheminDeLaLigne(ligne)));
        EXPECT_EQ(recorded().endReasons.size(), 1);
    } else {
        ASSERT_TRUE(charge);
        EXPECT_EQ(s.robot.count(), 0) << "no notice before the window";
        EXPECT_EQ(fenetre->windowTitle(), QString::fromUtf8(c.legende));
        EXPECT_EQ(s.run.ParamLancement.Titre, QString::fromUtf8(c.titre));
        EXPECT_EQ(s.run.ParamLancement.Version, QString::fromUtf8(c.version));
        EXPECT_FALSE(s.termine());
    }
    EXPECT_EQ(Scene::ecarts(avant, s.photo()), Ecarts{});
}

// The launch settings file, byte for byte.
QString ecrire(Scene& s, const QByteArray& octets) {
    const QString chemin = s.programme.file(QStringLiteral("lancement.ini"));
    writeBytesFile(chemin, octets);
    return chemin;
}

const char* kLegendeNormale = "Recherche de la dernière version de 'Korvane'";
const char* kIllisible = "Le fichier de paramétrage spécifié ne peut pas être lu, ou ne contient "
                         "pas de section [MajKRV] :\r\n{chemin}";

INSTANTIATE_TEST_SUITE_P(
    Table, Lancement,
    ::testing::Values(
        // A file that exists but cannot be read is refused: read with every default, it would
        // open an empty window of USB-key mode. Root reads any file, so there it is one whose
        // reading fails (EIO).
        LancementCase{"unreadableFile",
                      [](Scene& s) {
                          if (::geteuid() == 0)
                              return QStringLiteral("/proc/self/mem");
                          const QString chemin = ecrire(s, cp1252(kLignes));
                          QFile::setPermissions(chemin, QFileDevice::Permissions());
                          return chemin;
                      },
                      kIllisible, nullptr, nullptr, nullptr},
        LancementCase{"noSection",
                      [](Scene& s) {
                          return ecrire(s, cp1252(QStringLiteral("CléUSB=Non\r\nTitre=Korvane\r\n"
                                                                 "[Autre]\r\nVersion=1\r\n")));
                      },
                      kIllisible, nullptr, nullptr, nullptr},
        LancementCase{"emptySection", [](Scene& s) { return ecrire(s, "[MajKRV]\r\n\r\n"); },
                      kIllisible, nullptr, nullptr, nullptr},
        // As Windows programs and shells pass a path with blanks: one pair of quotes goes.
        LancementCase{"quotedPathWithBlanks",
                      [](Scene& s) {
                          const QString dossier = s.programme.file(QStringLiteral("Korvane  2"));
                          QDir().mkpath(dossier);
                          const QString chemin = dossier + QStringLiteral("/Lancement.ini");
                          writeBytesFile(chemin, cp1252(kLignes));
                          return u'"' + chemin + u'"';
                      },
                      nullptr, kLegendeNormale, "Korvane", "1 du 01/01/2006"},
        LancementCase{
            "quotedMissingFile",
            [](Scene& s) { return u'"' + s.programme.file(QStringLiteral("absent.ini")) + u'"'; },
            "Le fichier de paramétrage spécifié est introuvable.", nullptr, nullptr, nullptr},
        LancementCase{"folderInItsPlace",
                      [](Scene& s) {
                          const QString chemin = s.programme.file(QStringLiteral("lancement.ini"));
                          QDir().mkpath(chemin);
                          return chemin;
                      },
                      "Le fichier de paramétrage spécifié est introuvable.", nullptr, nullptr,
                      nullptr},
        LancementCase{"tenMegabytes",
                      [](Scene& s) {
                          QByteArray octets;
                          const QByteArray commentaire = "; " + QByteArray(77, 'c') + "\r\n";
                          while (octets.size() < 10 * 1024 * 1024)
                              octets += commentaire;
                          return ecrire(s, octets + cp1252(kLignes));
                      },
                      nullptr, kLegendeNormale, "Korvane", "1 du 01/01/2006"},
        LancementCase{"binaryGarbage",
                      [](Scene& s) { return ecrire(s, fixtures::randomBytes(64 * 1024, 7)); },
                      kIllisible, nullptr, nullptr, nullptr},
        // A NUL ends a value, and a line that starts with one is blank.
        LancementCase{"nulBytes",
                      [](Scene& s) {
                          return ecrire(
                              s, cp1252(QStringLiteral("[MajKRV]\r\nCléUSB=Non\r\n")) +
                                     QByteArray(
                                         "Titre=Korvane\0 pirate\r\n\0Version=9 du 09/09/2099\r\n"
                                         "Version=1 du 01/01/2006\r\n",
                                         73));
                      },
                      nullptr, kLegendeNormale, "Korvane", "1 du 01/01/2006"},
        LancementCase{"windows1252",
                      [](Scene& s) {
                          return ecrire(s, cp1252(QStringLiteral(
                                               "[MajKRV]\r\nCléUSB=Non\r\nTitre=Korvané €\r\n"
                                               "Version=1 du 01/01/2006\r\n")));
                      },
                      nullptr, "Recherche de la dernière version de 'Korvané €'", "Korvané €",
                      "1 du 01/01/2006"},
        LancementCase{"utf8",
                      [](Scene& s) {
                          return ecrire(s, QStringLiteral("[MajKRV]\nCléUSB=Non\nTitre=Korvané €\n"
                                                          "Version=1 du 01/01/2006\n")
                                               .toUtf8());
                      },
                      nullptr, "Recherche de la dernière version de 'Korvané €'", "Korvané €",
                      "1 du 01/01/2006"},
        LancementCase{"utf8WithMark",
                      [](Scene& s) {
                          return ecrire(
                              s, "\xEF\xBB\xBF" +
                                     QStringLiteral("[MajKRV]\r\nCléUSB=Non\r\nTitre=Korvané €\r\n"
                                                    "Version=1 du 01/01/2006\r\n")
                                         .toUtf8());
                      },
                      nullptr, "Recherche de la dernière version de 'Korvané €'", "Korvané €",
                      "1 du 01/01/2006"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line of 100,000 characters: the title is its first 254, in the caption too.
TEST(LancementLong, TitleIsCutAt254) {
    Scene s;
    const QString ligne = ecrire(s, cp1252(QStringLiteral("[MajKRV]\r\nCléUSB=Non\r\nTitre=")) +
                                        QByteArray(100000, 'K') + "\r\n");
    auto fenetre = std::make_unique<fVerifMaj>(s.run);
    ASSERT_TRUE(fenetre->Charger(ligne));
    EXPECT_EQ(s.run.ParamLancement.Titre, QString(254, u'K'));
    EXPECT_EQ(fenetre->windowTitle(),
              QStringLiteral("Recherche de la dernière version de '") + QString(254, u'K') + u'\'');
}

// The option file "vz.ini" in the way: the options start unticked, ticking them changes
// nothing on disk, and a check still runs, directly.
struct OptionsCase {
    const char* name;
    friend void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }
};

class Options : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(Options, InTheWayChangeNothingAndTheCheckStillRuns) {
    Scene s;
    // The program's own folder, beside the launch settings file that Korvane wrote.
    const QString dossier = s.programme.file(QStringLiteral("MajKRV"));
    QDir().mkpath(dossier);
    platform::hooks().programFolder = [dossier] { return dossier; };
    std::unique_ptr<Montage> montage;
    if (std::string(GetParam().name) == "folderInPlaceOfVzIni") {
        QDir().mkpath(dossier + QStringLiteral("/vz.ini"));
    } else {
        // A program folder on a read-only file system: permissions do not stop root, this does.
        montage = std::make_unique<Montage>(dossier, QStringLiteral("size=1m"));
        if (!montage->ok())
            GTEST_SKIP() << montage->why();
        writeCp1252File(
            dossier + QStringLiteral("/vz.ini"),
            QStringLiteral("[Paramétrage]\nMajAuto=0\nTélécharAuto=0\n[Proxy]\nopt=0\n"));
        ASSERT_TRUE(montage->lectureSeule());
    }
    s.installerKorvane();
    s.publierPage(kInstalle.toUtf8()); // up to date
    fVerifMaj& f = s.normal();
    const Scene::Photo avant = s.photo();
    EXPECT_FALSE(f.caseCochee(0));
    EXPECT_FALSE(f.caseCochee(1));

    QTest::mouseClick(s.controle<QCheckBox>("chk0"), Qt::LeftButton);
    QTest::mouseClick(s.controle<QCheckBox>("chk1"), Qt::LeftButton);
    EXPECT_TRUE(f.caseCochee(0)) << "the box follows the click even when it cannot be saved";
    s.verifier();

    ASSERT_EQ(s.robot.count(), 1);
    EXPECT_EQ(s.robot.last().title, QStringLiteral("Mise à jour inutile"));
    EXPECT_TRUE(f.journal().lignes().contains(QStringLiteral("Connexion directe")));
    EXPECT_TRUE(s.termine());
    EXPECT_EQ(Scene::ecarts(avant, s.photo()), Ecarts{});
}

INSTANTIATE_TEST_SUITE_P(Table, Options,
                         ::testing::Values(OptionsCase{"folderInPlaceOfVzIni"},
                                           OptionsCase{"readOnlyProgramFolder"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
