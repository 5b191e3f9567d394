#pragma once

#include "files.h"

#include <QString>
#include <QStringList>
#include <QStringView>

// The installed files under a destination (a program path), looked up one entry after another
// in the archive's order. The entries of a folder mostly follow one another: their folder is
// resolved once for them, a folder that does not exist holds none of them without a look at
// the disk, and where names are told apart by case, the folder's names are read once.
class FichiersEnPlace {
public:
    explicit FichiersEnPlace(const QString& destination);

    struct Trouve {
        QString hote; // as the disk spells it
        platform::files::Kind genre = platform::files::Kind::Missing;
    };
    // What is at this "/"-separated path below the destination, its letters in any case.
    Trouve trouver(QStringView chemin);

private:
    void entrerDans(QStringView dossier);

    QString m_destination;
    QString m_dossier; // the relative folder of the last path looked up
    bool m_dossierVu = false;
    QString m_hoteDossier;
    platform::files::Kind m_genreDossier = platform::files::Kind::Missing;
    bool m_nomsLus = false;
    QStringList m_noms; // of that folder, in case-insensitive order
};
