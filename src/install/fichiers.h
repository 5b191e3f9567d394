#pragma once

#include <QDateTime>
#include <QString>

// File operations of the installation on program path texts (Windows or host paths). Each
// raises platform::RuntimeError as the system's own would: 53 for a missing file, 75 for a
// refused operation.

void SupprimerFichier(const QString& chemin);
// The copy keeps the source's modification date and permissions. The target must not exist.
void CopierFichier(const QString& source, const QString& cible);
// The date and time of the last write, to the second.
QDateTime DateFichier(const QString& chemin);
// A date as the system's regional short date followed by its time, seconds included.
QString TexteDateHeure(const QDateTime& date);
