#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The program settings file MajKRV.ini beside the executable: the archive password of each user
// mode and the default update address. Missing entries fall back to the built-in defaults.
namespace reglages {

QString cheminFichier(); // host path of MajKRV.ini

// The archive password of a user mode, looked up exactly (case counts); nullopt for an unknown
// mode. The empty mode is the normal mode. `fichier` is the settings file to read (the maker's
// tool reads another copy's).
std::optional<QString> MotDePasseArchive(const QString& modeUtil,
                                         const QString& fichier = cheminFichier());
// The same password as the bytes the archives are encrypted with (Windows-1252).
std::optional<QByteArray> OctetsMotDePasseArchive(const QString& modeUtil,
                                                  const QString& fichier = cheminFichier());

// The update address used when the launch settings name none.
QString AdresseMiseAJourParDefaut();

} // namespace reglages
