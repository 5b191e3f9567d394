// How a notice ends: real clicks and key presses on the real window, the close command, the
// boxes that do not wait, and a box already on screen.
#include "avis_fixture.h"

#include "ini.h"
#include "system.h"

#include <QApplication>
#include <QFile>

#include <QPointer>
#include <QPushButton>
#include <QTest>

using AvisReponses = AvisTest;

namespace {
int16_t troisBoutons() {
    return TibBox(QStringLiteral("Que faire ?"), {}, QStringLiteral("Question"),
                  QStringLiteral("Oui"), QStringLiteral("Non"), QStringLiteral("Annuler"));
}
} // namespace

TEST_F(AvisReponses, ClicSurChaqueBouton) {
    for (int k = 0; k < 3; ++k) {
        robot.click(k);
        EXPECT_EQ(troisBoutons(), k);
    }
    robot.click(QStringLiteral("Non"));
    EXPECT_EQ(troisBoutons(), 1);
    EXPECT_FALSE(boite().isVisible());
    EXPECT_EQ(robot.count(), 4);
    EXPECT_EQ(robot.last().answers, QStringList{QStringLiteral("click 1")});
}

TEST_F(AvisReponses, Clavier) {
    const struct {
        const char* nom;
        QList<std::pair<int, Qt::KeyboardModifiers>> touches;
        int16_t attendu;
    } cas[] = {
        {"Entrée sur le bouton par défaut", {{Qt::Key_Return, {}}}, 0},
        {"Entrée du pavé", {{Qt::Key_Enter, Qt::KeypadModifier}}, 0},
        {"Entrée sur le bouton qui a le focus", {{Qt::Key_Tab, {}}, {Qt::Key_Return, {}}}, 1},
        {"espace", {{Qt::Key_Space, {}}}, 0},
        {"espace sur le bouton suivant",
         {{Qt::Key_Tab, {}}, {Qt::Key_Tab, {}}, {Qt::Key_Space, {}}},
         2},
        {"Échap", {{Qt::Key_Escape, {}}}, 1},
        {"Alt+F4", {{Qt::Key_F4, Qt::AltModifier}}, 2},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        for (const auto& [touche, modificateurs] : c.touches)
            robot.press(touche, modificateurs);
        EXPECT_EQ(troisBoutons(), c.attendu);
        EXPECT_EQ(robot.pendingAnswers(), 0);
    }
}

TEST_F(AvisReponses, EchapSansBoutonUnNeFaitRien) {
    robot.press(Qt::Key_Escape).act([](fBox& b) { EXPECT_TRUE(b.isVisible()); }).click(2);
    EXPECT_EQ(TibBox(QStringLiteral("Texte"), {}, {}, QStringLiteral("Oui"), {},
                     QStringLiteral("Annuler")),
              2);
    robot.press(Qt::Key_Escape).act([](fBox& b) { EXPECT_TRUE(b.isVisible()); }).click(0);
    EXPECT_EQ(TibBox(QStringLiteral("Texte")), 0);
    ASSERT_EQ(robot.count(), 2);
    EXPECT_EQ(robot.last().answers, (QStringList{QStringLiteral("key Esc"), QStringLiteral("act"),
                                                 QStringLiteral("click 0")}));
}

TEST_F(AvisReponses, F1ChoisitLeBoutonAide) {
    const struct {
        const char* b0;
        const char* b1;
        const char* b2;
        Qt::KeyboardModifiers modificateurs;
        int16_t attendu;
    } cas[] = {
        {"OK", "Aide", "", {}, 1},
        {"OK", "aide", "", Qt::ControlModifier | Qt::ShiftModifier, 1},
        {"OK", "AIDE", "", Qt::AltModifier, 1},
        {"Aide", "Non", "AIDE", {}, 2}, // every match counts, the last one wins
        {"Aide", "", "", {}, 0},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.b0) + "/" + c.b1 + "/" + c.b2);
        robot.press(Qt::Key_F1, c.modificateurs);
        EXPECT_EQ(TibBox(QStringLiteral("Texte"), {}, QStringLiteral("Question"),
                         QString::fromUtf8(c.b0), QString::fromUtf8(c.b1), QString::fromUtf8(c.b2)),
                  c.attendu);
        EXPECT_EQ(robot.last().answers.size(), 1);
    }
    // Without a button so captioned F1 does nothing: the box still waits.
    robot.press(Qt::Key_F1).act([](fBox& b) { EXPECT_TRUE(b.isVisible()); }).click(1);
    EXPECT_EQ(
        TibBox(QStringLiteral("Texte"), {}, {}, QStringLiteral("Aider"), QStringLiteral("Non")), 1);
}

TEST_F(AvisReponses, FermetureSystemeDetruitLaFenetre) {
    for (const QStringList& legendes :
         {QStringList{}, QStringList{"Oui", "Non"}, QStringList{"Oui", "Non", "Annuler"}}) {
        TibBox(QStringLiteral("Avant"));
        QPointer<fBox> ancienne = fenetreAvis();
        ASSERT_TRUE(ancienne);
        robot.close();
        EXPECT_EQ(TibBox(QStringLiteral("Texte"), {}, QStringLiteral("Question"), legendes.value(0),
                         legendes.value(1), legendes.value(2)),
                  2)
            << legendes.join(u'/').toStdString();
        EXPECT_EQ(fenetreAvis(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(ancienne.isNull());
    }
    // The next notice comes up in a new window, with what that call sets.
    robot.click(1);
    EXPECT_EQ(TibBox(QStringLiteral("Après"), {}, QStringLiteral("Attention"),
                     QStringLiteral("Oui"), QStringLiteral("Non")),
              1);
    ASSERT_TRUE(fenetreAvis());
    EXPECT_EQ(robot.last().title, QStringLiteral("Attention"));
    EXPECT_EQ(robot.last().buttons, (QStringList{"Oui", "Non"}));
    EXPECT_EQ(robot.last().icon, 3);
    EXPECT_EQ(boite().cmd(0)->x(), px(4160));
}

TEST_F(AvisReponses, FermetureParLeProgrammeRendZero) {
    // Destroyed another way than by the close command: the result is left alone.
    robot.act([](fBox& b) { b.close(); });
    EXPECT_EQ(troisBoutons(), 0);
    EXPECT_EQ(fenetreAvis(), nullptr);
}

TEST_F(AvisReponses, TitreAideNAttendPas) {
    for (const char* titre : {"Aide", "AIDE", "aide en ligne"}) {
        SCOPED_TRACE(titre);
        resetRecorded();
        platform::hooks().programFolder = [this] { return programme.path(); };
        platform::setPointer(platform::Pointer::Hourglass);
        EXPECT_EQ(TibBox(QStringLiteral("MajKRV version 1.0.11"), QStringLiteral("cle"),
                         QString::fromUtf8(titre), QStringLiteral("Fermer")),
                  0);
        // Returned at once, the box on screen and the rest of the program usable.
        fBox& b = boite();
        EXPECT_TRUE(b.isVisible());
        EXPECT_FALSE(b.enAttente());
        EXPECT_EQ(b.windowModality(), Qt::NonModal);
        EXPECT_EQ(b.icone(), 5);
        EXPECT_EQ(recorded().beeps, 0);
        EXPECT_EQ(platform::pointer(), platform::Pointer::Hourglass);
        // Written right after it was shown, so "0".
        EXPECT_EQ(platform::ini::readString(vz(), QStringLiteral("TibBox"), QStringLiteral("cle")),
                  QStringLiteral("0"));
        // The robot records it but leaves it; a user closes it later.
        ASSERT_TRUE(robot.waitForNotices(1));
        EXPECT_FALSE(robot.last().waiting);
        QTest::mouseClick(b.cmd(0), Qt::LeftButton);
        EXPECT_FALSE(b.isVisible());
        EXPECT_EQ(tibBoxBas::BoutonChoisi, 0);
        robot.clear();
        QFile::remove(vz());
    }
    platform::setPointer(platform::Pointer::Arrow);
    // The caption itself must begin with "aide": with leading spaces the box waits.
    robot.click(0);
    EXPECT_EQ(TibBox(QStringLiteral("Texte"), {}, QStringLiteral("  Aide")), 0);
    ASSERT_EQ(robot.count(), 1);
    EXPECT_TRUE(robot.last().waiting);
    EXPECT_EQ(robot.last().icon, 5);
    EXPECT_EQ(recorded().beeps, 1);
}

TEST_F(AvisReponses, BoiteDejaAffichee) {
    // A box that does not wait is on screen; a waiting notice puts its text in it and ends.
    TibBox(QStringLiteral("À propos"), {}, QStringLiteral("Aide"));
    ASSERT_TRUE(boite().isVisible());
    platform::setPointer(platform::Pointer::Hourglass);
    EXPECT_EQ(
        TibBox(QStringLiteral("Autre chose"), QStringLiteral("cle"), QStringLiteral("Attention")),
        0);
    fBox& b = boite();
    EXPECT_TRUE(b.isVisible());
    EXPECT_EQ(b.windowTitle(), QStringLiteral("Attention"));
    EXPECT_EQ(b.texte(), QStringLiteral("Autre chose"));
    EXPECT_EQ(b.icone(), 3);
    EXPECT_EQ(recorded().beeps, 1);
    // The pointer stays the arrow and nothing is remembered.
    EXPECT_EQ(platform::pointer(), platform::Pointer::Arrow);
    EXPECT_FALSE(QFile::exists(vz()));
    b.hide();
}

TEST_F(AvisReponses, UneQuestionRemplaceLAideEtAttendLaReponse) {
    // The "Aide" notice is on screen when a question comes: the question takes its place, waits,
    // and returns what the user chose.
    TibBox(QStringLiteral("À propos"), {}, QStringLiteral("Aide"));
    ASSERT_TRUE(boite().isVisible());
    robot
        .act([](fBox& b) {
            EXPECT_TRUE(b.enAttente());
            EXPECT_EQ(b.windowModality(), Qt::ApplicationModal);
            EXPECT_EQ(b.texte(), QStringLiteral("Lancer ?"));
        })
        .click(QStringLiteral("Annuler"));
    EXPECT_EQ(TibBox(QStringLiteral("Lancer ?"), {}, QStringLiteral("Lancer la mise à jour"),
                     QStringLiteral("Lancer la mise à jour"), QStringLiteral("Annuler")),
              1);
    EXPECT_EQ(robot.pendingAnswers(), 0);
    EXPECT_FALSE(boite().isVisible());
}

TEST_F(AvisReponses, DeuxiemeAppelPendantLAttente) {
    // A second notice of one button while the box is waited for takes the box and does not
    // wait; the first call gets the answer given to the box as the second call left it.
    int16_t second = -1;
    robot
        .act(
            [&](fBox&) { second = TibBox(QStringLiteral("Deuxième"), {}, QStringLiteral("Avis")); })
        .click(0);
    EXPECT_EQ(
        TibBox(QStringLiteral("Première"), {}, {}, QStringLiteral("Oui"), QStringLiteral("Non")),
        0);
    EXPECT_EQ(second, 0);
    ASSERT_EQ(robot.count(), 2);
    EXPECT_EQ(robot.notices()[0].text, QStringLiteral("Première"));
    EXPECT_EQ(robot.notices()[1].text, QStringLiteral("Deuxième"));
    EXPECT_EQ(recorded().beeps, 2);
}

TEST_F(AvisReponses, UneQuestionPendantLAttenteAttendSonTour) {
    // A question while another notice is waited for is shown once that one is answered; each
    // call returns the button its own notice got.
    int16_t question = -1;
    QTimer::singleShot(0, [&] {
        question = TibBox(QStringLiteral("Deuxième"), {}, QStringLiteral("Question"),
                          QStringLiteral("Oui"), QStringLiteral("Non"));
    });
    robot
        .act([&](fBox& b) {
            // The question came and waits: the box still shows the first notice.
            EXPECT_EQ(question, -1);
            EXPECT_EQ(b.texte(), QStringLiteral("Première"));
        })
        .click(QStringLiteral("Annuler"))
        .click(QStringLiteral("Non"));
    EXPECT_EQ(TibBox(QStringLiteral("Première"), {}, QStringLiteral("Question"),
                     QStringLiteral("Oui"), QStringLiteral("Annuler")),
              1);
    EXPECT_EQ(question, 1);
    ASSERT_EQ(robot.count(), 2);
    EXPECT_EQ(robot.notices()[0].text, QStringLiteral("Première"));
    EXPECT_EQ(robot.notices()[1].text, QStringLiteral("Deuxième"));
    EXPECT_EQ(robot.notices()[1].buttons, (QStringList{"Oui", "Non"}));
}

TEST_F(AvisReponses, PointeurRemisApresLAvis) {
    platform::setPointer(platform::Pointer::Hourglass);
    robot.act([](fBox&) { EXPECT_EQ(platform::pointer(), platform::Pointer::Arrow); });
    TibBox(QStringLiteral("Attente"));
    EXPECT_EQ(robot.pendingAnswers(), 0);
    EXPECT_EQ(platform::pointer(), platform::Pointer::Hourglass);
    platform::setPointer(platform::Pointer::Arrow);
}

TEST_F(AvisReponses, AutresFenetresBloqueesPendantLAttente) {
    QWidget autre;
    autre.show();
    robot.act([&](fBox& b) {
        EXPECT_EQ(b.windowModality(), Qt::ApplicationModal);
        EXPECT_TRUE(QApplication::activeModalWidget() == &b);
    });
    TibBox(QStringLiteral("Modale"));
    EXPECT_EQ(robot.pendingAnswers(), 0);
}
