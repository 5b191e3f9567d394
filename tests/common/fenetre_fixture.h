#pragma once

#include "fverifmaj.h"
#include "test_env.h"
#include "test_hooks.h"
#include "transfer.h"
#include "valeurs_run.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>

// A main window loaded from a launch settings file written in a private program folder, with
// a Wine-style C: drive, the values of its run and the transfer whose states it shows, as the
// application makes them.
// For the tests of the main window and of what runs on it (header only: the test binary links
// the main window).
struct FenetreFixture {
    TestProgramFolder programme;
    WineDrive lecteur;
    ValeursRun run;
    platform::Transfer inet;
    std::unique_ptr<fVerifMaj> fenetre;
    int verifications = 0;

    FenetreFixture() {
        resetRecorded();
        platform::hooks().programFolder = [this] { return programme.path(); };
    }
    ~FenetreFixture() {
        fenetre.reset();
        resetRecorded();
    }

    // Writes the launch settings file: lines "Clé=valeur" under [MajKRV].
    QString lancement(const QString& lignes) {
        const QString chemin = programme.file(QStringLiteral("lancement.ini"));
        writeCp1252File(chemin, QStringLiteral("[MajKRV]\n") + lignes);
        return chemin;
    }
    void vz(const QString& contenu) {
        writeCp1252File(programme.file(QStringLiteral("vz.ini")), contenu);
    }

    fVerifMaj& charger(const QString& lignes) {
        fenetre = std::make_unique<fVerifMaj>(run);
        fenetre->montrerEtats(inet);
        fenetre->setVerification([this] { ++verifications; });
        EXPECT_TRUE(fenetre->Charger(lancement(lignes)));
        return *fenetre;
    }

    template <typename T> T* controle(const char* nom) {
        return fenetre->findChild<T*>(QString::fromLatin1(nom));
    }
};
