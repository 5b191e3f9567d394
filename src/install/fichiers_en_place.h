#pragma once

#include "files.h"
#include "folder_names.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// The installed files under a destination (a program path), looked up one entry after another
// in the archive's order, where the extraction would put them: below the destination's host
// folder, each name as the disk spells it whatever its case. The folders of the last path
// looked up are kept resolved, so that the entries that follow, mostly in the same folders,
// cost one look at the disk each; a folder that does not exist holds none of them without a
// look at all, and where names are told apart by case a folder's names are read once.
class FichiersEnPlace {
public:
    explicit FichiersEnPlace(const QString& destination);

    struct Trouve {
        QString hote; // as the disk spells it; none below a folder that is not there
        platform::files::Kind genre = platform::files::Kind::Missing;
    };
    // What is at this "/"-separated path below the destination, its letters in any case.
    Trouve trouver(QStringView chemin);

private:
    struct Dossier {
        QString nom; // as the path looked up spelled it
        Trouve trouve;
        std::optional<FolderNames> noms; // read when a name is first missing
    };
    Trouve dans(Dossier& parent, QStringView nom);

    std::vector<Dossier> m_pile; // the destination, then the folders of the last path
};
