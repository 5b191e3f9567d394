#pragma once

#include <QString>

#include <cstdint>

class GardeKorvane;
class VueMaj;

// Before the installation's files move: Korvane, asked to close, has ended, and no file the
// update replaces is held by another program. Korvane may take seconds to close (it saves its
// work, or asks its user first), an antivirus may hold a file a moment.

// What the wait does next, from what is still running or held and how long it has waited.
enum class Attente {
    Libre,     // nothing runs nor holds: the files may move
    Patienter, // within the bound: wait without a word
    Demander,  // past it: the user is asked to close what holds the file
};
Attente ProchaineAttente(bool korvaneEnVie, bool fichierTenu, int64_t attenduMs, int64_t limiteMs);

// The bound of the silent wait: 30 s, or MAJKRV_ATTENTE seconds (a switch for the tests).
int64_t LimiteAttenteMs();
// The silent wait after the user has answered "Réessayer".
inline constexpr int64_t kAttenteApresReessai = 5000;

// The journal line of a wait that is not over at once, by what is waited for.
inline const QString kLigneFermetureKorvane = QStringLiteral("Fermeture de Korvane en cours...");
inline const QString kLigneFichierTenu =
    QStringLiteral("Attente d'un fichier en cours d'utilisation...");
inline const QString kTitreFichierTenu =
    QStringLiteral("Attention ! Fichier en cours d'utilisation");
// The question's text for the file (a program path text).
QString TexteFichierTenu(const QString& fichier);

// Waits, letting the window's events run, until Korvane's process (watched by the guard; none
// in USB-key mode) has ended and the file at `tenuHote` (empty: none) is not held; asks past the
// bound. `tenuAffiche` names that file to the user. False when the user chose "Annuler" (or
// closed the question), or when the program ended meanwhile: nothing has moved then.
bool AttendreFichiersLibres(VueMaj& vue, const GardeKorvane* garde, const QString& tenuHote,
                            const QString& tenuAffiche);

// The program path text of a host path under the destination (a drive or key root, and its
// host path), for the user; the host path itself when it is not under it.
QString CheminAffiche(const QString& destination, const QString& destinationHote,
                      const QString& hote);
