#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::files {
class ReadFile;
}

// What runs an extraction for the archive component MhZip1: the open archive, the destination's
// host path and the password bytes in, a result code (result_codes.h) out, or a
// platform::RuntimeError. The real engine unless another is put in front of it (tests script
// result codes that way); an empty function puts the real one back.
using MoteurZip = std::function<int16_t(std::shared_ptr<const platform::files::ReadFile> archive,
                                        const QString& destinationHote,
                                        const std::optional<QByteArray>& motDePasse)>;
void remplacerMoteurZip(MoteurZip moteur);
