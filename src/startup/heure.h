#pragma once

#include <QString>
#include <QTime>
#include <optional>

// Converts a time of day typed as "hh:mm" or "h:mm" (hours 0 to 23, minutes 00 to 59), with an
// optional ":ss"; nothing else converts. Shared by the version check and the connection dialog.
std::optional<QTime> ConvertirHeure(const QString& texte);
