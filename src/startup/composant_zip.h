#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace archive {
struct Entry;
}
namespace platform::files {
class ReadFile;
}

// The archive component of the run: what the first attempt of an extraction sets on it is still
// set for the second one.
struct ComposantZip {
    std::optional<QByteArray> motDePasse;
    QString archive;
    QString destination;
    std::shared_ptr<const platform::files::ReadFile>
        ouverte; // the archive as opened for this update
    // An update by ranges: these entries only, each staged file shown to `accepter` before the
    // commit. Its archive holds only their bytes, so that a damaged or refused file there is no
    // failure to report: `partielRefuse` says so, and the whole archive is downloaded instead.
    std::optional<QSet<QString>> entrees;
    std::function<bool(const archive::Entry& entree, const QString& fichierHote)> accepter;
    bool partielRefuse = false;
    // What must say yes before anything of the installation changes, asked once by the next
    // extraction while its files are staged (or, when it ends before staging, once it has, its
    // failure told after): false once the update was refused and the program ended.
    std::function<bool()> avantInstallation;
    // Asked before anything of the installation moves (an empty path), and for a file that
    // another program holds (its host path) before the plan is made again: true once the files
    // may be replaced, false when the user gave up waiting (nothing has moved).
    std::function<bool(const QString& fichierTenuHote)> fichiersLibres;
};
