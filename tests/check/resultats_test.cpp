// The five outcomes of a check in both modes, the refusal, and the published-version readings.
#include "verification_enregistree.h"
#include "verification_fixture.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Separates the lines inside a notice. The tests use it both to build the expected texts and to
// split a received one.
const QString kCRLF = QStringLiteral("\r\n");

// Runs once with the default settings and once with MajAuto=1. The notice, the journal, the start
// of Korvane and the end of the program must be the same in both; only the visibility of the
// window behind the notice differs.
TEST(Resultats, UpToDateInNormalModeStartsKorvaneAndEnds) {
    for (const bool auto0 : {false, true}) {
        Verification t;
        if (auto0)
            t.vz(QStringLiteral("[Paramétrage]\nMajAuto=1\n"));
        // Starts at true so that the automatic case, which expects false, passes only if the
        // callback really ran and saw the window hidden.
        bool visibleAuNotice = true;
        // The answer is queued before the check, which shows its notice and waits inside
        // verifier(). The callback is the one moment when the window can be observed with the
        // notice still up; button 0 is then "OK".
        t.robot.act([&](fBox&) { visibleAuNotice = t.fenetre->isVisible(); }).click(0);
        t.page("2 du 01/02/2008\r\n");
        fVerifMaj& f = t.normal();
        t.verifier();
        ASSERT_EQ(t.robot.count(), 1);
        EXPECT_EQ(t.robot.last().title, QStringLiteral("Mise à jour inutile"));
        EXPECT_EQ(t.robot.last().text, QStringLiteral("Dernière version : 2 du 01/02/2008") +
                                           kCRLF + QStringLiteral("Votre version est à jour !"));
        EXPECT_EQ(t.robot.last().buttons, QStringList{QStringLiteral("OK")});
        EXPECT_EQ(visibleAuNotice, !auto0); // hidden first with automatic start
        EXPECT_EQ(f.progression(), 100);
        // Only the last two journal lines are compared. The journal closes the sentence with a
        // full stop where the notice has an exclamation mark, so the two texts cannot share one
        // constant.
        EXPECT_EQ(f.journal().lignes().mid(f.journal().lignes().size() - 2),
                  (QStringList{QStringLiteral("Dernière version : 2 du 01/02/2008"),
                               QStringLiteral("Votre version est à jour.")}));
        ASSERT_EQ(recorded().started.size(), 1);
        // Only the end of the path is compared, so the test does not depend on the directory that
        // the host path begins with.
        EXPECT_TRUE(recorded().started.first().hostPath.endsWith(QStringLiteral("/ORBA/orba.exe")));
        EXPECT_EQ(recorded().endReasons.size(), 1);
    }
}

// In key mode the same outcome has its own wording and ends the program without starting Korvane.
TEST(Resultats, UpToDateKeyStartsNothing) {
    VerificationEnregistree t;
    t.page("4 du 01/01/2010");
    t.cle(QStringLiteral("4 du 01/01/2010"));
    t.verifier();
    ASSERT_EQ(t.vue.avis.size(), 1);
    EXPECT_EQ(t.vue.dernierAvis().texte, QStringLiteral("Dernière version : 4 du 01/01/2010") +
                                             kCRLF + QStringLiteral("Votre clé USB est à jour !"));
    EXPECT_TRUE(recorded().started.isEmpty());
    EXPECT_TRUE(t.termine());
}

TEST(Resultats, KorvaneThatCannotStartIsReportedAndTheProgramStillEnds) {
    Verification t;
    t.page("2 du 01/02/2008");
    // The launch settings are written out in full here because CheminKRV has to name an executable
    // that does not exist. The versions are equal, so the check gets as far as starting it.
    t.charger(QStringLiteral("CléUSB=Non\nVersion=2 du 01/02/2008\nCheminKRV=C:\\absent.exe\n"
                             "PageHTMLVersion=") +
              t.serveur.url(QStringLiteral("/version.htm")) + u'\n');
    t.verifier();
    // The first notice is the ordinary up-to-date one; the failed start adds the second, which
    // carries the error number and the procedure that trapped it. The end of the program must not
    // depend on the start having worked.
    ASSERT_EQ(t.robot.count(), 2);
    EXPECT_EQ(t.robot.notices()[1].title, QStringLiteral("Attention ! Erreur innatendue"));
    EXPECT_EQ(t.robot.notices()[1].text,
              QStringLiteral("Fichier introuvable\r\n(Erreur 53 dans la procédure 'VérifierMAJ')"));
    EXPECT_TRUE(t.termine());
}

// A page counts as impossible when it starts with a line feed or with "En essayant", even if a
// readable version follows in its title. With an error status, "En essayant" may also stand
// further inside the page, as in the 403 row. Each row must give the same outcome in both modes,
// apart from the instructions in the notice.
TEST(Resultats, CheckImpossibleThroughTheProxy) {
    const struct {
        QByteArray page;
        bool cle;
        // Rows that leave the status out are ordinary successful answers, so the page text alone
        // decides their outcome.
        int statut = 200;
    } cas[] = {{"En essayant de joindre le site", false},
               {"\nPage du proxy", false},
               {"\n<html><title>3 du 01/02/2008</title></html>", false},
               {"En essayant", true},
               // Error answers of a proxy in the way that say the check cannot go through.
               {"<html><title>Acc\xc3\xa8s refus\xc3\xa9</title><body>En essayant de joindre "
                "http://h/v ...</body></html>",
                false, 403},
               {"\n<html>Erreur du proxy</html>", false, 407},
               {"En essayant de joindre le site", true, 502}};
    for (const auto& c : cas) {
        VerificationEnregistree t;
        t.page(c.page, c.statut);
        c.cle ? t.cle(QStringLiteral("2 du 01/01/2009")) : t.normal();
        t.verifier();
        ASSERT_EQ(t.vue.avis.size(), 1) << c.page.constData();
        EXPECT_EQ(t.vue.dernierAvis().titre, QStringLiteral("Attention ! Vérification impossible"));
        EXPECT_EQ(t.vue.dernierAvis().boutons, QStringList{QStringLiteral("Fermer")});
        const QStringList lignes = t.vue.dernierAvis().texte.split(kCRLF);
        // Key mode has one line less, so its closing instruction is at index 4 and that of normal
        // mode at index 5. Index 2 holds the same sentence in both.
        EXPECT_EQ(lignes.size(), c.cle ? 5 : 6);
        EXPECT_EQ(lignes[2], QStringLiteral("Vous devez utiliser l'autre système de mise à jour en "
                                            "deux étapes depuis 'Korvane' :"));
        if (c.cle) {
            EXPECT_EQ(lignes[4],
                      QStringLiteral("Enregistrez le fichier sur votre Bureau puis exécutez le "
                                     "menu 'Mettre ma clé USB à jour depuis un fichier "
                                     "téléchargé.'"));
        } else {
            EXPECT_EQ(lignes[5], QStringLiteral("Puis exécutez le menu 'Lancer la mise à jour de "
                                                "'Korvane' depuis un fichier téléchargé.'"));
        }
        // This outcome marks the run with -1. A version whose date does not read leaves the field
        // at 0, which keeps the two cases apart.
        EXPECT_EQ(t.run.EchecMaj, -1);
        EXPECT_EQ(t.vue.etapes.last().etape, Etape::VerificationImpossible);
        // The bar is at 43 in this outcome, whereas a failed fetch leaves it at 91.
        EXPECT_EQ(t.vue.progression(), 43);
        EXPECT_EQ(t.vue.lignes.last(), QStringLiteral("Vérification impossible !"));
        // The selection is the index of the last journal line, so the line announcing the failure
        // is the highlighted one.
        EXPECT_EQ(t.vue.selection, t.vue.lignes.size() - 1);
        EXPECT_FALSE(t.termine());
    }
}

// Uses error statuses of the previous table, but with a page that neither starts with a line feed
// nor contains "En essayant". The title holds a version that would be read from a successful
// answer; with an error status it must be ignored, and VersionSite stays empty.
TEST(Resultats, AnyOtherErrorAnswerIsAFailedFetch) {
    for (const int statut : {403, 407, 502}) {
        Verification t;
        t.page("<html><title>3 du 01/02/2008</title>Proxy Authentication Required</html>", statut);
        fVerifMaj& f = t.normal();
        t.verifier();
        // The order is fixed: the connection error from the transfer, the trapped runtime error
        // with the status in its text, then the outcome for a missing version.
        ASSERT_EQ(t.robot.count(), 3) << statut;
        EXPECT_EQ(
            t.robot.notices()[0].title,
            QStringLiteral("Attention ! Erreur de connexion dans la procédure 'StateChanged'"));
        EXPECT_EQ(t.robot.notices()[1].title, QStringLiteral("Attention ! Erreur innatendue"));
        EXPECT_TRUE(t.robot.notices()[1].text.contains(QString::number(statut)));
        EXPECT_EQ(t.robot.notices()[2].text, QStringLiteral("Connexion impossible"));
        EXPECT_TRUE(t.run.VersionSite.isEmpty());
        EXPECT_EQ(f.progression(), 91);
    }
}

// The comparison with "En essayant" respects case, so this text goes on to the reading of its
// date, where it fails. EchecMaj stays 0 and no archive is requested.
TEST(Resultats, LowerCaseEnEssayantIsAVersionLikeAnyOther) {
    Verification t;
    t.page("en essayant");
    t.normal();
    t.verifier();
    // Not outcome C: its date does not read, which is reported and stops the run.
    ASSERT_GE(t.robot.count(), 1);
    EXPECT_EQ(t.robot.last().title, QStringLiteral("Attention ! Erreur innatendue"));
    EXPECT_EQ(t.run.EchecMaj, 0);
    EXPECT_EQ(t.requetesArchive(), 0);
}

TEST(Resultats, APublishedVersionWithoutADateLeavesTheArrowPointer) {
    // Three ways to have no date: a day that is not in the calendar, a text without one, and the
    // lower-case form of the proxy message.
    for (const char* page : {"3 du 31/02/2008", "sans date", "en essayant"}) {
        Verification t;
        t.page(page);
        t.normal();
        // Starts as the hourglass so that the arrow expected below can only come from the
        // callback, which reads the pointer while the notice is still up.
        platform::Pointer pendantLAvis = platform::Pointer::Hourglass;
        t.robot.act([&](fBox&) { pendantLAvis = platform::pointer(); }).click(0);
        t.verifier();
        ASSERT_EQ(t.robot.count(), 1) << page;
        EXPECT_EQ(t.robot.last().title, QStringLiteral("Attention ! Erreur innatendue"));
        EXPECT_EQ(pendantLAvis, platform::Pointer::Arrow) << page;
        // The window stays open for another try: the pointer is the arrow again, not the
        // hourglass of the transfer that fetched the page.
        EXPECT_FALSE(t.termine());
        EXPECT_EQ(platform::pointer(), platform::Pointer::Arrow) << page;
        // Qt keeps override cursors on a stack. A null result means each one set during the
        // transfer was also restored, so nothing is left to hide the window's own cursor.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << page;
    }
}

// The installed 05/03/2008 is later than the published 04/03/2008, so there is nothing to
// download. The notice uses one text as both body and title, in the same words for both modes, and
// Korvane is not started.
TEST(Resultats, InstalledNewerEndsWithItsTextAsTitle) {
    for (const bool cle : {false, true}) {
        VerificationEnregistree t;
        t.page("2 du 04/03/2008");
        // In key mode the key's version is compared, and shown.
        cle ? t.cle(QStringLiteral("3 du 05/03/2008"))
            : t.normal(QStringLiteral("3 du 05/03/2008"));
        t.verifier();
        ASSERT_EQ(t.vue.avis.size(), 1);
        const QString texte = QStringLiteral(
            "Mise à jour inutile, puisque vous êtes mieux équipé que le site de mise à "
            "jour !!!\r\nVotre version est plus récente que celle du site internet.\r\n"
            "Votre version : 3 du 05/03/2008\r\nVersion du site : 2 du 04/03/2008");
        EXPECT_EQ(t.vue.dernierAvis().texte, texte);
        EXPECT_EQ(t.vue.dernierAvis().titre, texte);
        // This outcome moves neither the bar nor the journal: both stay where the reception of the
        // page left them.
        EXPECT_EQ(t.vue.progression(), 91);
        EXPECT_EQ(t.vue.lignes.last(), QStringLiteral("Réception ..."));
        // The window's closing sequence ends the program.
        EXPECT_EQ(t.vue.fermetures, 1);
        EXPECT_TRUE(t.termine());
        EXPECT_TRUE(recorded().started.isEmpty());
    }
}

// Three routes lead to an empty published version: a 404, and a page holding only a line break in
// either mode. Each ends in the same final notice and leaves the window open, but only the 404
// brings error notices before it.
TEST(Resultats, NoVersionLeavesTheWindowOpen) {
    for (const int statut : {404, 200, 0}) { // 0: an empty page, in key mode
        Verification t;
        // The page "\r\n" loses its trailing break when it is read and becomes an empty version,
        // although the transfer itself succeeded.
        t.page(statut == 404 ? QByteArray("<html>introuvable</html>") : QByteArray("\r\n"),
               statut ? statut : 200);
        fVerifMaj& f = statut ? t.normal() : t.cle(QStringLiteral("1 du 01/01/2006"));
        t.verifier();
        ASSERT_GE(t.robot.count(), 1);
        EXPECT_EQ(t.robot.last().title, QStringLiteral("Attention ! Vérification impossible"));
        EXPECT_EQ(t.robot.last().text, QStringLiteral("Connexion impossible"));
        EXPECT_EQ(t.robot.last().buttons, QStringList{QStringLiteral("Fermer")});
        if (statut == 404) {
            // The transfer's error state, then the trap of the failed fetch.
            ASSERT_EQ(t.robot.count(), 3);
            EXPECT_EQ(
                t.robot.notices()[0].title,
                QStringLiteral("Attention ! Erreur de connexion dans la procédure 'StateChanged'"));
            EXPECT_EQ(t.robot.notices()[1].title, QStringLiteral("Attention ! Erreur innatendue"));
            EXPECT_TRUE(t.robot.notices()[1].text.endsWith(
                QStringLiteral("dans la procédure 'VérifierMAJ')")));
        }
        EXPECT_EQ(f.progression(), 91);
        EXPECT_EQ(f.journal().lignes().last(), QStringLiteral("Réception ..."));
        EXPECT_FALSE(t.termine());
    }
}

// The tag is matched whatever its case, and the text around it is ignored. Equal versions then
// give the up-to-date notice, which shows that the extracted text is the one compared.
TEST(Resultats, PageWithTitleIsReadBetweenTheTags) {
    Verification t;
    t.page("<html><head><TITLE>2 du 01/02/2008</TITLE></head><body>x</body></html>\n");
    t.normal();
    t.verifier();
    EXPECT_EQ(t.run.VersionSite, QStringLiteral("2 du 01/02/2008"));
    ASSERT_EQ(t.robot.count(), 1);
    EXPECT_EQ(t.robot.last().title, QStringLiteral("Mise à jour inutile"));
}

TEST(Resultats, OutdatedRefusedDownloadsNothing) {
    // The values are button positions: 0 would accept, 1 is "Annuler", and 2 lies past the two
    // buttons and stands for closing the notice. Both must count as a refusal.
    for (const int16_t reponse : {1, 2}) { // "Annuler", or the system close command
        VerificationEnregistree t;
        t.page("3 du 01/02/2008");
        // The answer has to be given before verifier(), since the question is asked and answered
        // within that call.
        t.vue.repondre(reponse);
        t.normal();
        t.verifier();
        ASSERT_EQ(t.vue.avis.size(), 1);
        EXPECT_EQ(t.vue.dernierAvis().titre, QStringLiteral("Lancer la mise à jour"));
        EXPECT_EQ(t.vue.dernierAvis().boutons, (QStringList{QStringLiteral("Lancer la mise à jour"),
                                                            QStringLiteral("Annuler")}));
        EXPECT_EQ(
            t.vue.dernierAvis().texte,
            QStringLiteral("Votre version      : 2 du 01/02/2008\r\nDernière version : 3 du "
                           "01/02/2008\r\nVotre version n'est plus à jour.\r\nIl est recommandé "
                           "de lancer la mise à jour de 'Korvane' pour bénéficier des "
                           "dernières nouveautés."));
        const QStringList lignes = t.vue.lignes;
        // The last five lines cover the whole outcome: both versions, the verdict, then the
        // refusal, which takes two lines. An accepted update would not end this way.
        EXPECT_EQ(lignes.mid(lignes.size() - 5),
                  (QStringList{QStringLiteral("Votre version      : 2 du 01/02/2008"),
                               QStringLiteral("Dernière version : 3 du 01/02/2008"),
                               QStringLiteral("Votre version n'est plus à jour !"),
                               QStringLiteral("Vous avez choisi de ne pas effectuer"),
                               QStringLiteral("la mise à jour.")}));
        // No journal line is highlighted after a refusal, unlike the impossible check, which
        // selects its last line.
        EXPECT_EQ(t.vue.selection, -1);
        EXPECT_TRUE(recorded().closedWindows.isEmpty());
        EXPECT_EQ(t.requetesArchive(), 0);
        EXPECT_FALSE(t.termine());
    }
}

TEST(Resultats, TheQuestionAfterF1WaitsForTheUser) {
    // The "Aide" notice is on screen, shown without waiting, when the check finds an outdated
    // version: the question takes its place and nothing starts before the user answers.
    Verification t;
    t.page("3 du 01/02/2008");
    fVerifMaj& f = t.normal();
    f.show();
    // F1 goes to the button, so the help opens as it would for a user whose focus is there.
    QTest::keyClick(t.controle<QPushButton>("Command1"), Qt::Key_F1);
    ASSERT_TRUE(t.robot.waitForNotices(1));
    EXPECT_EQ(t.robot.last().title, QStringLiteral("Aide"));
    // The help notice does not hold up its caller, which is what lets the check start while it is
    // still displayed.
    EXPECT_FALSE(t.robot.last().waiting);
    // This answer is meant for the question, not for the help notice already on screen. Should the
    // question be skipped, the answer would stay queued and the pendingAnswers() check below would
    // fail.
    t.robot
        .act([&](fBox&) {
            // Asked and waiting: Korvane untouched, nothing downloaded.
            EXPECT_TRUE(recorded().closedWindows.isEmpty());
            EXPECT_EQ(t.requetesArchive(), 0);
        })
        .click(QStringLiteral("Annuler"));
    t.verifier();
    ASSERT_EQ(t.robot.count(), 2);
    EXPECT_EQ(t.robot.last().title, QStringLiteral("Lancer la mise à jour"));
    EXPECT_TRUE(t.robot.last().waiting);
    EXPECT_EQ(t.robot.pendingAnswers(), 0);
    EXPECT_TRUE(f.journal().lignes().endsWith(QStringLiteral("la mise à jour.")));
    EXPECT_TRUE(recorded().closedWindows.isEmpty());
    EXPECT_EQ(t.requetesArchive(), 0);
}

// Accepted by the answer or by automatic download: in normal mode Korvane's window is asked to
// close before the download, since its running executable is what the update replaces.
TEST(Resultats, OutdatedAcceptedAsksKorvaneToCloseOnlyInNormalMode) {
    // The whole download, whose requests are counted.
    const ScopedEnv entiere("MAJKRV_PARTIELLE", QByteArray("non"));
    // The expected closing depends on the mode alone: both normal rows ask for it and both key
    // rows do not, whether the consent comes from the answer or from TélécharAuto=1.
    const struct {
        bool cle, telechargementAuto;
        bool fermee;
    } cas[] = {
        {false, false, true}, {false, true, true}, {true, false, false}, {true, true, false}};
    for (const auto& c : cas) {
        Verification t;
        if (c.telechargementAuto)
            t.vz(QStringLiteral("[Paramétrage]\nTélécharAuto=1\n"));
        t.page("3 du 01/02/2008");
        // The archive address answers 404, so the update starts and makes its one request but has
        // no archive to install.
        t.serveur.serve(QStringLiteral("/maj.php"), "pas une archive", 404);
        t.charger(QStringLiteral("CléUSB=") +
                  (c.cle ? QStringLiteral("Oui") : QStringLiteral("Non")) +
                  QStringLiteral("\nFenêtreAFermer=Korvane démo\nVersion=2 du 01/02/2008\n"
                                 "CheminKRV=C:\\ORBA\\orba.exe\nPageHTMLVersion=") +
                  t.serveur.url(QStringLiteral("/version.htm")) +
                  QStringLiteral("\nFichierDeMiseAJour=") +
                  t.serveur.url(QStringLiteral("/maj.php?f=majkrv.zip")) + u'\n');
        t.verifier();
        const bool question = !c.telechargementAuto;
        // With automatic download no question is asked, so no notice is required at all. If one
        // does appear, it must not be the question.
        ASSERT_GE(t.robot.count(), question ? 1 : 0);
        if (question) {
            EXPECT_EQ(t.robot.notices().first().title, QStringLiteral("Lancer la mise à jour"));
        } else if (t.robot.count() > 0) {
            EXPECT_NE(t.robot.notices().first().title, QStringLiteral("Lancer la mise à jour"));
        }
        // The title comes from FenêtreAFermer in the launch settings. That entry is present in the
        // key rows too, so an empty list there shows the mode decides, not a missing title.
        EXPECT_EQ(recorded().closedWindows,
                  c.fermee ? QStringList{QStringLiteral("Korvane démo")} : QStringList{});
        EXPECT_TRUE(
            t.fenetre->journal().lignes().contains(QStringLiteral("Téléchargement du fichier")));
        EXPECT_EQ(t.requetesArchive(), 1);
    }
}

// The version given to cle() is the one compared, shown in the question and left in VersionLocale:
// 01/01/2006 is earlier than the published 01/02/2008, so the key is outdated. The closing
// sentence speaks of the key rather than of Korvane.
TEST(Resultats, KeyModeComparesTheKeyVersionButShowsTheLaunchVersion) {
    VerificationEnregistree t;
    t.page("2 du 01/02/2008");
    t.vue.repondre(1); // "Annuler"
    t.cle(QStringLiteral("1 du 01/01/2006"));
    t.verifier();
    ASSERT_EQ(t.vue.avis.size(), 1);
    EXPECT_TRUE(t.vue.dernierAvis().texte.startsWith(
        QStringLiteral("Votre version      : 1 du 01/01/2006")));
    EXPECT_TRUE(t.vue.dernierAvis().texte.endsWith(QStringLiteral(
        "Il est recommandé de lancer la mise à jour de votre clé USB pour bénéficier des dernières "
        "nouveautés.")));
    EXPECT_EQ(t.run.VersionLocale, QStringLiteral("1 du 01/01/2006"));
}

// The first click runs the whole check before it returns, and events are still handled meanwhile.
// A second click can thus arrive in the middle, and must not start another check on the same
// window and run state.
TEST(Resultats, ASecondClickDuringTheCheckIsRefused) {
    Verification t;
    // The server stops partway through the page, which keeps the check busy long enough for the
    // second click. The stall limit of 2 seconds below then ends the transfer.
    t.serveur.stallAfter(QStringLiteral("/version.htm"), "2 du 01/02/2008", 3);
    fVerifMaj& f = t.normal();
    platform::Transfer::Limits limites;
    limites.stallTimeoutSeconds = 2;
    t.inet.setLimits(limites);
    f.setVerification([&t, &f] { VérifierMAJ(f, t.run, t.inet); });
    f.show();
    // The timer has to be armed before the click that follows, because that click does not return
    // until the check is over. At 300 ms it falls well inside the 2-second stall.
    QTimer::singleShot(
        300, &f, [&] { QTest::mouseClick(t.controle<QPushButton>("Command1"), Qt::LeftButton); });
    QTest::mouseClick(t.controle<QPushButton>("Command1"), Qt::LeftButton);
    // One request proves that the second click did not fetch the page again. The stalled transfer
    // then ends like any failed connection.
    EXPECT_EQ(t.serveur.requests(), QStringList{QStringLiteral("/version.htm")});
    ASSERT_GE(t.robot.count(), 1);
    EXPECT_EQ(t.robot.last().text, QStringLiteral("Connexion impossible"));
}

} // namespace
