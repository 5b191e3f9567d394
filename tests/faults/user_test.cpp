// Fault table, the user: the window closed during each long step, the check button clicked
// during a check, F1 pressed while a notice waits.
//
// Ending the program stops the process at once (no destructor runs), so what a closing row
// shows is the disk at the very moment of the end: the test hook takes its photo there.
// Elsewhere: a second click during the version page (tests/check), closing during a slow
// download with the real binary (tests/e2e).

#include "scene.h"

#include "extraction.h"
#include "result_codes.h"
#include "system.h"
#include "valeurs_run.h"

#include <QDirIterator>
#include <QKeyEvent>

using namespace faults;

namespace {

struct Fermeture : Scene {
    std::optional<Photo> aLaFin;

    Fermeture() {
        auto precedent = platform::hooks().endProgram;
        platform::hooks().endProgram = [this, precedent](const QString& raison) {
            aLaFin = photo();
            precedent(raison);
        };
    }
    // Closes the main window the next time the transfer reports `etat` while `quand` holds.
    void fermerA(
        int etat, std::function<bool()> quand = [] { return true; }) {
        QObject::connect(&inet, &platform::Transfer::stateChanged, fenetre.get(),
                         [this, etat, quand](int e) {
                             if (e == etat && quand() && !platform::programEnded())
                                 QTimer::singleShot(0, fenetre.get(), [this] { fenetre->close(); });
                         });
    }
    // `relance`: Korvane's window was asked to close for the update, so it is started again.
    void verifierFin(const Photo& avant, const std::set<std::string>& permis = {},
                     bool relance = false) {
        ASSERT_EQ(recorded().endReasons, QStringList{QStringLiteral("fenêtre principale fermée")});
        ASSERT_TRUE(aLaFin.has_value());
        Photo fin = *aLaFin;
        for (const std::string& chemin : permis)
            fin.erase(chemin);
        EXPECT_EQ(ecarts(avant, fin), Ecarts{});
        if (relance) {
            EXPECT_TRUE(korvaneRelance());
        } else {
            EXPECT_TRUE(recorded().started.isEmpty()) << "nothing started on the way out";
        }
    }
};

TEST(FermerPendant, TheVersionPage) {
    Fermeture s;
    s.installerKorvane();
    s.serveur.stallAfter(QStringLiteral("/version.htm"), kPublie.toUtf8(), 2);
    s.normal();
    s.fermerA(8);
    const Scene::Photo avant = s.photo();

    s.verifier();

    s.verifierFin(avant);
    EXPECT_EQ(s.robot.count(), 0) << s.titres().join(u'|').toStdString();
    EXPECT_EQ(s.requetes(QStringLiteral("/maj.php")), 0);
}

TEST(FermerPendant, TheQuestion) {
    Fermeture s;
    s.installerKorvane();
    s.publierPage();
    s.publierArchive(s.miseAJour());
    s.normal();
    // The window closed while the question waits; the answer that follows is too late.
    s.robot.act([&s](fBox&) { s.fenetre->close(); }).click(QStringLiteral("Lancer la mise à jour"));
    const Scene::Photo avant = s.photo();

    s.verifier();

    s.verifierFin(avant);
    ASSERT_EQ(s.robot.count(), 1);
    EXPECT_EQ(s.robot.last().title, QStringLiteral("Lancer la mise à jour"));
    EXPECT_TRUE(recorded().closedWindows.isEmpty()) << "Korvane is not asked to close";
    EXPECT_EQ(s.requetes(QStringLiteral("/maj.php")), 0);
}

TEST(FermerPendant, TheDownload) {
    Fermeture s;
    s.installerKorvane();
    s.telechargementAuto();
    const QByteArray octets = fixtures::readFile(s.miseAJour());
    s.serveur.stallAfter(QStringLiteral("/maj.php"), octets, octets.size() / 2);
    s.normal({}, {}, QStringLiteral("VersionNet=") + kPublie + u'\n');
    s.fermerA(8);
    const Scene::Photo avant = s.photo();

    s.verifier();

    s.verifierFin(avant, {}, true);
    EXPECT_EQ(s.robot.count(), 0) << s.titres().join(u'|').toStdString();
}

// The close arrives while the worker inflates a large file: the end stops it and removes what
// it staged, and the download goes too. Only the backup, made before, stays.
TEST(FermerPendant, TheExtraction) {
    Fermeture s;
    s.installerKorvane();
    s.telechargementAuto();
    s.publierArchive(
        s.archive({{QStringLiteral("Program Files/ORBA/orba.exe"), fixtures::randomBytes(60 << 20)},
                   {QStringLiteral("Program Files/ORBA/lisez-moi.txt"), "nouveau texte"}}));
    s.normal({}, {}, QStringLiteral("VersionNet=") + kPublie + u'\n');
    platform::Transfer::Limits limites = s.inet.limits();
    limites.maxFileBytes = 0;
    s.inet.setLimits(limites);
    bool fermeeEnCours = false;
    QTimer guet;
    remplacerMoteurZip([&](std::shared_ptr<const platform::files::ReadFile> archive,
                           const QString& destination, const std::optional<QByteArray>& mot) {
        // Looked at by the extraction's own event loop: the window is closed as soon as the
        // worker has begun writing into its staging folder.
        QObject::connect(&guet, &QTimer::timeout, s.fenetre.get(), [&] {
            QDirIterator dossiers(s.lecteur.root(), {QStringLiteral(".majkrv-*")},
                                  QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
            while (dossiers.hasNext()) {
                QDirIterator fichiers(dossiers.next(), QDir::Files | QDir::Hidden,
                                      QDirIterator::Subdirectories);
                if (!fermeeEnCours && fichiers.hasNext()) {
                    fermeeEnCours = true;
                    guet.stop();
                    s.fenetre->close();
                }
            }
        });
        guet.start(2);
        archive::Limits limites;
        limites.abandoned = [] { return platform::programEnded(); };
        return archive::extractAll(archive, destination, mot, limites);
    });
    const Scene::Photo avant = s.photo();

    s.verifier();

    EXPECT_TRUE(fermeeEnCours);
    s.verifierFin(avant, {"C:/Program Files/ORBA/orba.bak"}, true);
    EXPECT_EQ(fixtures::readFile(s.krv()), "ancien exe");
    EXPECT_EQ(s.robot.count(), 0) << s.titres().join(u'|').toStdString();
}

// A click on the check button while the archive comes: refused quietly, the download goes on
// to its own end (here a stall).
TEST(BoutonPendant, TheDownload) {
    // The whole download, whose requests and states are counted.
    const ScopedEnv entiere("MAJKRV_PARTIELLE", QByteArray("non"));
    Scene s;
    s.installerKorvane();
    s.telechargementAuto();
    s.publierPage();
    const QByteArray octets = fixtures::readFile(s.miseAJour());
    s.serveur.stallAfter(QStringLiteral("/maj.php"), octets, octets.size() / 2);
    fVerifMaj& f = s.normal();
    int clics = 0;
    QObject::connect(&s.inet, &platform::Transfer::stateChanged, &f, [&](int e) {
        if (e == 8 && s.requetes(QStringLiteral("/maj.php")) == 1 && clics++ == 0)
            QTimer::singleShot(0, &f, [&] {
                QTest::mouseClick(s.controle<QPushButton>("Command1"), Qt::LeftButton);
            });
    });
    const Scene::Photo avant = s.photo();

    s.verifier();

    EXPECT_EQ(clics, 1);
    EXPECT_EQ(s.requetes(QStringLiteral("/version.htm")), 1) << "no second check";
    // The download itself is tried three times before it fails.
    EXPECT_EQ(s.requetes(QStringLiteral("/maj.php")), 3);
    EXPECT_EQ(s.titres(), (QStringList{kTitreEtat, kTitreInattendue}));
    EXPECT_FALSE(s.termine());
    EXPECT_EQ(Scene::ecarts(avant, s.photo()), Ecarts{});
}

// F1 while the question waits: the box has no help button, so the key does nothing and the
// question still takes its answer.
TEST(F1Pendant, TheQuestion) {
    Scene s;
    s.installerKorvane();
    s.publierPage();
    fVerifMaj& f = s.normal();
    s.robot.press(Qt::Key_F1).press(Qt::Key_F1).click(QStringLiteral("Annuler"));

    s.verifier();

    ASSERT_EQ(s.robot.count(), 1) << s.titres().join(u'|').toStdString();
    EXPECT_EQ(s.robot.last().title, QStringLiteral("Lancer la mise à jour"));
    EXPECT_EQ(s.robot.last().answers,
              (QStringList{QStringLiteral("key F1"), QStringLiteral("key F1"),
                           QStringLiteral("click 1")}));
    EXPECT_EQ(f.journal().lignes().last(), QStringLiteral("la mise à jour."));
    EXPECT_EQ(s.requetes(QStringLiteral("/maj.php")), 0);
    EXPECT_FALSE(s.termine());
}

// F1 on the main window while the page is still coming: the help shows without waiting, and
// the check's own notices follow in the same box once the transfer has failed.
TEST(F1Pendant, TheVersionPage) {
    Scene s;
    s.installerKorvane();
    s.serveur.stallAfter(QStringLiteral("/version.htm"), kPublie.toUtf8(), 2);
    fVerifMaj& f = s.normal();
    s.robot.setAnswerNonWaiting(true);
    bool aide = false;
    QObject::connect(&s.inet, &platform::Transfer::stateChanged, &f, [&](int e) {
        if (e == 8 && !aide) {
            aide = true;
            QTimer::singleShot(
                0, &f, [&] { QTest::keyClick(s.controle<QPushButton>("Command1"), Qt::Key_F1); });
        }
    });

    s.verifier();

    EXPECT_EQ(s.titres(), (QStringList{QStringLiteral("Aide"), kTitreEtat, kTitreInattendue,
                                       kTitreImpossible}));
    EXPECT_TRUE(s.robot.notices()[0].text.startsWith(QStringLiteral("MajKRV version ")));
    EXPECT_FALSE(s.termine());
}

} // namespace
