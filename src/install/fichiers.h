#pragma once

#include <QDateTime>
#include <QString>

// File operations of the installation on program path texts (Windows or host paths). Each
// raises platform::RuntimeError as the system's own would: 53 for a missing file, 75 for a
// refused operation.

void SupprimerFichier(const QString& chemin);
// The copy keeps the source's modification date and permissions. The target must not exist.
void CopierFichier(const QString& source, const QString& cible);
// Puts a copy of the source in the target's place so that, at every moment, the target is the
// old file or the whole copy, never nothing: copied beside it (as CopierFichier does), put on
// disk, renamed over it. Raises 53 when the source is missing, 61 or 75 when the copy cannot
// be made; the target stays as it was then.
void RemplacerParCopie(const QString& source, const QString& cible);
// The date and time of the last write, to the second.
QDateTime DateFichier(const QString& chemin);
// A date as the system's regional short date followed by its time, seconds included.
QString TexteDateHeure(const QDateTime& date);
