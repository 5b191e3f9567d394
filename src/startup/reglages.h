#pragma once

#include <QString>
#include <optional>

// The program settings file MajKRV.ini beside the executable: the archive password of each user
// mode and the default update address. Missing entries fall back to the built-in defaults.
namespace reglages {

QString cheminFichier(); // host path of MajKRV.ini

// The archive password of a user mode, looked up exactly (case counts); nullopt for an unknown
// mode. The empty mode is the normal mode.
std::optional<QString> MotDePasseArchive(const QString& modeUtil);

// The update address used when the launch settings name none.
QString AdresseMiseAJourParDefaut();

} // namespace reglages
