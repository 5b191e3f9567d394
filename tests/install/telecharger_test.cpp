// TelechargerMAJ from the download to the end of the program, on a real main window, with the
// update served on loopback and the notices answered by clicking their buttons.
#include "extraction.h"
#include "fichiers.h"
#include "files.h"
#include "installation_fixture.h"
#include "nom_telechargement.h"
#include "runtime_error.h"
#include "system.h"
#include "telecharger_maj.h"
#include "test_env.h"
#include "transfer.h"
#include "valeurs_run.h"
#include "vue_enregistreuse.h"

#include <QFileInfo>
#include <QJsonObject>

using fixtures::readFile;
using fixtures::snapshot;

namespace {

const QString kSucces =
    QStringLiteral("Vous disposez maintenant de Korvane dans sa dernière version !");
const QString kEchec =
    QStringLiteral("Une erreur est survenue pendant la mise à jour de Korvane.\r\n"
                   "Votre version n'a pas été mise à jour.");
const QString kTerminee = QStringLiteral("Mise à jour terminée");
const QString kNonEffectuee = QStringLiteral("Attention ! Mise à jour non effectuée");

// The lines of `attendues` appear in the journal in this order (others may come between).
::testing::AssertionResult dansCetOrdre(const QStringList& journal, const QStringList& attendues) {
    // The search restarts just after the last match, so a line found at index 4 makes the next one
    // searched from index 5. Listing the same line twice in `attendues` therefore demands two
    // separate occurrences, which the cut-download test relies on for its two "Connexion
    // interrompue :" lines.
    qsizetype depuis = 0;
    for (const QString& ligne : attendues) {
        const qsizetype trouvee = journal.indexOf(ligne, depuis);
        if (trouvee < 0)
            return ::testing::AssertionFailure()
                   << "missing or out of order: " << ligne.toStdString()
                   << "\njournal: " << journal.join(u'|').toStdString();
        depuis = trouvee + 1;
    }
    return ::testing::AssertionSuccess();
}

using Telecharger = Installation;

// While Korvane's window is awaited before the success notice, the main window stays on the
// screen, so that the user never faces nothing; it goes for the notice, which opens above Korvane.
TEST_F(Telecharger, TheMainWindowStaysUntilKorvanesWindowIsUp) {
    installerKorvane();
    publier(miseAJour(kMotNormal, dateNouvelle));
    normal(adresse());
    int demandes = 0;
    bool visibleEnAttendant = true;
    // The hook answers false to the first three questions and true from the fourth, since
    // `demandes` is raised before the comparison. Each call also samples the main window, and the
    // `&&` keeps a single hidden moment on record even if the window is visible again later.
    platform::hooks().windowShown = [&](const QString&) {
        visibleEnAttendant = visibleEnAttendant && fenetre->isVisible();
        return ++demandes > 3; // Korvane's window comes up a little later
    };
    // Starts at the value the test refuses, so the final check also fails if the notice never
    // opened and the action never ran.
    bool visibleALaNotice = true;
    // The action looks at the window while the notice is up, before button 0 is clicked. Looking
    // after TelechargerMAJ returns would prove nothing, because the window is hidden by then in
    // any case.
    robot.act([&](fBox&) { visibleALaNotice = fenetre->isVisible(); }).click(0);

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);

    ASSERT_EQ(robot.count(), 1);
    EXPECT_EQ(robot.last().title, kTerminee);
    // `visibleEnAttendant` starts at true and would stay so if the hook were never called. This
    // count proves that the samples behind the next check were really taken.
    EXPECT_GT(demandes, 3) << "Korvane's window was not awaited";
    EXPECT_TRUE(visibleEnAttendant) << "the screen was empty while Korvane came up";
    EXPECT_FALSE(visibleALaNotice) << "the main window is hidden for the notice";
    EXPECT_EQ(recorded().endReasons.size(), 1);
}

TEST_F(Telecharger, FullUpdateInNormalMode) {
    installerKorvane();
    publier(miseAJour(kMotNormal, dateNouvelle));
    normal(adresse());
    const QString host = hostPath(CheminKRV);
    // -1 cannot be confused with a real count: 0 would mean that the notice came before the start,
    // and -1 that the action never ran.
    qsizetype demarresALaNotice = -1;
    robot.act([&](fBox&) { demarresALaNotice = recorded().started.size(); }).click(0);

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);

    // Three files are checked because they cover different ground: the executable, a plain text,
    // and a path with accents in both its folder and its file name, which must come out of the
    // archive unchanged.
    EXPECT_EQ(readFile(krv()), "nouvel exe");
    EXPECT_EQ(QFileInfo(krv()).lastModified(), dateNouvelle) << "the date stored in the archive";
    EXPECT_EQ(permissionsOf(krv()), 0755) << "Korvane's executable stays executable";
    EXPECT_EQ(readFile(surC("Program Files/ORBA/lisez-moi.txt")), "nouveau texte");
    EXPECT_EQ(readFile(surC(QString::fromUtf8("Program Files/ORBA/Données/modèle.txt"))),
              "nouveau modèle");
    EXPECT_EQ(readFile(bak()), "ancien exe");
    EXPECT_EQ(QFileInfo(bak()).lastModified(), dateAncienne) << "the backup keeps the date";
    EXPECT_TRUE(restesTemporaires().isEmpty()) << restesTemporaires().join(u' ').toStdString();
    EXPECT_EQ(fixtures::stagingFolders(lecteur.root()), QStringList{});

    // The start is recorded rather than carried out, so the path and the window style can be
    // compared. `host` was taken before the run from the same CheminKRV that is passed to
    // TelechargerMAJ.
    ASSERT_EQ(recorded().started.size(), 1);
    EXPECT_EQ(recorded().started[0].hostPath, host);
    EXPECT_EQ(recorded().started[0].style, platform::WindowStyle::NormalFocus);
    EXPECT_EQ(demarresALaNotice, 1) << "Korvane is started before the success notice";
    ASSERT_EQ(robot.count(), 1);
    EXPECT_EQ(robot.last().text, kSucces);
    EXPECT_EQ(robot.last().title, kTerminee);
    EXPECT_EQ(recorded().endReasons.size(), 1);
    EXPECT_EQ(run.EchecMaj, 0);
    EXPECT_EQ(fenetre->progression(), 100);
    EXPECT_FALSE(fenetre->isVisible());
    // The expected lines give the order of the work: the backup comes after the download and
    // before the extraction, and the check of the data comes before the clean-up. Other lines,
    // such as the progression, may come between them.
    EXPECT_TRUE(dansCetOrdre(
        lignes(), {"Téléchargement de la mise à jour en cours...",
                   "Selon la taille de la mise à jour et la vitesse",
                   "de votre connexion, le téléchargement peut", "durer quelques minutes...",
                   "Veuillez patienter...", "Sauvegarde de l'ancienne version",
                   "Décompression des données", "Vérification des données", "Nettoyage"}));
    EXPECT_EQ(platform::pointer(), platform::Pointer::Arrow);
}

// One row of the date check. PrintTo makes GoogleTest show the row's name in its messages instead
// of the raw bytes of the structure.
struct DateCase {
    const char* name;
    friend void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }
    // -1 makes the archive's executable one second older than the installed one, the smallest
    // difference that must raise the question; 0 gives equal dates, which must not.
    int secondesDeDecalage; // of the archive's executable against the installed one
    const char* reponse;    // nullptr: no question expected
    const char* attendu;
};

class DateCheck : public Installation, public ::testing::WithParamInterface<DateCase> {};

// Runs one update per row. The installed executable is dated `dateAncienne` and the archive's is
// shifted from it, so the sign of the shift decides whether a question comes before the success
// notice. Refusing the older file still ends in success: the other files are updated and Korvane
// is started.
TEST_P(DateCheck, OlderExecutableAsksBeforeKeepingIt) {
    const DateCase& c = GetParam();
    installerKorvane();
    const QDateTime dateArchive = dateAncienne.addSecs(c.secondesDeDecalage);
    publier(miseAJour(kMotNormal, dateArchive));
    normal(adresse());
    // The answer has to be prepared before the call, because TelechargerMAJ returns only once its
    // notices have been answered. A row without an answer prepares nothing, and the count of
    // notices then shows that no question came.
    if (c.reponse)
        robot.click(QString::fromUtf8(c.reponse));

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);

    EXPECT_EQ(readFile(krv()), c.attendu);
    EXPECT_EQ(permissionsOf(krv()), 0755);
    if (!c.reponse) {
        ASSERT_EQ(robot.count(), 1);
        EXPECT_EQ(robot.last().title, kTerminee);
        return;
    }
    ASSERT_EQ(robot.count(), 2);
    // Notices are kept in the order they opened: index 0 is the question and index 1 the success
    // notice.
    const auto& question = robot.notices()[0];
    EXPECT_EQ(question.title, QStringLiteral("Attention !"));
    EXPECT_EQ(question.buttons, QStringList({"Oui", "Non"}));
    EXPECT_EQ(question.text,
              QStringLiteral(
                  "Attention ! Le fichier de la mise à jour est plus ancien que celui en votre "
                  "possession.\r\n- Nouvelle version ") +
                  TexteDateHeure(dateArchive) + QStringLiteral("\r\n- Votre version      ") +
                  TexteDateHeure(dateAncienne) +
                  QStringLiteral("\r\n\r\nVoulez-vous quand même le remplacer ?"));
    // With only one second between the two dates, a format without seconds could show the user two
    // identical dates and make the question meaningless.
    EXPECT_TRUE(question.text.contains(QStringLiteral(":59"))) << "the dates show their seconds";
    // The executable put back is the backup: the old date too.
    if (QString::fromUtf8(c.reponse) == QStringLiteral("Non")) {
        EXPECT_EQ(QFileInfo(krv()).lastModified(), dateAncienne);
    }
    EXPECT_EQ(robot.notices()[1].text, kSucces);
    EXPECT_EQ(recorded().started.size(), 1);
}

// The last argument turns each row's name into the end of the test's name, so these names must be
// unique and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, DateCheck,
                         ::testing::Values(DateCase{"olderKept", -1, "Oui", "nouvel exe"},
                                           DateCase{"olderRefused", -1, "Non", "ancien exe"},
                                           DateCase{"sameSecond", 0, nullptr, "nouvel exe"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A backup left by an earlier update, newer than the executable, and an update that brings the
// executable as it is: there is no executable this update replaced, so no date question, and the
// old backup is never put in its place.
TEST_F(Telecharger, AStaleBackupAsksNothingWhenTheExecutableStaysTheSame) {
    installerKorvane();
    // The backup's text differs from the executable's and its date is thirty days later. If the
    // program compared dates with this file it would find the update older and ask; if it put the
    // file back, the text read at the end would give it away.
    fixtures::writeFile(bak(), "sauvegarde périmée", dateAncienne.addDays(30), 0755);
    publier(archive({{QStringLiteral("Program Files/ORBA/orba.exe"), "ancien exe"},
                     {QStringLiteral("Program Files/ORBA/lisez-moi.txt"), "nouveau texte"}},
                    kMotNormal, dateAncienne));
    normal(adresse());

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);

    ASSERT_EQ(robot.count(), 1) << robot.notices()[0].text.toStdString();
    EXPECT_EQ(robot.last().title, kTerminee);
    EXPECT_EQ(readFile(krv()), "ancien exe");
    // The old backup must also survive: with an unchanged executable there is nothing to save, so
    // it is neither overwritten nor removed.
    EXPECT_EQ(readFile(bak()), "sauvegarde périmée");
    EXPECT_TRUE(dansCetOrdre(lignes(), {"Vérification des données", "Nettoyage"}));
}

// One way for an extraction to fail, with the first notice it must produce. The archive is given
// as a function and not as a path because the table is built before a fixture exists, while the
// archive needs the fixture's folders. Lambdas without captures convert to this pointer type.
struct FailureCase {
    const char* name;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
    QString (*archive)(Installation& t);
    const char* notice;
    const char* titre;
};

// Replaces the whole content of a file. It returns void because ASSERT_TRUE leaves the function
// with a bare `return`, which would not compile inside the lambdas of the table, as they return a
// QString. A failed opening is thus reported here but does not stop the caller.
void ecrire(const QString& chemin, const QByteArray& octets) {
    QFile f(chemin);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(octets);
}

class ExtractionFailure : public Installation, public ::testing::WithParamInterface<FailureCase> {};

// Publishes an archive that cannot be extracted and compares the whole drive before and after. The
// backup is the single difference allowed; it is checked, then taken out of the second snapshot so
// that the rest can be compared for equality.
TEST_P(ExtractionFailure, LeavesTheInstallationAsItWas) {
    const FailureCase& c = GetParam();
    installerKorvane();
    // The row's function may also change the installation, as "folderInTheWay" does by adding a
    // file. It must run before the first snapshot, or its own change would be taken for damage
    // done by the update.
    publier(c.archive(*this));
    normal(adresse());
    const auto avant = snapshot(lecteur.root());

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);

    auto apres = snapshot(lecteur.root());
    EXPECT_EQ(readFile(bak()), "ancien exe") << "the backup is made before the extraction";
    apres.erase("Program Files/ORBA/orba.bak");
    EXPECT_EQ(apres, avant);
    // The snapshot covers the drive's root and what is below it, so a file written one level above
    // would escape the comparison. That is where the entry "..\evil.txt" would land.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(lecteur.root()).dir().filePath("evil.txt")));
    EXPECT_TRUE(restesTemporaires().isEmpty());

    // Two notices in this order: the first names the cause and varies with the row, the second
    // announces the failed update and is the same for each row.
    ASSERT_EQ(robot.count(), 2);
    EXPECT_EQ(robot.notices()[0].text, QString::fromUtf8(c.notice));
    EXPECT_EQ(robot.notices()[0].title, QString::fromUtf8(c.titre));
    EXPECT_EQ(robot.notices()[1].text, kEchec);
    EXPECT_EQ(robot.notices()[1].title, kNonEffectuee);
    EXPECT_EQ(lignes().count("Erreur de décompression"), 1);
    EXPECT_TRUE(dansCetOrdre(lignes(),
                             {"Erreur de décompression", "Vérification des données", "Nettoyage"}));
    EXPECT_TRUE(recorded().started.isEmpty()) << "Korvane is not started";
    EXPECT_EQ(recorded().endReasons.size(), 1);
    EXPECT_EQ(run.EchecMaj, -1);
}

const char* kCorrompu = "Le fichier zip est corrompu.";
const char* kErreurDecompression = "Attention ! Erreur de décompression";

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractionFailure,
    ::testing::Values(
        FailureCase{"wrongPasswordTwice",
                    [](Installation& t) { return t.miseAJour(kMotORBA, t.dateNouvelle); },
                    "Le mot de passe du fichier zip est erroné.",
                    "Attention ! Accès interdit au fichier zip"},
        FailureCase{"damaged",
                    [](Installation& t) {
                        // Random bytes hardly compress, so the zip is about 200,000 bytes long and
                        // a third of it, near 66,700, falls inside the executable's data rather
                        // than in a header. The exclusive or with a non-zero value is certain to
                        // change that byte, and the file keeps its length.
                        const QString zip = t.archive(
                            {{"Program Files/ORBA/orba.exe", fixtures::randomBytes(200000)},
                             {"Program Files/ORBA/lisez-moi.txt", "nouveau"}},
                            kMotNormal, t.dateNouvelle);
                        QByteArray b = readFile(zip);
                        b[b.size() / 3] = char(b[b.size() / 3] ^ 0x5a);
                        ecrire(zip, b);
                        return zip;
                    },
                    kCorrompu, kErreurDecompression},
        FailureCase{"truncated",
                    [](Installation& t) {
                        const QString zip = t.miseAJour(kMotNormal, t.dateNouvelle);
                        // A zip is read from its end, where a record of at least 22 bytes tells
                        // where the list of entries is. Dropping the last 30 bytes takes that
                        // record away when it carries no comment.
                        ecrire(zip, readFile(zip).chopped(30));
                        return zip;
                    },
                    kCorrompu, kErreurDecompression},
        FailureCase{"folderInTheWay",
                    [](Installation& t) {
                        // A folder that is not empty stands where the archive brings a plain file
                        // called `config`, so that file cannot be put in place. The other two
                        // entries are fine in themselves, which makes the snapshot show that
                        // neither the new executable nor `nouveau/n.txt` stays behind after the
                        // failure.
                        fixtures::writeFile(t.surC("Program Files/ORBA/config/dedans.txt"),
                                            "occupé");
                        return t.archive({{"Program Files/ORBA/orba.exe", "nouvel exe"},
                                          {"Program Files/ORBA/nouveau/n.txt", "n"},
                                          {"Program Files/ORBA/config", "fichier"}},
                                         kMotNormal, t.dateNouvelle);
                    },
                    "Accès interdit à un fichier", kErreurDecompression},
        FailureCase{"climbsOut",
                    [](Installation& t) {
                        // The archive is built entry by entry to hold a name that leaves the
                        // destination. An ordinary entry comes first, so the row also checks that
                        // nothing is kept from an archive refused for a later entry.
                        const QString zip = t.travail.filePath("dehors.zip");
                        fixtures::craftArchive(
                            zip, {QJsonObject{{"name", "Program Files\\ORBA\\orba.exe"}},
                                  QJsonObject{{"name", "..\\evil.txt"}, {"data", "x"}}});
                        return zip;
                    },
                    kCorrompu, kErreurDecompression},
        FailureCase{"symbolicLink",
                    [](Installation& t) {
                        // Here the executable's own entry is a link whose data is its target. The
                        // extraction must refuse it as corrupt instead of putting a link in the
                        // place of Korvane's program.
                        const QString zip = t.travail.filePath("lien.zip");
                        fixtures::craftArchive(zip,
                                               {QJsonObject{{"name", "Program Files/ORBA/orba.exe"},
                                                            {"data", "/bin/sh"},
                                                            {"link", true}}});
                        return zip;
                    },
                    kCorrompu, kErreurDecompression}),
    [](const auto& info) { return std::string(info.param.name); });

// Three versions must not be confused: the archive brings "3 du 05/06/2009", which is read back
// into `run.VersionCle`; the file still holds it while the notice is open; "4 du 01/01/2010",
// passed to the call, is written only afterwards.
TEST_F(Telecharger, UsbKeyUpdateWritesTheVersionAfterTheNotice) {
    const QString versionArchive = QStringLiteral("3 du 05/06/2009");
    // `\xE9` is the letter é as one Latin-1 byte, the encoding of this version file. The escape
    // stops at the U that follows, which is not a hexadecimal digit.
    publier(archive({{"ORBA/orba.exe", "nouvel exe"},
                     {QString::fromUtf8("ORBA/VersionClé.txt"),
                      "[Version]\r\nCl\xE9USB=" + versionArchive.toLatin1() + "\r\n"}},
                    kMotORBA, dateNouvelle));
    usb(QStringLiteral("ORBA"), adresse());
    QByteArray versionALaNotice;
    robot.act([&](fBox&) { versionALaNotice = readFile(fichierVersionCle()); }).click(0);

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("4 du 01/01/2010"), nullptr);

    EXPECT_EQ(readFile(cle + "/ORBA/orba.exe"), "nouvel exe");
    EXPECT_EQ(run.VersionCle, versionArchive) << "read again from the key after the extraction";
    EXPECT_TRUE(versionALaNotice.contains(versionArchive.toLatin1()))
        << "not yet written at the notice";
    // The comparison is on bytes: the value alone has changed, while the section, the Latin-1 é
    // and the CRLF line ends are as they were.
    EXPECT_EQ(readFile(fichierVersionCle()), "[Version]\r\nCl\xE9USB=4 du 01/01/2010\r\n");
    ASSERT_EQ(robot.count(), 1);
    EXPECT_EQ(robot.last().text, QStringLiteral("Vous disposez maintenant d'une clé USB à jour !"));
    EXPECT_EQ(robot.last().title, kTerminee);
    EXPECT_TRUE(recorded().started.isEmpty());
    EXPECT_EQ(recorded().endReasons.size(), 1);
    // The key's path through the update makes no backup and no check of the executable's date, so
    // neither the file nor the two journal lines of those steps may appear.
    EXPECT_FALSE(QFileInfo::exists(cle + "/ORBA/orba.bak"));
    EXPECT_FALSE(lignes().contains("Sauvegarde de l'ancienne version"));
    EXPECT_FALSE(lignes().contains("Vérification des données"));
    EXPECT_TRUE(restesTemporaires().isEmpty());
}

TEST_F(Telecharger, UsbKeyFailureLeavesTheKeyAsItWas) {
    // "dte" is no user mode: no password is given, and the archive of mode DTE stays shut.
    publier(archive({{"ORBA/orba.exe", "nouvel exe"}, {"ORBA/autre.txt", "autre"}}, kMotDTE,
                    dateNouvelle));
    usb(QStringLiteral("dte"), adresse());
    const auto avant = snapshot(cle);

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("4 du 01/01/2010"), nullptr);

    EXPECT_EQ(snapshot(cle), avant) << "no file changed and no version written";
    ASSERT_EQ(robot.count(), 2);
    EXPECT_EQ(robot.notices()[0].text,
              QStringLiteral("Le mot de passe du fichier zip est erroné."));
    EXPECT_EQ(robot.notices()[1].text,
              QStringLiteral("Une erreur est survenue pendant la mise à jour de votre "
                             "clé USB.\r\nVotre clé n'a pas été mise à jour."));
    EXPECT_EQ(robot.notices()[1].title, kNonEffectuee);
    EXPECT_EQ(run.EchecMaj, -1);
    EXPECT_EQ(recorded().endReasons.size(), 1);
}

struct NameCase {
    const char* name;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
    const char* chemin;  // path and query of the update address on the server
    const char* route;   // what the server serves
    const char* fichier; // the download file expected in the temporary folder
};

class DownloadName : public Installation, public ::testing::WithParamInterface<NameCase> {};

// Checks the name and the place of the download from inside the extraction, the moment when the
// file is sure to exist, then checks that the temporary folder holds nothing more than the file
// put there beforehand.
TEST_P(DownloadName, AlwaysOnePlainFileInTheTemporaryFolder) {
    const NameCase& c = GetParam();
    installerKorvane();
    publier(miseAJour(kMotNormal, dateNouvelle), QString::fromLatin1(c.route));
    normal(adresse(QString::fromLatin1(c.chemin)));
    // A file of that name in the temporary folder (another program's, or an old download) is
    // neither read nor touched: the download has a folder of its own.
    fixtures::writeFile(temporaire.filePath(c.fichier), "reste d'un essai");
    // The run's folder sits directly in the temporary folder, so "../../majkrv-dehors.zip"
    // followed from there would reach the parent of the temporary folder. This is the path that
    // must stay empty.
    const QString dehors = QFileInfo(temporaire.path()).dir().filePath("majkrv-dehors.zip");
    QString archiveExtraite;
    int modeDuDossier = -1;
    // Stands in front of the real extraction to note the archive's path and its folder's
    // permissions, then hands the same arguments on so that the update completes. Both must be
    // noted here, since the run's folder is gone when TelechargerMAJ returns.
    remplacerMoteurZip([&](std::shared_ptr<const platform::files::ReadFile> zip,
                           const QString& destination, const std::optional<QByteArray>& mdp) {
        archiveExtraite = zip->path();
        modeDuDossier = permissionsOf(QFileInfo(archiveExtraite).path());
        return archive::extractAll(zip, destination, mdp);
    });

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);

    const QFileInfo extraite(archiveExtraite);
    EXPECT_EQ(extraite.fileName(), QString::fromLatin1(c.fichier));
    EXPECT_EQ(QFileInfo(extraite.path()).path(), temporaire.path());
    EXPECT_TRUE(QFileInfo(extraite.path()).fileName().startsWith("majkrv-"));
    EXPECT_EQ(modeDuDossier, 0700) << "the run's folder is the user's alone";
    EXPECT_EQ(readFile(krv()), "nouvel exe");
    EXPECT_EQ(restesTemporaires(), QStringList{QString::fromLatin1(c.fichier)});
    EXPECT_EQ(readFile(temporaire.filePath(c.fichier)), "reste d'un essai");
    EXPECT_FALSE(QFileInfo::exists(dehors));
    ASSERT_EQ(robot.count(), 1);
    EXPECT_EQ(robot.last().text, kSucces);
}

// With "id=3&fichier=majkrv.zip" the name follows the last equals sign; cutting at the first would
// give "3&fichier=majkrv.zip". When nothing follows the sign, the last part of the path serves,
// hence "maj.zip", and when the path is empty too the name falls back to "majkrv.zip".
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadName,
    ::testing::Values(
        NameCase{"afterLastEquals", "/maj.php?id=3&fichier=majkrv.zip", "/maj.php", "majkrv.zip"},
        NameCase{"noEquals", "/krv/maj/fichiers/majkrv.zip", "/krv/maj/fichiers/majkrv.zip",
                 "majkrv.zip"},
        NameCase{"climbingName", "/get?f=../../majkrv-dehors.zip", "/get", "majkrv-dehors.zip"},
        NameCase{"climbingBackslashes", "/get?f=..\\..\\majkrv-dehors.zip", "/get",
                 "majkrv-dehors.zip"},
        NameCase{"emptyAfterEquals", "/telecharger/maj.zip?f=", "/telecharger/maj.zip", "maj.zip"},
        NameCase{"nothingAtAll", "/", "/", "majkrv.zip"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows fix the order of the rules. Percent codes are decoded before the name is cut, so
// "%2E%2E%2Fx.zip" gives "x.zip". Both kinds of slash separate folders. Characters Windows forbids
// become underscores, as in "C_evil.zip". A name made of dots and spaces counts as empty and gives
// way to the path's "get", while ".cache" merely loses its leading dot.
TEST(NomFichierTelechargement, OnePlainName) {
    const struct {
        const char* adresse;
        const char* nom;
    } cas[] = {
        {"http://h/maj.php?fichier=majkrv.zip", "majkrv.zip"},
        {"https://maj.korvane.fr/krv/maj/fichiers/majkrv.zip", "majkrv.zip"},
        {"http://h/get?f=../../../etc/passwd", "passwd"},
        {"http://h/get?f=C:\\Windows\\evil.exe", "evil.exe"},
        {"http://h/get?f=C:evil.zip", "C_evil.zip"},
        {"http://h/get?f=a|b*c?.zip", "a_b_c_.zip"},
        {"http://h/get?f=..", "get"},
        {"http://h/get?f= ..", "get"},
        {"http://h/get?f=. .", "get"},
        {"http://h/get?f=.cache", "cache"},
        {"http://h/dl/%2E%2E%2Fx.zip", "x.zip"},
        {"http://h/", "majkrv.zip"},
        {"http://h", "majkrv.zip"},
    };
    VueEnregistreuse vue;
    for (const auto& c : cas)
        EXPECT_EQ(NomFichierTelechargement(vue, QString::fromUtf8(c.adresse)),
                  QString::fromUtf8(c.nom))
            << c.adresse;
    EXPECT_TRUE(vue.avis.isEmpty()); // addresses: no file to look for
}

TEST_F(Telecharger, ArchiveNotFoundRaisesAndChangesNothing) {
    installerKorvane();
    serveur.serve("/maj.php", "<html>introuvable</html>", 404, "text/html");
    normal(adresse());
    const auto avant = snapshot(lecteur.root());

    // `runtimeErrorOf` runs the call and gives back the number of the error it raised, which lets
    // the test go on and look at the state left behind. Unlike a failed extraction, a failed
    // download opens no way to the end of the program: the error leaves TelechargerMAJ.
    const int numero = runtimeErrorOf([&] {
        TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);
    });

    EXPECT_EQ(numero, platform::err::TransferHttp) << "the error goes to the check's trap";
    EXPECT_EQ(snapshot(lecteur.root()), avant) << "no backup, nothing extracted";
    EXPECT_TRUE(restesTemporaires().isEmpty()) << "no partial download";
    EXPECT_EQ(run.EchecMaj, -1);
    EXPECT_TRUE(recorded().endReasons.isEmpty()) << "the program keeps running";
    EXPECT_TRUE(recorded().started.isEmpty());
    // The pointer must be an arrow again even though the function was left through an error and
    // not by its normal end.
    EXPECT_EQ(platform::pointer(), platform::Pointer::Arrow);
}

// Korvane is deliberately not installed, while the archive is published as usual, so the missing
// executable is the sole reason for the stop. This case ends the program after one notice, without
// raising an error.
TEST_F(Telecharger, MissingExecutableEndsBeforeAnyChange) {
    publier(miseAJour(kMotNormal, dateNouvelle));
    normal(adresse());

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);

    ASSERT_EQ(robot.count(), 1);
    EXPECT_EQ(robot.last().text,
              QStringLiteral("Le fichier ") + CheminKRV + QStringLiteral(" n'existe pas !"));
    EXPECT_EQ(robot.last().title, QStringLiteral("Attention ! Mise à jour impossible"));
    EXPECT_EQ(lignes().last(), QStringLiteral("Fichier manquant !"));
    EXPECT_EQ(run.EchecMaj, -1);
    EXPECT_EQ(recorded().endReasons.size(), 1);
    EXPECT_TRUE(recorded().started.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(krv()));
}

TEST_F(Telecharger, MissingTemporaryFolderRaisesBeforeTheDownload) {
    installerKorvane();
    publier(miseAJour(kMotNormal, dateNouvelle));
    normal(adresse());
    // Qt takes the temporary folder from TMPDIR on Unix, and this one names a folder that does not
    // exist. The absence of requests below shows that the folder is needed before the server is
    // contacted.
    qputenv("TMPDIR", QFile::encodeName(temporaire.filePath("absent")));
    const auto avant = snapshot(lecteur.root());

    const int numero = runtimeErrorOf([&] {
        TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);
    });

    EXPECT_EQ(numero, platform::err::FileNotFound);
    EXPECT_TRUE(serveur.requests().isEmpty());
    EXPECT_EQ(snapshot(lecteur.root()), avant);
    EXPECT_TRUE(recorded().endReasons.isEmpty());
}

} // namespace

namespace {

// A download cut twice in its middle still installs the update: resumed by ranges where the
// server allows them, started over where it does not; the journal says so each time.
class ResumedDownload : public Installation,
                        public ::testing::WithParamInterface<testpeer::HttpServer::Ranges> {};

TEST_P(ResumedDownload, ACutDownloadCompletesAndInstalls) {
    // The resumption of the whole download, whose requests are counted.
    const ScopedEnv entiere("MAJKRV_PARTIELLE", QByteArray("non"));
    installerKorvane();
    const QByteArray octets = readFile(miseAJour(kMotNormal, dateNouvelle));
    // Each of the first two answers is cut after a third of the archive, and the third is left
    // whole. The strong ETag lets the client make sure that the rest it asks for belongs to the
    // same file.
    serveur.cutAfter(QStringLiteral("/maj.php"), octets, octets.size() / 3, 2,
                     testpeer::HttpServer::Validator::StrongETag, GetParam());
    normal(adresse());
    platform::Transfer::Limits limites = inet.limits();
    // Shortens the wait between attempts to keep the test quick; the other limits are read first
    // and put back as they were.
    limites.retryPauseMs = 50;
    inet.setLimits(limites);

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);

    EXPECT_EQ(readFile(krv()), "nouvel exe");
    EXPECT_EQ(run.EchecMaj, 0);
    ASSERT_EQ(robot.count(), 1);
    EXPECT_EQ(robot.last().title, kTerminee);
    EXPECT_TRUE(dansCetOrdre(
        lignes(),
        {"Connecté", "Connexion interrompue :", "reprise du téléchargement (essai 2 sur 3)",
         "Connexion interrompue :", "reprise du téléchargement (essai 3 sur 3)",
         "Décompression des données"}));
    const auto entetes = serveur.requestHeaders();
    ASSERT_EQ(entetes.size(), 3);
    // The second attempt asks for the rest; the third for what the second left, which starts
    // again from the beginning on a server that answered the whole body.
    const qsizetype tiers = octets.size() / 3;
    // Take an archive of 3,000 bytes, so a third is 1,000. The second request asks for
    // "bytes=1000-". If ranges are honoured, it brings bytes 1,000 to 1,999 and the third asks for
    // "bytes=2000-". If they are ignored, it starts again at 0, is cut at 1,000, and the third
    // asks for "bytes=1000-" again.
    const bool plages = GetParam() == testpeer::HttpServer::Ranges::Honoured;
    EXPECT_FALSE(entetes[0].contains(QStringLiteral("range")));
    EXPECT_EQ(entetes[1].value(QStringLiteral("range")), QStringLiteral("bytes=%1-").arg(tiers));
    EXPECT_EQ(entetes[2].value(QStringLiteral("range")),
              QStringLiteral("bytes=%1-").arg(plages ? 2 * tiers : tiers));
    EXPECT_TRUE(restesTemporaires().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Serveurs, ResumedDownload,
                         ::testing::Values(testpeer::HttpServer::Ranges::Honoured,
                                           testpeer::HttpServer::Ranges::Ignored));

} // namespace
