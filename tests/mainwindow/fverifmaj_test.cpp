/*
 * Drives the main window fVerifMaj from outside and checks what it shows and does. Nearly every
 * test builds a FenetreFixture, hands charger a settings text, then acts with synthetic mouse,
 * key, enter or close events, or by emitting the transfer's stateChanged. Results are read back
 * from widgets looked up by name, from the window's journal, and from the fixture's counters and
 * recorded(). Order matters: vz.ini content goes in before charger, since the load reads the tick
 * boxes from it, while callbacks are set on the loaded window before the event that should call
 * them.
 */
#include "fenetre_fixture.h"

#include "ini.h"
#include "notice_robot.h"
#include "transfer.h"

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// CléUSB=Non selects normal mode, so tests that don't care about the mode load this text. The
// version and path in it are the ones the journal quotes back.
const QString kNormal = QStringLiteral("CléUSB=Non\nTitre=Korvane\nVersion=2 du "
                                       "01/02/2008\nCheminKRV=C:\\Program Files\\ORBA\\orba.exe\n");

QStringList lignes(fVerifMaj& f) {
    return f.journal().lignes();
}

TEST(FenetrePrincipale, ControlsStandAtTheirTwipsPlaces) {
    FenetreFixture t;
    fVerifMaj& f = t.charger(kNormal);
    // A pixel is 15 twips here: 5835 / 15 = 389 and 4635 / 15 = 309.
    EXPECT_EQ(f.size(), QSize(389, 309)); // 5835 x 4635 twips
    const struct {
        const char* nom;
        QRect rect;
    } cas[] = {
        {"lblVersion", {8, 8, 120, 17}},
        {"Image1", {37, 32, 60, 61}},
        {"lbl6", {24, 104, 73, 17}},
        {"lbl5", {8, 128, 89, 17}},
        {"lbl4", {8, 152, 89, 17}},
        {"lbl3", {16, 176, 89, 17}},
        {"lbl2", {8, 200, 89, 17}},
        {"lbl1", {16, 224, 89, 17}},
        {"ProgressBar1", {113, 103, 13, 157}},
        {"List1", {136, 13, 241, 200}},
        {"Command1", {208, 232, 169, 25}},
        {"Image2", {136, 224, 62, 61}},
        {"imgUSB", {336, 216, 48, 48}},
        {"Command2", {280, 272, 97, 25}},
        {"chk0", {8, 264, 13, 14}},
        {"chk1", {8, 288, 13, 14}},
    };
    for (const auto& c : cas) {
        auto* w = t.controle<QWidget>(c.nom);
        // Stops the test on a name that isn't found, because the next line would dereference the
        // null pointer.
        ASSERT_NE(w, nullptr) << c.nom;
        EXPECT_EQ(w->geometry(), c.rect) << c.nom;
    }
    EXPECT_EQ(t.controle<QLabel>("lblChk0")->pos(), QPoint(24, 264));
    EXPECT_EQ(t.controle<QLabel>("lblChk1")->pos(), QPoint(24, 288));
    EXPECT_EQ(t.controle<QLabel>("lbl6")->text(), QStringLiteral("Terminé"));
    EXPECT_EQ(t.controle<QLabel>("lbl1")->text(), QStringLiteral("Recherche hôte..."));
    EXPECT_EQ(t.controle<QLabel>("Image2")->toolTip(),
              QStringLiteral("Paramétrage de la connexion internet"));
    EXPECT_EQ(t.controle<QLabel>("lblVersion")->text(), QStringLiteral("MajKRV version 1.0.11"));
    auto* barre = t.controle<QProgressBar>("ProgressBar1");
    EXPECT_EQ(barre->orientation(), Qt::Vertical);
    EXPECT_FALSE(barre->invertedAppearance()); // fills from the bottom
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
}

// One row of the mode table: the CléUSB value written to the settings, then what the window must
// look like after the load. The strings are UTF-8 and go through QString::fromUtf8 before any
// comparison.
struct CasMode {
    const char* cleUSB; // nullptr: key absent
    const char* legende;
    int largeurBouton;
    bool usbVisible;
    // Separate from usbVisible because the two can differ: a value may put the run in key mode
    // without bringing up the key's picture or caption.
    bool modeCle;
};

class ModesFenetre : public ::testing::TestWithParam<CasMode> {};

TEST_P(ModesFenetre, LoadSetsCaptionButtonPictureAndJournal) {
    const CasMode& c = GetParam();
    FenetreFixture t;
    t.lecteur.mapDrive(u'e'); // a key without its version file
    QString fichier = QStringLiteral("Titre=Korvane\nVersion=2 du 01/02/2008\nModeUtil=DTE\n"
                                     "CheminCléUSB=E:\\\nCheminKRV=C:\\ORBA\\orba.exe\n");
    // A null pointer leaves the CléUSB line out altogether, whereas "" writes the line with an
    // empty value. Both rows must give the same window.
    if (c.cleUSB)
        fichier += QStringLiteral("CléUSB=") + QString::fromUtf8(c.cleUSB) + u'\n';
    fVerifMaj& f = t.charger(fichier);
    auto* bouton = t.controle<QPushButton>("Command1");
    EXPECT_EQ(bouton->text(), QString::fromUtf8(c.legende));
    EXPECT_EQ(bouton->width(), c.largeurBouton);
    // The window has not been shown yet, so isVisible would be false in every row. isVisibleTo
    // tells whether the picture would appear once f is shown.
    EXPECT_EQ(t.controle<QLabel>("imgUSB")->isVisibleTo(&f), c.usbVisible);
    EXPECT_EQ(t.run.ModeCle, c.modeCle);
    // The journal quotes the button's caption, so a change of caption has to reach both places.
    const QString appuyez = QStringLiteral("Appuyez sur '") + QString::fromUtf8(c.legende) + u'\'';
    if (c.modeCle) {
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Mise à jour de votre clé USB mode DTE"));
        // The version line reads 1 du 01/01/2006, not the 2 du 01/02/2008 of the settings: in key
        // mode the Version entry is not used, and a key lacking its version file gets this
        // default.
        EXPECT_EQ(lignes(f),
                  (QStringList{QStringLiteral("Vérification de la version de votre clé USB"),
                               QStringLiteral("Votre version : 1 du 01/01/2006"),
                               QStringLiteral("Votre clé USB est connectée à : E:\\"),
                               QStringLiteral("Ne la déconnectez pas !"), appuyez,
                               QStringLiteral("pour démarrer la vérification")}));
    } else {
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Recherche de la dernière version de 'Korvane'"));
        EXPECT_EQ(lignes(f), (QStringList{QStringLiteral("Vérification de la version de 'Korvane'"),
                                          QStringLiteral("Votre version : 2 du 01/02/2008"),
                                          QStringLiteral("Korvane est installé dans :"),
                                          QStringLiteral("C:\\ORBA\\orba.exe"), appuyez,
                                          QStringLiteral("pour démarrer la vérification")}));
    }
    // Loading fills the journal but leaves no line highlighted.
    EXPECT_EQ(f.journal().selection(), -1);
}

// The rows pin down two different tests on the same value. Only the exact "Non" gives normal mode,
// so "oui", an empty value and an absent key all count as key mode. Only the exact "Oui" brings
// the key caption, the narrower 121-pixel button and the picture. The row "oui" therefore has
// modeCle true with usbVisible false.
INSTANTIATE_TEST_SUITE_P(CleUSB, ModesFenetre,
                         ::testing::Values(CasMode{"Non", "Vérifier la version", 169, false, false},
                                           CasMode{"Oui", "Vérifier la clé USB", 121, true, true},
                                           CasMode{"oui", "Vérifier la version", 169, false, true},
                                           CasMode{nullptr, "Vérifier la version", 169, false,
                                                   true},
                                           CasMode{"", "Vérifier la version", 169, false, true}));

TEST(FenetrePrincipale, TheCheckButtonHasTheFocusAtStart) {
    for (const QString& lancement : {kNormal, QStringLiteral("CléUSB=Oui\n")}) {
        FenetreFixture t;
        fVerifMaj& f = t.charger(lancement);
        f.show();
        f.activateWindow();
        // QApplication::focusWidget returns null while no window of the application is active, so
        // the focus can't be checked before activation has gone through.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
        auto* bouton = t.controle<QPushButton>("Command1");
        EXPECT_EQ(QApplication::focusWidget(), bouton) << bouton->text().toStdString();
        // Enter on it starts the check, as it would from any other place.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(t.verifications, 1);
    }
}

TEST(FenetrePrincipale, AutomaticStartChecksOnceShortlyAfterShowing) {
    FenetreFixture t;
    t.vz(QStringLiteral("[Paramétrage]\nMajAuto=1\nTélécharAuto=0\n"));
    fVerifMaj& f = t.charger(kNormal);
    // With MajAuto=1 the check starts by itself, so the journal must not end with the invitation
    // to press the button.
    EXPECT_FALSE(lignes(f).last().startsWith(QStringLiteral("pour démarrer")));
    // Box 0 mirrors MajAuto and box 1 mirrors TélécharAuto.
    EXPECT_TRUE(f.caseCochee(0));
    EXPECT_FALSE(f.caseCochee(1));
    f.show();
    EXPECT_EQ(t.verifications, 0); // not before the event loop runs
    EXPECT_TRUE(waitUntil([&] { return t.verifications == 1; }, 5000));
    // Keeps the event loop running a little longer so that a timer that fires again would raise
    // the count. The isActive test below also covers an interval longer than this wait.
    QTest::qWait(300);
    EXPECT_EQ(t.verifications, 1);
    EXPECT_FALSE(t.controle<QTimer>("Timer1")->isActive());
}

TEST(FenetrePrincipale, OptionsAreWrittenOnEveryChangeFromBoxAndLabel) {
    FenetreFixture t;
    fVerifMaj& f = t.charger(kNormal);
    f.show();
    const QString vz = t.programme.file(QStringLiteral("vz.ini"));
    // Reads the file anew at each call, so it sees what was really written. The default "absent"
    // tells a key that was never written from one written as 0.
    auto valeur = [&](const char* cle) {
        return platform::ini::readString(vz, QStringLiteral("Paramétrage"), QString::fromUtf8(cle),
                                         QStringLiteral("absent"));
    };
    // Loading alone must not write the option; only a change by the user does.
    EXPECT_EQ(valeur("MajAuto"), QStringLiteral("absent"));
    // The caption is a separate label beside the box, and a click on it must toggle the box just
    // as a click on the box does.
    QTest::mouseClick(t.controle<QLabel>("lblChk0"), Qt::LeftButton);
    EXPECT_TRUE(f.caseCochee(0));
    EXPECT_EQ(valeur("MajAuto"), QStringLiteral("1"));
    QTest::mouseClick(t.controle<QLabel>("lblChk0"), Qt::LeftButton);
    EXPECT_EQ(valeur("MajAuto"), QStringLiteral("0"));
    QTest::mouseClick(t.controle<QCheckBox>("chk1"), Qt::LeftButton);
    EXPECT_TRUE(f.caseCochee(1));
    EXPECT_EQ(valeur("TélécharAuto"), QStringLiteral("1"));
    QTest::mouseClick(t.controle<QLabel>("lblChk1"), Qt::LeftButton);
    EXPECT_EQ(valeur("TélécharAuto"), QStringLiteral("0"));
    // Changing the second option leaves the first at the value of its own last change.
    EXPECT_EQ(valeur("MajAuto"), QStringLiteral("0"));
}

TEST(FenetrePrincipale, UnreadableOrOddOptionsStartUnticked) {
    // A box is ticked by 1, not by any non-zero number: 2 leaves it clear, as does the non-numeric
    // abc. The second text has no section at all, so neither key can be found.
    for (const QString& contenu : {QStringLiteral("[Paramétrage]\nMajAuto=abc\nTélécharAuto=2\n"),
                                   QStringLiteral("garbage\x01\x02")}) {
        FenetreFixture t;
        t.vz(contenu);
        fVerifMaj& f = t.charger(kNormal);
        EXPECT_FALSE(f.caseCochee(0));
        EXPECT_FALSE(f.caseCochee(1));
    }
}

TEST(FenetrePrincipale, EnterStartsTheCheckAndASecondStartDuringItIsRefused) {
    FenetreFixture t;
    fVerifMaj& f = t.charger(kNormal);
    // Counted after the nested click returns, so it shows that the callback ran to its end exactly
    // once.
    int dansLaVerification = 0;
    // The click is delivered synchronously inside the running check. If it were accepted, this
    // callback would call itself again without end, so the window has to mark itself busy before
    // calling it.
    f.setVerification([&] {
        ++t.verifications;
        // A second click and a timer tick while the check runs are refused.
        QTest::mouseClick(t.controle<QPushButton>("Command1"), Qt::LeftButton);
        EXPECT_TRUE(f.verificationEnCours());
        ++dansLaVerification;
    });
    f.show();
    QTest::keyClick(&f, Qt::Key_Return);
    EXPECT_EQ(t.verifications, 1);
    EXPECT_EQ(dansLaVerification, 1);
    // The busy mark must be cleared once the check returns, otherwise the click below would be
    // refused and the count would stay at 1.
    EXPECT_FALSE(f.verificationEnCours());
    QTest::mouseClick(t.controle<QPushButton>("Command1"), Qt::LeftButton);
    EXPECT_EQ(t.verifications, 2);
}

TEST(FenetrePrincipale, ClosingHidesFirstInNormalModeOnlyThenEnds) {
    for (const bool normal : {true, false}) {
        FenetreFixture t;
        fVerifMaj& f = t.charger(normal ? kNormal : QStringLiteral("CléUSB=Oui\n"));
        bool visibleALaFin = false;
        // The visibility has to be sampled at the moment the program is told to end; afterwards
        // the order of hiding and ending could no longer be seen. This hook also appends the
        // reason itself, as the size test below relies on it.
        platform::hooks().endProgram = [&](const QString& raison) {
            visibleALaFin = f.isVisible();
            recorded().endReasons << raison;
        };
        f.show();
        QTest::keyClick(&f, Qt::Key_Escape);
        // Guards the next line: visibleALaFin starts false, which is also the value expected in
        // normal mode, so without this a hook that never ran would pass.
        ASSERT_EQ(recorded().endReasons.size(), 1);
        EXPECT_EQ(visibleALaFin, !normal);
    }
}

TEST(FenetrePrincipale, CloseBoxAndImagesActAsTheirEvents) {
    FenetreFixture t;
    fVerifMaj& f = t.charger(kNormal);
    int ouvertures = 0;
    f.setParametrageConnexion([&] { ++ouvertures; });
    f.show();
    QTest::mouseClick(t.controle<QLabel>("Image1"), Qt::LeftButton);
    EXPECT_EQ(f.progression(), 35);
    QTest::mouseClick(t.controle<QLabel>("Image2"), Qt::LeftButton);
    EXPECT_EQ(ouvertures, 1);
    // Closing the window must end the program exactly once, the same outcome as Escape.
    f.close();
    EXPECT_EQ(recorded().endReasons.size(), 1);
}

TEST(FenetrePrincipale, StateTableMovesTheLadderAndTheJournal) {
    FenetreFixture t;
    fVerifMaj& f = t.charger(kNormal);
    f.show();
    // Removes the lines written by the load so that the list below holds only those added by the
    // state changes.
    f.journal().effacer();
    platform::Transfer& inet = t.inet;
    // Emitting the signal by hand feeds the window its states without any real transfer.
    for (int etat : {1, 2, 3, 4})
        emit inet.stateChanged(etat);
    EXPECT_EQ(lignes(f),
              (QStringList{QStringLiteral("Recherche de l'hôte..."), QStringLiteral("Hôte trouvé"),
                           QStringLiteral("Connexion en cours ..."), QStringLiteral("Connecté")}));
    // State lines move the highlight to the newest one: four lines, so index 3.
    EXPECT_EQ(f.journal().selection(), 3);
    EXPECT_EQ(f.progression(), 59);
    // Set to the arrow first, so that the hourglass seen below can only come from state 7. That
    // state adds no line and leaves the progress at 59.
    platform::setPointer(platform::Pointer::Arrow);
    emit inet.stateChanged(7);
    EXPECT_EQ(lignes(f).size(), 4);
    EXPECT_EQ(f.progression(), 59);
    EXPECT_EQ(platform::pointer(), platform::Pointer::Hourglass);
    // State 0 puts the progress back to 0 but still adds its own line.
    emit inet.stateChanged(0);
    EXPECT_EQ(f.progression(), 0);
    EXPECT_EQ(lignes(f).last(), QStringLiteral("En Attente ..."));
}

TEST(FenetrePrincipale, AProgressLineChangesInPlaceAndTheNewestLineStaysInView) {
    FenetreFixture t;
    fVerifMaj& f = t.charger(kNormal);
    f.show();
    f.effacerJournal();
    for (int i = 0; i < 20; ++i)
        f.ajouterLigne(QStringLiteral("ligne %1").arg(i));
    f.setProgression(59);
    auto* liste = t.controle<QListWidget>("List1");
    liste->setCurrentRow(3); // the line the program highlights
    f.ligneDeProgression(QStringLiteral("1,0 / 3,0 Mo"));
    f.ligneDeProgression(QStringLiteral("2,0 / 3,0 Mo"));
    // The 20 lines take indexes 0 to 19. The first progress text is appended at index 20 and the
    // second replaces it, so the count is 21 and not 22.
    EXPECT_EQ(lignes(f).size(), 21);
    EXPECT_EQ(lignes(f).last(), QStringLiteral("2,0 / 3,0 Mo"));
    EXPECT_EQ(f.journal().selection(), 3);
    // Both this rectangle and visualItemRect are in viewport coordinates, so it stays valid after
    // the list scrolls and is used again for item 22.
    const QRect vue = liste->viewport()->rect();
    EXPECT_TRUE(vue.intersects(liste->visualItemRect(liste->item(20))))
        << "the newest line is in view";
    // The next line ends the progress line: a later one is a line of its own.
    f.ajouterLigne(QStringLiteral("Décompression des données"));
    f.ligneDeProgression(QStringLiteral("Décompression : 1 fichier sur 2"));
    EXPECT_EQ(lignes(f).mid(20), (QStringList{QStringLiteral("2,0 / 3,0 Mo"),
                                              QStringLiteral("Décompression des données"),
                                              QStringLiteral("Décompression : 1 fichier sur 2")}));
    // Neither added lines nor progress lines move the highlight, even though the list keeps the
    // newest line in view.
    EXPECT_EQ(f.journal().selection(), 3);
    EXPECT_TRUE(vue.intersects(liste->visualItemRect(liste->item(22))));
}

} // namespace

namespace {

// The colour depends on the horizontal position only. The point inside lblVersion must show the
// same gradient as the bare window, which fails if the label paints a background of its own.
TEST(FenetrePrincipale, GradientShowsThroughTransparentLabels) {
    FenetreFixture t;
    fVerifMaj& f = t.charger(kNormal);
    f.show();
    const QImage image = f.grab().toImage();
    // Bands of 23 twips (5835 / 255, rounded), colours rounded half to even.
    const struct {
        // In pixels; the band is x * 15 / 23, rounded down. For x = 4 that is 60 / 23, band 2; for
        // x = 388 it is 5820 / 23, band 253.
        QPoint point;
        // Each channel climbs a quarter per band from its value in band 0. At band 58 red is 161 +
        // 14.5 = 175.5, which rounds to 176.
        QColor couleur;
    } cas[] = {
        {{1, 300}, QColor(161, 179, 181)},   // band 0
        {{4, 300}, QColor(162, 180, 182)},   // band 2: 161.5 rounds to 162, 179.5 to 180
        {{388, 300}, QColor(224, 242, 244)}, // band 253, past which the last bands reach
        {{8, 8}, QColor(162, 180, 182)},     // inside lblVersion, above its text
        {{90, 250}, QColor(176, 194, 196)},  // band 58, under no control
    };
    for (const auto& c : cas)
        EXPECT_EQ(image.pixelColor(c.point), c.couleur) << c.point.x() << "," << c.point.y();
}

} // namespace

namespace {

TEST(FenetrePrincipale, HandPointerOverTheConnectionPicture) {
    FenetreFixture t;
    t.charger(kNormal);
    t.fenetre->show();
    auto* image2 = t.controle<QLabel>("Image2");
    // Sent straight to the label, so the result doesn't depend on where the real pointer is.
    QEnterEvent entree(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(image2, &entree);
    // The hand is a cursor built from a pixmap, not Qt's own PointingHandCursor, which would
    // report another shape.
    EXPECT_EQ(image2->cursor().shape(), Qt::BitmapCursor);
    EXPECT_FALSE(image2->cursor().pixmap().isNull());
    EXPECT_NE(t.controle<QLabel>("Image1")->cursor().shape(), Qt::BitmapCursor);
}

// The load refuses through the window itself as the view: its notice goes through the notice
// box, which writes it to the run log, and nothing of the window shows.
TEST(FenetrePrincipale, ARefusedLoadShowsItsNoticeThroughTheNoticeBox) {
    FenetreFixture t;
    // Must exist before Charger runs, since the notice is raised during that call.
    NoticeRobot robot;
    // Built directly instead of through charger, because this load is meant to fail and its return
    // value is what gets checked.
    fVerifMaj f(t.run);
    EXPECT_FALSE(f.Charger(t.programme.file(QStringLiteral("absent.ini"))));
    ASSERT_EQ(robot.count(), 1);
    EXPECT_EQ(robot.last().title, QStringLiteral("Attention !"));
    EXPECT_EQ(robot.last().text,
              QStringLiteral("Le fichier de paramétrage spécifié est introuvable."));
    EXPECT_FALSE(f.isVisible());
    // A refused load also ends the program, once, in addition to returning false.
    EXPECT_EQ(recorded().endReasons.size(), 1);
    const QByteArray log = readFileBytes(t.programme.file(QStringLiteral("MajKRV.log")));
    // Compares raw bytes, so the accented letters in the log must be encoded as in this literal.
    EXPECT_TRUE(log.contains("Le fichier de paramétrage spécifié est introuvable."));
}

} // namespace
