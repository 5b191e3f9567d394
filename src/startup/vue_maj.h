#pragma once

#include "etapes.h"

#include <QString>
#include <cstdint>

// A line break inside the text of a notice.
inline const QString kCRLF = QStringLiteral("\r\n");

// What the version check and the installation show and ask through the main window: its
// journal, its progress bar, its two options, hiding and closing, and the notices. The
// procedures talk to this and never to a widget; the main window implements it.
class VueMaj {
public:
    virtual ~VueMaj() = default;

    // The journal of progress lines.
    virtual void ajouterLigne(const QString& ligne) = 0; // at the end, the selection kept
    virtual void montrerDerniereLigne() = 0;             // selects it, which scrolls it into view
    // Adds a line at the end and selects it.
    void ajouterEtMontrer(const QString& ligne) {
        ajouterLigne(ligne);
        montrerDerniereLigne();
    }
    virtual void effacerJournal() = 0;
    virtual void deselectionnerJournal() = 0;
    // The line of a step in progress (a download, an extraction): added the first time, then
    // changed in place until another line is added. The selection is kept.
    virtual void ligneDeProgression(const QString& ligne) = 0;

    // The progress bar at a step (ValeurEtape gives its value); the download and the extraction
    // give what is done of the whole.
    virtual void avancer(Etape etape, qint64 faits = 0, qint64 total = 0) = 0;

    // The options: 0 automatic start, 1 automatic download.
    virtual bool caseCochee(int index) const = 0;
    // The caption of the check button, which the start invitation names.
    virtual QString legendeVerification() const = 0;

    // Hides the window; the program goes on.
    virtual void cacher() = 0;
    // The closing sequence, which ends the program.
    virtual void fermer() = 0;

    // A notice with one button: a title (empty gives "Avis") and its caption (empty gives
    // "OK"). Returns once it is answered.
    void avis(const QString& texte, const QString& titre = {}, const QString& bouton = {}) {
        question(texte, titre, bouton);
    }
    // A question with up to three buttons (an empty caption: no such button, "OK" for the
    // first). Returns the index of the button that ended it: 2 when it was closed by the system
    // close command, 0 when it was not shown or not waited for.
    virtual int16_t question(const QString& texte, const QString& titre, const QString& bouton0,
                             const QString& bouton1 = {}, const QString& bouton2 = {}) = 0;
};
