// Fault table, Korvane around a failed update: once the user agreed and Korvane's window was
// asked to close, every ending other than success starts Korvane again (minimised, as the
// failure paths do), and the journal says that Korvane is unchanged.

#include "runtime_error.h"
#include "scene.h"

#include <QTimer>

using namespace faults;

namespace {

const QString kIntact = QStringLiteral("Korvane n'a pas été modifié.");

struct KorvaneCase {
    const char* name;
    friend void PrintTo(const KorvaneCase& c, std::ostream* os) { *os << c.name; }
    // Publishes what the row needs on the scene's server.
    void (*publier)(Scene& s);
    QStringList titres;     // the notices after the question, in order
    bool fin;               // the program ends (else the window stays open)
    bool fermeture = false; // the user closes MajKRV during the download
};

class KorvaneFerme : public ::testing::TestWithParam<KorvaneCase> {};

TEST_P(KorvaneFerme, IsStartedAgainWhenTheUpdateFails) {
    const KorvaneCase& c = GetParam();
    Scene s;
    s.installerKorvane();
    s.publierPage();
    c.publier(s);
    fVerifMaj& f = s.normal();
    if (c.fermeture)
        QObject::connect(&s.inet, &platform::Transfer::stateChanged, &f, [&s, &f](int e) {
            if (e == 8 && s.requetes(QStringLiteral("/maj.php")) > 0 && !platform::programEnded())
                QTimer::singleShot(0, &f, [&f] { f.close(); });
        });

    s.verifier();

    QStringList titres = s.titres();
    ASSERT_FALSE(titres.isEmpty());
    EXPECT_EQ(titres.takeFirst(), QStringLiteral("Lancer la mise à jour"));
    EXPECT_EQ(titres, c.titres);
    EXPECT_EQ(recorded().closedWindows, QStringList{QStringLiteral("Korvane")});
    ASSERT_EQ(recorded().started.size(), 1) << "Korvane is started again, once";
    EXPECT_EQ(recorded().started[0].hostPath, s.krv());
    EXPECT_EQ(recorded().started[0].style, platform::WindowStyle::MinimizedFocus);
    EXPECT_EQ(s.termine(), c.fin);
    if (!c.fermeture) {
        EXPECT_EQ(f.journal().lignes().count(kIntact), 1)
            << f.journal().lignes().join(u'|').toStdString();
    }
    EXPECT_EQ(fixtures::readFile(s.krv()), "ancien exe");
}

INSTANTIATE_TEST_SUITE_P(
    Table, KorvaneFerme,
    ::testing::Values(
        KorvaneCase{"archiveNotFound",
                    [](Scene& s) { s.serveur.serve(QStringLiteral("/maj.php"), "absent", 404); },
                    {kTitreEtat, kTitreInattendue},
                    false},
        KorvaneCase{"serverStopsMidWay",
                    [](Scene& s) {
                        const QByteArray octets = fixtures::readFile(s.miseAJour());
                        s.serveur.stallAfter(QStringLiteral("/maj.php"), octets, octets.size() / 2);
                    },
                    {kTitreEtat, kTitreInattendue},
                    false},
        KorvaneCase{
            "wrongPassword",
            [](Scene& s) {
                s.publierArchive(
                    s.archive({{QStringLiteral("Program Files/ORBA/orba.exe"), "nouvel exe"}},
                              QByteArray("pas le bon")));
            },
            {QStringLiteral("Attention ! Accès interdit au fichier zip"), kTitreNonEffectuee},
            true},
        KorvaneCase{"damagedArchive",
                    [](Scene& s) {
                        const QString zip = s.travail.filePath(QStringLiteral("brut.zip"));
                        fixtures::writeFile(zip, "<html>Maintenance du serveur</html>");
                        s.publierArchive(zip);
                    },
                    {kTitreDecompression, kTitreNonEffectuee},
                    true},
        KorvaneCase{"closedDuringTheDownload",
                    [](Scene& s) {
                        const QByteArray octets = fixtures::readFile(s.miseAJour());
                        s.serveur.stallAfter(QStringLiteral("/maj.php"), octets, octets.size() / 2);
                    },
                    {},
                    true,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Automatic download ticked: no question, yet Korvane's window is asked to close before the
// download, since its running executable is what the update replaces; afterwards one Korvane is
// started: the new one after success, the old one (minimised) after a failure.
struct AutomaticCase {
    const char* name;
    friend void PrintTo(const AutomaticCase& c, std::ostream* os) { *os << c.name; }
    bool bonMotDePasse;
    QString titre; // the one notice
    QByteArray exe;
    platform::WindowStyle style;
};

class KorvaneAutomatique : public ::testing::TestWithParam<AutomaticCase> {};

TEST_P(KorvaneAutomatique, IsClosedBeforeTheDownloadAndStartedOnce) {
    const AutomaticCase& c = GetParam();
    Scene s;
    s.installerKorvane();
    s.telechargementAuto();
    s.publierPage();
    s.publierArchive(
        c.bonMotDePasse ? s.miseAJour()
                        : s.archive({{QStringLiteral("Program Files/ORBA/orba.exe"), "nouvel exe"}},
                                    QByteArray("pas le bon")));
    fVerifMaj& f = s.normal();
    QStringList fermeesAuTelechargement;
    QObject::connect(&s.inet, &platform::Transfer::stateChanged, &f, [&](int) {
        if (s.requetes(QStringLiteral("/maj.php")) > 0 && fermeesAuTelechargement.isEmpty())
            fermeesAuTelechargement = recorded().closedWindows;
    });

    s.verifier();

    EXPECT_EQ(s.titres().value(c.bonMotDePasse ? 0 : 1), c.titre)
        << s.titres().join(u'|').toStdString();
    EXPECT_EQ(fermeesAuTelechargement, QStringList{QStringLiteral("Korvane")})
        << "Korvane's window is asked to close before the download";
    EXPECT_EQ(recorded().closedWindows, QStringList{QStringLiteral("Korvane")});
    ASSERT_EQ(recorded().started.size(), 1) << "one Korvane afterwards";
    EXPECT_EQ(recorded().started[0].hostPath, s.krv());
    EXPECT_EQ(recorded().started[0].style, c.style);
    EXPECT_EQ(fixtures::readFile(s.krv()), c.exe);
    EXPECT_TRUE(s.termine());
}

INSTANTIATE_TEST_SUITE_P(
    Table, KorvaneAutomatique,
    ::testing::Values(AutomaticCase{"installs", true, QStringLiteral("Mise à jour terminée"),
                                    "nouvel exe", platform::WindowStyle::NormalFocus},
                      AutomaticCase{"wrongPassword", false, kTitreNonEffectuee, "ancien exe",
                                    platform::WindowStyle::MinimizedFocus}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The update installed, then Korvane cannot be started: the success notice, the trap's notice of
// the error, and the end of the run (never a run left without its window).
TEST(KorvaneImpossibleADemarrer, AfterTheUpdateTheRunStillEnds) {
    Scene s;
    s.installerKorvane();
    s.telechargementAuto();
    s.publierPage();
    s.publierArchive(s.miseAJour());
    s.normal();
    platform::hooks().startProgram = [](const QString&, platform::WindowStyle) { return false; };

    s.verifier();

    EXPECT_EQ(s.titres(), (QStringList{QStringLiteral("Mise à jour terminée"), kTitreInattendue}));
    EXPECT_EQ(s.robot.last().text,
              texteInattendu(platform::err::PathFileAccess,
                             platform::standardDescription(platform::err::PathFileAccess)));
    EXPECT_EQ(fixtures::readFile(s.krv()), "nouvel exe");
    EXPECT_EQ(recorded().endReasons.size(), 1) << "the run did not end";
}

} // namespace
