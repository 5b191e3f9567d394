#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Extraction of the update archive into the destination, with the password of the user mode.
// Reports its result through EchecMaj, the journal and a notice.
void Decompresser(const QString& destination, const QString& archive);
// The second attempt after a refused password; called only by Decompresser.
void DecompresserReprise(const QString& destination, const QString& archive);

// What runs an extraction for the archive component MhZip1: host paths and password bytes in,
// a result code (result_codes.h) out, or a platform::RuntimeError. Tests may put another in
// front of the real engine to script result codes; an empty function puts the real one back.
using MoteurZip = std::function<int16_t(const QString& archiveHote, const QString& destinationHote,
                                        const std::optional<QByteArray>& motDePasse)>;
void remplacerMoteurZip(MoteurZip moteur);
