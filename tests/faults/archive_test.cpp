// Fault table, archives: a download that is no good update. The user is told why, Korvane is
// started again as it was, and the installation is as it was (the backup of the executable aside,
// which comes before the extraction); nothing is left in the temporary folder. Elsewhere, through
// the same steps: a wrong password, a damaged or truncated archive, entries climbing out with "..",
// a symbolic link, a folder in the way (tests/install/telecharger_test); the same refusals at the
// engine's level (tests/archive/extraction_test); any entry name (fuzz/entry_names).

#include "scene.h"

#include "valeurs_run.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace faults;

namespace {

const QString kCorrompu = QStringLiteral("Le fichier zip est corrompu.");

struct ArchiveCase {
    const char* name;
    friend void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }
    // A small file system for drive C: ("C") or for the temporary folder ("tmp"), or none.
    const char* montage;
    // The archive to publish; Korvane is installed when it is called.
    QString (*archive)(Scene& s);
    QList<std::pair<QString, QString>> notices; // title, text
    bool sauvegarde;                            // the backup of the executable was made
};

QString fabriquer(Scene& s, const QJsonArray& entrees) {
    const QString zip = s.travail.filePath(QStringLiteral("fabrique.zip"));
    fixtures::craftArchive(zip, entrees);
    return zip;
}
QString brut(Scene& s, const QByteArray& octets) {
    const QString zip = s.travail.filePath(QStringLiteral("brut.zip"));
    fixtures::writeFile(zip, octets);
    return zip;
}
QJsonObject entree(const char* nom, const char* donnees = "x") {
    return QJsonObject{{"name", nom}, {"data", donnees}};
}

class Archive : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(Archive, RefusedAndTheInstallationIsAsItWas) {
    const ArchiveCase& c = GetParam();
    Scene s;
    if (c.montage) {
        const bool lecteurC = std::string(c.montage) == "C";
        s.montages.push_back(std::make_unique<Montage>(
            lecteurC ? s.lecteur.root() : s.temporaire.path(),
            lecteurC ? QStringLiteral("size=2m") : QStringLiteral("size=1m")));
        if (!s.montages.back()->ok())
            GTEST_SKIP() << s.montages.back()->why();
    }
    s.installerKorvane();
    s.telechargementAuto();
    s.publierArchive(c.archive(s));
    s.normal({}, {}, QStringLiteral("VersionNet=") + kPublie + u'\n');
    const Scene::Photo avant = s.photo();

    s.verifier();

    ASSERT_EQ(s.robot.count(), c.notices.size()) << s.titres().join(u'|').toStdString();
    for (qsizetype i = 0; i < c.notices.size(); ++i) {
        EXPECT_EQ(s.robot.notices()[i].title, c.notices[i].first) << i;
        EXPECT_EQ(s.robot.notices()[i].text, c.notices[i].second) << i;
    }
    EXPECT_TRUE(s.korvaneRelance());
    Scene::Photo apres = s.photo();
    const std::string bak = "C:/Program Files/ORBA/orba.bak";
    EXPECT_EQ(apres.count(bak), c.sauvegarde ? 1u : 0u);
    apres.erase(bak);
    EXPECT_EQ(Scene::ecarts(avant, apres), Ecarts{});
}

const QList<std::pair<QString, QString>> kCorrompue{{kTitreDecompression, kCorrompu},
                                                    {kTitreNonEffectuee, kEchecKorvane}};

INSTANTIATE_TEST_SUITE_P(
    Table, Archive,
    ::testing::Values(
        ArchiveCase{"empty", nullptr, [](Scene& s) { return brut(s, {}); }, kCorrompue, true},
        ArchiveCase{"notAZip", nullptr,
                    [](Scene& s) { return brut(s, "<html>Maintenance du serveur</html>"); },
                    kCorrompue, true},
        ArchiveCase{"absoluteName", nullptr,
                    [](Scene& s) {
                        return fabriquer(s, {entree("Program Files/ORBA/orba.exe", "nouvel exe"),
                                             entree("/tmp/evil.txt")});
                    },
                    kCorrompue, true},
        ArchiveCase{"driveLetter", nullptr,
                    [](Scene& s) {
                        return fabriquer(s, {entree("Program Files/ORBA/orba.exe", "nouvel exe"),
                                             entree("D:\\Windows\\evil.dll")});
                    },
                    kCorrompue, true},
        // The fuzzer's find: a drive letter behind ".\" used to pass.
        ArchiveCase{"driveLetterAfterDot", nullptr,
                    [](Scene& s) {
                        return fabriquer(s, {entree("Program Files/ORBA/orba.exe", "nouvel exe"),
                                             entree(".\\C:\\Windows\\evil.dll")});
                    },
                    kCorrompue, true},
        // Sizes at the ZIP64 markers without the ZIP64 field that holds the real ones.
        ArchiveCase{
            "zip64SizeMarker", nullptr,
            [](Scene& s) {
                QJsonObject marque = entree("Program Files/ORBA/lisez-moi.txt");
                marque["declare"] = 0xFFFFFFFFLL;
                return fabriquer(s, {entree("Program Files/ORBA/orba.exe", "nouvel exe"), marque});
            },
            kCorrompue, true},
        ArchiveCase{
            "zip64CompressedSizeMarker", nullptr,
            [](Scene& s) {
                QJsonObject marque = entree("Program Files/ORBA/lisez-moi.txt");
                marque["declare_compressed"] = 0xFFFFFFFFLL;
                return fabriquer(s, {entree("Program Files/ORBA/orba.exe", "nouvel exe"), marque});
            },
            kCorrompue, true},
        // More data than its headers declare: stopped at the declared size, never on disk.
        ArchiveCase{"bombLyingAboutItsSize", nullptr,
                    [](Scene& s) {
                        QJsonObject bombe = entree("Program Files/ORBA/orba.exe");
                        bombe["data"] = QString(2 * 1024 * 1024, u'b');
                        bombe["declare"] = 100;
                        return fabriquer(s, {bombe});
                    },
                    kCorrompue, true},
        // 50 MB of zeros in 50 kB, onto a 2 MB disk: refused before anything is written, with
        // what it needs and what is free.
        ArchiveCase{
            "bombLargerThanTheDisk",
            "C",
            [](Scene& s) {
                return s.archive(
                    {{QStringLiteral("Program Files/ORBA/orba.exe"), "nouvel exe"},
                     {QStringLiteral("Program Files/ORBA/zeros.bin"), QByteArray(50 << 20, '\0')}});
            },
            // What the files need, rounded up, and what the 2 MB disk has left once
            // Korvane is installed, rounded down.
            {{kTitreDecompression,
              QStringLiteral("Erreur 61 Disque plein : 50,1 Mo nécessaires, 1,9 Mo libres")},
             {kTitreNonEffectuee, kEchecKorvane}},
            true},
        // Many small files whose blocks outgrow the free space the sizes promised: the disk
        // fills during the extraction, and what was staged goes.
        ArchiveCase{"diskFillsDuringTheExtraction",
                    "C",
                    [](Scene& s) {
                        std::map<QString, QByteArray> fichiers{
                            {QStringLiteral("Program Files/ORBA/orba.exe"), "nouvel exe"}};
                        for (int i = 0; i < 300; ++i)
                            fichiers[QStringLiteral("Program Files/ORBA/Aide/page%1.htm").arg(i)] =
                                fixtures::randomBytes(5000, quint32(i));
                        return s.archive(fichiers);
                    },
                    {{kTitreDecompression, QStringLiteral("Erreur 61 Disque plein")},
                     {kTitreNonEffectuee, kEchecKorvane}},
                    true},
        // A temporary folder too small for the download: nothing of it stays.
        ArchiveCase{"diskFillsDuringTheDownload",
                    "tmp",
                    [](Scene& s) {
                        return s.archive({{QStringLiteral("Program Files/ORBA/orba.exe"),
                                           fixtures::randomBytes(3 << 20)}});
                    },
                    {{kTitreInattendue, texteInattendu(61, QStringLiteral("Disque plein"))}},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two entries of one name: the later one is installed, as an unzip in order leaves it, and
// the case of the letters does not make them two files on a Windows drive.
TEST(ArchiveDoublons, TheLaterEntryWins) {
    for (const bool memeCasse : {true, false}) {
        SCOPED_TRACE(memeCasse ? "same spelling" : "other case");
        Scene s;
        s.installerKorvane();
        s.telechargementAuto();
        s.publierArchive(fabriquer(
            s, {entree("Program Files/ORBA/orba.exe", "premier"),
                entree(memeCasse ? "Program Files/ORBA/orba.exe" : "PROGRAM FILES/orba/ORBA.EXE",
                       "second")}));
        s.normal({}, {}, QStringLiteral("VersionNet=") + kPublie + u'\n');

        s.verifier();

        ASSERT_EQ(s.robot.count(), 1) << s.titres().join(u'|').toStdString();
        EXPECT_EQ(s.robot.last().title, QStringLiteral("Mise à jour terminée"));
        EXPECT_EQ(fixtures::readFile(s.krv()), "second");
        EXPECT_EQ(QDir(s.surC(QStringLiteral("Program Files/ORBA"))).entryList(QDir::Files),
                  (QStringList{"lisez-moi.txt", "orba.bak", "orba.exe"}));
        EXPECT_TRUE(QDir(s.temporaire.path())
                        .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}

// Names as Windows writes them: "orba.exe." and "ORBA /" are orba.exe and ORBA, so the entries
// replace the installed files instead of standing beside them.
TEST(ArchiveNomsWindows, TrailingDotsAndBlanksNameTheFilesWindowsWouldWrite) {
    Scene s;
    s.installerKorvane();
    s.telechargementAuto();
    s.publierArchive(fabriquer(s, {entree("Program Files/ORBA/orba.exe.", "nouvel exe"),
                                   entree("Program Files/ORBA /lisez-moi.txt ", "nouveau texte")}));
    s.normal({}, {}, QStringLiteral("VersionNet=") + kPublie + u'\n');

    s.verifier();

    ASSERT_EQ(s.titres(), QStringList{QStringLiteral("Mise à jour terminée")});
    EXPECT_EQ(QDir(s.surC(QStringLiteral("Program Files")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("ORBA")});
    EXPECT_EQ(
        QDir(s.surC(QStringLiteral("Program Files/ORBA")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{platform::RunLock::fileName(), "lisez-moi.txt", "orba.bak", "orba.exe"}));
    EXPECT_EQ(fixtures::readFile(s.krv()), "nouvel exe");
    EXPECT_EQ(fixtures::readFile(s.surC(QStringLiteral("Program Files/ORBA/lisez-moi.txt"))),
              "nouveau texte");
}

} // namespace
