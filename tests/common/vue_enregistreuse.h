#pragma once

#include "vue_maj.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// A view of the procedures without a window: it keeps the journal as the window's list does
// (lines, selection, the line of a step in progress), records the progress steps, the notices
// and the questions, and answers the questions with the answers queued, 0 (the first button)
// once the queue is empty. Closing ends the program as the window does (the test hooks record
// the end).
class VueEnregistreuse : public VueMaj {
public:
    struct Avis {
        QString texte;
        QString titre;       // as the box shows it: "Avis" for an empty one
        QStringList boutons; // the captions of the buttons shown, in index order ("OK" for none)
        int16_t reponse = 0;
    };
    struct Avancement {
        Etape etape;
        qint64 faits = 0;
        qint64 total = 0;
    };

    void ajouterLigne(const QString& ligne) override;
    void montrerDerniereLigne() override;
    void effacerJournal() override;
    void deselectionnerJournal() override;
    void ligneDeProgression(const QString& ligne) override;
    void avancer(Etape etape, qint64 faits, qint64 total) override;
    bool caseCochee(int index) const override { return cases[index]; }
    QString legendeVerification() const override { return legende; }
    void cacher() override { ++cachee; }
    void fermer() override;
    int16_t question(const QString& texte, const QString& titre, const QString& bouton0,
                     const QString& bouton1, const QString& bouton2) override;

    // Queues the answer of the next question (a button index; 2 for the system close command).
    VueEnregistreuse& repondre(int16_t reponse) {
        reponses.append(reponse);
        return *this;
    }

    // The bar as the window shows it after the last step; 0 before any.
    int progression() const;
    // The last notice; fails the test (and returns an empty record) when there is none.
    const Avis& dernierAvis() const;

    QStringList lignes;
    int selection = -1;
    QList<Avancement> etapes;
    QList<Avis> avis;
    QList<int16_t> reponses;
    bool cases[2] = {false, false}; // automatic start, automatic download
    QString legende = QStringLiteral("Vérifier la version");
    int cachee = 0; // how many times it was hidden
    int fermetures = 0;

private:
    bool m_ligneEnCours = false; // the last line is that of a step in progress
};
