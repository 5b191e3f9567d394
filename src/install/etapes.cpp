/*
 * Reaches the main window for the installation steps; without one, journal lines are dropped.
 */
#include "etapes.h"

#include "fverifmaj.h"
#include "system.h"

void AjouterAuJournal(const QString& ligne) {
    if (fVerifMaj* fenetre = fenetrePrincipale())
        fenetre->journal().ajouter(ligne);
}

void LaisserPasser() {
    platform::processEvents();
}
