// Fault table, integrity: what an attacker and an unlucky user try against an update that must
// install nothing unverified, leave nothing mixed and lose nothing. Each row through the whole
// program, as the user meets it.
// Elsewhere: the program killed at each step of an update and started again, a second start of
// the real binary, a file swapped while the program is stopped after its check (tests/e2e); the
// commit killed at each of its steps and recovered (tests/archive/recovery_test); the signature
// format (tests/archive/signature_test); the Windows path rules (tests/platform/paths_test).

#include "scene.h"

#include "editeur.h"

#include "codepage.h"
#include "extraction.h"
#include "files.h"
#include "fproxy.h"
#include "ini.h"
#include "mot_de_passe.h"
#include "moteur_zip.h"
#include "recuperation.h"
#include "run_lock.h"
#include "run_lock_holder.h"
#include "signature.h"
#include "staging.h"
#include "valeurs_run.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QWindow>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <csignal>

using namespace faults;

namespace {

const QString kNonAuthentique = QStringLiteral("Attention ! Mise à jour non authentique");
const QString kTerminee = QStringLiteral("Mise à jour terminée");
const QString kEnCours = QStringLiteral("Une mise à jour de Korvane est déjà en cours.");

// A scene whose program holds the maker's key, the archive and its signature at
// /krv/majkrv.zip(.sig), and the options that go straight to the download.
struct Signee : Scene {
    Editeur editeur;
    Signee() {
        writeCp1252File(programme.file(QStringLiteral("MajKRV.ini")),
                        QStringLiteral("[Authenticite]\nClePublique=") +
                            QString::fromLatin1(editeur.publique) + u'\n');
        installerKorvane();
    }
    void publier(const QString& zip, const QString& versionSignee, const QString& page) {
        serveur.serveFile(QStringLiteral("/krv/majkrv.zip"), zip, "application/zip");
        serveur.serve(QStringLiteral("/krv/majkrv.zip.sig"),
                      editeur.signer(readFileBytes(zip), versionSignee));
        publierPage(page.toUtf8());
    }
    fVerifMaj& lancer(const QString& installee) {
        vz(QStringLiteral("[Paramétrage]\nTélécharAuto=1\n") + memoire);
        fVerifMaj& f = charger(
            QStringLiteral("CléUSB=Non\nTitre=Korvane\nVersion=") + installee +
            QStringLiteral("\nCheminKRV=") + kCheminKRV + QStringLiteral("\nPageHTMLVersion=") +
            serveur.url(QStringLiteral("/version.htm")) + QStringLiteral("\nFichierDeMiseAJour=") +
            serveur.url(QStringLiteral("/krv/majkrv.zip")) + u'\n');
        f.setVerification([this, &f] { VérifierMAJ(f, run, inet); });
        f.show();
        return f;
    }
    // A later run of the program on the same machine, vz.ini as the last one left it.
    void plusTard() {
        memoire = derniere().isEmpty() ? QString()
                                       : QStringLiteral("[Authenticite]\nDerniereVersionSignee=") +
                                             derniere() + u'\n';
        fenetre.reset();
        resetRecorded();
        run = ValeursRun{};
        robot.clear();
        platform::hooks().programFolder = [this] { return programme.path(); };
    }
    QString derniere() const {
        return platform::ini::readString(programme.file(QStringLiteral("vz.ini")),
                                         QStringLiteral("Authenticite"),
                                         QStringLiteral("DerniereVersionSignee"));
    }
    QString memoire;
};

// A version text with accents, signed as it is, on a page in UTF-8 or in Windows-1252, with a
// charset or without (or a wrong one): the page and the signature read alike, and the notices
// show the text as written.
TEST(VersionAccentuee, ThePageAndTheSignatureAreReadByOneRule) {
    const QString version = QStringLiteral("2 été du 01/06/2024");
    const struct {
        const char* cas;
        QByteArray page;
        QByteArray type;
        QString signee;
        bool installee;
    } cas[] = {
        {"ASCII", "2 du 01/06/2024", "text/plain", QStringLiteral("2 du 01/06/2024"), true},
        {"UTF-8, no charset", version.toUtf8(), "text/plain", version, true},
        {"UTF-8, charset utf-8", version.toUtf8(), "text/html; charset=utf-8", version, true},
        {"UTF-8, charset windows-1252", version.toUtf8(), "text/html; charset=windows-1252",
         version, true},
        {"Windows-1252, no charset", platform::cp1252::encode(version), "text/plain", version,
         true},
        {"Windows-1252, charset utf-8", platform::cp1252::encode(version),
         "text/html; charset=utf-8", version, true},
        {"another version signed", version.toUtf8(), "text/plain",
         QStringLiteral("2 ete du 01/06/2024"), false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.cas);
        Signee s;
        const QString zip =
            s.archive({{QStringLiteral("Program Files/ORBA/orba.exe"), "exe signé"}}, kMotNormal);
        s.publier(zip, c.signee, {});
        s.serveur.serve(QStringLiteral("/version.htm"), c.page, 200, c.type);
        s.lancer(kInstalle);
        s.verifier();
        if (c.installee) {
            EXPECT_EQ(s.titres(), QStringList{kTerminee});
            EXPECT_EQ(s.derniere(), c.signee);
            continue;
        }
        ASSERT_EQ(s.titres(), QStringList{kNonAuthentique});
        EXPECT_TRUE(s.robot.last().text.contains(
            QStringLiteral("Sa signature est celle de la version 2 ete du 01/06/2024, et non de "
                           "la version 2 été du 01/06/2024 que le site annonce.")))
            << s.robot.last().text.toStdString();
    }
}

// After a genuine signed "4 du 05/01/2027", the old signed release of 2008 behind a page that
// announces "5 du 01/01/2030": nothing installed, 2030 not remembered; the next genuine release
// installs.
TEST(Rejeu, AnOldSignedReleaseBehindAForgedPageIsRefusedAndTheNextOneInstalls) {
    Signee s;
    const QString de2008 =
        s.archive({{QStringLiteral("Program Files/ORBA/orba.exe"), "exe de 2008"}}, kMotNormal,
                  QStringLiteral("2008.zip"));
    const QString de2027 =
        s.archive({{QStringLiteral("Program Files/ORBA/orba.exe"), "exe de 2027"}}, kMotNormal,
                  QStringLiteral("2027.zip"));
    s.publier(de2027, QStringLiteral("4 du 05/01/2027"), QStringLiteral("4 du 05/01/2027"));
    s.lancer(kInstalle);
    s.verifier();
    ASSERT_EQ(s.titres(), QStringList{kTerminee});
    ASSERT_EQ(s.derniere(), QStringLiteral("4 du 05/01/2027"));

    s.plusTard();
    s.publier(de2008, QStringLiteral("1 du 01/01/2008"), QStringLiteral("5 du 01/01/2030"));
    s.lancer(QStringLiteral("4 du 05/01/2027"));
    const Scene::Photo avant = s.photo();
    s.verifier();

    EXPECT_EQ(s.titres(), QStringList{kNonAuthentique});
    EXPECT_TRUE(s.robot.last().text.contains(
        QStringLiteral("Sa signature est celle de la version 1 du 01/01/2008")))
        << s.robot.last().text.toStdString();
    EXPECT_EQ(fixtures::readFile(s.krv()), "exe de 2027");
    EXPECT_EQ(Scene::ecarts(avant, s.photo()), Ecarts{}) << "no backup, nothing remembered";
    ASSERT_EQ(recorded().started.size(), 1) << "Korvane started again, unchanged";

    s.plusTard();
    const QString suivante =
        s.archive({{QStringLiteral("Program Files/ORBA/orba.exe"), "exe de mars 2027"}}, kMotNormal,
                  QStringLiteral("suivante.zip"));
    s.publier(suivante, QStringLiteral("5 du 01/03/2027"), QStringLiteral("5 du 01/03/2027"));
    s.lancer(QStringLiteral("4 du 05/01/2027"));
    s.verifier();

    EXPECT_EQ(s.titres(), QStringList{kTerminee});
    EXPECT_EQ(fixtures::readFile(s.krv()), "exe de mars 2027");
    EXPECT_EQ(s.derniere(), QStringLiteral("5 du 01/03/2027"));
}

// The download replaced in its folder the moment its signature is found good: the files
// installed are those that were checked.
TEST(RemplaceApresVerification, TheCheckedBytesAreTheOnesInstalled) {
    Signee s;
    const QString vraie = s.archive({{QStringLiteral("Program Files/ORBA/orba.exe"), "exe signé"}});
    const QString fausse =
        s.archive({{QStringLiteral("Program Files/ORBA/orba.exe"), "exe contrefait"}}, kMotNormal,
                  QStringLiteral("fausse.zip"));
    s.publier(vraie, kPublie, kPublie);
    fVerifMaj& f = s.lancer(kInstalle);
    QString remplacee;
    QObject::connect(
        f.findChild<QListWidget*>(QStringLiteral("List1"))->model(),
        &QAbstractItemModel::rowsInserted, &f, [&](const QModelIndex&, int premiere, int) {
            if (f.journal().lignes().value(premiere) != QStringLiteral("Mise à jour authentique"))
                return;
            const QDir tmp(s.temporaire.path());
            for (const QString& dossier : tmp.entryList({QStringLiteral("majkrv-*")}, QDir::Dirs)) {
                remplacee = tmp.filePath(dossier + QStringLiteral("/majkrv.zip"));
                EXPECT_TRUE(QFile::exists(remplacee));
                EXPECT_EQ(::rename(QFile::encodeName(fausse).constData(),
                                   QFile::encodeName(remplacee).constData()),
                          0);
            }
        });
    s.verifier();

    ASSERT_FALSE(remplacee.isEmpty()) << "the download was not found to be replaced";
    EXPECT_EQ(s.titres(), QStringList{kTerminee});
    EXPECT_EQ(fixtures::readFile(s.krv()), "exe signé");
    EXPECT_TRUE(
        QDir(s.temporaire.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// A second start while a run holds the program folder, the installation (Korvane's folder), or
// the USB key: the notice, the end, and nothing touched; once the other run has ended, the
// start is accepted. Another user who may only read those folders, whatever he holds of them,
// stops no run.
struct SecondCase {
    const char* name;
    friend void PrintTo(const SecondCase& c, std::ostream* os) { *os << c.name; }
    const char* tenu; // "programme", "C" or "E"
    RunLockHolder::As par;
};

class SecondDemarrage : public ::testing::TestWithParam<SecondCase> {};

TEST_P(SecondDemarrage, IsRefusedOnlyWhileAnotherRunHoldsTheFolder) {
    const std::string tenu = GetParam().tenu;
    const bool squatteur = GetParam().par == RunLockHolder::As::Squatter;
    if (squatteur && ::geteuid() != 0)
        GTEST_SKIP() << "needs root, to be another user";
    Scene s;
    s.installerKorvane();
    const QString cle = s.lecteur.mapDrive(u'e');
    writeCp1252File(cle + QStringLiteral("/ORBA/VersionClé.txt"),
                    QStringLiteral("[Version]\nCléUSB=") + kInstalle + u'\n');
    const QString lignes =
        tenu == "E" ? QStringLiteral("CléUSB=Oui\nCheminCléUSB=E:\\\nVersion=") + kInstalle + u'\n'
                    : QStringLiteral("CléUSB=Non\nVersion=") + kInstalle +
                          QStringLiteral("\nCheminKRV=") + kCheminKRV + u'\n';
    const QString lancement = s.lancement(lignes);
    const QString dossier = tenu == "programme" ? s.programme.path()
                            : tenu == "C"       ? QFileInfo(s.krv()).path()
                                                : cle;
    if (squatteur) {
        // Folders as an installation's are: others may reach and read them, not write them. A
        // lock file left by an earlier run is there to be opened.
        for (QString d = dossier; d.size() > 1 && d != QStringLiteral("/tmp");
             d = QFileInfo(d).path()) {
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(d).constData(), &st), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), (st.st_mode & 07777) | 0055), 0);
        }
        ASSERT_NE(platform::RunLock::tryLock(dossier), nullptr);
    }
    RunLockHolder autre(dossier, GetParam().par);
    ASSERT_TRUE(autre.ready());
    // And the drive's root, for good measure.
    std::unique_ptr<RunLockHolder> racine;
    if (squatteur && tenu == "C") {
        racine = std::make_unique<RunLockHolder>(s.lecteur.root(), GetParam().par);
        ASSERT_TRUE(racine->ready());
    }
    const Scene::Photo avant = s.photo();

    auto fenetre = std::make_unique<fVerifMaj>(s.run);
    if (squatteur) {
        EXPECT_TRUE(fenetre->Charger(lancement));
        EXPECT_EQ(s.robot.count(), 0);
        return;
    }
    EXPECT_FALSE(fenetre->Charger(lancement));

    ASSERT_EQ(s.robot.count(), 1);
    EXPECT_EQ(s.robot.last().title, QStringLiteral("Attention !"));
    EXPECT_EQ(s.robot.last().text, kEnCours);
    EXPECT_EQ(recorded().endReasons, QStringList{QStringLiteral("mise à jour déjà en cours")});
    EXPECT_TRUE(recorded().started.isEmpty());
    EXPECT_EQ(Scene::ecarts(avant, s.photo()), Ecarts{});

    autre.stop();
    resetRecorded();
    platform::hooks().programFolder = [&s] { return s.programme.path(); };
    s.run = ValeursRun{};
    s.robot.clear();
    fenetre = std::make_unique<fVerifMaj>(s.run);
    EXPECT_TRUE(fenetre->Charger(lancement));
    EXPECT_EQ(s.robot.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecondDemarrage,
    ::testing::Values(SecondCase{"sameProgramFolder", "programme", RunLockHolder::As::Run},
                      SecondCase{"sameInstallation", "C", RunLockHolder::As::Run},
                      SecondCase{"sameUsbKey", "E", RunLockHolder::As::Run},
                      SecondCase{"squattedProgramFolder", "programme", RunLockHolder::As::Squatter},
                      SecondCase{"squattedInstallation", "C", RunLockHolder::As::Squatter},
                      SecondCase{"squattedUsbKey", "E", RunLockHolder::As::Squatter}),
    [](const auto& info) { return std::string(info.param.name); });

// Launch settings whose paths climb above their drive: Windows stops ".." at the drive's root,
// and so does the program; a name's trailing dots and blanks are not part of it.
TEST(CheminsWindows, KorvaneIsStartedFromItsDriveWhateverThePathClimbs) {
    for (const QString& chemin : {QStringLiteral("C:\\..\\..\\..\\..\\..\\..\\ailleurs\\orba.exe"),
                                  QStringLiteral("C:\\ailleurs.\\orba.exe. ")}) {
        SCOPED_TRACE(chemin.toStdString());
        Scene s;
        fixtures::writeFile(s.surC(QStringLiteral("ailleurs/orba.exe")), "exe",
                            QDateTime(QDate(2006, 1, 1), QTime(12, 0)), 0755);
        s.publierPage(kInstalle.toUtf8()); // up to date: Korvane is started
        fVerifMaj& f = s.charger(QStringLiteral("CléUSB=Non\nTitre=Korvane\nVersion=") + kInstalle +
                                 QStringLiteral("\nCheminKRV=") + chemin +
                                 QStringLiteral("\nPageHTMLVersion=") +
                                 s.serveur.url(QStringLiteral("/version.htm")) + u'\n');
        f.setVerification([&s, &f] { VérifierMAJ(f, s.run, s.inet); });
        s.verifier();
        ASSERT_EQ(recorded().started.size(), 1) << s.titres().join(u'|').toStdString();
        EXPECT_EQ(recorded().started[0].hostPath, s.surC(QStringLiteral("ailleurs/orba.exe")));
    }
}

TEST(CheminsWindows, TheKeysFilesStayOnTheKeyWhateverItsPathClimbs) {
    Scene s;
    const QString cle = s.lecteur.mapDrive(u'e');
    // Old enough to climb from the key's folder to the host's root, whatever its depth.
    const QString nom = QStringLiteral("majkrv-fuite-%1").arg(::getpid());
    const QString chemin = QStringLiteral("E:") + QString(QStringLiteral("\\..")).repeated(40) +
                           QStringLiteral("\\tmp\\") + nom + QStringLiteral("\\");
    const QString surCle = cle + QStringLiteral("/tmp/") + nom;
    writeCp1252File(surCle + QStringLiteral("/ORBA/VersionClé.txt"),
                    QStringLiteral("[Version]\nCléUSB=") + kInstalle + u'\n');
    fixtures::writeFile(surCle + QStringLiteral("/ORBA/orba.exe"), "ancien exe");
    s.publierArchive(s.archive({{QStringLiteral("ORBA/orba.exe"), "nouvel exe"}}));
    s.telechargementAuto();
    fVerifMaj& f =
        s.charger(QStringLiteral("CléUSB=Oui\nModeUtil=\nCheminCléUSB=") + chemin +
                  QStringLiteral("\nVersion=") + kInstalle + QStringLiteral("\nVersionNet=") +
                  kPublie + QStringLiteral("\nFichierDeMiseAJour=") +
                  s.serveur.url(QStringLiteral("/maj.php?f=majkrv.zip")) + u'\n');
    f.setVerification([&s, &f] { VérifierMAJ(f, s.run, s.inet); });
    s.verifier();

    EXPECT_EQ(s.titres(), QStringList{kTerminee});
    EXPECT_EQ(fixtures::readFile(surCle + QStringLiteral("/ORBA/orba.exe")), "nouvel exe");
    EXPECT_TRUE(platform::ini::readString(surCle + QStringLiteral("/ORBA/VersionClé.txt"),
                                          QStringLiteral("Version"),
                                          QStringLiteral("CléUSB")) == kPublie);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/") + nom)) << "written outside the key";
}

// Drive C:'s root read-only (as it is for an ordinary Windows user), Korvane's folder writable:
// the update works, and nothing is written at the root.
TEST(RacineEnLectureSeule, TheUpdateWorksWhereItsFoldersAreWritable) {
    Scene s;
    const QString orba = s.surC(QStringLiteral("Program Files/ORBA"));
    if (::geteuid() == 0) {
        // Permissions do not stop root: the root is a read-only file system, Korvane's folder
        // another, writable one.
        s.montages.push_back(
            std::make_unique<Montage>(s.lecteur.root(), QStringLiteral("size=4m")));
        if (!s.montages.back()->ok())
            GTEST_SKIP() << s.montages.back()->why();
        ASSERT_TRUE(QDir().mkpath(orba));
        s.montages.push_back(std::make_unique<Montage>(orba, QStringLiteral("size=4m")));
        ASSERT_TRUE(s.montages.back()->ok());
        s.installerKorvane();
        ASSERT_TRUE(s.montages.front()->lectureSeule());
        ASSERT_FALSE(QFile(s.surC(QStringLiteral("essai"))).open(QIODevice::WriteOnly));
    } else {
        s.installerKorvane();
        ASSERT_TRUE(QFile::setPermissions(s.lecteur.root(), QFile::ReadOwner | QFile::ExeOwner));
        ASSERT_TRUE(QFile::setPermissions(s.surC(QStringLiteral("Program Files")),
                                          QFile::ReadOwner | QFile::ExeOwner));
    }
    s.telechargementAuto();
    s.publierArchive(s.miseAJour());
    s.normal({}, {}, QStringLiteral("VersionNet=") + kPublie + u'\n');

    s.verifier();

    if (::geteuid() != 0) {
        QFile::setPermissions(s.surC(QStringLiteral("Program Files")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(s.lecteur.root(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    EXPECT_EQ(s.titres(), QStringList{kTerminee});
    EXPECT_EQ(fixtures::readFile(s.krv()), "nouvel exe");
    EXPECT_EQ(fixtures::readFile(s.surC(QStringLiteral("Program Files/ORBA/lisez-moi.txt"))),
              "nouveau texte");
    EXPECT_EQ(fixtures::readFile(s.surC(QStringLiteral("Program Files/ORBA/orba.bak"))),
              "ancien exe");
    EXPECT_EQ(fixtures::stagingFolders(s.lecteur.root()), QStringList{});
}

// The disk fills up once every file is in place, so that the commit cannot write that it is
// done: the new version is installed, and the user is told so, never that Korvane was left as
// it was; the next start removes what the commit left.
TEST(DisquePlein, AfterTheLastMoveTheUpdateIsSaidInstalledAndTheNextStartCleansUp) {
    Scene s;
    s.montages.push_back(
        std::make_unique<Montage>(s.lecteur.root(), QStringLiteral("size=8m,nr_inodes=400")));
    if (!s.montages.back()->ok())
        GTEST_SKIP() << s.montages.back()->why();
    s.installerKorvane();
    s.telechargementAuto();
    s.publierArchive(s.miseAJour());
    const QString remplissage = s.surC(QStringLiteral("remplissage"));
    int remplis = 0;
    remplacerMoteurZip([&](std::shared_ptr<const platform::files::ReadFile> archive,
                           const QString& destination, const std::optional<QByteArray>& mot) {
        archive::Limits limites;
        limites.registry = RegistresRecuperation().first();
        // Asked once every file is staged and on disk: room is left for the plan alone.
        limites.abandoned = [&] {
            QDir().mkpath(remplissage);
            struct statvfs st;
            if (::statvfs(QFile::encodeName(remplissage).constData(), &st) != 0)
                return false;
            for (fsfilcnt_t i = 1; i < st.f_ffree; ++i)
                if (QFile f(remplissage + u'/' + QString::number(i)); f.open(QIODevice::WriteOnly))
                    ++remplis;
            return false;
        };
        return archive::extractAll(archive, destination, mot, limites);
    });
    fVerifMaj& f = s.normal({}, {}, QStringLiteral("VersionNet=") + kPublie + u'\n');

    s.verifier();

    EXPECT_GT(remplis, 0);
    EXPECT_EQ(s.titres(), QStringList{kTerminee});
    QStringList lignes;
    const auto* journal = f.findChild<QListWidget*>(QStringLiteral("List1"));
    for (int i = 0; i < journal->count(); ++i)
        lignes << journal->item(i)->text();
    EXPECT_FALSE(lignes.contains(QStringLiteral("Korvane n'a pas été modifié.")))
        << lignes.join(u'|').toStdString();
    EXPECT_EQ(fixtures::readFile(s.krv()), "nouvel exe");
    EXPECT_EQ(fixtures::readFile(s.surC(QStringLiteral("Program Files/ORBA/lisez-moi.txt"))),
              "nouveau texte");
    ASSERT_EQ(fixtures::stagingFolders(s.lecteur.root()).size(), 1)
        << "the state could not be written: the staging folder is left for the next start";

    // The next start, with room again.
    QDir(remplissage).removeRecursively();
    const auto recuperes = archive::recoverInterrupted(RegistresRecuperation().first());
    ASSERT_EQ(recuperes.size(), 1u);
    // Everything was in place: the start says that only the leftovers went.
    EXPECT_EQ(recuperes[0].outcome, archive::Recovery::Cleaned);
    EXPECT_EQ(fixtures::stagingFolders(s.lecteur.root()), QStringList{});
    EXPECT_EQ(fixtures::readFile(s.krv()), "nouvel exe");
}

// The backup is replaced in one step: a copy that cannot be made (the drive full) leaves the
// backup of the earlier update as it was, never no backup at all, and nothing beside it.
TEST(Sauvegarde, ACopyThatCannotBeMadeLeavesTheEarlierBackup) {
    Scene s;
    s.montages.push_back(std::make_unique<Montage>(s.lecteur.root(), QStringLiteral("size=4m")));
    if (!s.montages.back()->ok())
        GTEST_SKIP() << s.montages.back()->why();
    s.installerKorvane();
    // An executable too large for a second copy of it on the drive.
    fixtures::writeFile(s.krv(), fixtures::randomBytes(3 << 20), QDateTime::currentDateTime(),
                        0755);
    const QString sauvegarde = s.surC(QStringLiteral("Program Files/ORBA/orba.bak"));
    fixtures::writeFile(sauvegarde, "sauvegarde précédente");
    s.telechargementAuto();
    s.publierArchive(s.miseAJour());
    s.normal({}, {}, QStringLiteral("VersionNet=") + kPublie + u'\n');
    const Scene::Photo avant = s.photo();

    s.verifier();

    EXPECT_FALSE(s.titres().contains(kTerminee)) << s.titres().join(u'|').toStdString();
    EXPECT_EQ(fixtures::readFile(sauvegarde), "sauvegarde précédente");
    EXPECT_EQ(Scene::ecarts(avant, s.photo()), Ecarts{}) << "the drive is as it was";
}

// The update's executable is older and the user keeps his own: the backup is put back in one
// step. A copy that cannot be made (the drive filled meanwhile) leaves the update's executable in
// place, never no executable at all.
TEST(Sauvegarde, AnOlderExecutableRefusedIsPutBackInOneStep) {
    Scene s;
    s.montages.push_back(std::make_unique<Montage>(s.lecteur.root(), QStringLiteral("size=4m")));
    if (!s.montages.back()->ok())
        GTEST_SKIP() << s.montages.back()->why();
    // Newer than the update's executable (dated 01/02/2006), and too large to copy once the drive
    // is full.
    fixtures::writeFile(s.krv(), fixtures::randomBytes(1 << 20),
                        QDateTime(QDate(2006, 3, 1), QTime(12, 0)), 0755);
    s.telechargementAuto();
    s.publierArchive(s.miseAJour());
    s.normal({}, {}, QStringLiteral("VersionNet=") + kPublie + u'\n');
    const QString remplissage = s.surC(QStringLiteral("remplissage"));
    s.robot
        .act([&](fBox&) {
            QFile f(remplissage);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            const QByteArray bloc(64 * 1024, 'x');
            while (f.write(bloc) == bloc.size() && f.flush()) {
            }
        })
        .click(QStringLiteral("Non"));

    s.verifier();

    ASSERT_TRUE(s.titres().contains(QStringLiteral("Attention !")))
        << s.titres().join(u'|').toStdString();
    EXPECT_EQ(fixtures::readFile(s.krv()), "nouvel exe") << "no executable, or not a whole one";
    EXPECT_FALSE(QFileInfo::exists(s.krv() + QStringLiteral(".copie")));
}

// The program installed where its user may not write (its folder read-only): the update works,
// the registry of the commit under way going to the user's own data folder.
TEST(ProgrammeEnLectureSeule, TheUpdateWorksAndItsCommitIsRegisteredForTheUser) {
    Scene s;
    QTemporaryDir donnees;
    ScopedEnv xdg("XDG_DATA_HOME", QFile::encodeName(donnees.path()));
    const QString dossier = s.programme.file(QStringLiteral("MajKRV"));
    QDir().mkpath(dossier);
    platform::hooks().programFolder = [dossier] { return dossier; };
    std::unique_ptr<Montage> montage;
    const QString options = QStringLiteral("[Paramétrage]\nMajAuto=0\nTélécharAuto=1\n");
    if (::geteuid() == 0) {
        montage = std::make_unique<Montage>(dossier, QStringLiteral("size=1m"));
        if (!montage->ok())
            GTEST_SKIP() << montage->why();
        writeCp1252File(dossier + QStringLiteral("/vz.ini"), options);
        ASSERT_TRUE(montage->lectureSeule());
    } else {
        writeCp1252File(dossier + QStringLiteral("/vz.ini"), options);
        ASSERT_TRUE(QFile::setPermissions(dossier, QFile::ReadOwner | QFile::ExeOwner));
    }
    ASSERT_FALSE(QFile(dossier + QStringLiteral("/essai")).open(QIODevice::WriteOnly));
    const QStringList registres = RegistresRecuperation();
    EXPECT_EQ(registres.first(), donnees.path() + QStringLiteral("/MajKRV/MajKRV.reprise"));
    EXPECT_TRUE(registres.contains(dossier + QStringLiteral("/MajKRV.reprise")));

    s.installerKorvane();
    s.publierArchive(s.miseAJour());
    s.normal({}, {}, QStringLiteral("VersionNet=") + kPublie + u'\n');
    s.verifier();

    if (::geteuid() != 0)
        QFile::setPermissions(dossier, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(s.titres(), QStringList{kTerminee});
    EXPECT_EQ(fixtures::readFile(s.krv()), "nouvel exe");
    EXPECT_EQ(fixtures::stagingFolders(s.lecteur.root()), QStringList{});
}

// The proxy password's key file as it may be found: the user's alone, or not. A key others can
// reach is no key: the connection dialog shows no password, and saving it makes a new key, the
// user's alone, in a folder that is the user's alone.
struct CleCase {
    const char* name;
    friend void PrintTo(const CleCase& c, std::ostream* os) { *os << c.name; }
    int mode;
    bool autreUtilisateur;
    bool lue;
};

class CleDuMotDePasse : public ::testing::TestWithParam<CleCase> {};

TEST_P(CleDuMotDePasse, OnlyAKeyOfTheUserAloneIsUsed) {
    const CleCase& c = GetParam();
    if (c.autreUtilisateur && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    Scene s;
    QTemporaryDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    s.vz(QStringLiteral("[Proxy]\nchk=1\nopt=2\ntxt-0=proxy.local\ntxt-1=3128\ntxt-2=moi\ntxt-3=") +
         ProtegerMotDePasse(QStringLiteral("secret")) + u'\n');
    const QByteArray cle = QFile::encodeName(cheminFichierCle());
    ASSERT_EQ(::chmod(cle.constData(), mode_t(c.mode)), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(cheminFichierCle()).path()).constData(), 0755),
              0);
    if (c.autreUtilisateur) {
        ASSERT_EQ(::chown(cle.constData(), 65534, 65534), 0);
    }

    auto dialogue = std::make_unique<fProxy>();
    dialogue->show();
    auto* motDePasse = dialogue->findChild<QLineEdit*>(QStringLiteral("txt3"));
    ASSERT_NE(motDePasse, nullptr);
    EXPECT_EQ(motDePasse->text(), c.lue ? QStringLiteral("secret") : QString());

    const QString enregistre = ProtegerMotDePasse(QStringLiteral("nouveau"));
    struct stat etat {};
    ASSERT_EQ(::stat(cle.constData(), &etat), 0);
    EXPECT_EQ(etat.st_uid, ::geteuid());
    EXPECT_EQ(etat.st_mode & 0777, c.lue ? unsigned(c.mode) : 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(cheminFichierCle()).path()).constData(), &etat),
              0);
    EXPECT_EQ(etat.st_mode & 0777, 0700u);
    EXPECT_EQ(LireMotDePasse(enregistre), QStringLiteral("nouveau"));
}

INSTANTIATE_TEST_SUITE_P(Table, CleDuMotDePasse,
                         ::testing::Values(CleCase{"privateKey", 0600, false, true},
                                           CleCase{"readableByAll", 0644, false, false},
                                           CleCase{"writableByAll", 0666, false, false},
                                           CleCase{"readableByTheGroup", 0640, false, false},
                                           CleCase{"anotherUsersKey", 0600, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
