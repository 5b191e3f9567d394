// The rules that need no window: button layouts, line cap, memory values, bands, pictures.
#include "bandes.h"
#include "images.h"
#include "regles.h"
#include "twips.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <gtest/gtest.h>

// Checks calculations and pictures against fixed numbers, with no window opened. The first tests
// pass plain values to the rules and compare what comes back, with positions and sizes in twips.
// The band tests check the width and colour formulas, then paint into an image and read pixels
// back to see that the painting follows them. The picture test renders each resource and counts
// drawn pixels. No state passes between tests, but the pictures use QPixmap, which needs a
// QGuiApplication to exist.
TEST(AvisRegles, DispositionsDesBoutons) {
    const auto trois = regles::DispositionBoutons(true, true);
    ASSERT_TRUE(trois);
    // Left to right: 2, 1, 0, spanning the text box (1080 to 7095).
    EXPECT_EQ(trois->gauche, (std::array<int, 3>{5160, 3120, 1080}));
    EXPECT_EQ(trois->largeur, (std::array<int, 3>{1935, 1935, 1935}));
    const auto deux = regles::DispositionBoutons(true, false);
    ASSERT_TRUE(deux);
    EXPECT_EQ(deux->gauche[0], 4160);
    EXPECT_EQ(deux->gauche[1], 1080);
    // Button 0 runs from 4160 to 7120, 25 twips past the text box's right edge, and button 1 from
    // 1080 to 4040, so the gap between them is 120 twips against 105 with three buttons.
    EXPECT_EQ(deux->largeur[0] + deux->gauche[0], 7120);
    EXPECT_EQ(deux->largeur[1], 2960);
    const auto un = regles::DispositionBoutons(false, false);
    ASSERT_TRUE(un);
    EXPECT_EQ(un->gauche[0], 1080);
    EXPECT_EQ(un->largeur[0], 6015);
    // A third button without a second has no layout, so the result must be tested before it is
    // read.
    EXPECT_FALSE(regles::DispositionBoutons(false, true));
}

TEST(AvisRegles, PlafondSelonLaHauteurDEcran) {
    EXPECT_EQ(regles::PlafondLignes(600), 30);
    EXPECT_EQ(regles::PlafondLignes(768), 30);
    EXPECT_EQ(regles::PlafondLignes(769), 45);
    EXPECT_EQ(regles::PlafondLignes(1080), 45);
    EXPECT_EQ(regles::HauteurTexte(30), 6695);
    EXPECT_EQ(regles::HauteurExterieure(315, false), 1375);
    EXPECT_EQ(regles::HauteurExterieure(315, true), 1745);
}

TEST(AvisRegles, ValeurDeLaMemoire) {
    const struct {
        const char* valeur;
        std::optional<double> attendu;
    } cas[] = {
        {"0", 0.0},
        {"1", 1.0},
        {"00", 0.0},
        {"-1", -1.0},
        {" 2 ", 2.0},
        {"1.5", 1.5},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1a", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
    };
    for (const auto& c : cas)
        EXPECT_EQ(regles::ValeurMemoire(QString::fromUtf8(c.valeur)), c.attendu) << c.valeur;
}

TEST(AvisRegles, SansAttenteSurLaLegendeEntiere) {
    EXPECT_TRUE(regles::SansAttente(QStringLiteral("Aide")));
    EXPECT_TRUE(regles::SansAttente(QStringLiteral("AIDE en ligne")));
    EXPECT_TRUE(regles::SansAttente(QStringLiteral("aider")));
    EXPECT_FALSE(regles::SansAttente(QStringLiteral("  Aide")));
    EXPECT_FALSE(regles::SansAttente(QStringLiteral("Avis")));
}

TEST(AvisBandes, LargeurEtCouleursArrondiesAuPair) {
    // The width is divided by 255, although the colour index runs over 256 bands, 0 to 255.
    EXPECT_EQ(bandes::largeur(7200), 28); // 28.24
    EXPECT_EQ(bandes::largeur(7267), 28); // 28.498
    EXPECT_EQ(bandes::largeur(7268), 29); // 28.502
    EXPECT_EQ(bandes::largeur(7140), 28); // exactly 28
    EXPECT_EQ(bandes::couleur(0), QColor(161, 179, 181));
    // Each channel is its start value plus a quarter of the index: for 255, red is 161 + 63.75 =
    // 224.75, rounded to 225.
    EXPECT_EQ(bandes::couleur(255), QColor(225, 243, 245));
    // Halves go to the even neighbour: 161.5 -> 162, 162.5 -> 162, 163.5 -> 164.
    EXPECT_EQ(bandes::couleur(2), QColor(162, 180, 182));
    EXPECT_EQ(bandes::couleur(6), QColor(162, 180, 182));
    EXPECT_EQ(bandes::couleur(10), QColor(164, 182, 184));
    EXPECT_EQ(bandes::couleur(3), QColor(162, 180, 182)); // 161.75
    EXPECT_EQ(bandes::couleur(1), QColor(161, 179, 181)); // 161.25
}

TEST(AvisBandes, LeBordDroitGardeLaCouleurDeFond) {
    // 480 pixels = 7200 twips: bands of 28 twips cover 7168 twips, short of the client width.
    QImage image(480, 10, QImage::Format_RGB32);
    image.fill(QColor(164, 182, 184));
    {
        QPainter painter(&image);
        bandes::peindre(painter, 480, 10);
    }
    EXPECT_EQ(QColor(image.pixel(0, 5)), QColor(161, 179, 181));
    EXPECT_EQ(QColor(image.pixel(twips::enPixels(28 * 255), 5)), QColor(225, 243, 245));
    // Pixel 479 starts at 479 * 15 = 7185 twips, beyond the last band's end at 7168, so the fill
    // still shows.
    EXPECT_EQ(QColor(image.pixel(479, 5)), QColor(164, 182, 184));
    // Band 100 begins at 2800 twips, inside pixel 186, and the added pixel steps clear of that
    // shared edge. Row 9 is the last, so the band must reach the bottom.
    EXPECT_EQ(QColor(image.pixel(twips::enPixels(28 * 100) + 1, 9)), bandes::couleur(100));
}

TEST(AvisImages, ToutesLesImagesSontDansLesRessources) {
    QStringList chemins{images::image1, images::image2, images::usb, images::pointeur,
                        images::icone};
    for (int slot = 1; slot <= images::nombreIcones; ++slot)
        chemins << images::cheminIcone(slot);
    // Slots are numbered from 1, and a number outside the range gives an empty path.
    EXPECT_TRUE(images::cheminIcone(0).isEmpty());
    EXPECT_TRUE(images::cheminIcone(14).isEmpty());
    for (const QString& chemin : chemins) {
        QSvgRenderer rendu(chemin);
        EXPECT_TRUE(rendu.isValid()) << chemin.toStdString();
        // Something is drawn: not every pixel of the picture is transparent.
        const QImage image = images::pixmap(chemin, QSize(64, 64)).toImage();
        ASSERT_FALSE(image.isNull()) << chemin.toStdString();
        // Counts pixels with any coverage, faint edges included, because a valid SVG can still
        // draw nothing.
        int opaques = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaques += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(opaques, 200) << chemin.toStdString();
    }
    EXPECT_EQ(QSvgRenderer(images::image1).defaultSize(), QSize(60, 61));
    EXPECT_EQ(QSvgRenderer(images::image2).defaultSize(), QSize(62, 61));
    EXPECT_EQ(QSvgRenderer(images::usb).defaultSize(), QSize(48, 48));
    EXPECT_EQ(QSvgRenderer(images::pointeur).defaultSize(), QSize(32, 32));
    // The hotspot is the fingertip: an outline pixel right under it.
    const QCursor main = images::curseurMain();
    EXPECT_EQ(main.hotSpot(), QPoint(13, 1));
    const QImage pointeur = main.pixmap().toImage();
    EXPECT_GT(qAlpha(pointeur.pixel(13, 1)), 0);
}
