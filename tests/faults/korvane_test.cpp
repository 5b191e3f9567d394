// Fault table, Korvane around a failed update: once the user agreed and Korvane's window was
// asked to close, every ending other than success starts Korvane again (minimised, as the
// failure paths do), and the journal says that Korvane is unchanged.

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
        QObject::connect(&f.Inet1(), &platform::Transfer::stateChanged, &f, [&s, &f](int e) {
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
    EXPECT_FALSE(run().KorvaneFerme);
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
