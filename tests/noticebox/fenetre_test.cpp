// The notice box window: its frame, controls, layouts, icons and background.
#include "avis_fixture.h"

#include "bandes.h"
#include "system.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>

using AvisFenetre = AvisTest;

// The focus is checked from the robot's action, while the box is up. Everything after the call
// reads the same window once it is hidden again.
TEST_F(AvisFenetre, CadreEtControles) {
    robot.act([](fBox& b) { EXPECT_EQ(b.focusWidget(), b.cmd(0)); });
    TibBox(QStringLiteral("Bonjour"));
    ASSERT_EQ(robot.count(), 1);
    fBox& b = boite();
    const Qt::WindowFlags drapeaux = b.windowFlags();
    // Qt::Tool shares bits with other window types, so the type is masked out and compared whole;
    // a plain bit test would also pass for Qt::Dialog.
    EXPECT_EQ(drapeaux & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(drapeaux & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(drapeaux & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(drapeaux & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(drapeaux & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are what keep the user from resizing the box.
    EXPECT_EQ(b.minimumSize(), b.maximumSize());
    // At 15 twips per pixel, the 7200 twips of width come to 480 pixels.
    EXPECT_EQ(b.width() * 15, 7200);
    for (const char* nom : {"txt", "cmd0", "cmd1", "cmd2", "chk", "lbl", "Img0"})
        EXPECT_TRUE(b.findChild<QWidget*>(QString::fromLatin1(nom))) << nom;
    // Only the corner is compared, hence the zero sizes: the height of the text box depends on the
    // number of lines in the message.
    EXPECT_EQ(b.txt()->geometry().topLeft(), twips::rect(1080, 120, 0, 0).topLeft());
    EXPECT_EQ(b.txt()->width(), px(6015));
    EXPECT_EQ(b.Img0()->geometry(), twips::rect(60, 60, 960, 960));
    // 220 twips is no whole number of pixels (14.67 at 15 each), so the expected size goes through
    // a twips conversion instead of a fixed pixel count.
    EXPECT_EQ(b.chk()->geometry().size(), twips::rect(0, 0, 220, 220).size());
    EXPECT_EQ(b.chk()->x(), px(120));
    EXPECT_EQ(b.lbl()->x(), px(390));
    EXPECT_EQ(b.lbl()->text(), QStringLiteral("Ne plus afficher ce message"));
    EXPECT_TRUE(b.txt()->isReadOnly());
    EXPECT_EQ(b.txt()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(b.cmd(0)->isDefault());
    // QFontInfo gives the font the system really matched, not the one requested, so a machine
    // without Arial may report its substitute.
    const QFontInfo police(b.txt()->font());
    EXPECT_TRUE(police.family() == QStringLiteral("Arial") ||
                police.family() == QStringLiteral("Liberation Sans"))
        << police.family().toStdString();
    EXPECT_DOUBLE_EQ(b.txt()->font().pointSizeF(), 8.25);
    EXPECT_DOUBLE_EQ(b.cmd(0)->font().pointSizeF(), 8.25);
}

TEST_F(AvisFenetre, TitreEtBoutonParDefaut) {
    // With the text alone, the call falls back on a title, a single button and icon 1, and returns
    // 0, the index of that button.
    EXPECT_EQ(TibBox(QStringLiteral("Bonjour")), 0);
    ASSERT_EQ(robot.count(), 1);
    EXPECT_EQ(robot.last().title, QStringLiteral("Avis"));
    EXPECT_EQ(robot.last().buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(robot.last().icon, 1);
    EXPECT_EQ(robot.last().text, QStringLiteral("Bonjour"));
    EXPECT_EQ(recorded().beeps, 1);
}

// Button 0 is the rightmost. With three, it spans 5160 to 7095 twips, button 1 spans 3120 to 5055
// and button 2 spans 1080 to 3015, which leaves gaps of 105. A width of 0 in the table stands for
// a hidden button.
TEST_F(AvisFenetre, DispositionsDesBoutons) {
    const struct {
        const char* b1;
        const char* b2;
        QStringList visibles;
        int gauche[3];
        int largeur[3];
    } cas[] = {
        {"", "", {"OK"}, {1080, 0, 0}, {6015, 0, 0}},
        {"Non", "", {"OK", "Non"}, {4160, 1080, 0}, {2960, 2960, 0}},
        {"Non", "Annuler", {"OK", "Non", "Annuler"}, {5160, 3120, 1080}, {1935, 1935, 1935}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.b1) + "/" + c.b2);
        // Without this the count would add up over the cases, and the check for exactly one notice
        // would fail from the second case on.
        robot.clear();
        TibBox(QStringLiteral("Une ligne"), {}, QStringLiteral("Essai"), {},
               QString::fromUtf8(c.b1), QString::fromUtf8(c.b2));
        ASSERT_EQ(robot.count(), 1);
        EXPECT_EQ(robot.last().buttons, c.visibles);
        // The controls keep what the call set once the box is hidden.
        for (int k = 0; k < 3; ++k) {
            QPushButton* bouton = boite().cmd(k);
            // isHidden() tells whether the button itself was hidden. isVisible() would be false
            // for all three here, since their window is no longer shown.
            EXPECT_EQ(!bouton->isHidden(), c.largeur[k] != 0) << k;
            if (c.largeur[k] == 0) {
                EXPECT_TRUE(bouton->text().isEmpty()) << k;
                continue;
            }
            // One line: text box 315 high, buttons at 560, 375 high.
            EXPECT_EQ(bouton->geometry(), twips::rect(c.gauche[k], 560, c.largeur[k], 375)) << k;
        }
    }
}

// The first call puts all three buttons in use, so the second must hide button 1 again. The
// remaining two keep the places of the three-button layout, and the answer stays the button's own
// index, 2, though it comes second in the list of visible buttons.
TEST_F(AvisFenetre, BoutonDeuxSansBoutonUnNeDeplaceRien) {
    TibBox(QStringLiteral("Trois"), {}, {}, QStringLiteral("Oui"), QStringLiteral("Non"),
           QStringLiteral("Annuler"));
    robot.click(2);
    EXPECT_EQ(TibBox(QStringLiteral("Deux"), {}, {}, QStringLiteral("Oui"), {},
                     QStringLiteral("Annuler")),
              2);
    ASSERT_EQ(robot.count(), 2);
    EXPECT_EQ(robot.last().buttons, (QStringList{"Oui", "Annuler"}));
    EXPECT_TRUE(boite().cmd(1)->isHidden());
    EXPECT_EQ(boite().cmd(0)->x(), px(5160));
    EXPECT_EQ(boite().cmd(2)->x(), px(1080));
    EXPECT_EQ(boite().cmd(2)->width(), px(1935));
}

// The title is matched at its start, ignoring case and leading spaces: "  Aide" gives 5, but "Avis
// : attention" gives 1 because the word comes later. Accents count, so "ÉNREGISTRER" matches
// nothing. A matching word wins over the buttons ("ATTENTION" with "Non" gives 3); otherwise the
// icon is 2 with a second button and 1 without.
TEST_F(AvisFenetre, IconeChoisieParLeDebutDuTitre) {
    const struct {
        const char* titre;
        const char* bouton1;
        int icone;
    } cas[] = {
        {"", "", 1},
        {"", "Non", 2},
        {"Mise à jour terminée", "", 1},
        {"Mise à jour terminée", "Non", 2},
        {"Attention ! Mise à jour impossible", "", 3},
        {"ATTENTION", "Non", 3},
        {"Attentio", "", 1},
        {"Internet - Connexion impossible", "", 4},
        {"Webmestre", "", 4},
        {"  Aide", "", 5},
        {"Imprimer", "", 6},
        {"Impression du journal", "", 6},
        {"Zip", "", 7},
        {"Compresser", "", 7},
        {"Clé USB absente", "", 8},
        {"CLÉ USB", "", 8},
        {"USB", "", 8},
        {"Suppression", "", 9},
        {"supprimer", "Non", 9},
        {"Enregistrer", "", 10},
        {"ÉNREGISTRER", "", 1},
        {"Sauvegarde", "", 10},
        {"Image", "", 11},
        {"Photo", "", 11},
        {"Recherche de la dernière version", "", 12},
        {"Cherche", "", 12},
        {"Quitter", "", 13},
        {"  Fermer", "", 13},
        {"Lancer la mise à jour", "Non", 2},
        {"Avis : attention", "", 1},
    };
    for (const auto& c : cas) {
        robot.clear();
        TibBox(QStringLiteral("Texte"), {}, QString::fromUtf8(c.titre), {},
               QString::fromUtf8(c.bouton1));
        ASSERT_EQ(robot.count(), 1) << c.titre;
        EXPECT_EQ(robot.last().icon, c.icone) << c.titre;
        EXPECT_EQ(robot.last().title,
                  *c.titre ? QString::fromUtf8(c.titre) : QStringLiteral("Avis"));
        EXPECT_FALSE(boite().Img0()->pixmap().isNull());
    }
}

// A positive flag offers the check box even without a key, -1 offers it only with a key, and 0
// does not offer it at all.
TEST_F(AvisFenetre, CaseACocherSelonLeDrapeau) {
    const struct {
        const char* cle;
        int16_t avecCase;
        bool offerte;
    } cas[] = {
        {"", 0, false}, {"", -1, false}, {"", 1, true}, {"cle", -1, true}, {"cle", 0, false}};
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.cle) + " " + std::to_string(c.avecCase));
        robot.act([&](fBox& b) {
            // One line: text box 315 twips, check box at 1040, window 1375 or 1745 high.
            EXPECT_EQ(b.chk()->isEnabled(), c.offerte);
            EXPECT_EQ(b.lbl()->isEnabled(), c.offerte);
            EXPECT_EQ(b.chk()->y(), px(1040));
            EXPECT_EQ(b.lbl()->y(), b.chk()->y());
            // Offering the check box adds 370 twips to the frame; its position stays the same
            // either way.
            EXPECT_EQ(b.frameGeometry().height(), px(c.offerte ? 1745 : 1375));
            // Out of sight without the flag, whatever the height of the frame.
            const bool vue = b.chk()->isVisible() && b.lbl()->isVisible() &&
                             b.chk()->geometry().bottom() < b.height() &&
                             b.lbl()->geometry().bottom() < b.height();
            // Hiding the controls or leaving them past the bottom edge both count as out of sight.
            EXPECT_EQ(vue, c.offerte);
            EXPECT_FALSE(b.chk()->isChecked());
        });
        TibBox(QStringLiteral("Une ligne"), QString::fromUtf8(c.cle), {}, {}, {}, {}, c.avecCase);
    }
    // Proves that each queued action ran. If a notice had not been shown, the checks inside its
    // action would have been skipped silently.
    EXPECT_EQ(robot.pendingAnswers(), 0);
}

// The whole frame is centred, title bar included. One pixel of tolerance is needed because
// QRect::center() rounds when a size is even.
TEST_F(AvisFenetre, CentreeALEcran) {
    robot.act([](fBox& b) {
        const QRect ecran = QGuiApplication::primaryScreen()->geometry();
        const QPoint ecart = b.frameGeometry().center() - ecran.center();
        EXPECT_LE(std::abs(ecart.x()), 1);
        EXPECT_LE(std::abs(ecart.y()), 1);
    });
    TibBox(QStringLiteral("Au milieu"));
    EXPECT_EQ(robot.count(), 1);
}

TEST_F(AvisFenetre, BandesDeFondPeintes) {
    QImage image;
    int largeurExterieure = 0;
    robot.act([&](fBox& b) {
        // Grabbed during the action, while the box is laid out on screen, together with the outer
        // width from which the bands are computed.
        image = b.grab().toImage();
        largeurExterieure = b.frameGeometry().width();
    });
    TibBox(QStringLiteral("Fond"));
    ASSERT_FALSE(image.isNull());
    const int bas = image.height() - 2; // below the buttons, the check box is outside
    // The band width is computed in twips from the outer width, hence the factor 15; px() then
    // brings the position of a band back to pixels.
    const int a = bandes::largeur(largeurExterieure * 15);
    // The bands lighten from left to right, each channel gaining 64 between the left edge and band
    // 255, then the right edge is dark again.
    EXPECT_EQ(QColor(image.pixel(0, bas)), QColor(161, 179, 181));
    EXPECT_EQ(QColor(image.pixel(px(a * 255), bas)), QColor(225, 243, 245));
    EXPECT_EQ(QColor(image.pixel(image.width() - 1, bas)), QColor(164, 182, 184));
    // One pixel further right avoids landing on the neighbouring band through rounding, and row 1
    // lies above the text box.
    EXPECT_EQ(QColor(image.pixel(px(a * 128) + 1, 1)), bandes::couleur(128));
    // The text box is white.
    const QPoint dansTexte = boite().txt()->geometry().center() + QPoint(-150, 0);
    // The sample is taken 150 pixels left of the centre, away from the short centred text but
    // still inside a box about 400 pixels wide.
    EXPECT_EQ(QColor(image.pixel(dansTexte)), QColor(Qt::white));
}
