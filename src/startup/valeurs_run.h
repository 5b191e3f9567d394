#pragma once

#include "composant_zip.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

namespace platform {
class RunLock;
}

// The values read once from the launch settings file.
struct ParametresLancement {
    QString CleUSB;
    QString ModeUtil;
    QString Titre;
    QString FenetreAFermer;
    QString CheminCleUSB;
    QString FichierDeMiseAJour;
    QString Version;
    QString CheminKRV;
    QString PageHTMLVersion;
};

// The values of the run, from start to end: made once where the run begins and handed by
// reference to every procedure that reads or sets them.
struct ValeursRun {
    QString FichierLancement; // the command line: path of the launch settings file
    ParametresLancement ParamLancement;
    bool ModeCle = false; // USB-key mode: CleUSB is anything but exactly "Non"
    QString VersionCle;
    QString VersionLocale;
    QString VersionSite;
    int16_t EchecMaj = 0; // -1 after a failed step
    // The extraction put the update in place: a later failure no longer leaves Korvane as it was.
    bool InstallationModifiee = false;
    // Held from the start to the end of the run: one run at a time per program folder, and per
    // installation (the destination of its updates).
    std::shared_ptr<platform::RunLock> VerrouProgramme;
    std::shared_ptr<platform::RunLock> VerrouInstallation;
    // The version the authenticity gate found signed, waiting for the end of its extraction.
    QString VersionAuthentique;
    // The signature file as an update by ranges fetched it, for the gate of the whole download
    // it gave way to; empty otherwise.
    QByteArray SignatureDejaLue;
    ComposantZip MhZip1;
};
