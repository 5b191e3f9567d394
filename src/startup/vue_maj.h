#pragma once

#include <QString>

namespace platform {
class Transfer;
}

// What the version check and the installation use of the main window: its journal, its
// progress bar, its two options, hiding and closing, and the transfer component whose states it
// shows. The procedures talk to this and never to a widget; the main window implements it.
class VueMaj {
public:
    virtual ~VueMaj() = default;

    // The journal of progress lines.
    virtual void ajouterLigne(const QString& ligne) = 0; // at the end, the selection kept
    virtual void montrerDerniereLigne() = 0;             // selects it, which scrolls it into view
    virtual void effacerJournal() = 0;
    virtual void deselectionnerJournal() = 0;
    // The line of a step in progress (a download, an extraction): added the first time, then
    // changed in place until another line is added. The selection is kept.
    virtual void ligneDeProgression(const QString& ligne) = 0;

    // The progress bar, 0 to 100; rafraichir repaints it at once.
    virtual void setProgression(int valeur) = 0;
    virtual void rafraichirProgression() = 0;

    // The options: 0 automatic start, 1 automatic download.
    virtual bool caseCochee(int index) const = 0;
    // The caption of the check button, which the start invitation names.
    virtual QString legendeVerification() const = 0;

    // Hides the window; the program goes on.
    virtual void cacher() = 0;
    // The closing sequence, which ends the program.
    virtual void fermer() = 0;

    // The transfer component Inet1; the window shows its connection states.
    virtual platform::Transfer& Inet1() = 0;
};
