// The text box grows with the lines of the message as it wraps them, up to a cap set by the
// screen height. These tests also run on a screen 768 pixels high (see CMakeLists.txt).
#include "avis_fixture.h"

#include "regles.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

using AvisLignes = AvisTest;

namespace {

struct Mesure {
    int hauteurTexte = 0; // pixels
    int hauteurExterieure = 0;
    Qt::Alignment alignement;
    int lignesDuControle = 0; // the lines of the text box's own layout, once on screen
    int defilement = 0;       // scroll range
};

Mesure mesurer(NoticeRobot& robot, const QString& texte) {
    Mesure m;
    robot.act([&](fBox& b) {
        QTextDocument* document = b.txt()->document();
        document->documentLayout()->documentSize();
        for (QTextBlock bloc = document->begin(); bloc.isValid(); bloc = bloc.next())
            m.lignesDuControle += bloc.layout()->lineCount();
        m.hauteurTexte = b.txt()->height();
        m.hauteurExterieure = b.frameGeometry().height();
        m.alignement = document->defaultTextOption().alignment();
        m.defilement = b.txt()->verticalScrollBar()->maximum();
    });
    TibBox(texte);
    return m;
}

QString lignes(int n) {
    QStringList l;
    for (int i = 1; i <= n; ++i)
        l << QStringLiteral("Ligne %1").arg(i);
    return l.join(QStringLiteral("\r\n"));
}

} // namespace

TEST_F(AvisLignes, UneLigneCentree) {
    for (const QString& texte : {QStringLiteral("Votre version est à jour."), QString()}) {
        const Mesure m = mesurer(robot, texte);
        EXPECT_EQ(m.hauteurTexte, px(315));
        EXPECT_EQ(m.hauteurExterieure, px(315 + 1060));
        EXPECT_EQ(m.alignement & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    }
}

TEST_F(AvisLignes, PlusieursLignesAGauche) {
    const Mesure m = mesurer(robot, QStringLiteral("Une erreur s'est produite.\r\nVérifiez vos "
                                                   "paramètres.\r\nTroisième ligne"));
    EXPECT_EQ(m.hauteurTexte, px(95 + 220 * 3));
    EXPECT_EQ(m.hauteurExterieure, px(95 + 220 * 3 + 1060));
    EXPECT_EQ(m.alignement & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_EQ(m.lignesDuControle, 3);
}

// The texts of the program whose last word or first letter a wrong count would hide.
const QString kTextesReels[] = {
    QStringLiteral("Vous disposez maintenant de Korvane dans sa dernière version !"),
    QStringLiteral("Vous disposez maintenant d'une clé USB à jour !"),
    QStringLiteral("Votre version      : 1 du 01/03/2024\r\nDernière version : 2 du "
                   "01/06/2024\r\nVotre version n'est plus à jour.\r\nIl est recommandé de "
                   "lancer la mise à jour de 'Korvane' pour bénéficier des dernières "
                   "nouveautés."),
};

TEST_F(AvisLignes, LesTextesDuProgrammeTiennentDansLaBoite) {
    for (const QString& texte : kTextesReels) {
        const Mesure m = mesurer(robot, texte);
        EXPECT_EQ(m.hauteurTexte, px(95 + 220 * m.lignesDuControle)) << texte.toStdString();
        EXPECT_EQ(m.defilement, 0) << texte.toStdString();
    }
}

TEST_F(AvisLignes, CompteAvecLaPoliceQueLeControleRecoitVraiment) {
    // A style that gives the text box a wider font when it is polished, as a system may: the
    // count is that of the font it is shown with, not of the one the box asked for.
    qApp->setStyleSheet(
        QStringLiteral("QTextEdit { font-family: \"DejaVu Sans\"; font-size: 10pt; }"));
    const auto remettre = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    const QString textes[] = {
        QStringLiteral("Vous disposez maintenant de Korvane dans sa dernière version !"),
        QStringLiteral("Votre version      : 1 du 01/03/2024\r\nDernière version : 2 du "
                       "01/06/2024\r\nVotre version n'est plus à jour.\r\nIl est recommandé de "
                       "lancer la mise à jour de 'Korvane' pour bénéficier des dernières "
                       "nouveautés."),
    };
    for (const QString& texte : textes) {
        const Mesure m = mesurer(robot, texte);
        EXPECT_GT(m.lignesDuControle, texte.count(u'\n') + 1) << "the wider font wraps";
        // Its lines are taller than 220 twips too: the box grows with them, and nothing of the
        // last line is cut off (nothing to scroll).
        EXPECT_GT(m.hauteurTexte, px(95 + 220 * m.lignesDuControle)) << texte.toStdString();
        EXPECT_EQ(m.defilement, 0) << texte.toStdString();
        EXPECT_EQ(m.alignement & Qt::AlignHorizontal_Mask, Qt::AlignLeft) << texte.toStdString();
    }
}

TEST_F(AvisLignes, CompteLesLignesCommeLeControleLesCoupe) {
    // One paragraph, no line break of its own: the count is the text box's wrapping.
    const QString paragraphe = QStringLiteral(
        "Cet utilitaire sert à vérifier et mettre à jour Korvane et votre clé USB si nécessaire. "
        "Utilisez-le de temps en temps ! Il cherche la dernière version publiée, la télécharge, "
        "puis l'installe à la place de l'ancienne après en avoir gardé une copie.");
    const Mesure m = mesurer(robot, paragraphe);
    EXPECT_GE(m.lignesDuControle, 3);
    EXPECT_EQ(m.hauteurTexte, px(95 + 220 * m.lignesDuControle));
    EXPECT_EQ(m.alignement & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    // A word longer than the width is cut anywhere, as the control does.
    const Mesure mot = mesurer(robot, QString(120, u'W'));
    EXPECT_GE(mot.lignesDuControle, 2);
    EXPECT_EQ(mot.hauteurTexte, px(95 + 220 * mot.lignesDuControle));
}

TEST_F(AvisLignes, PlafondSelonLEcran) {
    const int hauteurEcran = QGuiApplication::primaryScreen()->geometry().height();
    int plafond = 0;
    if (hauteurEcran == 768)
        plafond = 30;
    else if (hauteurEcran == 800)
        plafond = 45;
    else
        GTEST_SKIP() << "screen " << hauteurEcran << " pixels high";
    const Mesure auPlafond = mesurer(robot, lignes(plafond));
    EXPECT_EQ(auPlafond.hauteurTexte, px(95 + 220 * plafond));
    const Mesure auDela = mesurer(robot, lignes(plafond + 1));
    EXPECT_EQ(auDela.hauteurTexte, px(95 + 220 * plafond));
    EXPECT_EQ(auDela.hauteurExterieure, px(95 + 220 * plafond + 1060));
    // Far beyond the cap the text box scrolls.
    const Mesure loin = mesurer(robot, lignes(80));
    EXPECT_EQ(loin.hauteurTexte, px(95 + 220 * plafond));
    EXPECT_GT(loin.defilement, 0);
    if (plafond == 30) {
        EXPECT_EQ(auDela.hauteurTexte, px(6695));
    }
}

// Every letter of the notice's text is drawn by the text box, capital I included (under wine
// the toolkit's GDI engine lost that glyph of Arial's substitute).
TEST_F(AvisLignes, ChaqueLettreEstDessinee) {
    for (const QString& lettre : {QStringLiteral("I"), QStringLiteral("l"), QStringLiteral("i")}) {
        int sombres = 0;
        robot.act([&](fBox& b) {
            const QImage image = b.txt()->viewport()->grab().toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    sombres += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        });
        TibBox(QString(12, lettre.front()));
        EXPECT_GE(sombres, 12 * 4) << "the letter " << lettre.toStdString() << " is not drawn with "
                                   << QFontInfo(boite().txt()->font()).family().toStdString();
    }
#ifdef _WIN32
    // The GDI engine loses the glyph in the window of the program itself: its text is drawn by
    // DirectWrite, which a font that asks for no hinting gets.
    EXPECT_EQ(boite().txt()->font().hintingPreference(), QFont::PreferNoHinting);
    EXPECT_EQ(boite().txt()->document()->defaultFont().hintingPreference(), QFont::PreferNoHinting);
#endif
}
