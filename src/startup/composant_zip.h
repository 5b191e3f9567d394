#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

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
};
