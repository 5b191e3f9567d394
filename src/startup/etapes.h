#pragma once

#include <QtGlobal>

// The steps of a check and of an update, as the progress bar shows them.
enum class Etape {
    EnLigne,                // the machine is online: the connection settings come next
    ConnexionChoisie,       // the connection settings are read
    VerificationImpossible, // the check cannot go through the user's proxy
    VersionDemandee,        // the published version is sought
    VersionRecue,           // the published version is known, or known to be missing
    Telechargement,         // the archive comes, from "Connecté" to the top of "Chargement"
    Decompression,          // the archive is extracted
    Terminee,               // up to date, or the update is over
};

// The bar's value, 0 to 100, at a step. The download and the extraction climb their span in
// proportion to what is done (`faits` of `total`); they stay at its bottom while the whole is
// unknown.
int ValeurEtape(Etape etape, qint64 faits = 0, qint64 total = 0);
