// The module tibBoxBas: TibBox, the one way the program tells or asks the user anything.
#include "tibbox.h"

#include "fbox.h"
#include "regles.h"
#include "system_message_box.h"
#include "twips.h"

#include "ini.h"
#include "paths.h"
#include "runlog.h"
#include "runtime_error.h"
#include "system.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

#include <functional>

using tibBoxBas::BoutonChoisi;
using tibBoxBas::CaseCochee;

namespace {

const QString sectionMemoire = QStringLiteral("TibBox");

QString titreApplication() {
    const QString nom = QCoreApplication::applicationName();
    return nom.isEmpty() ? QStringLiteral("MajKRV") : nom;
}

// The notice box's own failures go to the plain message box, never to the box itself.
void signalerEchec(int numero, const QString& description) {
    systemMessageBox(QStringLiteral("Erreur %1 %2").arg(numero).arg(description),
                     titreApplication());
}

// A file action that fails must not end the call; it is noted in the run log.
void sansEchec(const char* quoi, const std::function<void()>& action) {
    if (const auto erreur = platform::capture(action))
        platform::runlog::write(QStringLiteral("erreur"), {{"procedure", "TibBox"},
                                                           {"action", quoi},
                                                           {"numero", erreur->number},
                                                           {"description", erreur->description}});
}

void preparerBouton(QPushButton* bouton, const QString& legende) {
    bouton->setText(legende);
    bouton->setVisible(!legende.isEmpty());
}

void ecrireJournal(const QString& legende, const QString& texte, const QStringList& boutons,
                   int16_t reponse) {
    platform::runlog::write(QStringLiteral("notice"),
                            {{"title", legende},
                             {"text", texte},
                             {"buttons", QJsonArray::fromStringList(boutons)},
                             {"answer", reponse}});
}

int hauteurEcran() {
    const QScreen* ecran = QGuiApplication::primaryScreen();
    return ecran ? ecran->geometry().height() : 0;
}

} // namespace

int16_t TibBox(QString Texte, QString CleMemoire, QString TitreBoite, QString Bouton0,
               QString Bouton1, QString Bouton2, int16_t AvecCase) {
    if (AvecCase == -1 && CleMemoire.isEmpty())
        AvecCase = 0;

    // A question is never answered for the user: it waits for a notice still waited for, and
    // takes the place of one shown without waiting.
    const bool question = !Bouton1.isEmpty() || !Bouton2.isEmpty();
    if (question) {
        fBox::attendreLaBoite();
        if (platform::programEnded())
            return 0;
    }

    const platform::Pointer pointeurAppelant = platform::pointer();
    fBox& boite = boiteAvis();
    boite.nouvelAppel();

    if (Bouton0.isEmpty())
        Bouton0 = QStringLiteral("OK");
    boite.cmd(0)->setText(Bouton0);
    boite.cmd(0)->setVisible(true);
    preparerBouton(boite.cmd(1), Bouton1);
    preparerBouton(boite.cmd(2), Bouton2);

    // Button 2 without button 1 has no layout: the buttons keep their places.
    if (const auto disposition =
            regles::DispositionBoutons(!Bouton1.isEmpty(), !Bouton2.isEmpty())) {
        for (int k = 0; k < 3; ++k) {
            if (disposition->largeur[k] == 0)
                continue;
            QPushButton* bouton = boite.cmd(k);
            bouton->setGeometry(twips::enPixels(disposition->gauche[k]), bouton->y(),
                                twips::enPixels(disposition->largeur[k]), bouton->height());
        }
    }

    BoutonChoisi = 0;

    if (TitreBoite.isEmpty())
        TitreBoite = QStringLiteral("Avis");
    const QString legende = TitreBoite;
    qsizetype debut = 0;
    while (debut < TitreBoite.size() && TitreBoite.at(debut) == QLatin1Char(' '))
        ++debut;
    TitreBoite = TitreBoite.mid(debut);

    // Without the flag the window is too short to show them; hiding them as well keeps them out
    // of sight whatever the height of the frame.
    for (QWidget* controle :
         {static_cast<QWidget*>(boite.chk()), static_cast<QWidget*>(boite.lbl())}) {
        controle->setEnabled(AvecCase != 0);
        controle->setVisible(AvecCase != 0);
    }

    boite.setIcone(regles::ChoisirIcone(TitreBoite, Bouton1));

    QStringList boutons{Bouton0};
    if (!Bouton1.isEmpty())
        boutons << Bouton1;
    if (!Bouton2.isEmpty())
        boutons << Bouton2;

    QString memoire = QStringLiteral("0");
    sansEchec("lecture de la mémoire", [&] {
        memoire = platform::ini::readString(platform::paths::optionsFile(), sectionMemoire,
                                            CleMemoire, QStringLiteral("0"));
    });
    const std::optional<double> valeur = regles::ValeurMemoire(memoire);
    if (!valeur)
        signalerEchec(platform::err::TypeMismatch,
                      platform::standardDescription(platform::err::TypeMismatch));
    if (valeur && *valeur != 0) {
        ecrireJournal(legende, Texte, boutons, 0);
        platform::setPointer(pointeurAppelant);
        return 0;
    }

    boite.setWindowTitle(legende);
    boite.setTexte(Texte);

    int lignes = boite.lignesAffichees();
    boite.setCentre(lignes == 1);
    lignes = std::min(lignes, regles::PlafondLignes(hauteurEcran()));

    const int hauteurTexte = regles::HauteurTexte(lignes, boite.twipsParLigne());
    QTextEdit* txt = boite.txt();
    txt->setGeometry(txt->x(), txt->y(), txt->width(), twips::enPixels(hauteurTexte));
    for (int k = 0; k < 3; ++k)
        boite.cmd(k)->move(boite.cmd(k)->x(), twips::enPixels(regles::HautBoutons(hauteurTexte)));
    boite.chk()->move(boite.chk()->x(), twips::enPixels(regles::HautCase(hauteurTexte)));
    boite.lbl()->move(boite.lbl()->x(), boite.chk()->y());
    boite.setHauteurExterieure(regles::HauteurExterieure(hauteurTexte, AvecCase != 0));
    boite.centrer();

    fBox::Fin fin{BoutonChoisi, CaseCochee};
    if (regles::SansAttente(legende)) {
        platform::setPointer(platform::Pointer::Arrow);
        boite.afficherSansAttente();
    } else {
        platform::beep();
        platform::setPointer(platform::Pointer::Arrow);
        if (boite.isVisible() && !question) {
            // Already on screen (a box that does not wait, or a call waiting for it): it now
            // shows this notice, and this call does not wait.
            ecrireJournal(legende, Texte, boutons, 0);
            return 0;
        }
        fin = boite.afficherEtAttendre();
    }

    platform::processEvents();

    if (!CleMemoire.isEmpty()) {
        const QString etat = QString::number(fin.caseCochee);
        sansEchec("écriture de la mémoire", [&] {
            platform::ini::writeString(platform::paths::optionsFile(), sectionMemoire, CleMemoire,
                                       etat);
        });
    }
    CaseCochee = 0;

    const int16_t resultat = fin.bouton;
    ecrireJournal(legende, Texte, boutons, resultat);
    platform::setPointer(pointeurAppelant);
    return resultat;
}
