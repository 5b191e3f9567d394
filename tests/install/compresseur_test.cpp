// Decompresser and DecompresserReprise: the password of each user mode on real archives, and
// what each result code leads to (codes the real engine never gives are scripted in front of
// it).
#include "extraction.h"
#include "ini.h"
#include "installation_fixture.h"
#include "result_codes.h"
#include "runtime_error.h"
#include "system.h"
#include "valeurs_run.h"

#include <QFileInfo>

#include <deque>
#include <variant>

using fixtures::readFile;
using fixtures::snapshot;

namespace {

// One row pairs the password an archive was made with against the mode in force. `usb` and
// `modeUtil` set up the mode, `madeWith` encrypts the archive, and `opens` says whether the two
// must agree.
struct ModeCase {
    const char* name;
    bool usb;
    const char* modeUtil;
    // Raw bytes rather than text, because the password's encoding matters: the row with
    // "Cl\xE9-\x80-2010" is the Windows-1252 form of "Clé-€-2010", where é is byte E9 and € is
    // byte 80.
    std::optional<QByteArray> madeWith;
    const char* configured; // a password set in MajKRV.ini for this mode, or nullptr
    bool opens;
    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

class ModePassword : public Installation, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModePassword, EachModeOpensItsArchive) {
    const ModeCase& c = GetParam();
    // The file is written in Windows-1252 while the literals here are UTF-8, hence `fromUtf8`
    // first. The key is the mode's own name, so a row sets a password for the mode it runs in and
    // no other.
    if (c.configured)
        writeCp1252File(programme.file("MajKRV.ini"), QStringLiteral("[MotsDePasse]\n") +
                                                          QString::fromUtf8(c.modeUtil) + u'=' +
                                                          QString::fromUtf8(c.configured) + u'\n');
    const QString zip =
        archive({{"ORBA/orba.exe", "nouvel exe"}, {"ORBA/a.txt", "a"}, {"ORBA/b.txt", "b"}},
                c.madeWith, dateNouvelle);
    QString destination;
    // The mode reaches the program by two routes: as an argument of the USB start, or as a
    // `ModeUtil=` line in the normal one. In the normal start that line must not change the
    // password, which the row with "DTE" and an archive made with `kMotNormal` proves.
    if (c.usb) {
        usb(QString::fromUtf8(c.modeUtil), adresse());
        destination = QStringLiteral("E:\\");
    } else {
        normal(adresse(), QStringLiteral("ModeUtil=") + QString::fromUtf8(c.modeUtil) + u'\n');
        destination = QStringLiteral("C:\\");
    }
    const QString racine = hostPath(destination);
    // 5 is neither of the expected results, 0 and -1, so a run that left the flag untouched would
    // fail in both branches.
    run.EchecMaj = 5;

    Decompresser(*fenetre, run, destination, zip);

    if (c.opens) {
        EXPECT_EQ(run.EchecMaj, 0);
        EXPECT_EQ(readFile(racine + "/ORBA/orba.exe"), "nouvel exe");
        EXPECT_EQ(robot.count(), 0);
        EXPECT_FALSE(lignes().contains("Erreur de décompression"));
    } else {
        EXPECT_EQ(run.EchecMaj, -1);
        EXPECT_FALSE(QFileInfo::exists(racine + "/ORBA/a.txt"));
        // ASSERT rather than EXPECT, since it leaves the test before `last()` can be read when no
        // notice was shown.
        ASSERT_EQ(robot.count(), 1);
        EXPECT_EQ(robot.last().text, QStringLiteral("Le mot de passe du fichier zip est erroné."));
    }
}

// The refused rows fix the rules of the choice: "dte" does not select the password of "DTE", one
// mode does not open another's archive, and a configured password replaces the default instead of
// being tried beside it.
INSTANTIATE_TEST_SUITE_P(
    Table, ModePassword,
    ::testing::Values(
        ModeCase{"normal", false, "", kMotNormal, nullptr, true},
        ModeCase{"normalWhateverModeUtilSays", false, "DTE", kMotNormal, nullptr, true},
        ModeCase{"usbEmptyMode", true, "", kMotNormal, nullptr, true},
        ModeCase{"usbDTE", true, "DTE", kMotDTE, nullptr, true},
        ModeCase{"usbFormateur", true, "Formateur", kMotFormateur, nullptr, true},
        ModeCase{"usbORBA", true, "ORBA", kMotORBA, nullptr, true},
        ModeCase{"usbLowerCaseIsNoMode", true, "dte", kMotDTE, nullptr, false},
        ModeCase{"usbOtherModesPassword", true, "Formateur", kMotDTE, nullptr, false},
        ModeCase{"usbConfiguredPassword", true, "DTE", QByteArray("Cl\xE9-\x80-2010"), "Clé-€-2010",
                 true},
        ModeCase{"usbDefaultReplacedByConfigured", true, "DTE", kMotDTE, "Clé-€-2010", false}),
    [](const auto& info) { return std::string(info.param.name); });

// What the scripted engine gives at each attempt: a code, a run-time error, or the real engine.
struct Reel {};
using Issue = std::variant<int16_t, platform::RuntimeError, Reel>;

// `issues` holds one entry per expected attempt, in order. Its length is checked as well: an
// attempt too many fails inside the scripted engine, and an entry left over fails after the call.
// It must not be empty, as the test reads its last entry.
struct CodeCase {
    const char* name;
    std::vector<Issue> issues;
    int16_t echec;
    const char* notice; // nullptr: none
    const char* titre;
    bool ligneJournal;
    friend void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }
};

class ResultCode : public Installation, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ResultCode, JournalNoticeAndFailureFlag) {
    const CodeCase& c = GetParam();
    installerKorvane();
    const QString zip = miseAJour(kMotNormal, dateNouvelle);
    normalSansFenetre(adresse());
    // A copy to consume, because the parameter is const and its own list is read again at the end
    // of the test.
    std::deque<Issue> issues(c.issues.begin(), c.issues.end());
    std::vector<std::optional<QByteArray>> motsDePasse;
    // The lambda captures the test's locals by reference, so it may be called only while this test
    // body is running.
    remplacerMoteurZip([&](std::shared_ptr<const platform::files::ReadFile> a, const QString& d,
                           const std::optional<QByteArray>& mdp) -> int16_t {
        motsDePasse.push_back(mdp);
        // An ASSERT cannot be used in a lambda that returns a value, so the failure is recorded
        // here and the test below keeps `front()` from being called on an empty queue.
        EXPECT_FALSE(issues.empty()) << "one attempt too many";
        if (issues.empty())
            return zipresult::Ok;
        // Taken by value before `pop_front`, which destroys the queued element; the `get_if`
        // pointers below point into this copy.
        const Issue issue = issues.front();
        issues.pop_front();
        if (const auto* code = std::get_if<int16_t>(&issue))
            return *code;
        if (const auto* erreur = std::get_if<platform::RuntimeError>(&issue))
            throw *erreur;
        // The real engine gets the archive, folder and password exactly as they came, so a row
        // ending in `Reel` installs real files that can be read afterwards.
        return archive::extractAll(a, d, mdp);
    });
    run.EchecMaj = 5;
    // Lines already in the window before the call are counted so that they can be skipped: with 3
    // lines before and 4 after, `mid(3)` gives just the new one.
    const int lignesAvant = int(vue.lignes.size());

    Decompresser(vue, run, QStringLiteral("C:\\"), zip);

    EXPECT_TRUE(issues.empty()) << "attempts made: " << motsDePasse.size();
    EXPECT_EQ(run.EchecMaj, c.echec);
    const QStringList nouvelles = vue.lignes.mid(lignesAvant);
    // Comparing the whole list also catches a line written twice, for example once per attempt.
    EXPECT_EQ(nouvelles, c.ligneJournal ? QStringList{"Erreur de décompression"} : QStringList{});
    if (c.notice) {
        ASSERT_EQ(vue.avis.size(), 1);
        EXPECT_EQ(vue.dernierAvis().texte, QString::fromUtf8(c.notice));
        EXPECT_EQ(vue.dernierAvis().titre, QString::fromUtf8(c.titre));
        EXPECT_EQ(vue.dernierAvis().boutons, QStringList{"OK"});
    } else {
        EXPECT_TRUE(vue.avis.isEmpty());
    }
    // The second attempt keeps the password the first one set.
    for (const auto& mdp : motsDePasse)
        EXPECT_EQ(mdp, std::optional<QByteArray>(kMotNormal));
    // Checked for every row, so the pointer must be restored after a thrown error as well as after
    // a returned code.
    EXPECT_EQ(platform::pointer(), platform::Pointer::Arrow);
    if (std::holds_alternative<Reel>(c.issues.back())) {
        EXPECT_EQ(readFile(krv()), "nouvel exe");
    }
}

const char* kTitre = "Attention ! Erreur de décompression";
const char* kCorrompu = "Le fichier zip est corrompu.";
const char* kAcces = "Accès interdit à un fichier";
const platform::RuntimeError kIntrouvable(platform::err::FileNotFound);
const platform::RuntimeError kPlein(platform::err::DiskFull);

// In this table -24 alone leads to a second attempt; every other code or error ends the run at
// once. After one -24 the second result is told as a first would be, so -24 then 7 gives "Erreur
// 7", while -24 twice gives the password notice under a title of its own. The `int16_t` casts
// match the variant's alternative exactly, where a plain int would need a narrowing conversion.
INSTANTIATE_TEST_SUITE_P(
    Table, ResultCode,
    ::testing::Values(
        CodeCase{"success", {Reel{}}, 0, nullptr, nullptr, false},
        CodeCase{"refusedThenSuccess", {int16_t(-24), Reel{}}, 0, nullptr, nullptr, false},
        CodeCase{"refusedTwice",
                 {int16_t(-24), int16_t(-24)},
                 -1,
                 "Le mot de passe du fichier zip est erroné.",
                 "Attention ! Accès interdit au fichier zip",
                 true},
        CodeCase{"fileAccess", {int16_t(105)}, -1, kAcces, kTitre, true},
        CodeCase{"damaged", {int16_t(-2)}, -1, kCorrompu, kTitre, true},
        CodeCase{"otherPositive", {int16_t(7)}, -1, "Erreur 7", kTitre, true},
        CodeCase{"otherNegative", {int16_t(-5)}, -1, "Erreur -5", kTitre, true},
        CodeCase{"unsupportedMethod", {zipresult::Unsupported}, -1, "Erreur -3", kTitre, true},
        CodeCase{"refusedThenDamaged", {int16_t(-24), int16_t(-2)}, -1, kCorrompu, kTitre, true},
        CodeCase{"refusedThenFileAccess", {int16_t(-24), int16_t(105)}, -1, kAcces, kTitre, true},
        CodeCase{"refusedThenOther", {int16_t(-24), int16_t(7)}, -1, "Erreur 7", kTitre, true},
        CodeCase{"runTimeError", {kIntrouvable}, -1, "Erreur 53 Fichier introuvable", kTitre, true},
        // The second attempt's trap adds no journal line.
        CodeCase{"refusedThenRunTimeError",
                 {int16_t(-24), kPlein},
                 -1,
                 "Erreur 61 Disque plein",
                 kTitre,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// What must say yes before anything is installed (avantInstallation), with the real engine:
// asked once, while the files are staged when the extraction gets that far, else once it is
// over; what the extraction met is told after the answer, nothing at all after a no, and an error
// of its own passes to the caller with the installation as it was.
struct AvantCase {
    const char* name;
    // `Bonne` opens with the normal password, `Absente` is a path where no file exists, and
    // `AutreMotDePasse` is a real archive made with a password the program does not try.
    enum { Bonne, Absente, AutreMotDePasse } archive;
    // `Non` ends the program from inside the callback, and `Erreur` raises a run-time error there;
    // neither answers by a plain false.
    enum { Oui, Non, Erreur } reponse;
    bool stagee;        // asked while the files were staged
    const char* notice; // nullptr: none
    friend void PrintTo(const AvantCase& c, std::ostream* os) { *os << c.name; }
};

class Avant : public Installation, public ::testing::WithParamInterface<AvantCase> {};

TEST_P(Avant, AskedOnceAndWhatTheExtractionMetIsToldAfter) {
    const AvantCase& c = GetParam();
    installerKorvane();
    QString zip = miseAJour(
        c.archive == AvantCase::AutreMotDePasse ? QByteArray("autre") : kMotNormal, dateNouvelle);
    if (c.archive == AvantCase::Absente)
        zip = travail.filePath(QStringLiteral("absente.zip"));
    normalSansFenetre(adresse());
    // Taken once the installation and the start are in place, so that any later difference comes
    // from the extraction.
    const auto avant = snapshot(lecteur.root());
    int demandes = 0;
    bool stagee = false;
    // -1 stands for "never asked", which keeps a callback that did not run from passing for one
    // that ran before any notice (0).
    qsizetype avisAvant = -1;
    run.MhZip1.avantInstallation = [&] {
        ++demandes;
        // Looked up during the callback, because the staging folders must be gone by the time
        // `Decompresser` is over.
        stagee = !fixtures::stagingFolders(lecteur.root()).isEmpty();
        avisAvant = vue.avis.size();
        if (c.reponse == AvantCase::Erreur)
            platform::raise(platform::err::PathNotFound);
        if (c.reponse == AvantCase::Non)
            platform::endProgram(QStringLiteral("refus"));
        return c.reponse == AvantCase::Oui;
    };

    // Holds the error that came out of `Decompresser`, if there was one. A refusal must not show
    // up here although it ends the program: only the callback's own error does.
    const std::optional<platform::CaughtError> erreur =
        platform::capture([&] { Decompresser(vue, run, QStringLiteral("C:\\"), zip); });

    EXPECT_EQ(demandes, 1);
    EXPECT_EQ(stagee, c.stagee);
    EXPECT_EQ(avisAvant, 0) << "a notice came before the answer";
    // The callback must be cleared once used, since `run` outlives this extraction.
    EXPECT_FALSE(run.MhZip1.avantInstallation) << "asked again by a later extraction";
    EXPECT_EQ(erreur.has_value(), c.reponse == AvantCase::Erreur);
    if (erreur) {
        EXPECT_EQ(erreur->number, platform::err::PathNotFound);
    }
    if (c.notice) {
        ASSERT_EQ(vue.avis.size(), 1);
        EXPECT_EQ(vue.dernierAvis().texte, QString::fromUtf8(c.notice));
        EXPECT_EQ(run.EchecMaj, -1);
    } else {
        EXPECT_TRUE(vue.avis.isEmpty());
    }
    EXPECT_EQ(fixtures::stagingFolders(lecteur.root()), QStringList{});
    // A good archive and a yes are the one combination that installs. All the others, errors
    // included, must leave the drive identical to the snapshot.
    if (c.archive == AvantCase::Bonne && c.reponse == AvantCase::Oui) {
        EXPECT_EQ(readFile(krv()), "nouvel exe");
        EXPECT_EQ(run.EchecMaj, 0);
    } else {
        EXPECT_EQ(snapshot(lecteur.root()), avant);
    }
    EXPECT_EQ(platform::pointer(), platform::Pointer::Arrow);
}

// When both sides fail, the callback wins: a wrong password followed by its error gives that error
// and no password notice. The archive failures expect `stagee` false, as they stop before any file
// is staged, yet the question is still asked once.
INSTANTIATE_TEST_SUITE_P(
    Table, Avant,
    ::testing::Values(AvantCase{"yes", AvantCase::Bonne, AvantCase::Oui, true, nullptr},
                      AvantCase{"no", AvantCase::Bonne, AvantCase::Non, true, nullptr},
                      AvantCase{"itsError", AvantCase::Bonne, AvantCase::Erreur, true, nullptr},
                      AvantCase{"archiveMissingThenYes", AvantCase::Absente, AvantCase::Oui, false,
                                "Erreur 53 Fichier introuvable"},
                      AvantCase{"archiveMissingThenNo", AvantCase::Absente, AvantCase::Non, false,
                                nullptr},
                      AvantCase{"wrongPasswordThenYes", AvantCase::AutreMotDePasse, AvantCase::Oui,
                                false, "Le mot de passe du fichier zip est erroné."},
                      AvantCase{"wrongPasswordThenNo", AvantCase::AutreMotDePasse, AvantCase::Non,
                                false, nullptr},
                      AvantCase{"wrongPasswordThenItsError", AvantCase::AutreMotDePasse,
                                AvantCase::Erreur, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

using Fermeture = Installation;

TEST_F(Fermeture, ClosingTheWindowDuringTheExtractionChangesNothing) {
    installerKorvane();
    const QString zip = miseAJour(kMotNormal, dateNouvelle);
    normal(adresse());
    const auto avant = snapshot(lecteur.root());
    // Queued, so the window closes when events are next processed, which happens inside
    // `Decompresser`. A direct call would close it before the extraction began.
    QMetaObject::invokeMethod(
        fenetre.get(), [this] { fenetre->close(); }, Qt::QueuedConnection);

    Decompresser(*fenetre, run, QStringLiteral("C:\\"), zip);

    // The close must end the program exactly once, and the checks below want neither a changed
    // file nor a notice about the interrupted extraction.
    EXPECT_EQ(recorded().endReasons.size(), 1);
    EXPECT_EQ(snapshot(lecteur.root()), avant);
    EXPECT_EQ(robot.count(), 0);
}

using Trap = Installation;

TEST_F(Trap, RealFailuresOfTheHostAreCaught) {
    installerKorvane();
    const QString zip = miseAJour(kMotNormal, dateNouvelle);
    normal(adresse());
    const auto avant = snapshot(lecteur.root());

    Decompresser(*fenetre, run, QStringLiteral("C:\\"), travail.filePath("absente.zip"));
    // The second attempt is called directly, with a good archive and a folder that does not exist,
    // so its own trap is exercised without a refused password first.
    DecompresserReprise(*fenetre, run, QStringLiteral("C:\\Absent\\"), zip);

    // Both notices must be there before they are indexed below; they come in the order of the
    // calls, 53 for the archive and 76 for the folder.
    ASSERT_EQ(robot.count(), 2);
    EXPECT_EQ(robot.notices()[0].text, QStringLiteral("Erreur 53 Fichier introuvable"));
    EXPECT_EQ(robot.notices()[1].text, QStringLiteral("Erreur 76 Chemin d'accès introuvable"));
    EXPECT_EQ(robot.notices()[1].title, QString::fromUtf8(kTitre));
    EXPECT_EQ(lignes().count("Erreur de décompression"), 1)
        << "only the first attempt's trap writes one";
    EXPECT_EQ(run.EchecMaj, -1);
    EXPECT_EQ(snapshot(lecteur.root()), avant);
}

} // namespace
