// The progress bar's value at each step of a check and of an update.
#include "etapes.h"

#include <gtest/gtest.h>

namespace {

TEST(Etapes, EachStepHasItsPlaceOnTheBar) {
    const struct {
        Etape etape;
        int valeur;
    } cas[] = {{Etape::EnLigne, 25},
               {Etape::ConnexionChoisie, 35},
               {Etape::VerificationImpossible, 43},
               {Etape::VersionDemandee, 75},
               {Etape::VersionRecue, 91},
               {Etape::Terminee, 100}};
    for (const auto& c : cas)
        EXPECT_EQ(ValeurEtape(c.etape), c.valeur) << int(c.etape);
}

TEST(Etapes, DownloadAndExtractionClimbTheirSpan) {
    const struct {
        Etape etape;
        qint64 faits, total;
        int valeur;
    } cas[] = {
        {Etape::Telechargement, 0, 100, 59},
        {Etape::Telechargement, 50, 100, 75},
        {Etape::Telechargement, 100, 100, 91},
        {Etape::Telechargement, 150, 100, 91}, // never past its step
        {Etape::Telechargement, 5000, -1, 59}, // size unknown: the bar waits at "Connecté"
        {Etape::Decompression, 0, 20000, 91},
        {Etape::Decompression, 10000, 20000, 95},
        {Etape::Decompression, 20000, 20000, 100},
        {Etape::Decompression, 0, 0, 91},
    };
    for (const auto& c : cas)
        EXPECT_EQ(ValeurEtape(c.etape, c.faits, c.total), c.valeur)
            << int(c.etape) << ' ' << c.faits << '/' << c.total;
}

} // namespace
