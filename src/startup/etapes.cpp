/*
 * Gives each step its place on the progress bar, fixed or climbing within a span.
 */
#include "etapes.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds down: from 59 to 91, half done gives 59 + 16 = 75, and 91 needs faits to reach total. The
// clamp keeps an overshoot in the span.
int proportion(int bas, int haut, qint64 faits, qint64 total) {
    if (total <= 0)
        return bas;
    const double part = std::clamp(double(faits) / double(total), 0.0, 1.0);
    return bas + int(std::floor(part * (haut - bas)));
}

} // namespace

int ValeurEtape(Etape etape, qint64 faits, qint64 total) {
    switch (etape) {
    case Etape::EnLigne:
        return 25;
    case Etape::ConnexionChoisie:
        return 35;
    case Etape::VerificationImpossible:
        return 43;
    case Etape::VersionDemandee:
        return 75;
    case Etape::VersionRecue:
        return 91;
    case Etape::Telechargement:
        return proportion(59, 91, faits, total);
    case Etape::Decompression:
        return proportion(91, 100, faits, total);
    case Etape::Terminee:
        break;
    }
    return 100;
}
