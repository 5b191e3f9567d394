#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// What runs an extraction for the archive component MhZip1: host paths and password bytes in,
// a result code (result_codes.h) out, or a platform::RuntimeError. The real engine unless
// another is put in front of it (tests script result codes that way); an empty function puts
// the real one back.
using MoteurZip = std::function<int16_t(const QString& archiveHote, const QString& destinationHote,
                                        const std::optional<QByteArray>& motDePasse)>;
void remplacerMoteurZip(MoteurZip moteur);
